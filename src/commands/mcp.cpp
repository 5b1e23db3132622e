// The mcp command: serves the local API on a free loopback port and runs the
// Tidewrack MCP server package with npx on this process's own standard streams,
// until the package ends.
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "cloud/cloud.hpp"
#include "commands/commands.hpp"
#include "scrape/engine.hpp"
#include "serve/serve.hpp"
#include "text/text.hpp"

extern char** environ;

namespace commands {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view DEFAULT_PACKAGE = "tidewrack-mcp";
constexpr std::string_view NO_PORT = "could not open a local port for Tidewrack Local: {}";
constexpr std::string_view NO_LOCAL_ADDRESS = "could not read the local port: {}";
constexpr std::string_view NPX_NOT_FOUND =
    "The MCP server needs Node.js 22 or newer, and `npx` was not found on this machine. Install Node.js from "
    "https://nodejs.org and try again.";
constexpr std::string_view COULD_NOT_START = "could not start the Tidewrack MCP server: {}";
constexpr std::string_view COULD_NOT_WATCH = "the Tidewrack MCP server could not be watched: {}";
constexpr std::string_view STOPPED = "the Tidewrack MCP server stopped ({})";

// A bare one-shot signal, safe to fire from any thread.
using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

std::string package_name() {
  const char* value = std::getenv("TIDEWRACK_MCP_PACKAGE");
  if (value != nullptr && text::is_valid_utf8(value) && !text::trim(value).empty()) return value;
  return std::string(DEFAULT_PACKAGE);
}

// This process's environment with each of `set` in place of every inherited
// entry of the same name: a second entry would be invisible to readers that take
// the first one.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    bool replaced = false;
    for (const auto& [name, value] : set) {
      if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=') replaced = true;
    }
    if (!replaced) env.emplace_back(line);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// npx with the package, no shell. The child starts with every signal at its
// default and none blocked (this process ignores SIGPIPE and the runtime's
// threads block signals), and with only the standard streams open: Asio's
// sockets are not close-on-exec, and the API listener must not live on in the
// package's processes.
Spawned spawn_npx(const std::string& package, std::vector<std::string> env) {
  std::vector<std::string> args{"npx", "-y", package};
  auto argv = pointers(args);
  auto envp = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int err = ::posix_spawn_file_actions_init(&actions); err != 0) return {-1, err};
  if (int err = ::posix_spawnattr_init(&attr); err != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return {-1, err};
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (err == 0) err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = -1;
  if (err == 0) err = ::posix_spawnp(&pid, "npx", &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return {-1, err};
  return {pid, 0};
}

// "exit status: 3", "signal: 15 (SIGTERM)".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  if (const char* name = ::sigabbrev_np(sig); name != nullptr) return fmt::format("signal: {} (SIG{})", sig, name);
  return fmt::format("signal: {}", sig);
}

// Waits for the child on a pidfd (no thread is held while the package runs),
// then reaps it. Nothing when it exited with 0, else the error text.
asio::awaitable<std::optional<std::string>> wait_child(pid_t pid) {
  auto watch_error = [](int err) { return fmt::format(fmt::runtime(COULD_NOT_WATCH), ::strerror(err)); };
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) co_return watch_error(errno);
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, pidfd);
  auto [ec] = co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fmt::format(fmt::runtime(COULD_NOT_WATCH), ec.message());
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) co_return watch_error(errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) co_return std::nullopt;
  co_return fmt::format(fmt::runtime(STOPPED), describe_status(status));
}

asio::awaitable<std::optional<std::string>> run_child(const tcp::endpoint& addr, const cloud::Cloud& cloud) {
  std::vector<std::pair<std::string, std::string>> set{
      {"TIDEWRACK_API_URL", fmt::format("http://{}:{}", addr.address().to_string(), addr.port())}};
  if (auto key = cloud.api_key()) set.emplace_back("TIDEWRACK_API_KEY", std::move(*key));
  auto spawned = spawn_npx(package_name(), child_environment(set));
  if (spawned.error == ENOENT) co_return std::string(NPX_NOT_FOUND);
  if (spawned.error != 0) co_return fmt::format(fmt::runtime(COULD_NOT_START), ::strerror(spawned.error));
  co_return co_await wait_child(spawned.pid);
}

}  // namespace

asio::awaitable<std::optional<std::string>> launch_mcp(EnginePtr engine) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor listener(ex);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener.open(loopback.protocol(), ec);
  if (!ec) listener.bind(loopback, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fmt::format(fmt::runtime(NO_PORT), ec.message());
  const tcp::endpoint addr = listener.local_endpoint(ec);
  if (ec) co_return fmt::format(fmt::runtime(NO_LOCAL_ADDRESS), ec.message());

  serve::ServeConfig config;
  config.cloud = cloud::Cloud::from_env().with_surface(cloud::Surface::Mcp);
  config.addr = addr;
  config.forward_client_key = false;
  const cloud::Cloud cloud = config.cloud;

  auto stop = std::make_shared<Bell>(ex, 1);
  auto server_done = std::make_shared<Bell>(ex, 1);
  auto wait_stop = [](std::shared_ptr<Bell> bell) -> asio::awaitable<void> {
    co_await bell->async_receive(asio::as_tuple(asio::use_awaitable));
  };
  // The server's own outcome is not reported: the command's result is the child's.
  asio::co_spawn(ex, serve::serve_on(std::move(listener), engine, std::move(config), wait_stop(stop)),
                 [server_done](std::exception_ptr, std::optional<std::string>) {
                   server_done->try_send(boost::system::error_code{});
                 });

  auto error = co_await run_child(addr, cloud);
  stop->try_send(boost::system::error_code{});
  co_await server_done->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return error;
}

asio::awaitable<std::uint8_t> mcp(cli::Mcp, EnginePtr engine) {
  auto error = co_await launch_mcp(engine);
  co_return co_await finish(std::move(engine), std::move(error));
}

}  // namespace commands
