#pragma once
// Every fixed text of lumivane-mcp, each once. Apostrophes are U+2019.
#include <string_view>

namespace lumivane_mcp::texts {

// Bridge connection.
inline constexpr std::string_view CANNOT_CREATE_SOCKET = "Couldn’t create the local connection.";
inline constexpr std::string_view PATH_TOO_LONG = "The local connection path is too long.";
inline constexpr std::string_view NOT_RUNNING = "Open Lumivane and enable MCP in Integrations, then try again.";
inline constexpr std::string_view OTHER_USER = "The connection belongs to another user.";
inline constexpr std::string_view TOO_LARGE = "Response too large. Request a smaller page.";
inline constexpr std::string_view CANNOT_SEND = "Couldn’t send the local request.";
inline constexpr std::string_view CLOSED_OR_TIMED_OUT = "The local connection closed or timed out.";

// Key file and answers.
inline constexpr std::string_view KEY_UNUSABLE =
    "Create a connection in Lumivane → Integrations. Its private key is missing, revoked, or has unsafe permissions.";
inline constexpr std::string_view KEY_UNREADABLE = "Couldn’t read the private key file.";
inline constexpr std::string_view KEY_NOT_UTF8 = "The private key file is not UTF-8 text.";
inline constexpr std::string_view ANSWER_NOT_JSON = "The answer from Lumivane is not JSON.";
inline constexpr std::string_view INVALID_RESPONSE = "Invalid response from Lumivane.";
inline constexpr std::string_view INVALID_TOOL_LIST = "Invalid tool list from Lumivane.";

// Bridge folder and wire names.
inline constexpr std::string_view SOCKET_FILE = "bridge.sock";
inline constexpr std::string_view KEY_SUFFIX = ".key";
inline constexpr std::string_view FOLDER = "Lumivane/MCP";
inline constexpr std::string_view METHOD_TOOLS_LIST = "tools/list";
inline constexpr std::string_view METHOD_TOOLS_CALL = "tools/call";

}  // namespace lumivane_mcp::texts
