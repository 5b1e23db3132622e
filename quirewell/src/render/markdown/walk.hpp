#pragma once
// The pre-order walk over blocks that the anchor passes share: a block, then the blocks of each
// list item, of each table cell (covered slots skipped) and of a quote; descends at most the
// model's nesting depth.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quirewell/model.hpp"

namespace quirewell::render::markdown {

// Whether a walk goes again through a cell whose blocks it has already been through at the same
// depth, because other cells share them (a repeated spreadsheet cell).
enum class Repeats : std::uint8_t {
  Skip,          // a second visit would change nothing the pass records
  Visit,         // every position counts
  VisitHeadings, // every position counts for content that holds a heading; other repeats are skipped
};

// Whether the blocks hold a heading at any depth.
inline bool holds_heading(const std::vector<model::block::Block>& blocks) {
  std::vector<const model::block::Block*> stack;
  for (const auto& block : blocks) stack.push_back(&block);
  while (!stack.empty()) {
    const auto& value = stack.back()->value;
    stack.pop_back();
    if (std::holds_alternative<model::block::Heading>(value)) return true;
    if (const auto* list = std::get_if<model::list::List>(&value)) {
      for (const auto& item : list->items) {
        for (const auto& block : item.blocks) stack.push_back(&block);
      }
    } else if (const auto* quote = std::get_if<model::block::Quote>(&value)) {
      for (const auto& block : quote->blocks) stack.push_back(&block);
    } else if (const auto* table = std::get_if<model::table::Table>(&value)) {
      for (const auto& row : table->rows) {
        for (const auto& slot : row) {
          if (const auto* cell = std::get_if<model::table::Cell>(&slot)) {
            for (const auto& block : cell->blocks) stack.push_back(&block);
          }
        }
      }
    }
  }
  return false;
}

// Which table cells a walk goes through: with Repeats::Skip a cell whose shared blocks were
// already walked at the same depth is passed over.
class CellWalk {
 public:
  explicit CellWalk(Repeats repeats) : repeats_(repeats) {}

  // Whether the cell's blocks are to be walked at this position.
  bool take(const model::table::CellBlocks& blocks, std::size_t depth) {
    if (repeats_ == Repeats::Visit || !blocks.shared()) return true;
    if (seen_.emplace(blocks.identity(), depth).second) return true;
    if (repeats_ == Repeats::Skip) return false;
    const auto [found, added] = holds_heading_.try_emplace(blocks.identity(), false);
    if (added) found->second = holds_heading(blocks);
    return found->second;
  }

 private:
  struct Hash {
    std::size_t operator()(const std::pair<const void*, std::size_t>& key) const {
      return std::hash<const void*>{}(key.first) ^ (key.second * 0x9E3779B97F4A7C15ull);
    }
  };
  Repeats repeats_;
  std::unordered_set<std::pair<const void*, std::size_t>, Hash> seen_;
  std::unordered_map<const void*, bool> holds_heading_;
};

// The first cell at or after (row, col) in reading order, its position left in (row, col);
// none when the table has no more.
inline const model::table::Cell* next_cell(const model::table::Table& table, std::size_t& row, std::size_t& col) {
  for (; row < table.rows.size(); ++row, col = 0) {
    for (; col < table.rows[row].size(); ++col) {
      if (const auto* cell = std::get_if<model::table::Cell>(&table.rows[row][col])) return cell;
    }
  }
  return nullptr;
}

// Calls on_inlines(block, inlines, depth) for every heading and paragraph in pre-order. Table
// cells are taken one at a time, so the pending work stays small however many cells a table has.
template <class Fn>
void walk_block_inlines(const std::vector<model::block::Block>& blocks, Fn&& on_inlines,
                        Repeats repeats = Repeats::Visit) {
  // A frame is one block to visit, or the cells of a table from (row, col) on.
  struct Frame {
    const model::block::Block* block;
    const model::table::Table* table;
    std::size_t row;
    std::size_t col;
    std::size_t depth;
  };
  std::vector<Frame> stack;
  CellWalk cells(repeats);
  auto push_all = [&stack](const std::vector<model::block::Block>& children, std::size_t depth) {
    if (depth > model::MAX_NESTING_DEPTH) return;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({&*it, nullptr, 0, 0, depth});
  };
  push_all(blocks, 0);
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    if (frame.table != nullptr) {
      // The next cell of the table; the rest of the table comes after its blocks.
      std::size_t row = frame.row;
      std::size_t col = frame.col;
      if (const auto* cell = next_cell(*frame.table, row, col)) {
        stack.push_back({nullptr, frame.table, row, col + 1, frame.depth});
        if (cells.take(cell->blocks, frame.depth)) push_all(cell->blocks, frame.depth);
      }
      continue;
    }
    const auto& value = frame.block->value;
    if (const auto* h = std::get_if<model::block::Heading>(&value)) {
      on_inlines(*frame.block, h->inlines, frame.depth);
    } else if (const auto* p = std::get_if<model::block::Paragraph>(&value)) {
      on_inlines(*frame.block, p->inlines, frame.depth);
    } else if (const auto* list = std::get_if<model::list::List>(&value)) {
      for (auto it = list->items.rbegin(); it != list->items.rend(); ++it) push_all(it->blocks, frame.depth + 1);
    } else if (const auto* table = std::get_if<model::table::Table>(&value)) {
      if (frame.depth + 1 <= model::MAX_NESTING_DEPTH) stack.push_back({nullptr, table, 0, 0, frame.depth + 1});
    } else if (const auto* quote = std::get_if<model::block::Quote>(&value)) {
      push_all(quote->blocks, frame.depth + 1);
    }
  }
}

}  // namespace quirewell::render::markdown
