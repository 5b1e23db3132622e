// The data command: runs one Vaultmere data provider with options given as JSON.
#include <cstdio>

#include <fmt/format.h>

#include "cloud/constants.hpp"
#include "commands/cloud_answer.hpp"
#include "commands/commands.hpp"
#include "json/json.hpp"

namespace commands {

boost::asio::awaitable<std::uint8_t> data(cli::Data command) {
  // Checked before any cloud client exists.
  auto options = json::parse(command.options);
  if (!options) {
    fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(cloud::OPTIONS_NOT_JSON), options.error()));
    co_return 1;
  }
  json::ordered_json call = json::ordered_json::object();
  call["provider"] = std::move(command.provider);
  call["capability"] = std::move(command.capability);
  call["options"] = std::move(*options);
  const cloud::Cloud cloud = cloud::Cloud::from_env();
  auto answer = co_await cloud.vaultmere(std::move(call));
  co_return print_cloud_answer(std::move(answer));
}

}  // namespace commands
