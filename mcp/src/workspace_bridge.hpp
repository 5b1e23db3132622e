#pragma once
// One tool listing or tool call as one bridge request, and the two MCP handlers that
// relay to the desktop app.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_bridge.hpp"
#include "mcp/types.hpp"

namespace lumivane_mcp {

// The bridge of one process: copied freely, never changed after start-up.
struct WorkspaceBridge {
  std::string connection;  // as typed on the command line: it names the key file
  std::string directory;   // bridge folder

  // Checks and reads the connection's key file, sends one request and returns the
  // answer object. An answer with a string "error" fails with that string.
  std::expected<nlohmann::json, BridgeError> request(const std::string& method,
                                                     const std::optional<std::string>& name = std::nullopt,
                                                     const std::optional<nlohmann::json>& arguments = std::nullopt) const;
};

// "tools/list": every tool of the app in one answer (a cursor is not used).
std::expected<std::vector<mcp::Tool>, BridgeError> handle_tools_list(const WorkspaceBridge& bridge);

// "tools/call": the answer's "result" as compact JSON text, or the failure's text with
// the error flag. Never fails.
mcp::CallToolResult handle_tools_call(const WorkspaceBridge& bridge, const std::string& name,
                                      const std::optional<nlohmann::json>& arguments);

}  // namespace lumivane_mcp
