#pragma once
// The table record that every table detector returns, the page-reference readers of contents
// lists, and the table builder that reads a table from text standing in four or more columns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "extractor/layout/columns.hpp"
#include "leafmill/types.hpp"

namespace leafmill::tables {

// One table: column x positions left to right, row y positions top first (which values each
// builder stores is the builder's choice), the cell texts row by row, and the indices of the
// items placed in it (into the items the builder was handed; not necessarily sorted).
struct Table {
  std::vector<float> column_positions;
  std::vector<float> row_positions;
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> item_indices;
  bool is_toc = false;

  Table() = default;
  // Stores the parts as given; `is_toc` says whether the cells read as a table of contents.
  Table(std::vector<float> column_positions, std::vector<float> row_positions,
        std::vector<std::vector<std::string>> cells, std::vector<std::size_t> item_indices);
};

// An item of a page region with its index into the region's item list.
struct RegionItem {
  std::size_t index = 0;
  const types::TextItem* item = nullptr;
};

// A folio: up to four digits, or a canonical lower-case or upper-case roman numeral.
std::optional<std::uint32_t> page_number_value(std::string_view s);
// The value of a roman numeral written the canonical way with c, l, x, v and i (up to 399).
std::optional<std::uint32_t> canonical_roman_value(std::string_view s);

// "Table 12:" and the like: "table " (any case) and a number that fits 32 bits.
bool is_table_caption(std::string_view raw);

// Rotation in degrees brought into [0, 360).
float normalized_rotation(float degrees);

// Whether the item is set vertically (rotation strictly between 45 and 135 or 225 and 315
// degrees) and its box reaches across two or more of the rows other than `row`: the y of such a
// row lies strictly between the item's y + 2 and y + height - 2. A rotated label that spans
// several rows belongs to none of them.
bool crosses_other_rows(const types::TextItem& item, std::span<const float> row_ys, std::size_t row);

// The text lines of each column and the table rows they give (line y keys, top first).
struct ColumnRows {
  std::vector<std::vector<types::TextLine>> lines;
  std::vector<float> rows;
};
ColumnRows group_column_rows(std::span<const extractor::layout::ColumnRange> columns,
                             std::span<const types::TextItem> items, std::uint32_t page, float merge_distance,
                             const std::unordered_set<std::size_t>& excluded);

// A table of the page's items when their text stands in four or more columns that read row by
// row and hold short, tabular cells.
std::optional<Table> try_build_table_from_columns(std::span<const types::TextItem> items, std::uint32_t page);

}  // namespace leafmill::tables
