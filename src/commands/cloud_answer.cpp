/*
 * Ends a cloud command: an error's message goes to standard error with status 1; an answer is
 * annotated and printed as compact JSON with status 0.
 */
#include "commands/cloud_answer.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "cloud/fallback.hpp"
#include "json/json.hpp"

namespace commands {

std::uint8_t print_cloud_answer(std::expected<json::ordered_json, cloud::CloudError> outcome) {
  if (!outcome) {
    fmt::print(stderr, "{}\n", outcome.error().message);
    return 1;
  }
  cloud::annotate(*outcome);
  fmt::print("{}\n", json::dump(*outcome));
  return 0;
}

}  // namespace commands
