/*
 * Decides whether a detected table should be dropped, and records the alignment tables that
 * survive. Two tests do this. The prose test scores the cells' words, letters and numbering. It
 * also counts how often one cell reads on into the cell below it in the same column. The furniture
 * test matches item text and half-point positions against a set of keys. `record_alignment_tables`
 * runs the detector on one region and applies both tests. It then maps each kept table's items
 * back to document indices through two index maps.
 */
#include "markdown/table_filters.hpp"

#include <functional>
#include <string_view>

#include "markdown/lexicon.hpp"
#include "text/text.hpp"

namespace leafmill::markdown {

namespace {

namespace lx = lexicon;
namespace chars = text_utils::chars;

bool is_letter(char32_t c) { return lx::is_alphabetic(c); }

std::optional<char32_t> first_letter(std::string_view s) {
  std::optional<char32_t> found;
  std::size_t offset = 0;
  while (offset < s.size() && !found) {
    std::size_t length = 0;
    // Decodes one code point at a time and advances by its byte length, so multibyte letters are
    // found whole.
    const char32_t c = text::decode_one(s.substr(offset), length);
    offset += length;
    if (is_letter(c)) found = c;
  }
  return found;
}

// Below U+00C0 only ASCII A–Z counts as a capital, and the wider case test is asked only at U+00C0
// and above.
bool is_capital(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && chars::is_upper(c)); }

// "1.", "12)", "123.": two to four bytes, digits and a closing "." or ")".
bool is_numbered_marker(std::string_view s) {
  // Size 2 to 4 allows one to three digits plus the closing mark. For example, "12)" passes, while
  // "1" and "1234." fail.
  if (s.size() < 2 || s.size() > 4) return false;
  if (s.back() != '.' && s.back() != ')') return false;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (!lx::is_ascii_digit(s[i])) return false;
  }
  return true;
}

// "2", "2.1", "3.1.4": one to four groups of one to three digits.
bool is_section_number(std::string_view s) {
  // `groups` counts the dots seen so far, and `run` is the length of the current digit run. A dot
  // after no digits fails, so "1..2" and ".5" are rejected. For "3.1.4" the trailing run makes
  // three groups.
  std::size_t groups = 0;
  std::size_t run = 0;
  for (const char c : s) {
    if (lx::is_ascii_digit(c)) {
      if (++run > 3) return false;
    } else if (c == '.') {
      if (run == 0) return false;
      ++groups;
      run = 0;
    } else {
      return false;
    }
  }
  // A trailing dot or an empty string leaves `run` at zero and fails. The last run is then counted
  // as a group.
  if (run == 0) return false;
  return ++groups <= 4;
}

// The position of the first White_Space character and its length, or npos.
std::pair<std::size_t, std::size_t> first_space(std::string_view s) {
  std::size_t offset = 0;
  while (offset < s.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(s.substr(offset), length);
    // Returns the byte offset and byte length of the space, so the caller can cut the text after
    // it without decoding again.
    if (lx::is_white(c)) return {offset, length};
    offset += length;
  }
  return {std::string_view::npos, 0};
}

bool is_numbered_heading_cell(std::string_view cell) {
  const auto [space, length] = first_space(cell);
  // A cell with no space is a single token and can't hold a number followed by a title.
  if (space == std::string_view::npos) return false;
  // Trailing dots are stripped so that "2.1." is tested as "2.1". For example, "2.1 Scope of this
  // work" gives number "2.1" and rest "Scope of this work". That rest has four words and a capital
  // S, so the cell is a heading.
  auto number = lx::words(cell).front();
  while (number.ends_with('.')) number.remove_suffix(1);
  if (!is_section_number(number)) return false;
  const auto rest = lx::trim(cell.substr(space + length));
  if (lx::word_count(rest) < 3) return false;
  const auto letter = first_letter(rest);
  return letter && is_capital(*letter);
}

struct CellMeasure {
  std::size_t words = 0;
  std::size_t chars = 0;
  std::size_t non_space = 0;
  std::size_t letters = 0;
};

CellMeasure measure(std::string_view cell) {
  CellMeasure m;
  // Counts are in code points, not bytes: `chars` counts every code point, `non_space` the
  // non-white ones, and `letters` the alphabetic ones.
  m.words = lx::word_count(cell);
  chars::for_each_char(cell, [&](char32_t c) {
    ++m.chars;
    if (!lx::is_white(c)) ++m.non_space;
    if (is_letter(c)) ++m.letters;
  });
  return m;
}

// Whether the upper cell runs on into the lower one: no sentence end above, lower case below.
bool continues(std::string_view upper, std::string_view lower) {
  // Closing quotes and brackets are peeled off first, so that `said "done."` is judged by its
  // period. U+201D takes three bytes in UTF-8, which is why three bytes are removed.
  while (!upper.empty()) {
    if (upper.ends_with('"') || upper.ends_with('\'') || upper.ends_with(')') || upper.ends_with(']')) {
      upper.remove_suffix(1);
    } else if (upper.ends_with("\u201D")) {
      upper.remove_suffix(3);
    } else {
      break;
    }
  }
  if (upper.empty()) return false;
  const char last = upper.back();
  // Only the last byte is checked, so any sentence-ending or clause-ending mark stops the run-on.
  // For example, "the value of" above "each row" continues, but "Done." does not.
  if (last == '.' || last == '!' || last == '?' || last == ':' || last == ';') return false;
  const auto letter = first_letter(lower);
  return letter && lx::is_lower(*letter);
}

}  // namespace

std::size_t FurnitureKeyHash::operator()(const FurnitureKey& key) const noexcept {
  // The string hash is mixed with one 64-bit word that packs x into the high half and y (as
  // unsigned) into the low half.
  std::size_t h = std::hash<std::string>{}(key.text);
  h ^= std::hash<std::int64_t>{}((static_cast<std::int64_t>(key.x) << 32) ^ static_cast<std::uint32_t>(key.y)) +
       0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

FurnitureKey furniture_key(const types::TextItem& item) {
  // Doubling before rounding snaps positions to a half-point grid. For example, x = 100.26 becomes
  // 201, so repeats on other pages must land within that grid to share a key.
  return {std::string(lx::trim(item.text)), lx::round_i32(2.0f * item.x), lx::round_i32(2.0f * item.y)};
}

bool is_parallel_prose_table(const tables::Table& table) {
  const std::size_t C = table.column_positions.size();
  const std::size_t R = table.row_positions.size();
  const std::size_t N = table.cells.size();
  // Tables of contents are never treated as prose. Fewer than 2 or more than 6 columns, or fewer
  // than 3 rows, also keep the table.
  if (table.is_toc || C < 2 || C > 6 || R < 3) return false;

  const auto cell_at = [&](std::size_t row, std::size_t col) -> std::string_view {
    const auto& cells = table.cells[row];
    return col < cells.size() ? lx::trim(cells[col]) : std::string_view{};
  };

  // Only the first row that has any text decides this. It looks like a header when two or more
  // cells are filled and each has at most 4 words and fewer than 29 code points.
  bool header_like = false;
  for (const auto& row : table.cells) {
    std::size_t filled = 0;
    bool short_cells = true;
    for (const auto& raw : row) {
      const auto cell = lx::trim(raw);
      if (cell.empty()) continue;
      ++filled;
      const auto m = measure(cell);
      if (m.words > 4 || m.chars >= 29) short_cells = false;
    }
    if (filled == 0) continue;
    header_like = filled >= 2 && short_cells;
    break;
  }

  std::size_t nonempty = 0, prose = 0, rows2 = 0, content_rows = 0, single = 0;
  bool heading = false;
  std::unordered_set<std::string> distinct;
  for (const auto& row : table.cells) {
    std::size_t row_prose = 0;
    bool row_content = false;
    for (const auto& raw : row) {
      const auto cell = lx::trim(raw);
      if (cell.empty()) continue;
      row_content = true;
      ++nonempty;
      const auto m = measure(cell);
      // A prose cell has at least 5 words and 28 non-space code points, with letters making up at
      // least 60% of the non-space code points.
      if (m.words >= 5 && m.non_space >= 28 && m.letters * 5 >= m.non_space * 3) {
        ++prose;
        ++row_prose;
      }
      // A single-word cell counts only when at least half of its code points are letters, so bare
      // numbers are left out.
      if (m.words == 1 && m.letters * 2 >= std::max<std::size_t>(m.chars, 1)) ++single;
      distinct.insert(text::ascii_lower(cell));
      if (!heading && is_numbered_heading_cell(cell)) heading = true;
    }
    if (row_prose >= 2) ++rows2;
    if (row_content) ++content_rows;
  }

  std::size_t continuations = 0, flagged = 0;
  for (std::size_t col = 0; col < C; ++col) {
    std::size_t in_column = 0;
    std::optional<std::string_view> upper;
    // Compares each non-empty cell with the previous non-empty cell in the same column, skipping
    // blanks. `flagged` counts the columns that have at least one run-on.
    for (std::size_t row = 0; row < N; ++row) {
      const auto cell = cell_at(row, col);
      if (cell.empty()) continue;
      if (upper && continues(*upper, cell)) ++in_column;
      upper = cell;
    }
    continuations += in_column;
    if (in_column > 0) ++flagged;
  }
  // More run-ons than rows means the first row is read as the start of flowing text, not as a
  // header.
  if (continuations > N) header_like = false;

  std::size_t first_filled = 0, marker_rows = 0, exact_markers = 0;
  for (std::size_t row = 0; row < N; ++row) {
    const auto first = cell_at(row, 0);
    if (first.empty()) continue;
    ++first_filled;
    if (is_numbered_marker(first)) ++exact_markers;
    if (is_numbered_marker(first) || is_numbered_marker(lx::words(first).front())) ++marker_rows;
  }
  // A short first row is not trusted as a header when at least 4 first-column cells exist and 70%
  // or more of them begin with a list marker.
  const bool numbering_header = header_like && !(first_filled >= 4 && marker_rows * 10 >= first_filled * 7);
  // `full` holds when the cells fill every row-by-column slot. Each rule below requires that the
  // table is not full, except rule `a`, which only narrows the full case.
  const bool full = nonempty >= C * N;

  // Rule `a` describes mostly one-word cells (at least 75%) across four or more columns, with at
  // least 4 run-ons spread over two columns.
  const bool a = !header_like && nonempty >= 8 && C >= 4 && continuations >= 4 && single * 4 >= nonempty * 3 &&
                 !(full && (continuations <= 2 * N || distinct.size() * 4 < nonempty * 3)) && flagged >= 2;
  const bool b_common = !header_like && nonempty >= 5 && !full && prose >= 4 && prose * 5 >= nonempty * 3 && flagged >= 2;
  // Rule `b` applies to prose-heavy tables (at least 60% prose cells). It needs 3 run-ons and
  // either at least half the content rows holding two prose cells, or a numbered heading cell plus
  // one such row.
  const bool b = b_common && ((rows2 >= 2 && 2 * rows2 >= content_rows) ? continuations >= 3
                                                                        : heading && rows2 >= 1 && continuations >= 3);
  const bool c = !header_like && N <= 4 && !full && continuations >= 2 && prose >= 4 && flagged >= 2;
  const bool d = !header_like && !full && prose >= 4 && prose * 10 >= nonempty && continuations > std::max<std::size_t>(N, 7) &&
                 flagged >= 3;
  if (a || b || c || d) return true;
  if (C != 2 || numbering_header || N < 4) return false;

  // More than three first cells, 70% or more of them exact markers such as "3.", read as a
  // numbered list laid out in two columns.
  if (first_filled > 3 && exact_markers * 10 >= first_filled * 7) return true;  // a numbered list in two columns
  if (first_filled < 4) return false;
  std::size_t numbered = 0;
  std::optional<std::uint64_t> previous;
  bool ascending = true;
  for (std::size_t row = 0; row < N; ++row) {
    const auto first = cell_at(row, 0);
    if (first.empty()) continue;
    const auto [space, length] = first_space(first);
    const auto marker = first.substr(0, space);
    const auto rest = space == std::string_view::npos ? std::string_view{} : lx::trim(first.substr(space + length));
    if (!is_numbered_marker(marker) || lx::word_count(rest) < 2) continue;
    std::uint64_t value = 0;
    // Parses the digits before the closing mark, for example "12." gives 12. Any drop in value
    // marks the list as not ascending.
    for (std::size_t i = 0; i + 1 < marker.size(); ++i) value = value * 10 + static_cast<std::uint64_t>(marker[i] - '0');
    ++numbered;
    if (previous && value < *previous) ascending = false;
    previous = value;
  }
  return numbered * 10 >= first_filled * 7 && ascending;
}

bool is_running_furniture_table(std::span<const types::TextItem> items, std::span<const std::size_t> indices,
                                const FurnitureKeys& keys) {
  if (keys.empty() || indices.empty()) return false;
  std::size_t counted = 0;
  std::size_t hits = 0;
  for (const auto i : indices) {
    // Indices past the end of the item list and blank items are left out of both counts.
    if (i >= items.size()) continue;
    if (lx::trim(items[i].text).empty()) continue;
    ++counted;
    if (keys.contains(furniture_key(items[i]))) ++hits;
  }
  // Four in five, for example: with 5 counted items, 4 hits give 4 ≥ 4.0, so the table is
  // furniture.
  return counted > 0 && static_cast<float>(hits) >= 0.8f * static_cast<float>(counted);
}

std::optional<std::size_t> document_item_index(std::size_t region_index, std::span<const std::size_t> region_to_page,
                                               std::span<const std::size_t> page_to_document) {
  if (region_index >= region_to_page.size()) return std::nullopt;
  const auto page_index = region_to_page[region_index];
  if (page_index >= page_to_document.size()) return std::nullopt;
  return page_to_document[page_index];
}

void record_alignment_tables(std::span<const types::TextItem> items, std::span<const std::size_t> region_indices,
                             const AlignmentContext& context) {
  if (items.size() < 6 || !context.detect) return;
  // The detector is always asked with small type off. It gets the region's own body size and page
  // width.
  for (const auto& table : context.detect(items, false, context.body_size, context.page_width)) {
    if (!context.bypass_prose_filter && is_parallel_prose_table(table)) continue;
    if (is_running_furniture_table(items, table.item_indices, context.furniture)) continue;
    // Table item indices are region positions. `region_indices` turns each position into a region
    // index, and `document_item_index` then turns that into a document index. Positions outside
    // either map are skipped silently.
    for (const auto i : table.item_indices) {
      if (i >= region_indices.size()) continue;
      if (const auto doc = document_item_index(region_indices[i], context.region_to_page, context.page_to_document)) {
        context.consumed.insert(*doc);
      }
    }
    // Recording happens after the table's items are marked consumed, and each kept table is
    // recorded once on this page with the region's band.
    context.output.record(context.page, table, context.band);
  }
}

}  // namespace leafmill::markdown
