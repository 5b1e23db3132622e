/*
 * Builds the shared Table record, reads folios, roman numerals and "Table N" captions, and builds
 * a table from text standing in four or more columns. try_build_table_from_columns detects
 * columns, splits any column into which a header line puts two labels, and calls group_column_rows
 * to key rows on line ys. Vertical labels spanning two or more rows are set aside and the rows
 * regrouped without them. Each remaining item then fills the cell of its column and nearest row
 * key, marker-only rows fold into a neighbour, and accepts_grid refuses grids that read as prose
 * or as one column.
 */
#include "tables/tables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "extractor/layout/column_order.hpp"
#include "extractor/layout/geometry.hpp"
#include "extractor/layout/grouping.hpp"
#include "tables/cell_text.hpp"
#include "tables/detect_heuristic.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables {

namespace layout = extractor::layout;
using layout::total_less;

// is_toc reads this->cells because the parameter was moved from; this works since is_toc is
// declared after cells and members initialise in declaration order.
Table::Table(std::vector<float> column_positions, std::vector<float> row_positions,
             std::vector<std::vector<std::string>> cells, std::vector<std::size_t> item_indices)
    : column_positions(std::move(column_positions)),
      row_positions(std::move(row_positions)),
      cells(std::move(cells)),
      item_indices(std::move(item_indices)),
      is_toc(detect_heuristic::is_table_of_contents(this->cells)) {}

std::optional<std::uint32_t> canonical_roman_value(std::string_view s) {
  const std::string lower = text::ascii_lower(text::trim(s));
  if (lower.empty() || lower.size() > 8) {
    return std::nullopt;
  }
  auto value_of = [](char c) -> std::uint32_t {
    switch (c) {
      case 'c': return 100;
      case 'l': return 50;
      case 'x': return 10;
      case 'v': return 5;
      case 'i': return 1;
      default: return 0;
    }
  };
  if (!std::all_of(lower.begin(), lower.end(), [&](char c) { return value_of(c) != 0; })) {
    return std::nullopt;
  }
  std::int64_t total = 0;
  std::uint32_t largest = 0;
  // Reads right to left and subtracts a letter worth less than the largest seen so far: "xiv"
  // gives 5, then 5 - 1 = 4, then 4 + 10 = 14.
  for (auto it = lower.rbegin(); it != lower.rend(); ++it) {
    const std::uint32_t v = value_of(*it);
    total += v < largest ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    largest = std::max(largest, v);
  }
  if (total < 1) {
    return std::nullopt;
  }
  static constexpr std::pair<std::int64_t, std::string_view> kPairs[] = {
      {100, "c"}, {90, "xc"}, {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}};
  // Writes the total back out greedily and accepts the input only if the two match, so "iiii"
  // (total 4, canonical "iv") and "ic" (total 99, canonical "xcix") are refused.
  std::string canonical;
  std::int64_t rest = total;
  for (const auto& [value, letters] : kPairs) {
    while (rest >= value) {
      canonical += letters;
      rest -= value;
    }
  }
  if (canonical != lower) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(total);
}

std::optional<std::uint32_t> page_number_value(std::string_view s) {
  const std::string_view t = text::trim(s);
  if (t.empty()) {
    return std::nullopt;
  }
  // At most four digits keep the value under 10000, so the accumulation cannot overflow; leading
  // zeros pass, "0012" reads as 12, and longer digit strings are refused without trying the roman
  // reading.
  if (std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (t.size() > 4) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : t) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
  }
  return canonical_roman_value(t);
}

float normalized_rotation(float degrees) {
  // fmod keeps the sign of the dividend, so -90 stays -90 and the addition makes it 270.
  float r = std::fmod(degrees, 360.0f);
  if (r < 0.0f) {
    r += 360.0f;
  }
  // A tiny negative angle rounds up to 360 after the addition.
  return r >= 360.0f ? 0.0f : r;
}

namespace {

bool is_vertical(float rotation) {
  const float r = normalized_rotation(rotation);
  // The bounds are strict: exactly 45, 135, 225 or 315 degrees counts as not vertical.
  return (r > 45.0f && r < 135.0f) || (r > 225.0f && r < 315.0f);
}

}  // namespace

bool is_table_caption(std::string_view raw) {
  const std::string_view trimmed = text::trim(raw);
  // Compared case-insensitively, so "TABLE 3" passes while "Tables 3" fails on its sixth
  // character.
  if (trimmed.size() < 6 || !text::equals_ascii_ci(trimmed.substr(0, 6), "table ")) {
    return false;
  }
  const auto words = text_utils::chars::split_words(trimmed.substr(6));
  if (words.empty()) {
    return false;
  }
  std::string_view number = words.front();
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Only the first word counts, with non-digits stripped from both ends: "12:" gives "12" and
  // "A.3" gives "3", but "1.2" keeps its dot and fails.
  while (!number.empty() && !is_digit(number.front())) {
    number.remove_prefix(1);
  }
  while (!number.empty() && !is_digit(number.back())) {
    number.remove_suffix(1);
  }
  if (number.empty() || !std::all_of(number.begin(), number.end(), is_digit)) {
    return false;
  }
  std::uint32_t value = 0;
  // from_chars reports an error for a number too large for 32 bits, which fails the caption.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size();
}

bool crosses_other_rows(const types::TextItem& item, std::span<const float> row_ys, std::size_t row) {
  if (!is_vertical(item.rotation) || row_ys.empty()) {
    return false;
  }
  // The 2-unit insets keep a row whose y only touches the item's edge from counting as crossed.
  const float low = item.y + 2.0f;
  const float high = item.y + item.height - 2.0f;
  std::size_t crossed = 0;
  for (std::size_t j = 0; j < row_ys.size(); ++j) {
    if (j != row && row_ys[j] > low && row_ys[j] < high && ++crossed >= 2) {
      return true;
    }
  }
  return false;
}

namespace {

// How far an item's box reaches into a column; NaN edges count as absent.
float column_overlap(const types::TextItem& item, const layout::ColumnRange& column) {
  return std::fmax(0.0f, std::fmin(item.x + item.width, column.right) - std::fmax(item.x, column.left));
}

// The column that holds the item: the one with the largest overlap (first on a tie), none when
// more than one overlaps it; `need_overlap` refuses an item that overlaps none.
std::optional<std::size_t> item_column(const types::TextItem& item, std::span<const layout::ColumnRange> columns,
                                       bool need_overlap) {
  std::size_t overlapping = 0;
  std::size_t best = 0;
  float best_overlap = 0.0f;
  // With no overlap anywhere, best stays column 0 (set at c == 0 and never beaten by a zero
  // overlap), so without need_overlap such an item lands in the first column.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const float overlap = column_overlap(item, columns[c]);
    if (overlap > 0.0f) {
      ++overlapping;
    }
    if (c == 0 || overlap > best_overlap) {
      best = c;
      best_overlap = overlap;
    }
  }
  // An item overlapping two or more columns belongs to none.
  if (overlapping > 1 || (need_overlap && overlapping == 0) || columns.empty()) {
    return std::nullopt;
  }
  return best;
}

// The first row whose y lies less than 5 from the key.
std::optional<std::size_t> matching_row(std::span<const float> rows, float key) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The tolerance is strict; when two keys lie within 5 of the key, the earlier one in the list
    // wins.
    if (std::fabs(rows[r] - key) < 5.0f) {
      return r;
    }
  }
  return std::nullopt;
}

void sort_descending(std::vector<float>& values) {
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return total_less(b, a); });
}

// Columns split where a header row puts two labels into one of them.
std::vector<layout::ColumnRange> refine_header_columns(std::vector<layout::ColumnRange> columns,
                                                       std::span<const types::TextItem> items, std::uint32_t page) {
  // Candidate header lines are the distinct item ys of the page, largest first.
  std::vector<float> ys;
  for (const auto& item : items) {
    if (item.page == page) {
      ys.push_back(item.y);
    }
  }
  sort_descending(ys);
  std::vector<float> kept;
  for (const float y : ys) {
    // A y is dropped when less than 3 below the last kept one, so a chain of ys 2 apart keeps
    // every other one.
    if (kept.empty() || !(kept.back() - y < 3.0f)) {
      kept.push_back(y);
    }
  }
  if (kept.size() > 5) {
    kept.resize(5);
  }
  for (const float header_y : kept) {
    std::vector<const types::TextItem*> row;
    for (const auto& item : items) {
      if (item.page == page && std::fabs(item.y - header_y) < 3.0f) {
        row.push_back(&item);
      }
    }
    if (row.size() < columns.size()) {
      continue;
    }
    std::vector<layout::ColumnRange> refined;
    bool split_any = false;
    for (const auto& column : columns) {
      std::vector<const types::TextItem*> members;
      for (const auto* item : row) {
        // Membership goes by left edge in [left, right), so a label starting in one column and
        // reaching into the next counts only for the first.
        if (column.left <= item->x && item->x < column.right) {
          members.push_back(item);
        }
      }
      if (members.size() < 2) {
        refined.push_back(column);
        continue;
      }
      std::vector<float> xs;
      for (const auto* m : members) {
        xs.push_back(m->x);
      }
      std::stable_sort(xs.begin(), xs.end(), total_less);
      // The split lies halfway between the end of the leftmost label and the start of the next: x0
      // = 100 with width 30 and x1 = 150 give 140.
      const float x0 = xs[0];
      const float x1 = xs[1];
      float w = 0.0f;
      for (const auto* m : members) {
        // The width comes from the first member found at x0 when two labels start at the same x.
        if (m->x == x0) {
          w = m->width;
          break;
        }
      }
      const float split = (x0 + w + x1) * 0.5f;
      // A split outside the column (a member of negative width, or one reaching past the next
      // label) would invert one half; the column then stays whole.
      if (!(column.left < split && split < column.right)) {
        refined.push_back(column);
        continue;
      }
      refined.push_back({column.left, split});
      refined.push_back({split, column.right});
      split_any = true;
    }
    // The first candidate line that splits any column decides the result; each column splits at
    // most once, into two.
    if (split_any) {
      return refined;
    }
  }
  return columns;
}

bool is_marker_text(std::string_view t) {
  // Up to two characters, each from a small fixed set that includes #, *, O and o.
  if (t.empty() || text::char_count(t) > 2) {
    return false;
  }
  return text_utils::chars::all_chars(t, [](char32_t c) {
    return c == U'#' || c == U'*' || c == U'O' || c == U'o' || c == 0x2020 || c == 0x2021 || c == 0x00BA || c == 0x00B0;
  });
}

// Rows that hold only a footnote marker join the nearer neighbouring row (at most 10 away).
void merge_marker_rows(std::vector<std::vector<std::string>>& cells, std::vector<float>& rows) {
  std::size_t r = 0;
  while (r < cells.size()) {
    std::optional<std::size_t> marker_column;
    std::size_t filled = 0;
    for (std::size_t c = 0; c < cells[r].size(); ++c) {
      if (!text::trim(cells[r][c]).empty()) {
        ++filled;
        marker_column = c;
      }
    }
    // Exactly one filled cell is required, which also guarantees marker_column is set.
    if (filled != 1 || !is_marker_text(text::trim(cells[r][*marker_column]))) {
      ++r;
      continue;
    }
    std::optional<std::size_t> target;
    float target_distance = 0.0f;
    // Only neighbours within 10 qualify; the nearer wins and a tie goes to the earlier row, since
    // the later one must be strictly nearer. Rows at 500, 492 and 470 with "*" at 492 give
    // distances 8 and 22, so the marker joins the row at 500.
    if (r > 0) {
      const float d = std::fabs(rows[r - 1] - rows[r]);
      if (d <= 10.0f) {
        target = r - 1;
        target_distance = d;
      }
    }
    if (r + 1 < cells.size()) {
      const float d = std::fabs(rows[r] - rows[r + 1]);
      if (d <= 10.0f && (!target || d < target_distance)) {
        target = r + 1;
      }
    }
    if (!target) {
      ++r;
      continue;
    }
    const std::string marker(text::trim(cells[r][*marker_column]));
    // The marker goes into the same column of the target row, appended after any text already
    // there.
    std::string& cell = cells[*target][*marker_column];
    if (text::trim(cell).empty()) {
      cell = marker;
    } else {
      cell += marker;
    }
    // r stays put because the erase moves the following row into slot r; cells and rows are erased
    // together so they stay parallel.
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(r));
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(r));
  }
}

bool accepts_grid(const std::vector<std::vector<std::string>>& cells, std::size_t columns) {
  std::size_t filled = 0;
  std::size_t multi_rows = 0;
  std::size_t total_length = 0;
  std::size_t long_cells = 0;
  std::size_t sentences = 0;
  std::vector<std::size_t> per_column(columns, 0);
  for (const auto& row : cells) {
    std::size_t in_row = 0;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = text::trim(row[c]);
      if (t.empty()) {
        continue;
      }
      ++filled;
      ++in_row;
      ++per_column[c];
      total_length += t.size();
      long_cells += t.size() > 80 ? 1 : 0;
      const char last = t.back();
      sentences += t.size() >= 21 && (last == '.' || last == '!' || last == '?' || last == ':') ? 1 : 0;
    }
    multi_rows += in_row > 1 ? 1 : 0;
  }
  const auto f = [](std::size_t v) { return static_cast<float>(v); };
  const std::size_t rows = cells.size();
  // Refuses grids under 15% filled, or in which more than half the rows hold at most one filled
  // cell: 10 rows need at least 5 rows with two or more filled cells.
  if (f(filled) / f(columns * rows) < 0.15f || rows > 2 * multi_rows) {
    return false;
  }
  // Then refuses prose: average cell length over 40, more than 10% of cells over 80 characters, or
  // more than 15% of cells of 21 or more characters ending in . ! ? or :.
  if (f(total_length) / f(filled) > 40.0f || f(long_cells) / f(filled) > 0.1f || f(sentences) / f(filled) > 0.15f) {
    return false;
  }
  const std::size_t fullest = per_column.empty() ? 0 : *std::max_element(per_column.begin(), per_column.end());
  // Finally refuses a grid in which one column holds more than 60% of the filled cells.
  return !(f(fullest) / f(filled) > 0.6f);
}

}  // namespace

ColumnRows group_column_rows(std::span<const layout::ColumnRange> columns, std::span<const types::TextItem> items,
                             std::uint32_t page, float merge_distance, const std::unordered_set<std::size_t>& excluded) {
  std::vector<std::vector<types::TextItem>> per_column(columns.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].page != page || excluded.contains(i)) {
      continue;
    }
    // Without need_overlap an item overlapping no column goes to column 0, and one overlapping
    // several joins no column.
    if (const auto c = item_column(items[i], columns, false)) {
      per_column[*c].push_back(items[i]);
    }
  }
  ColumnRows out;
  for (auto& column_items : per_column) {
    out.lines.push_back(layout::group_into_lines_with_thresholds_and_regions_impl(std::move(column_items), {}, {}, {}, {},
                                                                                   true));
  }
  // Rows are kept in an ordered set so that each line looks only at its neighbours by value.
  std::multiset<float, decltype(&total_less)> rows(&total_less);
  for (const auto& lines : out.lines) {
    for (const auto& line : lines) {
      // upper_bound(y - d) finds the smallest key above y - d; the line joins it only when that
      // key also lies within d. With d = 5, lines at 100, 103 and 108 give keys 100 and 108: 103
      // falls to 100, and 108 finds no key above 103.
      const auto next = rows.upper_bound(line.y - merge_distance);
      const bool near = next != rows.end() && std::fabs(*next - line.y) < merge_distance;
      if (!near) {
        rows.insert(line.y);
      }
    }
  }
  // Reverse iteration gives the keys largest first, the top-first order of Table rows.
  out.rows.assign(rows.rbegin(), rows.rend());
  return out;
}

std::optional<Table> try_build_table_from_columns(std::span<const types::TextItem> items, std::uint32_t page) {
  auto columns = layout::detect_columns(items, page, false);
  if (columns.size() < 4) {
    return std::nullopt;
  }
  columns = refine_header_columns(std::move(columns), items, page);

  std::unordered_set<std::size_t> excluded;
  auto grouped = group_column_rows(columns, items, page, 5.0f, excluded);
  // Vertical labels that run down beside several rows would join those rows into one.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.page != page || !is_vertical(item.rotation)) {
      continue;
    }
    // The item's own row, matched by baseline, is skipped; rows strictly inside its box less 2 at
    // each end are counted as in crosses_other_rows, and two or more exclude the item.
    const auto matched = matching_row(grouped.rows, types::baseline(item));
    std::size_t spanned = 0;
    for (std::size_t r = 0; r < grouped.rows.size(); ++r) {
      if (matched && *matched == r) {
        continue;
      }
      const float y = grouped.rows[r];
      if (y > item.y + 2.0f && y < item.y + item.height - 2.0f) {
        ++spanned;
      }
    }
    if (spanned >= 2) {
      excluded.insert(i);
    }
  }
  // Regrouping without the excluded items drops row keys that only their lines produced.
  if (!excluded.empty()) {
    grouped = group_column_rows(columns, items, page, 5.0f, excluded);
  }
  // Newspaper-like column text, or fewer than 3 or more than 40 rows, gives no table.
  if (layout::is_newspaper_layout(grouped.lines, columns) || grouped.rows.size() < 3 || grouped.rows.size() > 40) {
    return std::nullopt;
  }

  std::vector<float> rows = std::move(grouped.rows);
  std::vector<std::vector<std::string>> cells(rows.size(), std::vector<std::string>(columns.size()));
  std::vector<std::vector<const types::TextItem*>> last(rows.size(),
                                                        std::vector<const types::TextItem*>(columns.size(), nullptr));
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.page != page) {
      continue;
    }
    // Filling needs real overlap with exactly one column, stricter than the grouping, so an item
    // grouped into column 0 for lacking overlap fills no cell.
    const auto column = item_column(item, columns, true);
    if (!column) {
      continue;
    }
    // The row is the first key within 5 of the item's baseline; excluded items and items matching
    // no key are left out.
    const auto row = matching_row(rows, types::baseline(item));
    if (!row || excluded.contains(i)) {
      continue;
    }
    // last[row][column] carries the previous item placed in that cell for push_cell_item; items
    // join a cell in the order of items.
    cell_text::push_cell_item(cells[*row][*column], last[*row][*column], item, item.text);
    indices.push_back(i);
  }
  // Markers merge before acceptance, so marker-only rows do not count against the multi-cell row
  // test.
  merge_marker_rows(cells, rows);
  if (!accepts_grid(cells, columns.size())) {
    return std::nullopt;
  }
  // Column positions are the column left edges; row positions are the row keys left after marker
  // merging.
  std::vector<float> lefts;
  lefts.reserve(columns.size());
  for (const auto& column : columns) {
    lefts.push_back(column.left);
  }
  return Table(std::move(lefts), std::move(rows), std::move(cells), std::move(indices));
}

}  // namespace leafmill::tables
