#pragma once
// Tables drawn with filled rectangles that do not tile a grid on their own: full-width row
// bands, per-cell backgrounds, stacks of equal boxes, groups of small clusters; and the record of
// a rectangle cluster that the page driver lays a column grid over.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/detect_rects.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables::detect_rects {

// Builders handed more rectangles than this return no table: whole-page stripes and pooled
// clusters see every rectangle of a page.
inline constexpr std::size_t MAX_BUILDER_RECTS = 20'000;

// The rectangles of one cluster and the cluster's box, for the rect-guided table builder.
struct RectHintRegion {
  std::vector<Rect> rects;
  float top = 0.0f;
  float bottom = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
};

using Rows = std::vector<std::vector<std::string>>;

// A table whose rows are full-width bands and whose columns come from the text.
std::optional<Table> detect_row_stripe_table(std::span<const types::TextItem> items, std::span<const Rect> rects,
                                             std::uint32_t page);
// Three or more bands, about equally wide and wider than 200.
bool is_row_stripe_pattern(std::span<const Rect> rects);
// A two-column outline or definition list rather than a table.
bool row_stripe_is_sparse_prose_outline(const Rows& rows);
// Cells that read like sentences in more than one column.
bool row_stripe_cells_are_prose(const Rows& rows);

// A table from rectangles behind cells or rows of cells; the columns come from the rectangles or
// the text, whichever fits the text better.
std::optional<Table> detect_row_stripe_table_from_cell_rects(std::span<const types::TextItem> items,
                                                             std::span<const Rect> rects, std::uint32_t page);
// Folds rows that continue the widest (description) column, and short label lines, into the row
// above. Returns the rows, the row edges (the ones passed in unless rows were merged and two or
// more remain) and the number of continuation rows merged.
std::tuple<Rows, std::vector<float>, std::size_t> collapse_multiline_description_rows(Rows rows,
                                                                                      std::vector<float> row_edges,
                                                                                      std::span<const float> column_edges);

// The grid a group draws, retried strict with the frame rectangles set aside when too few rows
// hold text.
std::optional<Table> detect_table_from_rect_group(std::span<const types::TextItem> items, std::span<const Rect> group,
                                                  std::uint32_t page);
// A table from one sub-group (indices into `rects`) of a chart cluster less its page
// backgrounds; tables of fewer than 8 rows are dropped.
std::optional<Table> detect_chart_subgroup_table(std::span<const Rect> rects, std::span<const types::TextItem> items,
                                                 std::uint32_t page, std::span<const std::size_t> subgroup);
// Of the sub-group tables, the one with the most cells (column positions x row positions; the
// later one on a tie).
std::optional<Table> best_chart_subgroup_table(std::span<const Rect> rects, std::span<const types::TextItem> items,
                                               std::uint32_t page,
                                               std::span<const std::vector<std::size_t>> subgroups);
// One table over many small non-chart groups (indices into `rects`): rows from the rectangles,
// columns from the text.
std::optional<Table> detect_merged_cluster_table(std::span<const types::TextItem> items, std::span<const Rect> rects,
                                                 std::span<const std::vector<std::size_t>> groups,
                                                 std::uint32_t page);

// A one-column table from a stack of three or more equal, wide boxes holding short labels.
std::optional<Table> detect_stacked_box_table(std::span<const types::TextItem> items, std::span<const Rect> group,
                                              std::uint32_t page);

}  // namespace leafmill::tables::detect_rects
