#include "commands/commands.hpp"

namespace commands {

// Seam: the scrape command's body replaces this.
boost::asio::awaitable<std::uint8_t> scrape(cli::Scrape, BrowserMode) { return not_available("scrape"); }

}  // namespace commands
