#include "commands/commands.hpp"

namespace commands {

// Seam: the serve command's body replaces this.
boost::asio::awaitable<std::uint8_t> serve(cli::Serve, BrowserMode) { return not_available("serve"); }

}  // namespace commands
