#pragma once
// Rows and columns of a table read from the positions of loose text items, and the two repairs
// of a small-type table: a body-type header line above it and a column of row labels beside it.
#include <cstddef>
#include <span>
#include <unordered_set>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables::grid {

// Passes of the numeric column merge: each pass that merges removes a column, so real pages
// need only a few; a hostile spread of x values could otherwise ask for one pass per column.
inline constexpr std::size_t MAX_COLUMN_MERGE_PASSES = 64;

// The baselines of the items clustered into row centres, top first. Needs at least one item.
std::vector<float> find_row_boundaries(std::span<const RegionItem> items);

struct ColumnBoundaries {
  std::vector<float> centres;  // left to right
  float tolerance = 0.0f;      // the distance within which an x belongs to a column
};

// The left edges of the items clustered into column centres, with the tolerance used.
ColumnBoundaries find_column_boundaries(std::span<const RegionItem> items);

// Gives the table a first row from a body-size line just above it when that line's words stand
// over at least two of its columns. `item_indices` receive work-item indices.
void recover_header_row(Table& table, std::span<const types::TextItem> work_items, float body_font_size);

// Gives a mostly numeric table of two or three columns a first column of row labels standing to
// its left, from the pass's candidates within the region's bounds that no table holds yet.
void try_add_label_column(Table& table, std::span<const RegionItem> candidates, float region_low,
                          float region_high, const std::unordered_set<std::size_t>& used);

}  // namespace leafmill::tables::grid
