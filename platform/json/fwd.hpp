#pragma once
// Light declarations of the JSON helpers for headers that only pass values on.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace json {

using ordered_json = nlohmann::ordered_json;

inline constexpr std::size_t DEFAULT_MAX_DEPTH = 128;

// Compact, one line. Invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump(const ordered_json& value);
// Indented by two spaces, invalid UTF-8 replaced likewise.
std::string dump_pretty(const ordered_json& value);

// Parses outside input; arrays and objects nested deeper than `max_depth` are an
// error (the value is never built, so nothing deep reaches recursive code).
// The error is the parser's message.
std::expected<ordered_json, std::string> parse(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

// Equal as JSON values: the order of an object's members does not matter, the
// order of array elements does. Walks any depth without recursion.
bool equal_ignoring_order(const ordered_json& a, const ordered_json& b);

}  // namespace json
