#include "commands/commands.hpp"

namespace commands {

// Seam: the find-tools command's body replaces this.
boost::asio::awaitable<std::uint8_t> find_tools(cli::FindTools, cloud::Cloud) { return not_available("find-tools"); }

}  // namespace commands
