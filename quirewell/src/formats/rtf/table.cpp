// RTF tables: rows collected per nesting depth, each finished table laid out by cell edges.
#include <algorithm>

#include "formats/rtf/parser.hpp"

namespace quirewell::formats::rtf {

namespace table {

// Treats depth 0 as 1, grows tables_ and the per-depth cell buffers until that depth exists, and
// returns that depth's build. Do not keep the reference across a call that asks for a deeper
// depth, because resizing tables_ moves its elements.
TableBuild& TableState::table_at(std::uint64_t depth) {
  const std::uint64_t d = std::max<std::uint64_t>(depth, 1);
  if (tables_.size() < d) tables_.resize(d);
  ensure_cell_depth(d);
  return tables_[d - 1];
}

void TableState::ensure_cell_depth(std::uint64_t depth) {
  if (cell_blocks_.size() < depth) cell_blocks_.resize(depth);
  if (cell_runs_.size() < depth) cell_runs_.resize(depth);
}

// Turns the pending merge flags into one cell definition ending at right, then clears them so each
// flag applies to a single \cellx. For example, \clmgf\cellx1000\cellx2000 gives an hmerge_first
// cell ending at 1000 and a plain one ending at 2000.
void TableState::declare_cell(std::uint64_t depth, std::int64_t right) {
  TableBuild& build = table_at(depth);
  shared::grid::CellProp prop = build.pending;
  prop.right = right;
  build.defs.push_back(prop);
  build.pending = {};
}

void TableState::flush_cell_run(std::uint64_t depth) {
  ensure_cell_depth(depth);
  cell_runs_[depth - 1].flush(cell_blocks_[depth - 1]);
}

void TableState::push_cell_paragraph(std::uint64_t depth, std::uint8_t role, std::vector<model::inline_::Inline> inlines) {
  ensure_cell_depth(depth);
  auto& blocks = cell_blocks_[depth - 1];
  // An unstyled paragraph first flushes the open styled run, so block order matches the source;
  // empty paragraphs are dropped.
  if (role == tables::ROLE_NONE) {
    cell_runs_[depth - 1].flush(blocks);
    if (!model::inline_::inlines_are_empty(inlines)) blocks.emplace_back(model::block::Paragraph{std::move(inlines)});
    return;
  }
  // Quote and code paragraphs go to this depth's StyledRun together with the block list. They are
  // flagged as code only for ROLE_CODE.
  cell_runs_[depth - 1].push(role == tables::ROLE_CODE, std::move(inlines), blocks);
}

bool TableState::has_pending_cell(std::uint64_t depth) {
  // The styled run is flushed first, so text still held in it counts as cell content.
  flush_cell_run(depth);
  return !cell_blocks_[depth - 1].empty();
}

bool TableState::row_has_cells(std::uint64_t depth) const {
  // Bounds-checked and const, so unlike table_at it never creates a depth.
  return depth >= 1 && depth <= tables_.size() && !tables_[depth - 1].cells.empty();
}

std::vector<model::block::Block> TableState::take_cell_blocks(std::uint64_t depth) {
  ensure_cell_depth(depth);
  return std::exchange(cell_blocks_[depth - 1], {});
}

std::expected<std::optional<model::block::Block>, error::ConvertError> TableState::take_table(std::uint64_t depth) {
  // Returns no table when the depth was never used or no row has ended yet. A build that has defs
  // or cells but no rows is left untouched.
  if (depth < 1 || depth > tables_.size() || tables_[depth - 1].rows.empty()) return std::nullopt;
  // Resetting the slot rather than erasing it keeps deeper depths at their indices. Cells of a row
  // not yet ended are dropped along with the old build.
  TableBuild build = std::exchange(tables_[depth - 1], TableBuild{});
  std::vector<shared::grid::GridRow> rows;
  rows.reserve(build.rows.size());
  for (auto& row : build.rows) {
    shared::grid::GridRow grid_row;
    grid_row.header = row.header;
    for (auto& cell : row.cells) grid_row.cells.emplace_back(std::move(cell.blocks), cell.prop);
    rows.push_back(std::move(grid_row));
  }
  // Cells are laid out by their right edges and merge flags under the shared budget; any error
  // from the layout is returned.
  return shared::grid::build_edge_table(std::move(rows), budget_);
}

Status TableState::flush_into_cell(std::uint64_t depth, std::uint64_t parent) {
  auto taken = take_table(depth);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return {};
  // A finished nested table becomes the last block of the parent's current cell. The parent's run
  // is flushed first to keep the order.
  flush_cell_run(parent);
  cell_blocks_[parent - 1].push_back(std::move(**taken));
  return {};
}

}  // namespace table

bool Parser::table_word(const lexer::ControlWord& word, Status& status) {
  const std::string_view name = word.name;
  static constexpr std::string_view WORDS[] = {"trowd",  "trhdr", "clmgf",    "clmrg", "clvmgf", "clvmrg",
                                               "cellx",  "cell",  "nestcell", "row",   "nestrow"};
  // Words outside this list return false, so other handlers can take them.
  if (std::find(std::begin(WORDS), std::end(WORDS), name) == std::end(WORDS)) return false;
  // Inside skipped groups or notes the word is consumed but ignored, so notes never change table
  // state.
  if (state_.skip || state_.in_note) return true;
  const std::uint64_t d = table_depth();
  if (name == "trowd") {
    auto& build = tables_.table_at(d);
    build.defs.clear();
    build.pending = {};
    build.next_def = 0;
    build.header = false;
  } else if (name == "trhdr") {
    tables_.table_at(d).header = true;
  } else if (name == "clmgf") {
    pending_cell_prop(&shared::grid::CellProp::hmerge_first);
  } else if (name == "clmrg") {
    pending_cell_prop(&shared::grid::CellProp::hmerge_cont);
  } else if (name == "clvmgf") {
    pending_cell_prop(&shared::grid::CellProp::vmerge_first);
  } else if (name == "clvmrg") {
    pending_cell_prop(&shared::grid::CellProp::vmerge_cont);
  } else if (name == "cellx") {
    // A missing parameter gives a right edge of 0.
    tables_.declare_cell(d, word.param.value_or(0));
  } else if (name == "cell") {
    flush_pending();
    // \cell always ends a top-level cell, while \nestcell below uses the group's depth but never
    // less than 2; \row and \nestrow follow the same split.
    status = end_cell(1);
  } else if (name == "nestcell") {
    flush_pending();
    status = end_cell(std::max<std::uint64_t>(state_.table_depth, 2));
  } else if (name == "row") {
    flush_pending();
    status = end_row(1);
  } else {
    flush_pending();
    status = end_row(std::max<std::uint64_t>(state_.table_depth, 2));
  }
  return true;
}

void Parser::pending_cell_prop(bool shared::grid::CellProp::*flag) { tables_.table_at(table_depth()).pending.*flag = true; }

Status Parser::end_cell(std::uint64_t depth) {
  std::vector<model::inline_::Inline> inlines = std::exchange(inlines_, {});
  // Any pending list_text is cleared, so it is not carried past the cell end.
  dest_.list_text.reset();
  tables_.push_cell_paragraph(depth, state_.role, std::move(inlines));
  tables_.flush_cell_run(depth);
  // A nested table finished one level down is folded into this cell before the cell's blocks are
  // taken. It therefore lands inside the cell, after the cell's paragraphs.
  if (auto nested = tables_.flush_into_cell(depth + 1, depth); !nested) return nested;
  std::vector<model::block::Block> blocks = tables_.take_cell_blocks(depth);
  table::TableBuild& build = tables_.table_at(depth);
  shared::grid::CellProp prop;
  // Cells beyond the row's \cellx count get a default CellProp, yet next_def still advances. With
  // two definitions, the third \cell of a row gets the defaults.
  if (build.next_def < build.defs.size()) prop = build.defs[build.next_def];
  ++build.next_def;
  build.cells.push_back({std::move(blocks), prop});
  return {};
}

Status Parser::end_row(std::uint64_t depth) {
  // Content after the last \cell is closed as an implicit final cell, so text followed directly by
  // \row is not lost. That content is blocks, a held run or non-empty inlines.
  if (tables_.has_pending_cell(depth) || !model::inline_::inlines_are_empty(inlines_)) {
    if (auto ended = end_cell(depth); !ended) return ended;
  }
  table::TableBuild& build = tables_.table_at(depth);
  std::vector<table::TableBuild::Cell> cells = std::exchange(build.cells, {});
  build.next_def = 0;
  // Rows without cells are not stored. Each stored row takes the header flag current when \row
  // arrives.
  if (!cells.empty()) build.rows.push_back({std::move(cells), build.header});
  return {};
}

Status Parser::flush_top_table() {
  auto taken = tables_.take_table(1);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return {};
  // Pending body runs are flushed first, so the table lands after the content that precedes it.
  flush_runs();
  blocks_.push_back(std::move(**taken));
  return {};
}

}  // namespace quirewell::formats::rtf
