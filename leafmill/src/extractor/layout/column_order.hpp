#pragma once
// Reading order of a page, or of one band of it, set in columns: column by column with the
// lines that span the columns above or below them, or row by row when the columns are really
// cells of one table-like grid.
#include <cstdint>
#include <span>
#include <vector>

#include "extractor/layout/columns.hpp"
#include "leafmill/types.hpp"

namespace leafmill::extractor::layout {

// Lines of the items in reading order. `columns` (two or more, left to right) come from column
// detection; `band` is set when they are the columns of one band of the page.
std::vector<types::TextLine> order_columns_with_policy(std::vector<types::TextItem> items,
                                                       std::span<const ColumnRange> columns, float join_threshold,
                                                       std::uint32_t page, bool band, bool rtl);

// One value per item, 1 for the items of rows that run across the columns without a gutter.
std::vector<std::uint8_t> identify_spanning_lines(std::span<const types::TextItem> items,
                                                  std::span<const ColumnRange> columns);

// Columns that are read one after another, as in a newspaper, rather than row by row.
bool is_newspaper_layout(std::span<const std::vector<types::TextLine>> column_lines,
                         std::span<const ColumnRange> columns);

// The lines of one column (in the order made) as its main block and the stragglers that stand
// far apart from it.
struct StragglerSplit {
  std::vector<types::TextLine> main;
  std::vector<types::TextLine> stragglers;
};
StragglerSplit split_column_stragglers(std::vector<types::TextLine> lines);

}  // namespace leafmill::extractor::layout
