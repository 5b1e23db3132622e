#pragma once
// The lines of one page as the two page post-passes (fragment merge, script merge) see them:
// a coarse grouping of the raw items by baseline, and each line's items in merge order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::extractor {

// Samples of distinct baselines kept per line; further baselines still join but add none.
inline constexpr std::size_t MAX_LINE_SAMPLES = 200;

// The items of each line as indices into `items`: lines in the order they were opened, indices
// in input order. Every index stands in exactly one line.
std::vector<std::vector<std::size_t>> group_indices_into_lines(std::span<const types::TextItem> items);

// One line handed to the fragment merge. Entries are indices into the page's item list, so the
// group stays valid while that list is not changed.
struct LineGroup {
  std::vector<std::size_t> items;  // merge order
  // The text the merge uses per entry of `items`; none means the item's own text.
  std::vector<std::optional<std::string>> texts;
  std::vector<std::size_t> visual_positions;  // right-to-left lines: left-to-right position per entry
  std::vector<float> visual_gaps;             // right-to-left lines: gap between positions k and k + 1
  std::optional<float> word_gap_floor;        // in font sizes; infinity: no gap is a word space
  bool preserve_stream_order = false;
  bool rtl_reordered = false;
  std::uint32_t page = 0;
  float y = 0.0f;

  std::string_view text(std::size_t k, std::span<const types::TextItem> page_items) const {
    return texts[k] ? std::string_view(*texts[k]) : std::string_view(page_items[items[k]].text);
  }
};

// The width used for merge distances: a measured width that is implausibly wide for a text
// holding a space (more than 0.85 font sizes per character) is cut to 0.6 font sizes per
// character.
float effective_merge_width(const types::TextItem& item);
// A text item of one or two characters that takes no room: a measured width of about zero, or
// only combining marks.
bool is_zero_width_mark(const types::TextItem& item);
// Left to right (total order of x), each zero-width mark kept right behind the item it sits on.
void sort_along_x_keeping_marks(std::vector<std::size_t>& line, std::span<const types::TextItem> items);
// True for a tagged line whose stream order jumps back to a lower-case continuation of a phrase
// or to text after a bullet: sorting it by x would interleave two phrases.
bool should_preserve_overlapping_stream_order(std::span<const std::size_t> line,
                                              std::span<const types::TextItem> items);
// The word-gap floor of a right-to-left glyph-by-glyph line, in font sizes: the best split of
// its normalised gaps into narrow and wide ones; infinity when no gap is wide, none when the
// line is not glyph by glyph or its gaps do not tell.
std::optional<float> glyph_run_word_gap_floor(std::span<const std::size_t> visual_line,
                                              std::span<const float> gaps, std::span<const types::TextItem> items);
// Digits (at least one) with the separators , . / : U+066B U+066C only.
bool numeric_fragment(std::string_view text);
// A bullet alone: U+2022, U+25CB, U+25CF or U+25E6 between white space.
bool is_bullet_text(std::string_view text);
// A space or hyphen-minus among the first 24 characters after leading white space.
bool has_phrase_continuation_shape(std::string_view text);

// Every line of the page in merge order, lines by page and then top to bottom.
std::vector<LineGroup> build_line_groups(std::span<const types::TextItem> items, bool keep_item_texts);

}  // namespace leafmill::extractor
