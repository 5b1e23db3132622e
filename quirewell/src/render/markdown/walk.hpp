#pragma once
// The pre-order walk over blocks that the anchor passes share: a block, then the blocks of each
// list item, of each table cell (covered slots skipped) and of a quote; descends at most the
// model's nesting depth.
#include <vector>

#include "quirewell/model.hpp"

namespace quirewell::render::markdown {

// Calls on_inlines(block, inlines, depth) for every heading and paragraph in pre-order.
template <class Fn>
void walk_block_inlines(const std::vector<model::block::Block>& blocks, Fn&& on_inlines) {
  struct Frame {
    const model::block::Block* block;
    std::size_t depth;
  };
  std::vector<Frame> stack;
  auto push_all = [&stack](const std::vector<model::block::Block>& children, std::size_t depth) {
    if (depth > model::MAX_NESTING_DEPTH) return;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({&*it, depth});
  };
  push_all(blocks, 0);
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    const auto& value = frame.block->value;
    if (const auto* h = std::get_if<model::block::Heading>(&value)) {
      on_inlines(*frame.block, h->inlines, frame.depth);
    } else if (const auto* p = std::get_if<model::block::Paragraph>(&value)) {
      on_inlines(*frame.block, p->inlines, frame.depth);
    } else if (const auto* list = std::get_if<model::list::List>(&value)) {
      for (auto it = list->items.rbegin(); it != list->items.rend(); ++it) push_all(it->blocks, frame.depth + 1);
    } else if (const auto* table = std::get_if<model::table::Table>(&value)) {
      for (auto row = table->rows.rbegin(); row != table->rows.rend(); ++row) {
        for (auto slot = row->rbegin(); slot != row->rend(); ++slot) {
          if (const auto* cell = std::get_if<model::table::Cell>(&*slot)) push_all(cell->blocks, frame.depth + 1);
        }
      }
    } else if (const auto* quote = std::get_if<model::block::Quote>(&value)) {
      push_all(quote->blocks, frame.depth + 1);
    }
  }
}

}  // namespace quirewell::render::markdown
