#pragma once
// Right-to-left text: conversion between the order in which a page paints characters (display
// order, left to right) and the order in which they are read (reading order), and the reading
// order of the items of one line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::bidi {

// One character with its origin: the caller's item index or character position, absent for
// characters inserted on the way (spaces between items, direction marks).
struct BidiChar {
  std::optional<std::size_t> source;
  char32_t ch = 0;

  bool operator==(const BidiChar&) const = default;
};

// The direction of a strong character: L is left to right, R and AL right to left.
enum class Strong : std::uint8_t { LeftToRight, RightToLeft };

// An embedding level; odd levels run right to left.
using Level = std::uint8_t;

// Glue that the glyph decoder puts between the characters of one glyph (a lam-alef ligature):
// it is never strong and binds its neighbours into one cluster.
inline constexpr char32_t GLUE = 0xFFFE;

// Appends one glyph's reading; a multi-character reading with a right-to-left character gets
// GLUE between its characters, so that reordering keeps the glyph whole.
void push_glyph_characters(std::string& out, std::string_view glyph_text);
// Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan, Mandaic and their presentation forms.
bool in_rtl_glyph_set(char32_t c);

// count levels: entry i is the resolved level of the (last) character whose source is i;
// entries no character names hold the paragraph level. Sources of count or more are skipped.
std::vector<Level> resolved_levels(std::span<const BidiChar> chars, bool rtl, std::size_t count);

// The characters of a reading-order list in display order, mirrored where they run right to left.
std::vector<char32_t> display_order(std::span<const char32_t> chars, bool rtl);

// The display form of a reading-order string.
std::string logical_to_visual(std::string_view text, bool rtl);

// The reading order of characters given in display order: the first reading order whose
// display form reproduces the input, each entry keeping the source of the glyph it stands for.
std::vector<BidiChar> visual_to_logical(std::span<const BidiChar> glyphs, bool rtl);

// One item of a line as `logical_line_order` sees it.
struct LineItem {
  std::string display_text;  // the item's text in display order
  float x = 0.0f;
  float width = 0.0f;
  float font_size = 0.0f;
};

// (position in the given list, text dealt to that item).
using LineOrderEntry = std::pair<std::size_t, std::string>;

// The items of one line, given left to right, in reading order: first every item with a display
// text, each dealt its share of the line's reading-order text, then the empty ones in display
// order. `word_gap_floor` (in units of font size) raises the gap that counts as a word space.
std::vector<LineOrderEntry> logical_line_order(std::span<const LineItem> items, bool rtl,
                                               std::optional<float> word_gap_floor = std::nullopt);

// The same over any list of the caller's, read through accessors, so item lists, lists of item
// references and (index, item) pairs share one code.
template <std::ranges::forward_range Items, class DisplayText, class X, class Width, class FontSize>
std::vector<LineOrderEntry> logical_line_order(const Items& items, bool rtl, std::optional<float> word_gap_floor,
                                               DisplayText display_text, X x, Width width, FontSize font_size) {
  std::vector<LineItem> line;
  for (const auto& item : items) {
    line.push_back(LineItem{std::string(display_text(item)), static_cast<float>(x(item)),
                            static_cast<float>(width(item)), static_cast<float>(font_size(item))});
  }
  return logical_line_order(std::span<const LineItem>(line), rtl, word_gap_floor);
}

}  // namespace leafmill::bidi
