#pragma once
// The common ending of the commands that ask the cloud: its answer as compact
// JSON on standard output, or its error's message on standard error.
#include <cstdint>
#include <expected>

#include "cloud/cloud.hpp"
#include "json/fwd.hpp"

namespace commands {

// 0 after printing the annotated answer, 1 after printing the error.
std::uint8_t print_cloud_answer(std::expected<json::ordered_json, cloud::CloudError> outcome);

}  // namespace commands
