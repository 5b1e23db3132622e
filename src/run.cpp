/*
 * Turns the command line into a process exit status. main_with ignores SIGPIPE, parses the
 * arguments, builds an async runtime through the injected builder and blocks on the coroutine
 * `run` until it yields a status. `run` checks the --browser option first, then dispatches the
 * parsed command variant to the matching commands function, passing the parsed browser mode along.
 * The runtime is shut down and stdout flushed before the status is returned.
 */
#include "run.hpp"

#include <signal.h>

#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "cli.hpp"
#include "commands/commands.hpp"
#include "text/text.hpp"

// Case-insensitive, so "Off" and "NEVER" both give Never; any text other than the four accepted
// words gives none.
std::optional<BrowserMode> parse_browser_mode(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower == "auto") return BrowserMode::Auto;
  if (lower == "never" || lower == "off") return BrowserMode::Never;
  if (lower == "always") return BrowserMode::Always;
  return std::nullopt;
}

// Yields 1 on a bad --browser value before any command runs; otherwise it yields the status of the
// chosen command.
boost::asio::awaitable<std::uint8_t> run(cli::Cli cli) {
  // Checked for every command, also those that never use the browser.
  auto mode = parse_browser_mode(cli.browser);
  if (!mode) {
    fmt::print(stderr, "--browser must be auto, never or always, got '{}'\n", text::ascii_lower(cli.browser));
    co_return 1;
  }
  // The if constexpr chain picks one commands function per variant alternative at compile time;
  // every alternative not named in the chain falls to commands::serve.
  co_return co_await std::visit(
      [m = *mode](auto command) -> boost::asio::awaitable<std::uint8_t> {
        using T = decltype(command);
        if constexpr (std::is_same_v<T, cli::Scrape>) return commands::scrape(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::Crawl>) return commands::crawl(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::Map>) return commands::map(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::Search>) return commands::search(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::FindTools>) return commands::find_tools(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::Data>) return commands::data(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::Login>) return commands::login(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::Mcp>) return commands::mcp(std::move(command), m);
        else if constexpr (std::is_same_v<T, cli::Init>) return commands::init(std::move(command), m);
        else return commands::serve(std::move(command), m);
      },
      std::move(cli.command));
}

// Failure comes back as text, which main_with prints before returning 1.
std::expected<std::unique_ptr<async::Runtime>, std::string> build_default_runtime() {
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
  // block_on drives the coroutine to completion; shutdown runs only after the status is in hand.
  std::uint8_t status = (*runtime)->block_on(run(std::move(parsed)));
  (*runtime)->shutdown();
  // Buffered command output is written out before the status goes back to the caller.
  std::fflush(stdout);
  return status;
}
