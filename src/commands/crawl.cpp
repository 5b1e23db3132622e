#include "commands/commands.hpp"

namespace commands {

// Seam: the crawl command's body replaces this.
boost::asio::awaitable<std::uint8_t> crawl(cli::Crawl, BrowserMode) { return not_available("crawl"); }

}  // namespace commands
