// Tables from rectangle groups: the grid a group draws (retried without its frame), tables
// inside chart clusters drawn on a page background, and one table pooled from many small groups.
#include <algorithm>
#include <cmath>
#include <variant>

#include "tables/rect_charts.hpp"
#include "tables/rect_grid_text.hpp"
#include "tables/rect_tables.hpp"

namespace leafmill::tables::detect_rects {

namespace {

using namespace grid_text;

// A chart subgroup's table needs at least this many row positions.
constexpr std::size_t MIN_SUBGROUP_TABLE_ROWS = 8;
// The strict retry runs only when the group's horizontal edges snap to at least this many row
// edges.
constexpr std::size_t MIN_STRICT_RETRY_ROW_EDGES = 12;
// Pooling needs at least this many groups and, below, this many rectangles in total.
constexpr std::size_t MIN_POOLED_GROUPS = 3;
constexpr std::size_t MIN_POOLED_RECTS = 50;

// Columns times rows as the table's position lists count them.
std::size_t cell_count(const Table& table) { return table.column_positions.size() * table.row_positions.size(); }

}  // namespace

std::optional<Table> detect_table_from_rect_group(std::span<const types::TextItem> items, std::span<const Rect> group,
                                                  std::uint32_t page) {
  // Groups larger than the builder limit are refused outright. The first build sets no rectangles
  // aside; a NoGrid result ends the search, and any result other than a Table falls through to the
  // frame retry.
  if (group.size() > MAX_BUILDER_RECTS) {
    return std::nullopt;
  }
  std::vector<bool> flags(group.size(), false);
  auto first = try_build_grid(items, group, page, flags, false);
  if (auto* table = std::get_if<Table>(&first)) {
    return std::move(*table);
  }
  if (std::holds_alternative<NoGrid>(first)) {
    return std::nullopt;
  }
  // Too few rows hold text: perhaps a frame around the whole group adds a column edge at each
  // side. Set such frames aside and ask again, strictly.
  float left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
  for (const Rect& r : group) {
    left = std::fmin(left, r.x);
    right = std::fmax(right, r.x + r.width);
    bottom = std::fmin(bottom, r.y);
    top = std::fmax(top, r.y + r.height);
  }
  const float w = right - left;
  const float h = top - bottom;
  bool any_frame = false;
  std::vector<float> ys;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const Rect& r = group[i];
    // A frame starts within 5 of the origin and spans at least 95 % of the group's width and 90 %
    // of its height. In a group 400 wide and 200 high, a rectangle at (2, 1) sized 385 by 185 is
    // flagged.
    flags[i] = r.x < 5.0f && r.y < 5.0f && r.width >= 0.95f * w && r.height >= 0.9f * h;
    any_frame = any_frame || flags[i];
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
  }
  // There is no retry without a frame, or when the rectangles' top and bottom edges, snapped at 6,
  // give fewer than 12 row edges.
  if (!any_frame || snap_edges(ys, 6.0f).size() < MIN_STRICT_RETRY_ROW_EDGES) {
    return std::nullopt;
  }
  auto second = try_build_grid(items, group, page, flags, true);
  if (auto* table = std::get_if<Table>(&second)) {
    return std::move(*table);
  }
  return std::nullopt;
}

std::optional<Table> detect_chart_subgroup_table(std::span<const Rect> rects, std::span<const types::TextItem> items,
                                                 std::uint32_t page, std::span<const std::size_t> subgroup) {
  std::vector<Rect> members;
  for (const std::size_t i : subgroup) {
    // Indices outside rects are skipped.
    if (i < rects.size()) members.push_back(rects[i]);
  }
  // A subgroup that draws bars yields nothing; otherwise the grid builder goes first, and the
  // row-stripe builder runs only when the grid builder finds nothing.
  if (is_chart_bar_cluster(items, members, page)) {
    return std::nullopt;
  }
  auto table = detect_table_from_rect_group(items, members, page);
  if (!table) {
    table = detect_row_stripe_table_from_cell_rects(items, members, page);
  }
  // A table with fewer than 8 row positions is dropped; the other builder is not tried instead.
  if (table && table->row_positions.size() < MIN_SUBGROUP_TABLE_ROWS) {
    return std::nullopt;
  }
  return table;
}

std::optional<Table> best_chart_subgroup_table(std::span<const Rect> rects, std::span<const types::TextItem> items,
                                               std::uint32_t page,
                                               std::span<const std::vector<std::size_t>> subgroups) {
  std::optional<Table> best;
  for (const auto& subgroup : subgroups) {
    auto table = detect_chart_subgroup_table(rects, items, page, subgroup);
    // Using >= lets a later subgroup with an equal cell count replace an earlier one, so ties go
    // to the last.
    if (table && (!best || cell_count(*table) >= cell_count(*best))) {
      best = std::move(table);
    }
  }
  return best;
}

std::optional<Table> detect_merged_cluster_table(std::span<const types::TextItem> items, std::span<const Rect> rects,
                                                 std::span<const std::vector<std::size_t>> groups,
                                                 std::uint32_t page) {
  std::vector<Rect> pooled;
  for (const auto& group : groups) {
    for (const std::size_t i : group) {
      if (i < rects.size()) pooled.push_back(rects[i]);
    }
    // The limit is checked after each group, so pooling stops as soon as it is exceeded.
    if (pooled.size() > MAX_BUILDER_RECTS) {
      return std::nullopt;
    }
  }
  if (groups.size() < MIN_POOLED_GROUPS || pooled.size() < MIN_POOLED_RECTS) {
    return std::nullopt;
  }
  std::vector<float> ys;
  // pooled holds at least 50 rectangles here, so front() safely seeds the horizontal extent.
  float left = pooled.front().x;
  float right = pooled.front().x + pooled.front().width;
  for (const Rect& r : pooled) {
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
  }
  auto row_edges = snap_edges(ys, 6.0f);
  // Needs at least 4 row edges (three rows) and no more than the grid limit.
  if (row_edges.size() < 4 || row_edges.size() > MAX_GRID_ROW_EDGES) {
    return std::nullopt;
  }
  // After the descending sort the front is the top edge and the back the bottom one. The text
  // region reaches 2 beyond these and 5 beyond the pooled left and right.
  sort_descending(row_edges);
  const auto region = items_in_box(items, page, row_edges.back() - 2.0f, row_edges.front() + 2.0f, left - 5.0f, right + 5.0f);
  if (region.empty()) {
    return std::nullopt;
  }
  // Column edges come from the text anchors of the items found, not from the rectangles.
  const auto column_edges = text_column_edges(region);
  if (column_edges.empty()) {
    return std::nullopt;
  }
  auto grid = assign_items_to_grid(items, column_edges, row_edges, page);
  if (grid.cells.empty() || grid.item_indices.empty()) {
    return std::nullopt;
  }
  const Rows& rows = grid.cells;
  const std::size_t columns = column_edges.size() - 1;
  const std::size_t content = content_rows(rows);
  // Rejects fewer than 2 rows with text, fewer than 40 % of cells filled (10 rows of 4 columns
  // need 16), a cell over 500 bytes with fewer than 4 text rows, or a dominant prose cell.
  if (content < 2 || static_cast<float>(filled_cells(rows)) / static_cast<float>(rows.size() * columns) < 0.4f ||
      (longest_cell_bytes(rows) > 500 && content < 4) || has_dominant_prose_cell(rows)) {
    return std::nullopt;
  }
  // Every column must hold text in at least one row.
  for (std::size_t c = 0; c < columns; ++c) {
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return filled(row[c]); })) {
      return std::nullopt;
    }
  }
  // Column and row positions are the centres between neighbouring edges.
  return Table(centres(column_edges), centres(row_edges), std::move(grid.cells), std::move(grid.item_indices));
}

}  // namespace leafmill::tables::detect_rects
