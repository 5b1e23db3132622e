// The find-tools command: asks the Vaultmere catalogue for data providers.
#include "commands/cloud_answer.hpp"
#include "commands/commands.hpp"
#include "json/json.hpp"

namespace commands {

boost::asio::awaitable<std::uint8_t> find_tools(cli::FindTools command, cloud::Cloud cloud) {
  json::ordered_json options = json::ordered_json::object();
  options["query"] = std::move(command.query);
  options["limit"] = command.limit;  // the catalogue bounds it itself
  auto answer = co_await cloud.find_tools(std::move(options));
  co_return print_cloud_answer(std::move(answer));
}

}  // namespace commands
