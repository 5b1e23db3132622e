#pragma once
// The strict reading of option values from request JSON, shared by every options
// reader so that clients see one wording: "invalid type: {found}, expected {what}".
// Integers are non-negative JSON integers (no fraction, no exponent).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.hpp"

namespace scrape {

// How a found value is named in a reading error ("string \"5\"", "floating point `10.0`").
std::string describe(const nlohmann::ordered_json& value);
std::unexpected<std::string> invalid_type(const nlohmann::ordered_json& found, std::string_view expected);

std::expected<bool, std::string> read_bool(const nlohmann::ordered_json& value);
std::expected<std::string, std::string> read_string(const nlohmann::ordered_json& value);
std::expected<std::vector<std::string>, std::string> read_strings(const nlohmann::ordered_json& value);
// null is none.
std::expected<std::optional<std::string>, std::string> read_optional_string(const nlohmann::ordered_json& value);
std::expected<std::uint64_t, std::string> read_u64(const nlohmann::ordered_json& value);
// null is none.
std::expected<std::optional<std::uint64_t>, std::string> read_optional_u64(const nlohmann::ordered_json& value);

}  // namespace scrape
