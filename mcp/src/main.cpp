// lumivane-mcp: relays an AI client's MCP tool listings and calls to the Lumivane
// desktop app, starting the app when it does not answer.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launch.hpp"
#include "local_bridge.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio.hpp"
#include "mcp/worker_pool.hpp"
#include "options.hpp"
#include "texts.hpp"
#include "workspace_bridge.hpp"

namespace lumivane_mcp {

namespace {

constexpr int WAIT_PROBES = 30;
constexpr auto PROBE_PAUSE = std::chrono::milliseconds(100);

// Prefix, text and line feed in one write, then status 1.
[[noreturn]] void die(std::string_view text) {
  std::string line(texts::FATAL_PREFIX);
  line.append(text).push_back('\n');
  mcp::write_all(2, line);
  ::_exit(1);
}

bool app_answers(const WorkspaceBridge& bridge) { return bridge.request(std::string(texts::METHOD_TOOLS_LIST)).has_value(); }

// Starts the desktop app when the bridge does not answer and gives it a few seconds to
// come up. An app that stays silent shows later as errors of single tool requests.
void ensure_app_running(const WorkspaceBridge& bridge) {
  if (app_answers(bridge)) return;
  // The running file's real path, not argv[0]: the caller chooses argv[0], and so could
  // make us start a program of its choosing.
  auto exe = DesktopLauncher::own_executable();
  if (!exe) return;
  auto bundle = DesktopLauncher::bundle_of(*exe);
  if (!bundle) return;
  if (auto opened = DesktopLauncher::open(*bundle); !opened) die(opened.error().description());
  for (int probe = 0; probe < WAIT_PROBES; ++probe) {
    if (app_answers(bridge)) return;
    std::this_thread::sleep_for(PROBE_PAUSE);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that closes our output must not kill us in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto connection = option(texts::OPTION_CONNECTION, args);
  if (!connection || !is_uuid(*connection)) die(texts::USAGE);
  auto directory_option = option(texts::OPTION_DIRECTORY, args);
  const bool no_launch = has_flag(texts::OPTION_NO_LAUNCH, args);

  std::string directory;
  if (directory_option) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*directory_option, ec);
    directory = ec ? *directory_option : absolute.string();
  } else {
    directory = local_bridge::directory();
  }
  const WorkspaceBridge bridge{*connection, directory};

  if (!no_launch && !directory_option) ensure_app_running(bridge);

  mcp::StdioTransport base(0, 1);
  mcp::CompatibleStdio transport(base);
  mcp::ToolHandlers handlers{
      [bridge] { return handle_tools_list(bridge); },
      [bridge](const std::string& name, const std::optional<nlohmann::json>& arguments) {
        return handle_tools_call(bridge, name, arguments);
      }};
  mcp::WorkerPool pool;
  mcp::Server server(std::move(handlers), [&transport](std::string_view message) { transport.send(message); }, pool);
  mcp::serve(transport, server);

  // The input has ended: every request already read still gets its answer (each is
  // bounded by the bridge's own time limits). Holding the writer's lock afterwards
  // makes sure no half line is left behind.
  pool.finish();
  transport.writer().lock_forever();
  ::_exit(0);
}

}  // namespace lumivane_mcp

int main(int argc, char** argv) { return lumivane_mcp::main(argc, argv); }
