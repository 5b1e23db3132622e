#pragma once
// Tables of tagged documents: the structure tree's table cells found among a page's items by
// their marked-content ids, placed in columns, with column titles that the tagging left out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "leafmill/structure_tree.hpp"
#include "leafmill/types.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables::detect_struct {

// One column index per cell position, strictly increasing, so that the total distance between
// positions and their columns is smallest (ties go right). With as many positions as columns or
// more: 0, 1, ..., columns - 1. Where no finite placement exists (a position or column that is
// not a finite number) or the search would be too large: 0, 1, ..., positions - 1.
std::vector<std::size_t> align_positions_to_columns(std::span<const float> positions, std::span<const float> columns);

// The largest search (positions times free columns) that is run.
inline constexpr std::size_t MAX_ALIGNMENT_CELLS = 4'000'000;

// One structure cell as found on the page: its text, its items in text order, and the smallest
// x and the largest y of those items (present when an item matched).
struct MatchedCell {
  std::string text;
  std::vector<std::size_t> item_indices;
  std::optional<float> left;
  std::optional<float> top;
};

// The tables of the structure tree that have two or more rows with content on this page, one
// per structure table, with item indices into `items`.
std::vector<Table> detect_tables_from_struct_tree(std::span<const types::TextItem> items,
                                                  std::span<const structure_tree::StructTable> tables,
                                                  std::uint32_t page);

// One x position per column, ascending: the located cells of the fullest row, then other cells'
// left edges and the column anchors more than 18 pt from every position taken, padded with the
// last position.
std::vector<float> infer_column_positions(std::span<const std::vector<MatchedCell>> rows,
                                          std::span<const float> anchors, std::size_t columns);

// Adds a header row of untagged column titles standing just above the table's first row; true
// when it did. `page` limits the candidates to the page's items.
bool recover_unclaimed_header_row(Table& table, std::span<const types::TextItem> items, std::uint32_t page);

}  // namespace leafmill::tables::detect_struct
