#pragma once
// The command runner: turns the parsed command line into one command's run and
// its exit status, and the process entry that drives it on the runtime.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"

namespace cli {
struct Cli;
}
namespace scrape {
class Engine;
}

// When the scrape engine uses the local Chrome. One byte, as the engine holds it.
enum class BrowserMode : std::uint8_t { Auto = 0, Never = 1, Always = 2 };

// "auto"; "never" or "off"; "always" — in any ASCII letter case.
std::optional<BrowserMode> parse_browser_mode(std::string_view text);

// Runs the chosen command; 0 on success, 1 on any reported failure. Builds what
// the command needs (engine, idle trimmer, cloud client) before its body runs.
boost::asio::awaitable<std::uint8_t> run(cli::Cli cli);

// The engine of commands without a user-agent option: TIDEWRACK_LOCAL_USER_AGENT
// (when set and UTF-8, an empty value included) or the default. On failure the
// error is written to standard error and the result is empty.
std::shared_ptr<scrape::Engine> local_engine(bool public_only, BrowserMode mode);

// Builds the process's runtime, or says why it could not.
using RuntimeBuilder = std::function<std::expected<std::unique_ptr<async::Runtime>, std::string>()>;
std::expected<std::unique_ptr<async::Runtime>, std::string> build_default_runtime();

// The whole of main(): parse, build the runtime, run the command on it, shut it
// down, and return the exit status.
int main_with(int argc, char** argv, const RuntimeBuilder& build_runtime);
