// Tables: row fillers, column spans, horizontal and vertical merges, header rows.
#include <algorithm>

#include "formats/docx/constants.hpp"
#include "formats/docx/content.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/header.hpp"
#include "quirewell/shared/number.hpp"

namespace quirewell::formats::docx::content {

namespace {

namespace c = constants;

// The columns [first, last] of one row that a cell owns, for the row below to merge into.
struct Owned {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  // The owning cell's position in parse_table's rows, so a continuation below can raise that
  // cell's row span.
  std::size_t row = 0;
  std::size_t cell = 0;
};

// A missing or unreadable gridSpan counts as 1; other values are clamped to 1..MAX_CELL_SPAN, so 0
// also becomes 1.
std::uint64_t span_of(const Element* tc_pr) {
  const Element* span = tc_pr != nullptr ? tc_pr->find(c::W_NS, "gridSpan") : nullptr;
  const auto text = span != nullptr ? span->attr(c::W_NS, "val") : std::nullopt;
  const auto value = text ? shared::number::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
  if (!value) return 1;
  return std::clamp<std::uint64_t>(*value, 1, c::MAX_CELL_SPAN);
}

// Present with a val other than "restart", or without val.
bool continues_merge(const Element* tc_pr, std::string_view local) {
  const Element* merge = tc_pr != nullptr ? tc_pr->find(c::W_NS, local) : nullptr;
  if (merge == nullptr) return false;
  const auto val = merge->attr(c::W_NS, "val");
  return !val || *val != "restart";
}

}  // namespace

// The gridBefore or gridAfter count of a row: 0 when missing or unreadable, capped at
// MAX_CELL_SPAN.
std::uint64_t grid_filler(const Element* tr_pr, std::string_view local) {
  const Element* filler = tr_pr != nullptr ? tr_pr->find(c::W_NS, local) : nullptr;
  const auto text = filler != nullptr ? filler->attr(c::W_NS, "val") : std::nullopt;
  const auto value = text ? shared::number::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
  return std::min<std::uint64_t>(value.value_or(0), c::MAX_CELL_SPAN);
}

// Appends a row's cells in order, descending through customXml and sdtContent wrappers so wrapped
// cells count as the row's own; children outside the w namespace are skipped. A horizontal-merge
// continuation joins the previous cell, widening it by its span and keeping its element for
// content, unless there is no previous cell or that cell is a vertical continuation, in which case
// it becomes a cell of its own.
void collect_row_cells(const Element& row, std::vector<TcInfo>& cells) {
  for (const Element& child : row.child_elems()) {
    if (child.ns != c::W_NS) continue;
    const std::string_view name = child.name.view();
    if (name == "customXml") {
      collect_row_cells(child, cells);
    } else if (name == "sdt") {
      if (const Element* content = child.find(c::W_NS, "sdtContent")) collect_row_cells(*content, cells);
    } else if (name == "tc") {
      const Element* tc_pr = child.find(c::W_NS, "tcPr");
      const bool vertical = continues_merge(tc_pr, "vMerge");
      const std::uint64_t span = span_of(tc_pr);
      if (continues_merge(tc_pr, "hMerge") && !cells.empty() && !cells.back().continues) {
        cells.back().col_span += span;
        cells.back().merged.push_back(&child);
        continue;
      }
      cells.push_back(TcInfo{{}, &child, span, 1, vertical});
    }
  }
}

// Sums the grid positions of every w:tr under root, nested tables included: both fillers plus each
// cell's span, with saturating additions. It fails as soon as the running total passes
// MAX_TABLE_GRID, without converting any cell content.
std::expected<void, ConvertError> check_table_grids(const Element& root) {
  const auto& limit = limits::MAX_TABLE_GRID;
  std::uint64_t positions = 0;
  std::vector<TcInfo> cells;
  for (const Element* tr : root.descendants(c::W_NS, "tr")) {
    const Element* tr_pr = tr->find(c::W_NS, "trPr");
    positions = shared::number::saturating_add(
        positions, shared::number::saturating_add(grid_filler(tr_pr, "gridBefore"), grid_filler(tr_pr, "gridAfter")));
    cells.clear();
    collect_row_cells(*tr, cells);
    for (const TcInfo& cell : cells) positions = shared::number::saturating_add(positions, cell.col_span);
    if (limit.exceeded_by(positions)) return std::unexpected(limit.make_error(limits::TABLE_GRID_DETAIL));
  }
  return {};
}

// Three passes: rows are collected with fillers while positions are charged, vertical merges
// become row spans, then the grid is built and each cell's content converted.
std::expected<std::vector<Block>, ConvertError> parse_table(const Element& table, const Ctx& ctx) {
  std::vector<std::vector<TcInfo>> rows;
  std::uint64_t header_count = 0;
  bool counting_headers = true;
  // Positions count over every table of the document (a document of many tables at the
  // limit is as costly as one past it), each before the cells that take them are made.
  std::uint64_t& positions = ctx.budget.table_positions;
  const auto& limit = limits::MAX_TABLE_GRID;
  const auto count_positions = [&](std::uint64_t n) {
    positions = shared::number::saturating_add(positions, n);
    return !limit.exceeded_by(positions);
  };
  const auto grid_error = [&] { return std::unexpected(limit.make_error(limits::TABLE_GRID_DETAIL)); };

  for (const Element& tr : table.child_elems()) {
    if (!tr.is(c::W_NS, "tr")) continue;
    const Element* tr_pr = tr.find(c::W_NS, "trPr");
    // Only the leading run of rows with tblHeader on counts: header, body, header gives a count of
    // 1.
    if (counting_headers) {
      if (tr_pr != nullptr && styles::on_off(*tr_pr, "tblHeader") == shared::delta::ON) {
        ++header_count;
      } else {
        counting_headers = false;
      }
    }
    auto& cells = rows.emplace_back();
    const std::uint64_t before = grid_filler(tr_pr, "gridBefore");
    const std::uint64_t after = grid_filler(tr_pr, "gridAfter");
    // Fillers are charged before they are inserted and each cell's span before the next row is
    // read, so a row past the limit fails before any content is converted.
    if (!count_positions(shared::number::saturating_add(before, after))) return grid_error();
    // Each filler column becomes an empty TcInfo with no element, later placed as an empty cell.
    cells.insert(cells.end(), before, TcInfo{});
    const std::size_t first_own = cells.size();
    collect_row_cells(tr, cells);
    for (std::size_t i = first_own; i < cells.size(); ++i) {
      if (!count_positions(cells[i].col_span)) return grid_error();
    }
    cells.insert(cells.end(), after, TcInfo{});
  }

  // Vertical merges: each row maps column intervals to the cell that owns them.
  std::vector<Owned> previous;
  std::vector<Owned> owned;
  // Intervals go in by increasing column, so upper_bound finds the one holding a continuation's
  // first column. A match raises the owner's row span and passes the same owner down: A over
  // columns 0..1 in row 0, continued at column 0 in rows 1 and 2, ends with row span 3. A
  // continuation with nothing above becomes an ordinary cell.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    owned.clear();
    std::uint64_t cursor = 0;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      TcInfo& cell = rows[r][i];
      const std::uint64_t last = shared::number::saturating_add(cursor, cell.col_span - 1);
      if (cell.continues) {
        const auto above = std::upper_bound(previous.begin(), previous.end(), cursor,
                                            [](std::uint64_t column, const Owned& o) { return column < o.first; });
        if (above != previous.begin() && std::prev(above)->last >= cursor) {
          const Owned& origin = *std::prev(above);
          TcInfo& owner = rows[origin.row][origin.cell];
          owner.row_span = shared::number::saturating_add(owner.row_span, 1);
          owned.push_back({cursor, last, origin.row, origin.cell});
        } else {
          cell.continues = false;
        }
      } else {
        owned.push_back({cursor, last, r, i});
      }
      cursor = shared::number::saturating_add(last, 1);
    }
    std::swap(previous, owned);
  }

  model::table::GridBuilder grid(ctx.budget);
  for (const auto& row : rows) {
    grid.start_row();
    // A vertical continuation becomes covered slots, one per column it spans; any other cell,
    // fillers included, gets its own content followed by that of each horizontally merged cell, in
    // row order.
    for (const TcInfo& cell : row) {
      if (cell.continues) {
        for (std::uint64_t k = 0; k < cell.col_span; ++k) grid.covered();
        continue;
      }
      model::table::Cell placed;
      for (const Element* element : {cell.cell}) {
        if (element == nullptr) continue;
        auto blocks = parse_blocks(ctx, *element);
        if (!blocks) return std::unexpected(blocks.error());
        placed.blocks = std::move(*blocks);
      }
      for (const Element* element : cell.merged) {
        auto blocks = parse_blocks(ctx, *element);
        if (!blocks) return std::unexpected(blocks.error());
        for (Block& block : *blocks) placed.blocks.push_back(std::move(block));
      }
      placed.col_span = static_cast<std::uint32_t>(std::max<std::uint64_t>(cell.col_span, 1));
      // Spans are at least 1, and the row span is capped to fit 32 bits.
      placed.row_span = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(cell.row_span, 1), UINT32_MAX));
      if (auto put = grid.place(std::move(placed)); !put) return std::unexpected(put.error());
    }
  }
  model::table::Table result = std::move(grid).finish();
  std::vector<Block> blocks;
  // A table whose grid has no rows produces no block at all.
  if (result.rows.empty()) return blocks;
  result.header_rows = shared::header::resolve_header_rows(result.rows, header_count);
  blocks.emplace_back(std::move(result));
  return blocks;
}

}  // namespace quirewell::formats::docx::content
