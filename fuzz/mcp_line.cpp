// One lumivane-mcp input line as the server receives it: the initialize rewrite,
// then the JSON-RPC handling, with fake tool handlers in place of the bridge.
// fuzz-link: lumivane_mcp_server
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio.hpp"

namespace mcp = lumivane_mcp::mcp;

namespace {

mcp::Tool sample_tool() {
  mcp::Tool tool;
  tool.name = "get_run";
  tool.description = "One run";
  tool.input_schema = nlohmann::json{{"type", "object"}};
  return tool;
}

mcp::Server& server() {
  // Tool calls run on the pool: one thread, so they stay cheap and never pile up.
  // Both are kept to the end: a pool thread may still answer while the process exits.
  static auto* pool = new mcp::WorkerPool(1, 4);
  static std::atomic<std::size_t> sent_bytes{0};
  static auto* instance = new mcp::Server(
      mcp::ToolHandlers{[] { return std::vector<mcp::Tool>{sample_tool()}; },
                        [](const std::string& name, const std::optional<nlohmann::json>& arguments) {
                          return mcp::CallToolResult{name + (arguments ? arguments->dump() : ""), false};
                        }},
      [](std::string_view m) {
        fuzz::require(nlohmann::json::accept(m), "every answer is JSON");
        sent_bytes += m.size();
      },
      *pool);
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line = mcp::rewrite_initialize(std::string(fuzz::bytes_of(data, size)));
  server().handle(line);
  return 0;
}
