#include "run.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/runtime.hpp"
#include "cli.hpp"
#include "cloud/cloud.hpp"
#include "commands/commands.hpp"
#include "commands/output.hpp"
#include "mem/mem.hpp"
#include "scrape/engine.hpp"
#include "text/text.hpp"

namespace {

// Prints the engine's error and gives nothing when it cannot be built.
std::shared_ptr<scrape::Engine> build_engine(std::optional<std::string> user_agent, bool allow_private,
                                             BrowserMode mode) {
  auto engine = scrape::Engine::create(std::move(user_agent), allow_private, mode);
  if (!engine) {
    fmt::print(stderr, "{}\n", engine.error());
    return nullptr;
  }
  return std::move(*engine);
}

// The idle trimmer runs on its own engine reference until the process ends.
boost::asio::awaitable<void> start_idle_trimmer(std::shared_ptr<scrape::Engine> engine) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, scrape::Engine::trim_memory_when_idle(std::move(engine)), boost::asio::detached);
}

// What each command gets: its engine, the idle trimmer and the cloud client. A
// body that got an engine awaits its shutdown before it writes.
boost::asio::awaitable<std::uint8_t> dispatch(cli::Scrape c, BrowserMode mode) {
  auto engine = build_engine(c.user_agent, !c.public_only, mode);
  if (!engine) co_return 1;
  co_return co_await commands::scrape(std::move(c), std::move(engine), cloud::Cloud::from_env());
}

boost::asio::awaitable<std::uint8_t> dispatch(cli::Crawl c, BrowserMode mode) {
  auto engine = local_engine(c.public_only, mode);
  if (!engine) co_return 1;
  co_return co_await commands::crawl(std::move(c), std::move(engine));
}

boost::asio::awaitable<std::uint8_t> dispatch(cli::Map c, BrowserMode mode) {
  // Map always reaches private targets.
  auto engine = local_engine(false, mode);
  if (!engine) co_return 1;
  co_return co_await commands::map(std::move(c), std::move(engine));
}

boost::asio::awaitable<std::uint8_t> dispatch(cli::Search c, BrowserMode) {
  return commands::search(std::move(c), cloud::Cloud::from_env());
}
boost::asio::awaitable<std::uint8_t> dispatch(cli::FindTools c, BrowserMode) {
  return commands::find_tools(std::move(c), cloud::Cloud::from_env());
}
boost::asio::awaitable<std::uint8_t> dispatch(cli::Data c, BrowserMode) { return commands::data(std::move(c)); }
boost::asio::awaitable<std::uint8_t> dispatch(cli::Login c, BrowserMode) { return commands::login(std::move(c)); }
boost::asio::awaitable<std::uint8_t> dispatch(cli::Init c, BrowserMode) { return commands::init(std::move(c)); }

boost::asio::awaitable<std::uint8_t> dispatch(cli::Mcp c, BrowserMode mode) {
  auto engine = local_engine(c.public_only, mode);
  if (!engine) co_return 1;
  co_await start_idle_trimmer(engine);
  co_return co_await commands::mcp(std::move(c), std::move(engine));
}

boost::asio::awaitable<std::uint8_t> dispatch(cli::Serve c, BrowserMode mode) {
  auto engine = build_engine(c.user_agent, c.allow_private, mode);
  if (!engine) co_return 1;
  co_await start_idle_trimmer(engine);
  co_return co_await commands::serve(std::move(c), std::move(engine));
}

}  // namespace

std::optional<BrowserMode> parse_browser_mode(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower == "auto") return BrowserMode::Auto;
  if (lower == "never" || lower == "off") return BrowserMode::Never;
  if (lower == "always") return BrowserMode::Always;
  return std::nullopt;
}

std::shared_ptr<scrape::Engine> local_engine(bool public_only, BrowserMode mode) {
  std::optional<std::string> user_agent;
  if (const char* value = std::getenv("TIDEWRACK_LOCAL_USER_AGENT"); value && text::is_valid_utf8(value))
    user_agent = value;
  return build_engine(std::move(user_agent), !public_only, mode);
}

boost::asio::awaitable<std::uint8_t> run(cli::Cli cli) {
  // Checked for every command, also those that never use the browser.
  auto parsed_mode = parse_browser_mode(cli.browser);
  if (!parsed_mode) {
    fmt::print(stderr, "--browser must be auto, never or always, got '{}'\n", text::ascii_lower(cli.browser));
    co_return 1;
  }
  const BrowserMode mode = *parsed_mode;

  // The visitor is named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
  auto to_dispatch = [mode](auto command) { return dispatch(std::move(command), mode); };
  auto dispatched = std::visit(to_dispatch, std::move(cli.command));
  co_return co_await std::move(dispatched);
}

std::expected<std::unique_ptr<async::Runtime>, std::string> build_default_runtime() {
  mem::configure_allocator();
  return async::Runtime::build(async::Runtime::default_options());
}

int main_with(int argc, char** argv, const RuntimeBuilder& build_runtime) {
  // A closed pipe or socket must give EPIPE, not end the process (a disposition,
  // not a handler).
  ::signal(SIGPIPE, SIG_IGN);
  cli::Cli parsed = cli::Cli::parse(argc, argv);
  auto runtime = build_runtime();
  if (!runtime) {
    fmt::print(stderr, "could not start the async runtime: {}\n", runtime.error());
    return 1;
  }
  std::uint8_t status = (*runtime)->block_on(run(std::move(parsed)));
  (*runtime)->shutdown();
  return commands::output::checked_status(status);
}
