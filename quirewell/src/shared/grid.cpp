/*
 * Builds a table from rows whose cells give only their right edge positions. The edges of all rows
 * are sorted and clustered within a tolerance into shared column boundaries. Each cell then spans
 * from where the previous cell in its row ended to the boundary of its own edge. Horizontal merges
 * fold into their first cell, and vertical continuations raise the row span of the matching cell
 * above. The grid is placed through GridBuilder under the expansion budget, and header rows are
 * resolved.
 */
#include "quirewell/shared/grid.hpp"

#include <algorithm>
#include <map>

#include "quirewell/shared/header.hpp"

namespace quirewell::shared::grid {

namespace {

// Edges are file values anywhere in the signed 64-bit range; forcing them apart and comparing
// them with a tolerance is done in 128 bits so nothing overflows.
using Wide = __int128;

// Edges closer than this count as one column boundary.
constexpr Wide EDGE_TOLERANCE = 10;

struct Origin {
  std::vector<model::block::Block> blocks;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t row_span = 1;
  bool vmerge_first = false;
  bool vmerge_cont = false;
};

}  // namespace

std::expected<std::optional<model::block::Block>, error::ConvertError> build_edge_table(
    std::vector<GridRow> rows, model::table::ExpansionBudget& budget) {
  std::uint64_t header_count = 0;
  while (header_count < rows.size() && rows[header_count].header) ++header_count;

  // Right edges strictly increasing within each row.
  std::vector<std::vector<Wide>> edges(rows.size());
  std::vector<Wide> all;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool first = true;
    Wide previous = 0;
    for (const auto& [blocks, prop] : rows[r].cells) {
      // An edge not past the previous one is forced one unit beyond it: rights 100, 100, 90 become
      // 100, 101, 102.
      const Wide right = (first || Wide{prop.right} > previous) ? Wide{prop.right} : previous + 1;
      edges[r].push_back(right);
      all.push_back(right);
      previous = right;
      first = false;
    }
  }
  std::ranges::sort(all);
  std::vector<Wide> boundaries;
  for (const Wide edge : all) {
    // Sorted edges 100, 105, 200 give boundaries 100 and 200, because 105 lies within the
    // tolerance of 100.
    if (boundaries.empty() || edge - boundaries.back() > EDGE_TOLERANCE) boundaries.push_back(edge);
  }

  // Column ranges, horizontal merges folded into their first cell.
  std::vector<std::vector<Origin>> origins(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto& cells = rows[r].cells;
    std::uint64_t column = 0;
    for (std::size_t i = 0; i < cells.size();) {
      Origin origin;
      origin.blocks = std::move(cells[i].first);
      origin.vmerge_first = cells[i].second.vmerge_first;
      origin.vmerge_cont = cells[i].second.vmerge_cont;
      Wide right = edges[r][i];
      const bool merges = cells[i].second.hmerge_first;
      ++i;
      // Continuation cells are absorbed only after a merge start; their blocks are appended, and
      // the right edge of the last one ends the merged cell.
      while (merges && i < cells.size() && cells[i].second.hmerge_cont) {
        std::ranges::move(cells[i].first, std::back_inserter(origin.blocks));
        right = edges[r][i];
        ++i;
      }
      // The end column is one past the first boundary at or above right − tolerance: with
      // boundaries [100, 200], right 205 searches for 195, hits index 1, and gives end 2.
      const auto below = std::ranges::lower_bound(boundaries, right - EDGE_TOLERANCE);
      const std::uint64_t end = static_cast<std::uint64_t>(below - boundaries.begin()) + 1;
      origin.start = column;
      // A cell always takes at least one column, even when its edge falls inside columns its row
      // has already used.
      origin.end = std::max(column + 1, end);
      column = origin.end;
      origins[r].push_back(std::move(origin));
    }
  }

  // Vertical merges: only the previous row's open ranges can be continued.
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  // This maps a column range to the row and index of the cell that holds it. A continuation must
  // match a range exactly, and only one that stayed open in the row just above.
  std::map<Range, std::pair<std::size_t, std::size_t>> open;
  for (std::size_t r = 0; r < origins.size(); ++r) {
    std::map<Range, std::pair<std::size_t, std::size_t>> next;
    for (std::size_t i = 0; i < origins[r].size(); ++i) {
      Origin& cell = origins[r][i];
      const Range range{cell.start, cell.end};
      if (cell.vmerge_cont) {
        const auto found = open.find(range);
        if (found != open.end()) {
          auto& holder = origins[found->second.first][found->second.second];
          // The span stops growing at UINT32_MAX rather than wrapping.
          if (holder.row_span < UINT32_MAX) ++holder.row_span;
          // The holder stays open, so a further row below can extend it again.
          next.emplace(range, found->second);
          continue;
        }
        // A continuation with nothing to continue is placed as an ordinary cell.
        cell.vmerge_cont = false;
      }
      if (cell.vmerge_first) next.emplace(range, std::pair{r, i});
    }
    open = std::move(next);
  }

  model::table::GridBuilder builder(budget);
  for (auto& row : origins) {
    builder.start_row();
    for (auto& cell : row) {
      const std::uint64_t width = cell.end - cell.start;
      if (cell.vmerge_cont) {
        // A continued cell fills one covered slot for each column of its range.
        for (std::uint64_t k = 0; k < width; ++k) builder.covered();
        continue;
      }
      model::table::Cell placed;
      placed.blocks = std::move(cell.blocks);
      placed.col_span = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(width, 1, UINT32_MAX));
      placed.row_span = std::max<std::uint32_t>(cell.row_span, 1);
      if (auto done = builder.place(std::move(placed)); !done) return std::unexpected(done.error());
    }
  }
  auto table = std::move(builder).finish();
  // A grid with no rows gives no block.
  if (table.rows.empty()) return std::nullopt;
  table.header_rows = header::resolve_header_rows(table.rows, header_count);
  return model::block::Block{std::move(table)};
}

}  // namespace quirewell::shared::grid
