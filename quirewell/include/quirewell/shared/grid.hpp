#pragma once
// Tables given as rows of cells with right-edge positions and merge flags (RTF and binary Word)
// turned into a grid.
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/model.hpp"

namespace quirewell::shared::grid {

// The layout of one source cell; only the order and differences of edges matter.
struct CellProp {
  std::int64_t right = 0;
  bool hmerge_first = false;  // first cell of a horizontally merged range
  bool hmerge_cont = false;   // merged with the cell to its left
  bool vmerge_first = false;  // first cell of a vertically merged range
  bool vmerge_cont = false;   // merged with the cell above
};

struct GridRow {
  std::vector<std::pair<std::vector<model::block::Block>, CellProp>> cells;
  bool header = false;
};

// Column boundaries from all edges (within 10 units count as one), horizontal merges folded,
// vertical merges as row spans. None when no row survives; fails only on the expansion budget.
std::expected<std::optional<model::block::Block>, error::ConvertError> build_edge_table(
    std::vector<GridRow> rows, model::table::ExpansionBudget& budget);

}  // namespace quirewell::shared::grid
