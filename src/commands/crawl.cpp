#include "commands/commands.hpp"

namespace commands {

// Seam: the crawl command's body replaces this.
boost::asio::awaitable<std::uint8_t> crawl(cli::Crawl, EnginePtr engine) {
  return not_available("crawl", std::move(engine));
}

}  // namespace commands
