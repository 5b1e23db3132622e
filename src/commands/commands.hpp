#pragma once
// One entry per command, called by the runner with the command's values and what
// the runner built for it (engine, cloud client). Each lives in its own file in
// this folder. A body that gets an engine awaits its shutdown before it writes
// its final output or error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/cli.hpp"
#include "cloud/cloud.hpp"
#include "app/run.hpp"

namespace scrape {
class Engine;
}

namespace commands {

using EnginePtr = std::shared_ptr<scrape::Engine>;

boost::asio::awaitable<std::uint8_t> scrape(cli::Scrape command, EnginePtr engine, cloud::Cloud cloud);
boost::asio::awaitable<std::uint8_t> crawl(cli::Crawl command, EnginePtr engine);
boost::asio::awaitable<std::uint8_t> map(cli::Map command, EnginePtr engine);
boost::asio::awaitable<std::uint8_t> search(cli::Search command, cloud::Cloud cloud);
boost::asio::awaitable<std::uint8_t> find_tools(cli::FindTools command, cloud::Cloud cloud);
// Builds its cloud client only once its options have parsed.
boost::asio::awaitable<std::uint8_t> data(cli::Data command);
boost::asio::awaitable<std::uint8_t> login(cli::Login command);
// The MCP launcher builds its own cloud client (the mcp surface).
boost::asio::awaitable<std::uint8_t> mcp(cli::Mcp command, EnginePtr engine);
// Serves the local API on a free 127.0.0.1 port and runs the MCP server package
// against it until the package ends; nothing when it exited with 0, else the
// error text for the user.
boost::asio::awaitable<std::optional<std::string>> launch_mcp(EnginePtr engine);
boost::asio::awaitable<std::uint8_t> init(cli::Init command);
// The server builds its own cloud client (the serve surface).
boost::asio::awaitable<std::uint8_t> serve(cli::Serve command, EnginePtr engine);

// The common ending of a command that ran on an engine: the engine is shut down first, then
// the error (if any) goes to standard error; status 0 without an error, else 1.
boost::asio::awaitable<std::uint8_t> finish(EnginePtr engine, std::optional<std::string> error);

}  // namespace commands
