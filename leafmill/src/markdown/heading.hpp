#pragma once
// Headings found across the whole document: numbered sequences and groups of one visual style,
// the size that carries a line, and the bold-line sizes behind the fallback heading tiers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::markdown::heading {

using LineSet = std::unordered_set<std::size_t>;
using LevelMap = std::unordered_map<std::size_t, std::size_t>;

struct Numbering {
  std::size_t depth = 0;
  bool roman = false;
  std::vector<std::uint32_t> parts;
};

// The font size (tenths of a point) that carries most characters; ties to the larger size.
std::optional<float> dominant_font_size(std::span<const types::TextItem> items);

// "1.2" → [1, 2]; chunks of one to three ASCII digits only.
std::optional<std::vector<std::uint32_t>> parse_numbering(std::string_view word);
// The section number in front of a text ("1.2." / "IV)"), if any.
std::optional<Numbering> section_numbering(std::string_view text);
bool has_additional_decimal_numbering(std::string_view text);
bool title_like(std::string_view text);
// A gap of 24 pt inside the line, or a line of its page at the same height starting 24 pt or
// more to the side (`lines` in page order).
bool has_displaced_baseline_peer(std::span<const types::TextLine> lines, std::size_t index);

// Line index → heading level for the lines whose style group or section numbers make them
// headings.
LevelMap classify_heading_sequences(std::span<const types::TextLine> lines, std::span<const float> tiers,
                                    const LineSet& excluded, float body_size);
// The same with each line's plain text already at hand (`plain[i]` for `lines[i]`).
LevelMap classify_heading_sequences(std::span<const types::TextLine> lines, std::span<const std::string> plain,
                                    std::span<const float> tiers, const LineSet& excluded, float body_size);

// First-item sizes of the bold heading-like lines at 1.05 × body or more, in line order.
std::vector<float> bold_line_sizes(std::span<const types::TextLine> lines, float body_size);

}  // namespace leafmill::markdown::heading
