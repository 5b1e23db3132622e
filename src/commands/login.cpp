#include "commands/commands.hpp"

namespace commands {

// Seam: the login command's body replaces this.
boost::asio::awaitable<std::uint8_t> login(cli::Login) { return not_available("login"); }

}  // namespace commands
