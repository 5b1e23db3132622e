#include "commands/commands.hpp"

namespace commands {

// Seam: the init command's body replaces this.
boost::asio::awaitable<std::uint8_t> init(cli::Init) { return not_available("init"); }

}  // namespace commands
