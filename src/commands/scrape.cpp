#include "commands/commands.hpp"

namespace commands {

// Seam: the scrape command's body replaces this.
boost::asio::awaitable<std::uint8_t> scrape(cli::Scrape, EnginePtr engine, cloud::Cloud) {
  return not_available("scrape", std::move(engine));
}

}  // namespace commands
