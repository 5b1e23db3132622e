#pragma once
// JSON and UTF-8 helpers shared by the bridge and the MCP layer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumivane_mcp {

// Deepest nesting of arrays and objects accepted from outside. nlohmann parses deeper
// values without trouble, but its writer recurses, so a deep value would overflow the
// stack when it is written back out.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses `text` as one JSON value without throwing. Nothing when the text is not JSON
// (an empty text included) or nests arrays and objects deeper than `max_depth`.
std::optional<nlohmann::json> parse_json_capped(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Compact text of `value`, invalid UTF-8 in strings replaced by U+FFFD. Object keys come
// out in byte order (nlohmann::json keeps objects in a sorted map); "/" is not escaped.
std::string dump_compact(const nlohmann::json& value);

}  // namespace lumivane_mcp
