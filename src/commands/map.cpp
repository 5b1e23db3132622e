#include "commands/commands.hpp"

namespace commands {

// Seam: the map command's body replaces this.
boost::asio::awaitable<std::uint8_t> map(cli::Map, EnginePtr engine) {
  return not_available("map", std::move(engine));
}

}  // namespace commands
