/*
 * Guards and formats the JSON that crosses the bridge and the MCP stream. parse_json_capped runs a
 * cheap bracket count over the raw text and hands it to nlohmann's non-throwing parser only when
 * the depth stays within the cap. is_valid_utf8 checks the encoding byte by byte, and dump_compact
 * writes values back out on one line.
 */
#include "json_util.hpp"

#include <cstdint>

namespace lumivane_mcp {

namespace {

// Nesting depth of the text's arrays and objects, counting only brackets outside
// strings; stops early once past `limit`. Runs before the parser so that a deep text
// never becomes a deep value.
bool nesting_within(std::string_view text, std::size_t limit) {
  // Example with limit 1: [[1]] reaches depth 2 at its second bracket and fails, while ["[["]
  // counts only one, since brackets inside a string are skipped.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A stray closer cannot push the count below zero; malformed text is left for the parser
        // to reject.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_json_capped(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A lead byte whose sequence would run past the end fails here instead of reading beyond the
    // view.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum 0x80, so it is rejected as overlong; ED A0 80
    // decodes to 0xD800, a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumivane_mcp
