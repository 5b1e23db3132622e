#pragma once
// Page furniture: running headers and footers, repeated titles and lone folios at the top and
// bottom of pages, found on the document's lines before the writer sees them. Documents of three
// or more pages are judged by repetition, shorter ones by the look of each page's edge lines.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::markdown::furniture {

// The comparison key of a line: white space collapsed, numbers cut from both ends, so one header
// with different page numbers gives one key. A page counter ending the line after other words
// ("3/14", "3 of 14") goes whole.
std::string normalize_for_comparison(std::string_view text);

// Non-empty and one character repeated ("-----", "====", "-").
bool is_decorative_separator(std::string_view text);

// Heading marks, list bullets, numbered paragraphs and "(iv)" markers: never furniture.
bool is_structural_line(std::string_view text);

// "(" then one to three digits or lower-case letters then ")".
bool starts_with_paren_marker(std::string_view text);

// Several lines of one band read as one unit.
struct CoalescedBand {
  std::vector<std::size_t> line_indices;  // ascending
  std::string text;                       // the lines' plain texts joined with one space
  std::string key;                        // normalize_for_comparison(text)
};
CoalescedBand coalesced_band(std::span<const types::TextLine> lines, std::span<const std::size_t> indices);

using PositionsByKey = std::unordered_map<std::string, std::vector<float>>;

// Whether the recorded heights of `key` stay put: fewer than two, or a population standard
// deviation below 5 % of `reference_extent`.
bool has_stable_position(float reference_extent, std::string_view key, const PositionsByKey& positions);

// Whether one of the lines holds an item larger than 1.2 × `reference_size`.
bool band_has_large_line(std::span<const std::size_t> run, std::span<const types::TextLine> lines,
                         float reference_size);

// One character, a lower-case letter.
bool is_single_lowercase_letter(std::string_view word);

// A browser's print header and footer as items, before tables and lines are made of them: on each
// page the items on the topmost baseline when their text (left to right) opens with the time of
// printing, and those on the lowest when it ends with the page's own counter "page/pages" (pages
// within [fewest, most]); each in type no larger than the document's text, or with the other
// stamp on its page. One mark per item (1: a stamp); empty when there is none.
std::vector<char> print_stamp_items(std::span<const types::TextItem> items, std::uint32_t fewest,
                                    std::uint32_t most);

// Documents of three or more pages: every copy of a text repeated at one height near the top or
// bottom of many pages goes, except those on the first page where it occurs. `lines` must be
// sorted by page. Up to `threads` threads share out the reading of the lines' texts.
std::vector<types::TextLine> strip_repeated_lines(std::vector<types::TextLine> lines, std::uint32_t page_count,
                                                  unsigned threads = 1);

// Documents of one or two pages: the first one or two lines from a page's top or bottom go when a
// large gap sets them apart and they look like a folio, header or footer.
std::vector<types::TextLine> strip_edge_furniture(std::vector<types::TextLine> lines);

}  // namespace leafmill::markdown::furniture
