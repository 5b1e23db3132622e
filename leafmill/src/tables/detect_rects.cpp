/*
 * Builds table grids from drawn rectangles. The rectangles' sides are snapped into column edges
 * and row edges. Each text item goes to the cell that holds its horizontal centre and its
 * baseline, and each cell's items are joined into one string. `try_build_grid` runs this path and
 * rejects grids that are too thinly covered or filled, whose column edges never run through two
 * rows, that look like prose, or whose filled columns have a gap. It also joins cells that one
 * rectangle spans down several rows and trims empty outer columns. The other exported helpers
 * estimate column positions from text and test for prose.
 */
#include "tables/detect_rects.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "leafmill/text_utils.hpp"
#include "tables/cell_text.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_rects {

namespace {

using extractor::layout::total_less;

// An item may overhang its cell by this many points and still be placed in it.
constexpr float PLACE_TOLERANCE = 2.0f;
// Edges closer than this merge into one. The same slack applies when testing whether a rectangle
// covers a cell.
constexpr float GRID_SNAP = 6.0f;
constexpr std::size_t MAX_GRID_COLUMN_EDGES = 26;
constexpr std::size_t MAX_SPAN_MERGE_COLUMN_EDGES = 11;

// Bisection is used only when every edge is finite. Otherwise placement falls back to a linear
// scan.
bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The first band i below `count` for which both tests hold. `reached` turns true at some band
// and stays true; `not_passed` holds up to some band. With finite edges (`bisect`) the first
// band reached is found by bisection, and only it can match.
template <class Reached, class NotPassed>
std::optional<std::size_t> first_band(std::size_t count, bool bisect, Reached reached, NotPassed not_passed) {
  // The linear scan returns the first band that passes both tests.
  if (!bisect) {
    for (std::size_t i = 0; i < count; ++i) {
      if (reached(i) && not_passed(i)) {
        return i;
      }
    }
    return std::nullopt;
  }
  std::size_t lo = 0;
  std::size_t hi = count;
  // The bisection finds the smallest band for which `reached` holds. Only that band is then tested
  // against `not_passed`.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (reached(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo < count && not_passed(lo)) {
    return lo;
  }
  return std::nullopt;
}

// The first column c with edge c - 2 <= x <= edge c + 1 + 2 (edges ascending).
std::optional<std::size_t> column_of(std::span<const float> edges, float x, bool bisect) {
  // With edges 0, 100 and 200, x=150 first reaches column 1 (150 <= 202) and passes its left test
  // (98 <= 150), so it lands in column 1. x=101 already reaches column 0 (101 <= 102), so an item
  // near a shared edge lands in the left column.
  return first_band(
      edges.size() - 1, bisect, [&](std::size_t c) { return x <= edges[c + 1] + PLACE_TOLERANCE; },
      [&](std::size_t c) { return edges[c] - PLACE_TOLERANCE <= x; });
}

// The first row r with edge r + 1 - 2 <= y <= edge r + 2 (edges descending).
std::optional<std::size_t> row_of(std::span<const float> edges, float y, bool bisect) {
  // With edges 500, 480 and 460, y=470 first reaches row 1 (458 <= 470) and passes 470 <= 482, so
  // it lands in row 1.
  return first_band(
      edges.size() - 1, bisect, [&](std::size_t r) { return edges[r + 1] - PLACE_TOLERANCE <= y; },
      [&](std::size_t r) { return y <= edges[r] + PLACE_TOLERANCE; });
}

// Spaces right after an opening bracket and right before a closing one go; all others stay.
std::string tighten_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      // The test looks at the output built so far, so every space that follows an opening bracket
      // goes: "(  a )" becomes "(a)".
      const bool after_open = !out.empty() && (out.back() == '(' || out.back() == '[' || out.back() == '{');
      const bool before_close = i + 1 < text.size() && (text[i + 1] == ')' || text[i + 1] == ']' || text[i + 1] == '}');
      if (after_open || before_close) {
        continue;
      }
    }
    out += c;
  }
  return out;
}

using CellItem = std::pair<std::size_t, const types::TextItem*>;

std::string cell_string(std::vector<CellItem>& members) {
  std::vector<std::string_view> texts;
  texts.reserve(members.size());
  for (const auto& [index, item] : members) {
    texts.push_back(item->text);
  }
  // Right-to-left cells use the RTL ordering. Others are read from the highest baseline down and
  // then left to right.
  if (text_utils::is_rtl_text(texts)) {
    text_utils::sort_rtl_cell_items(members);
  } else if (members.size() > 1) {
    std::stable_sort(members.begin(), members.end(), [](const CellItem& a, const CellItem& b) {
      const float ya = types::baseline(*a.second);
      const float yb = types::baseline(*b.second);
      // `strong_order` separates values that `==` treats as equal, such as -0 and +0, so this test
      // agrees with `total_less`.
      if (std::is_neq(std::strong_order(ya, yb))) {
        return total_less(yb, ya);
      }
      return total_less(a.second->x, b.second->x);
    });
  }
  // When any item has a nonzero `script_offset`, `join_cell_items` joins the cell. Otherwise the
  // trimmed texts are joined with single spaces and blank items are skipped.
  const bool scripted =
      std::any_of(members.begin(), members.end(), [](const CellItem& m) { return m.second->script_offset != 0.0f; });
  std::string joined;
  if (scripted) {
    std::vector<const types::TextItem*> ordered;
    ordered.reserve(members.size());
    for (const auto& member : members) {
      ordered.push_back(member.second);
    }
    joined = cell_text::join_cell_items(ordered);
  } else {
    for (const auto& member : members) {
      const std::string_view t = text::trim(member.second->text);
      if (t.empty()) {
        continue;
      }
      if (!joined.empty()) {
        joined += ' ';
      }
      joined += t;
    }
  }
  return tighten_brackets(joined);
}

bool non_empty_cell(const std::string& cell) { return !text::trim(cell).empty(); }

}  // namespace

// Rebuilds a rectangle with negative extents so it has positive ones: x=100, width=-20 becomes
// x=80, width=20.
Rect normalized_rect(const types::PdfRect& rect) {
  Rect out{rect.x, rect.y, rect.width, rect.height};
  if (out.width < 0.0f) {
    out.x += out.width;
    out.width = -out.width;
  }
  if (out.height < 0.0f) {
    out.y += out.height;
    out.height = -out.height;
  }
  return out;
}

GridAssignment assign_items_to_grid(std::span<const types::TextItem> items, std::span<const float> column_edges,
                                    std::span<const float> row_edges, std::uint32_t page) {
  GridAssignment out;
  // With fewer than two edges on either axis, the result has no cells and no items.
  if (column_edges.size() < 2 || row_edges.size() < 2) {
    return out;
  }
  const std::size_t columns = column_edges.size() - 1;
  const std::size_t rows = row_edges.size() - 1;
  // These flags test only finiteness. Bisection assumes the caller passes column edges ascending
  // and row edges descending.
  const bool columns_sorted = all_finite(column_edges);
  const bool rows_sorted = all_finite(row_edges);
  std::vector<float> row_centres(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    row_centres[r] = (row_edges[r] + row_edges[r + 1]) * 0.5f;
  }
  std::vector<std::vector<CellItem>> grid(rows * columns);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.page != page) {
      continue;
    }
    const auto column = column_of(column_edges, item.x + item.width * 0.5f, columns_sorted);
    if (!column) {
      continue;
    }
    const auto row = row_of(row_edges, types::baseline(item), rows_sorted);
    // Items that `crosses_other_rows` flags against the row centres are left unplaced.
    if (!row || crosses_other_rows(item, row_centres, *row)) {
      continue;
    }
    grid[*row * columns + *column].emplace_back(i, &item);
    // Indices are recorded in item order, each at most once, since every item is placed in at most
    // one cell.
    out.item_indices.push_back(i);
  }
  out.cells.assign(rows, std::vector<std::string>(columns));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      auto& members = grid[r * columns + c];
      if (!members.empty()) {
        out.cells[r][c] = cell_string(members);
      }
    }
  }
  return out;
}

// Each value is compared with the last value kept, not the last value seen: 0, 2, 4, 6 with
// tolerance 3 give 0 and 4.
std::vector<float> snap_edges(std::span<const float> values, float tolerance) {
  std::vector<float> sorted(values.begin(), values.end());
  std::stable_sort(sorted.begin(), sorted.end(), total_less);
  std::vector<float> kept;
  for (const float v : sorted) {
    if (kept.empty() || v - kept.back() > tolerance) {
      kept.push_back(v);
    }
  }
  return kept;
}

namespace {

// The number of grid cells that some rectangle covers: one that spans the column and reaches
// into the row band. Each rectangle marks the block of cells it covers in a difference table,
// so the work grows with rectangles plus cells, not with their product.
std::size_t covered_cells(std::span<const Rect> rects, std::span<const float> xs, std::span<const float> ys) {
  const std::size_t columns = xs.size() - 1;
  const std::size_t rows = ys.size() - 1;
  // Holds a two-dimensional difference table with one extra row and column, so the marks at a
  // block's far corners stay in bounds.
  std::vector<std::int64_t> marks((rows + 1) * (columns + 1), 0);
  auto at = [&](std::size_t r, std::size_t c) -> std::int64_t& { return marks[r * (columns + 1) + c]; };
  for (const auto& rect : rects) {
    const float left = rect.x;
    const float right = rect.x + rect.width;
    const float bottom = rect.y;
    const float top = rect.y + rect.height;
    if (std::isnan(left) || std::isnan(right) || std::isnan(bottom) || std::isnan(top)) {
      continue;
    }
    // Columns c with left <= x edge c + 6 and right >= x edge c + 1 - 6.
    const auto c_start_it =
        std::partition_point(xs.begin(), xs.end() - 1, [&](float e) { return !(left <= e + GRID_SNAP); });
    const std::size_t c0 = static_cast<std::size_t>(c_start_it - xs.begin());
    const auto c_end_it = std::partition_point(xs.begin() + 1, xs.end(), [&](float e) { return right >= e - GRID_SNAP; });
    const std::size_t c1 = static_cast<std::size_t>(c_end_it - (xs.begin() + 1));
    // Rows k with bottom <= y edge k + 6 and top >= y edge k + 1 - 6 (edges descending).
    const auto r_end_it = std::partition_point(ys.begin(), ys.end() - 1, [&](float e) { return bottom <= e + GRID_SNAP; });
    const std::size_t r1 = static_cast<std::size_t>(r_end_it - ys.begin());
    const auto r_start_it = std::partition_point(ys.begin() + 1, ys.end(), [&](float e) { return !(top >= e - GRID_SNAP); });
    const std::size_t r0 = static_cast<std::size_t>(r_start_it - (ys.begin() + 1));
    if (c0 >= c1 || r0 >= r1) {
      continue;
    }
    // Each rectangle adds +1 and -1 at the four corners of its block. The prefix sums below turn
    // these into a count per cell.
    at(r0, c0) += 1;
    at(r0, c1) -= 1;
    at(r1, c0) -= 1;
    at(r1, c1) += 1;
  }
  std::size_t covered = 0;
  std::vector<std::int64_t> above(columns + 1, 0);
  // `run` sums across the current row and `above` carries the column sums down, so each cell ends
  // with the number of rectangles that cover it.
  for (std::size_t r = 0; r < rows; ++r) {
    std::int64_t run = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      run += at(r, c);
      above[c] += run;
      if (above[c] > 0) {
        ++covered;
      }
    }
  }
  return covered;
}

// Whether some inner column edge is drawn in two rows or more: a side of an unflagged rectangle
// lies on it within the snap and reaches into the row. The columns of a table run down through
// its rows; boxes stacked on a page (its header and footer strips, a page box between them) draw
// each of their edges in one row only, and the others cut through it.
bool column_edge_continues(std::span<const Rect> rects, const std::vector<bool>& flags, std::span<const float> xs,
                           std::span<const float> ys) {
  const std::size_t rows = ys.size() - 1;
  // These are the edges strictly between the outermost two, one fewer than the number of columns.
  const std::size_t inner = xs.size() - 2;
  std::vector<std::vector<bool>> drawn(inner, std::vector<bool>(rows, false));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    // Flagged rectangles add no x edges in `try_build_grid` and draw no column edges here.
    if (i < flags.size() && flags[i]) {
      continue;
    }
    const Rect& rect = rects[i];
    const float bottom = rect.y;
    const float top = rect.y + rect.height;
    // Rows k overlapping (bottom, top): y edge k > bottom and y edge k + 1 < top (edges descending).
    const auto first_it = std::partition_point(ys.begin() + 1, ys.end(), [&](float e) { return !(e < top); });
    const auto end_it = std::partition_point(ys.begin(), ys.end() - 1, [&](float e) { return e > bottom; });
    const std::size_t first = static_cast<std::size_t>(first_it - (ys.begin() + 1));
    const std::size_t end = std::min(static_cast<std::size_t>(end_it - ys.begin()), rows);
    for (const float side : {rect.x, rect.x + rect.width}) {
      for (std::size_t e = 0; e < inner; ++e) {
        if (!(std::fabs(xs[e + 1] - side) <= GRID_SNAP)) {
          continue;
        }
        for (std::size_t k = first; k < end; ++k) {
          drawn[e][k] = true;
        }
      }
    }
  }
  return std::any_of(drawn.begin(), drawn.end(), [](const std::vector<bool>& per_row) {
    return std::count(per_row.begin(), per_row.end(), true) >= 2;
  });
}

// Joins the cells of each column that one rectangle spans over several rows into its top cell.
void merge_spanning_cells(std::vector<std::vector<std::string>>& cells, std::span<const Rect> rects,
                          const std::vector<bool>& flags, std::span<const float> xs, std::span<const float> ys) {
  const std::size_t columns = xs.size() - 1;
  const std::size_t rows = ys.size() - 1;
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (i < flags.size() && flags[i]) {
        continue;
      }
      const auto& rect = rects[i];
      const float top = rect.y + rect.height;
      // A rectangle must span the whole column, within the snap, to join its cells. Rectangles
      // with a NaN height are skipped.
      if (!(rect.x <= xs[c] + GRID_SNAP && rect.x + rect.width >= xs[c + 1] - GRID_SNAP) || std::isnan(top) ||
          std::isnan(rect.y)) {
        continue;
      }
      // Only rows that reach above the rectangle's bottom and below its top can overlap it.
      const auto first_it =
          std::partition_point(ys.begin() + 1, ys.end(), [&](float e) { return !(e < top); });
      const auto end_it = std::partition_point(ys.begin(), ys.end() - 1, [&](float e) { return e > rect.y; });
      const std::size_t first = static_cast<std::size_t>(first_it - (ys.begin() + 1));
      const std::size_t end = static_cast<std::size_t>(end_it - ys.begin());
      std::optional<std::size_t> r0;
      std::optional<std::size_t> r1;
      for (std::size_t k = first; k < end && k < rows; ++k) {
        const float overlap = std::fmax(0.0f, std::fmin(ys[k], top) - std::fmax(ys[k + 1], rect.y));
        // A row is counted only when it overlaps the rectangle by more than 6 points, so a border
        // grazing the next row does not pull that row in.
        if (overlap > GRID_SNAP) {
          if (!r0) {
            r0 = k;
          }
          r1 = k;
        }
      }
      // The rectangle must reach at least two rows. The text of rows r0 through r1 then moves into
      // r0, and the lower cells are emptied.
      if (!r0 || !(*r1 > *r0)) {
        continue;
      }
      std::string joined;
      for (std::size_t k = *r0; k <= *r1; ++k) {
        const std::string_view t = text::trim(cells[k][c]);
        if (!t.empty()) {
          if (!joined.empty()) {
            joined += ' ';
          }
          joined += t;
        }
        if (k > *r0) {
          cells[k][c].clear();
        }
      }
      cells[*r0][c] = std::move(joined);
    }
  }
}

}  // namespace

GridAttempt try_build_grid(std::span<const types::TextItem> items, std::span<const Rect> rects, std::uint32_t page,
                           const std::vector<bool>& flags, bool strict) {
  std::vector<float> x_values;
  std::vector<float> y_values;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const auto& rect = rects[i];
    // Flagged rectangles give no x edges but still give y edges.
    if (!(i < flags.size() && flags[i])) {
      x_values.push_back(rect.x);
      x_values.push_back(rect.x + rect.width);
    }
    y_values.push_back(rect.y);
    y_values.push_back(rect.y + rect.height);
  }
  std::vector<float> xs = snap_edges(x_values, GRID_SNAP);
  std::vector<float> ys = snap_edges(y_values, GRID_SNAP);
  // The grid needs at least 3 column edges (2 columns) and 4 row edges (3 rows). `ys` is then
  // reversed so the rows run from the top down.
  if (xs.size() < 3 || ys.size() < 4) {
    return NoGrid{};
  }
  std::reverse(ys.begin(), ys.end());
  if (xs.size() > MAX_GRID_COLUMN_EDGES || ys.size() > MAX_GRID_ROW_EDGES) {
    return NoGrid{};
  }
  const std::size_t columns = xs.size() - 1;
  const std::size_t rows = ys.size() - 1;
  const bool finite_edges = all_finite(xs) && all_finite(ys);
  std::size_t covered = 0;
  // With finite edges the coverage comes from the difference table. Otherwise every cell is tested
  // against every rectangle.
  if (finite_edges) {
    covered = covered_cells(rects, xs, ys);
  } else {
    for (std::size_t k = 0; k < rows; ++k) {
      for (std::size_t c = 0; c < columns; ++c) {
        const bool hit = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
          return r.x <= xs[c] + GRID_SNAP && r.x + r.width >= xs[c + 1] - GRID_SNAP && r.y <= ys[k] + GRID_SNAP &&
                 r.y + r.height >= ys[k + 1] - GRID_SNAP;
        });
        covered += hit ? 1 : 0;
      }
    }
  }
  const float total = static_cast<float>(rows * columns);
  // At least 30% of cells must be covered: a grid of 4 by 5 needs 6 of its 20 cells.
  if (static_cast<float>(covered) / total < 0.3f) {
    return NoGrid{};
  }
  if (finite_edges && !column_edge_continues(rects, flags, xs, ys)) {
    return NoGrid{};
  }
  auto [cells, item_indices] = assign_items_to_grid(items, xs, ys, page);
  if (xs.size() <= MAX_SPAN_MERGE_COLUMN_EDGES && !rects.empty()) {
    merge_spanning_cells(cells, rects, flags, xs, ys);
  }
  std::vector<float> column_centres(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    column_centres[c] = (xs[c] + xs[c + 1]) * 0.5f;
  }
  std::vector<float> row_centres(rows);
  for (std::size_t k = 0; k < rows; ++k) {
    row_centres[k] = (ys[k] + ys[k + 1]) * 0.5f;
  }
  if (item_indices.empty()) {
    return NoGrid{};
  }
  std::size_t content_rows = 0;
  std::size_t filled = 0;
  bool long_cell = false;
  for (const auto& row : cells) {
    bool any = false;
    for (const auto& cell : row) {
      if (non_empty_cell(cell)) {
        any = true;
        ++filled;
      }
      // Cell length is measured in bytes. It is used only by the strict fill test below.
      long_cell = long_cell || cell.size() > 200;
    }
    content_rows += any ? 1 : 0;
  }
  // Strict mode needs content in at least half the rows, rounded down: 3 of 7. The lenient mode
  // needs 2. Failing returns `Sparse` rather than `NoGrid`.
  if (strict ? content_rows < rows / 2 : content_rows < 2) {
    return Sparse{};
  }
  const float fill = static_cast<float>(filled) / total;
  // Strict mode needs 40% of cells filled and no cell over 200 bytes. Lenient mode needs 25%.
  if (strict ? (fill < 0.4f || long_cell) : fill < 0.25f) {
    return NoGrid{};
  }
  // Boxes and bands around a page of prose (a page background, the printer's header and footer
  // strips, the shading of code lines) make no table, however their edges cut the page.
  if (!strict && has_dominant_prose_cell(cells)) {
    return NoGrid{};
  }
  std::vector<RegionItem> placed;
  for (const std::size_t i : item_indices) {
    placed.push_back({i, &items[i]});
  }
  // Too many items that are long prose running across two or more inner column edges mark the grid
  // as text laid over boxes.
  if (prose_runs_across(placed, xs) >= PROSE_RUN_LIMIT) {
    return NoGrid{};
  }
  std::optional<std::size_t> first;
  std::size_t last = 0;
  std::vector<bool> column_filled(columns, false);
  for (const auto& row : cells) {
    for (std::size_t c = 0; c < columns; ++c) {
      column_filled[c] = column_filled[c] || non_empty_cell(row[c]);
    }
  }
  // The filled columns must number at least two and have no empty column between them. Empty
  // columns at either side are trimmed.
  for (std::size_t c = 0; c < columns; ++c) {
    if (column_filled[c]) {
      if (!first) {
        first = c;
      }
      last = c;
    }
  }
  if (!first || last <= *first) {
    return NoGrid{};
  }
  for (std::size_t c = *first; c <= last; ++c) {
    if (!column_filled[c]) {
      return NoGrid{};
    }
  }
  if (*first != 0 || last != columns - 1) {
    column_centres = std::vector<float>(column_centres.begin() + static_cast<std::ptrdiff_t>(*first),
                                        column_centres.begin() + static_cast<std::ptrdiff_t>(last + 1));
    for (auto& row : cells) {
      row = std::vector<std::string>(std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>(*first)),
                                     std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>(last + 1)));
    }
  }
  // The table takes column and row centres rather than edges. The row centres are those of every
  // row, since only columns are trimmed.
  return Table(std::move(column_centres), std::move(row_centres), std::move(cells), std::move(item_indices));
}

// Estimates column x positions from where runs of text start. Each estimate must be backed by
// enough items near it.
std::vector<float> cluster_x_positions(std::span<const RegionItem> items) {
  std::vector<const types::TextItem*> sorted;
  sorted.reserve(items.size());
  for (const auto& member : items) {
    sorted.push_back(member.item);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const types::TextItem* a, const types::TextItem* b) {
    if (std::is_neq(std::strong_order(a->y, b->y))) {
      return total_less(a->y, b->y);
    }
    return total_less(a->x, b->x);
  });
  std::vector<float> starts;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto* item = sorted[i];
    if (i > 0) {
      const auto* prev = sorted[i - 1];
      const float gap = item->x - (prev->x + prev->width);
      // An item that continues the previous one on the same line (within 2 points in y, not to its
      // left, starting between 4 points back and 2 points past its end) adds no start.
      if (item->x >= prev->x && gap > -4.0f && gap < 2.0f && std::fabs(item->y - prev->y) <= 2.0f) {
        continue;
      }
    }
    starts.push_back(item->x);
  }
  if (starts.empty()) {
    return {};
  }
  std::stable_sort(starts.begin(), starts.end(), total_less);
  // The tolerance is the mean gap between starts, clamped to 15 through 50. A single start uses
  // 60, which clamps to 50.
  const float spacing =
      starts.size() >= 2 ? (starts.back() - starts.front()) / static_cast<float>(starts.size() - 1) : 60.0f;
  const float tolerance = std::fmin(std::fmax(spacing, 15.0f), 50.0f);
  std::vector<float> means;
  float sum = starts.front();
  std::size_t count = 1;
  // A start that lies farther than the tolerance past the current cluster's running mean opens a
  // new cluster.
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const float mean = sum / static_cast<float>(count);
    if (starts[i] - mean > tolerance) {
      means.push_back(mean);
      sum = starts[i];
      count = 1;
    } else {
      sum += starts[i];
      ++count;
    }
  }
  means.push_back(sum / static_cast<float>(count));
  // Each cluster needs at least a quarter of the items per cluster and never fewer than 2: 100
  // items in 2 clusters need 12. Every item counts, including continuations.
  const std::size_t support = std::max<std::size_t>((sorted.size() / means.size()) / 4, 2);
  std::vector<float> kept;
  for (const float mean : means) {
    std::size_t near = 0;
    for (const auto* item : sorted) {
      if (std::fabs(item->x - mean) < tolerance) {
        ++near;
      }
    }
    if (near >= support) {
      kept.push_back(mean);
    }
  }
  return kept;
}

bool has_dominant_prose_cell(std::span<const std::vector<std::string>> rows) {
  std::size_t largest = 0;
  std::size_t total = 0;
  for (const auto& row : rows) {
    for (const auto& cell : row) {
      const std::size_t words = text_utils::chars::split_words(cell).size();
      largest = std::max(largest, words);
      total += words;
    }
  }
  // A cell of 60 or more words that holds at least a third of all words dominates: 60 words out of
  // 150 does, since 180 >= 150.
  return largest >= 60 && 3 * largest >= total;
}

// Each item is shrunk by 2 points at both ends, then counted when its span strictly contains at
// least two inner column edges and its text has at least six words.
std::size_t prose_runs_across(std::span<const RegionItem> selection, std::span<const float> column_edges) {
  constexpr float MARGIN = 2.0f;
  constexpr std::size_t MIN_EDGES = 2;
  constexpr std::size_t MIN_WORDS = 6;
  std::size_t runs = 0;
  for (const auto& member : selection) {
    const float left = member.item->x + MARGIN;
    const float right = member.item->x + member.item->width - MARGIN;
    std::size_t crossed = 0;
    for (std::size_t e = 1; e + 1 < column_edges.size(); ++e) {
      crossed += (column_edges[e] > left && column_edges[e] < right) ? 1 : 0;
    }
    if (crossed >= MIN_EDGES && text_utils::chars::split_words(member.item->text).size() >= MIN_WORDS) {
      ++runs;
    }
  }
  return runs;
}

}  // namespace leafmill::tables::detect_rects
