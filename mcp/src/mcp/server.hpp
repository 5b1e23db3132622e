#pragma once
// JSON-RPC 2.0 dispatch of the MCP methods this server offers: initialize, ping,
// tools/list and tools/call. Tool handlers run on the worker pool; everything else is
// answered on the reader's thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_bridge.hpp"
#include "mcp/stdio.hpp"
#include "mcp/types.hpp"
#include "mcp/worker_pool.hpp"

namespace lumivane_mcp::mcp {

// JSON-RPC error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

struct ToolHandlers {
  std::function<std::expected<std::vector<Tool>, BridgeError>()> list;
  std::function<CallToolResult(const std::string& name, const std::optional<nlohmann::json>& arguments)> call;
};

// A tool as the client sees it. "outputSchema" and "execution" stay behind: a call
// answers with one text item, never structured content, and there are no task calls.
nlohmann::json tool_to_wire(const Tool& tool);

class Server {
 public:
  // `send` writes one outgoing message; it is called from several threads.
  Server(ToolHandlers handlers, std::function<void(std::string_view)> send, WorkerPool& pool);

  // Handles one incoming message.
  void handle(const std::string& line);
  // Answers a message that was too long to read.
  void reject_too_large();

 private:
  void reply(const nlohmann::json& id, nlohmann::json result);
  void fail(const nlohmann::json& id, int code, std::string_view message);
  void dispatch(const nlohmann::json& id, const std::string& method, const nlohmann::json* params);
  void call_tool(const nlohmann::json& id, const nlohmann::json* params);
  void list_tools(const nlohmann::json& id, const nlohmann::json* params);
  void submit(const nlohmann::json& id, std::function<void()> task);

  ToolHandlers handlers_;
  std::function<void(std::string_view)> send_;
  WorkerPool& pool_;
};

// Serves until the transport's input ends.
void serve(CompatibleStdio& transport, Server& server);

}  // namespace lumivane_mcp::mcp
