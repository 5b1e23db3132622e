#pragma once
// Contents-line tests, heading fragments and the roman-numeral reader.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "leafmill/types.hpp"

namespace leafmill::markdown::analysis {

bool is_toc_entry_line(std::string_view text);
bool has_dot_leaders(std::string_view text);
bool is_heading_fragment(std::string_view text);
std::optional<std::uint32_t> roman_value(std::string_view word);

// Font sizes of a document: counts per size key (ten times the size, truncated), the number of
// items counted (9 pt and up) and the most common size (12 when none was counted).
struct FontStats {
  std::unordered_map<std::int32_t, std::size_t> size_counts;
  std::size_t total = 0;
  float body_size = 12.0f;
};

FontStats calculate_font_stats_from_items(std::span<const types::TextItem> items);

}  // namespace leafmill::markdown::analysis
