/*
 * Renders a model table as a pipe table whose cells are each flattened to one line. render_table
 * renders every cell once through RenderedGrid and marks positions covered by spans. It pads rows
 * when the grid is small enough, drops trailing empty rows and columns, and then writes the
 * header, one "---" separator per column and the body. render_cell joins the texts that
 * cell_block_text produces for its blocks and folds every line break into texts::CELL_BREAK.
 * cell_block_text flattens paragraphs, headings, lists, nested tables, quotes, code and math,
 * recursing one level deeper each time until MAX_NESTING_DEPTH.
 */
#include "render/markdown/table.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "render/markdown/escape.hpp"
#include "render/markdown/inline.hpp"
#include "render/markdown/texts.hpp"
#include "text/text.hpp"

namespace quirewell::render::markdown::table {

namespace {

using escape::InlineMode;
using model::MAX_NESTING_DEPTH;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A table's rendered cells: each grid position holds an index into one list of distinct cell
// texts, so a cell that many positions share is rendered once and its text kept once.
class RenderedGrid {
 public:
  // EMPTY and COVERED index the two empty strings made by the constructor, so both write as an
  // empty cell, but only EMPTY counts as unoccupied.
  static constexpr std::uint32_t EMPTY = 0;    // nothing shown
  static constexpr std::uint32_t COVERED = 1;  // a position covered by a span: empty, but occupied

  RenderedGrid() : texts_(2) {}

  std::uint32_t add(const model::table::Cell& cell, const RenderCtx& ctx, std::size_t depth) {
    if (cell.blocks.empty()) return EMPTY;
    // Blocks that are not shared are rendered at every position where they appear.
    if (!cell.blocks.shared()) return intern(render_cell(cell, ctx, depth));
    // The same blocks at the same depth render to the same text.
    const auto [found, added] = by_identity_.try_emplace(cell.blocks.identity(), EMPTY);
    if (added) found->second = intern(render_cell(cell, ctx, depth));
    return found->second;
  }
  const std::string& text(std::uint32_t id) const { return texts_[id]; }

 private:
  std::uint32_t intern(std::string text) {
    // A cell that renders to nothing maps to EMPTY, so it does not count as occupied.
    if (text.empty()) return EMPTY;
    texts_.push_back(std::move(text));
    return static_cast<std::uint32_t>(texts_.size() - 1);
  }

  std::vector<std::string> texts_;
  std::unordered_map<const void*, std::uint32_t> by_identity_;
};

bool occupied(std::uint32_t id) { return id != RenderedGrid::EMPTY; }

void write_row(std::string& out, const std::vector<std::uint32_t>& row, const RenderedGrid& grid) {
  out += '|';
  for (const std::uint32_t id : row) {
    out += ' ';
    out += grid.text(id);
    out += " |";
  }
}

}  // namespace

std::optional<std::string> render_table(const model::table::Table& table, const RenderCtx& ctx, std::size_t depth) {
  if (table.rows.empty()) return std::nullopt;
  std::size_t width = 0;
  for (const auto& row : table.rows) width = std::max(width, row.size());
  // Padding every row to the widest one is skipped when it would make the table huge.
  const bool pad = width <= texts::TABLE_PADDING_POSITIONS / table.rows.size();

  RenderedGrid grid;
  std::vector<std::vector<std::uint32_t>> rows;
  rows.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    auto& out = rows.emplace_back();
    out.reserve(pad ? width : row.size());
    for (const auto& slot : row) {
      const auto* cell = std::get_if<model::table::Cell>(&slot);
      // A slot that is not a Cell is covered by a span and stays COVERED, which counts as
      // occupied.
      out.push_back(cell != nullptr ? grid.add(*cell, ctx, depth + 1) : RenderedGrid::COVERED);
    }
    if (pad) out.resize(width, RenderedGrid::EMPTY);
  }
  while (rows.size() > 1 && std::ranges::none_of(rows.back(), occupied)) rows.pop_back();

  // ncols becomes the rightmost occupied column over all rows; each row is scanned from its end
  // only down to the current ncols.
  std::size_t ncols = 0;
  for (const auto& row : rows) {
    for (std::size_t c = row.size(); c > ncols; --c) {
      if (occupied(row[c - 1])) {
        ncols = c;
        break;
      }
    }
  }
  // A table whose cells all render empty produces nothing.
  if (ncols == 0) return std::nullopt;
  for (auto& row : rows) {
    if (row.size() > ncols) row.resize(ncols);
  }
  // Unpadded body rows read as ending early, but a header with fewer cells than the
  // separator row is no table at all to a markdown reader.
  if (table.header_rows != 0) rows.front().resize(ncols, RenderedGrid::EMPTY);

  std::vector<std::uint32_t> empty_header;
  const std::vector<std::uint32_t>* header = &empty_header;
  std::size_t body_start = 0;
  // Only the first row becomes the header; without header rows, an all-empty header of ncols cells
  // is written so that the separator row has a row above it.
  if (table.header_rows != 0) {
    header = &rows.front();
    body_start = 1;
  } else {
    empty_header.resize(ncols, RenderedGrid::EMPTY);
  }
  std::string out;
  write_row(out, *header, grid);
  out += "\n|";
  for (std::size_t c = 0; c < ncols; ++c) out += " --- |";
  for (std::size_t r = body_start; r < rows.size(); ++r) {
    out += '\n';
    write_row(out, rows[r], grid);
  }
  return out;
}

std::string render_cell(const model::table::Cell& cell, const RenderCtx& ctx, std::size_t depth) {
  std::vector<std::string> texts_of_blocks;
  // Beyond the nesting limit a cell renders empty.
  if (depth <= MAX_NESTING_DEPTH) {
    for (const auto& block : cell.blocks) cell_block_text(block, ctx, texts_of_blocks, depth);
  }
  const std::string joined = join(texts_of_blocks, texts::CELL_BREAK);
  std::string out;
  std::size_t start = 0;
  // A pipe-table row must be one line, so each line is trimmed, stripped of a trailing '\r',
  // dropped if empty and rejoined with texts::CELL_BREAK; the <= bound also reads the last line
  // after the final '\n', or the only line.
  while (start <= joined.size()) {
    std::size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    std::string_view line(joined.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) {
      if (!out.empty()) out += texts::CELL_BREAK;
      out += line;
    }
    start = end + 1;
  }
  return out;
}

void cell_block_text(const model::block::Block& block, const RenderCtx& ctx, std::vector<std::string>& out,
                     std::size_t depth) {
  const auto& value = block.value;
  if (const auto* p = std::get_if<model::block::Paragraph>(&value)) {
    auto rendered = inline_::render_inlines_mode(p->inlines, InlineMode::Cell, false, ctx, depth);
    if (!text::trim(rendered).empty()) out.push_back(std::move(rendered));
  } else if (const auto* h = std::get_if<model::block::Heading>(&value)) {
    const auto rendered = inline_::render_inlines_mode(h->inlines, InlineMode::Cell, false, ctx, depth);
    const auto trimmed = text::trim(rendered);
    // A heading keeps its emphasis in a cell by being wrapped in "**".
    if (!trimmed.empty()) out.push_back("**" + std::string(trimmed) + "**");
  } else if (const auto* list = std::get_if<model::list::List>(&value)) {
    if (depth + 1 > MAX_NESTING_DEPTH) return;
    // Each item becomes one entry, its marker followed by its block texts joined with spaces;
    // items with no text are skipped but still advance the numbering.
    for (std::size_t j = 0; j < list->items.size(); ++j) {
      const auto& item = list->items[j];
      std::vector<std::string> parts;
      for (const auto& inner : item.blocks) cell_block_text(inner, ctx, parts, depth + 1);
      if (parts.empty()) continue;
      std::string marker;
      if (item.label) {
        marker = escape::escape_marker_label(*item.label, InlineMode::Cell) + " ";
      } else if (list->kind == model::list::MarkerKind::Bullet) {
        marker = texts::CELL_BULLET;
      } else {
        // Numbers saturate instead of wrapping: a start of the uint64 maximum minus 1 with j = 3
        // yields the maximum.
        const auto n = list->start > std::numeric_limits<std::uint64_t>::max() - j
                           ? std::numeric_limits<std::uint64_t>::max()
                           : list->start + j;
        marker = model::list::label(list->kind, n) + " ";
      }
      out.push_back(marker + join(parts, " "));
    }
  } else if (const auto* table = std::get_if<model::table::Table>(&value)) {
    if (depth + 1 > MAX_NESTING_DEPTH) return;
    // Each nested row becomes one entry whose cells, with covered slots as empty strings, are
    // joined by texts::NESTED_TABLE_SEPARATOR; rows where every cell is empty are dropped.
    for (const auto& row : table->rows) {
      std::vector<std::string> cells;
      bool any = false;
      for (const auto& slot : row) {
        const auto* cell = std::get_if<model::table::Cell>(&slot);
        cells.push_back(cell != nullptr ? render_cell(*cell, ctx, depth + 1) : std::string());
        any = any || !cells.back().empty();
      }
      if (any) out.push_back(join(cells, texts::NESTED_TABLE_SEPARATOR));
    }
  } else if (const auto* quote = std::get_if<model::block::Quote>(&value)) {
    if (depth + 1 > MAX_NESTING_DEPTH) return;
    // A quote adds its inner blocks to the same list, one level deeper, without any marker.
    for (const auto& inner : quote->blocks) cell_block_text(inner, ctx, out, depth + 1);
  } else if (const auto* code = std::get_if<model::block::Code>(&value)) {
    const auto trimmed = text::trim(code->text);
    if (trimmed.empty()) return;
    std::string span;
    // Code and math blocks become single spans, with '|' escaped for the cell.
    inline_::push_code_span(trimmed, InlineMode::Cell, span);
    out.push_back(std::move(span));
  } else if (const auto* math = std::get_if<model::block::Math>(&value)) {
    const auto trimmed = text::trim(math->tex);
    if (trimmed.empty()) return;
    std::string span;
    inline_::push_math_span(trimmed, InlineMode::Cell, span);
    out.push_back(std::move(span));
  }
}

}  // namespace quirewell::render::markdown::table
