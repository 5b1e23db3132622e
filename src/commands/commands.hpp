#pragma once
// One entry per command, called by the runner with the command's values and the
// browser mode. Each lives in its own file in this folder.
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "cli.hpp"
#include "run.hpp"

namespace commands {

boost::asio::awaitable<std::uint8_t> scrape(cli::Scrape command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> crawl(cli::Crawl command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> map(cli::Map command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> search(cli::Search command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> find_tools(cli::FindTools command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> data(cli::Data command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> login(cli::Login command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> mcp(cli::Mcp command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> init(cli::Init command, BrowserMode mode);
boost::asio::awaitable<std::uint8_t> serve(cli::Serve command, BrowserMode mode);

// Status 1 with "the <name> command is not available in this build yet", for a
// command whose body is not built yet.
boost::asio::awaitable<std::uint8_t> not_available(const char* name);

}  // namespace commands
