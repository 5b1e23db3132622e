#pragma once
// Fixed texts of the cloud client, each once.
#include <string_view>

namespace cloud {

// The cloud service's API base URL when neither the environment nor the
// credentials file names one.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.tidewrack.dev";

// Origin labels by the program surface that built the client.
inline constexpr std::string_view CLI_ORIGIN = "cli@local-0.1.1";
inline constexpr std::string_view MCP_ORIGIN = "mcp-local@local-0.1.1";
inline constexpr std::string_view SERVE_ORIGIN = "tidewrack-local@local-0.1.1";
// Longest origin label taken from a client, in characters.
inline constexpr std::size_t ORIGIN_MAX_CHARS = 100;

inline constexpr std::string_view UNKNOWN_MODE_WARNING =
    "TIDEWRACK_CLOUD={} is not a setting Tidewrack Local knows (off, search or auto). The cloud stays off.";

}  // namespace cloud
