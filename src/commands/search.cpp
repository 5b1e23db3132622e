// The search command: the cloud's web search, printed as it answers.
#include <algorithm>

#include "cloud/constants.hpp"
#include "commands/cloud_answer.hpp"
#include "commands/commands.hpp"
#include "json/json.hpp"

namespace commands {

boost::asio::awaitable<std::uint8_t> search(cli::Search command, cloud::Cloud cloud) {
  // With the cloud off, no request is sent; a 403 error with the search-off message is printed
  // through the same path as a real answer.
  if (cloud.mode == cloud::CloudMode::Off)
    co_return print_cloud_answer(std::unexpected(cloud::CloudError{std::string(cloud::SEARCH_OFF), 403}));
  json::ordered_json body = json::ordered_json::object();
  body["query"] = std::move(command.query);
  // The requested limit is clamped into the cloud's allowed range before it is sent.
  body["limit"] = std::clamp(command.limit, cloud::SEARCH_LIMIT_MIN, cloud::SEARCH_LIMIT_MAX);
  auto answer = co_await cloud.post(std::string(cloud::SEARCH_PATH), std::move(body), cloud::SEARCH_TIMEOUT);
  co_return print_cloud_answer(std::move(answer));
}

}  // namespace commands
