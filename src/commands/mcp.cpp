#include "commands/commands.hpp"

namespace commands {

// Seam: the mcp command's body replaces this.
boost::asio::awaitable<std::uint8_t> mcp(cli::Mcp, EnginePtr engine) {
  return not_available("mcp", std::move(engine));
}

}  // namespace commands
