#include "commands/commands.hpp"

namespace commands {

// Seam: the search command's body replaces this.
boost::asio::awaitable<std::uint8_t> search(cli::Search, cloud::Cloud) { return not_available("search"); }

}  // namespace commands
