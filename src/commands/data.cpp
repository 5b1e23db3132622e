#include "commands/commands.hpp"

namespace commands {

// Seam: the data command's body replaces this.
boost::asio::awaitable<std::uint8_t> data(cli::Data, cloud::Cloud) { return not_available("data"); }

}  // namespace commands
