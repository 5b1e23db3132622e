#pragma once
// Text helpers shared by the PDF stages: PDF text strings, the joining of neighbouring items,
// page-number texts, ligature expansion, right-to-left tests and the reading order of
// right-to-left lines and table cells.
#include <algorithm>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <iterator>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leafmill/bidi.hpp"
#include "leafmill/types.hpp"

namespace leafmill::text_utils {

// The text of a PDF text string: UTF-16BE behind an FE FF mark (an odd last byte dropped,
// unpaired surrogates as U+FFFD), otherwise one character per byte (U+0000..U+00FF).
std::string decode_text_string(std::string_view bytes);

// True when two neighbouring items of a line are written with no space between them; the
// threshold is the line's join threshold (a fraction of the font size).
bool should_join_items(const types::TextItem& previous, const types::TextItem& next, float threshold);

// Whether two runs of a monospace font stand half a glyph advance or more apart: a space glyph
// left out of the text, whatever characters meet there.
bool monospace_gap_is_a_space(const types::TextItem& previous, const types::TextItem& next);

// Resource names that some producers give composite fonts: "C2_..." or "C0_...".
bool is_cid_font(std::string_view font_name);

// Font-name tests (BaseFont, or the name inside a CFF program).
bool is_bold_font(std::string_view name);
bool is_italic_font(std::string_view name);
// The weight a font name spells (Bold 700, W6 600, SemiBold 600, ...), if any.
std::optional<std::uint16_t> font_weight_from_name(std::string_view name);

// A text that is only a page number: "12", "- 12 -", "Page 7", "page 3 of 10", "3 of 10".
bool is_explicit_page_number_expression(std::string_view text);

// Decoded font text cleaned for an item: Latin ligatures spelt out, control characters other
// than TAB, LF and CR dropped, invisible formatting characters removed, the fixed-width spaces
// U+2000..U+200A turned into a plain space.
std::string expand_ligatures(std::string_view text);

// The right-to-left script blocks: Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic,
// Arabic Extended-A and the presentation forms (U+0860 to U+089F are not among them).
bool is_rtl_char(char32_t c);
// Hangul, CJK symbols, kana, CJK ideographs and the full-width forms.
bool is_cjk_char(char32_t c);

// At least one right-to-left letter (alphabetic, not a combining mark, in a right-to-left block).
bool is_visual_rtl_candidate(std::string_view text);
// At least two right-to-left letters, anywhere in the text.
bool is_visual_rtl_run(std::string_view text);

// Letters counted for a text's direction: right-to-left letters, and the other letters that are
// not East Asian. Page, line and cell direction tests add texts into one count.
struct DirectionLetters {
  std::size_t rtl = 0;
  std::size_t other = 0;

  void add(std::string_view text);
  // Right-to-left letters present and more of them than other letters.
  bool is_rtl() const noexcept { return rtl > 0 && rtl > other; }
};

bool is_rtl_text(std::string_view text);

template <std::ranges::input_range Texts>
  requires std::convertible_to<std::ranges::range_reference_t<const Texts&>, std::string_view>
bool is_rtl_text(const Texts& texts) {
  DirectionLetters letters;
  for (auto&& text : texts) {
    letters.add(std::string_view(text));
  }
  return letters.is_rtl();
}

// The text without the language tags of PDF text strings (U+001B, a language code of one or two
// characters, U+001B). A text without U+001B comes back as it was, moved.
std::string strip_language_escapes(std::string text);

namespace detail {

// The item behind an element of the caller's list: the item itself, a pointer or reference to
// it, or the second member of an (index, item) pair.
struct ItemOf {
  const types::TextItem& operator()(const types::TextItem& item) const noexcept { return item; }
  const types::TextItem& operator()(const types::TextItem* item) const noexcept { return *item; }
  const types::TextItem& operator()(std::reference_wrapper<const types::TextItem> item) const noexcept {
    return item.get();
  }
  template <class First, class Second>
  const types::TextItem& operator()(const std::pair<First, Second>& pair) const noexcept {
    return (*this)(pair.second);
  }
};

// The vertical key of an item's line: y, or y + height for text turned upside down, less the
// script offset.
float cell_line_y(const types::TextItem& item);

// The base direction of a line holding right-to-left characters: right to left when its
// right-to-left letters outnumber its other letters; on a right-to-left page also when it has no
// letter or a right-to-left letter stands first in its leftmost or last in its rightmost
// letter-holding item.
bool line_reads_rtl(std::span<const types::TextItem* const> items, bool page_rtl);

}  // namespace detail

// Rearranges the items of one line, sorted left to right, into reading order. Texts are not
// changed.
template <std::ranges::random_access_range Line, class ItemOf = detail::ItemOf>
void reorder_bidi_line(Line&& line, bool rtl, ItemOf item_of = {}) {
  using Element = std::ranges::range_value_t<Line>;
  const auto first = std::ranges::begin(line);
  const auto count = static_cast<std::size_t>(std::ranges::distance(line));
  if (count < 2) {
    return;
  }
  const auto order = bidi::logical_line_order(
      line, rtl, std::nullopt, [&](const Element& e) { return bidi::logical_to_visual(item_of(e).text, rtl); },
      [&](const Element& e) { return item_of(e).x; }, [&](const Element& e) { return item_of(e).width; },
      [&](const Element& e) { return item_of(e).font_size; });
  std::vector<Element> ordered;
  ordered.reserve(count);
  for (const auto& entry : order) {
    ordered.push_back(std::move(first[static_cast<std::ptrdiff_t>(entry.first)]));
  }
  std::ranges::move(ordered, first);
}

// Puts the items of one line into reading order, in place; nothing else in them changes. A line
// without right-to-left characters is sorted by x (by right edge, descending, when its text items
// are upside down); one with them takes its base direction from its letters, or from `page_rtl`
// and its outermost letters when they are even, and is ordered by the bidirectional algorithm.
void sort_line_items(std::span<types::TextItem> items, bool page_rtl);

// Puts the items of one right-to-left table cell into reading order: visual lines from top to
// bottom, each line's items in reading order. Texts are not changed.
template <std::ranges::random_access_range Items, class ItemOf = detail::ItemOf>
void sort_rtl_cell_items(Items&& items, ItemOf item_of = {}) {
  using Element = std::ranges::range_value_t<Items>;
  constexpr float LINE_TOLERANCE = 2.0f;
  auto line_y = [&](const Element& e) { return detail::cell_line_y(item_of(e)); };
  const auto first = std::ranges::begin(items);
  const auto last = std::ranges::end(items);
  std::stable_sort(first, last, [&](const Element& a, const Element& b) {
    return std::is_lt(std::strong_order(line_y(b), line_y(a)));
  });
  auto start = first;
  while (start != last) {
    const float top = line_y(*start);
    auto end = std::next(start);
    while (end != last && std::fabs(line_y(*end) - top) <= LINE_TOLERANCE) {
      ++end;
    }
    if (std::distance(start, end) >= 2) {
      std::stable_sort(start, end, [&](const Element& a, const Element& b) {
        return std::is_lt(std::strong_order(item_of(a).x, item_of(b).x));
      });
      reorder_bidi_line(std::ranges::subrange(start, end), true, item_of);
    }
    start = end;
  }
}

}  // namespace leafmill::text_utils
