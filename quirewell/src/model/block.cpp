#include "quirewell/model/block.hpp"

#include <utility>

#include "budget/budget.hpp"

namespace quirewell::model::block {

namespace {

// Calls fn(children) for every vector of blocks that the block owns directly (list items,
// quote); B is Block or const Block. Table cells hold theirs through CellBlocks, which copies
// share.
template <class B, class Fn>
void for_each_child_blocks(B& block, Fn&& fn) {
  if (auto* list = std::get_if<list::List>(&block.value)) {
    for (auto& item : list->items) fn(item.blocks);
  } else if (auto* quote = std::get_if<Quote>(&block.value)) {
    fn(quote->blocks);
  }
}

// A copy of the value without the blocks nested in it (everything else, inlines included).
Block::Value shallow_copy(const Block::Value& value) {
  if (const auto* list = std::get_if<list::List>(&value)) {
    list::List copy;
    copy.kind = list->kind;
    copy.start = list->start;
    copy.items.reserve(list->items.size());
    for (const auto& item : list->items) copy.items.push_back(list::ListItem{{}, item.label});
    return copy;
  }
  if (const auto* table = std::get_if<table::Table>(&value)) {
    table::Table copy;
    copy.header_rows = table->header_rows;
    copy.rows.reserve(table->rows.size());
    for (const auto& row : table->rows) {
      auto& out = copy.rows.emplace_back();
      out.reserve(row.size());
      for (const auto& slot : row) {
        if (const auto* cell = std::get_if<table::Cell>(&slot)) {
          out.emplace_back(*cell);  // shares the cell's blocks until one side changes them
        } else {
          out.emplace_back(std::get<table::Covered>(slot));
        }
      }
    }
    return copy;
  }
  if (std::holds_alternative<Quote>(value)) return Quote{};
  return value;  // no nested blocks
}

// Fills the nested blocks of `to` (a shallow copy of `from`) level by level with an explicit
// stack. Each destination vector is filled completely before pointers into it are taken.
void copy_nested(const Block& from, Block& to) {
  std::vector<std::pair<const Block*, Block*>> pending{{&from, &to}};
  std::vector<std::vector<Block>*> targets;
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    targets.clear();
    for_each_child_blocks(*target, [&](std::vector<Block>& blocks) { targets.push_back(&blocks); });
    std::size_t next = 0;
    for_each_child_blocks(*source, [&](const std::vector<Block>& blocks) {
      auto& out = *targets[next++];
      out.reserve(blocks.size());
      for (const auto& child : blocks) {
        Block copy;
        copy.value = shallow_copy(child.value);
        out.push_back(std::move(copy));
      }
      for (std::size_t i = 0; i < blocks.size(); ++i) pending.emplace_back(&blocks[i], &out[i]);
    });
  }
}

}  // namespace

Block::Block(const Block& other) : value(shallow_copy(other.value)) { copy_nested(other, *this); }

Block& Block::operator=(const Block& other) {
  if (this != &other) *this = Block(other);
  return *this;
}

Block& Block::operator=(Block&& other) noexcept {
  // The old value is dropped through a Block so that its nested blocks go without recursion.
  Block old(std::move(*this));
  value = std::move(other.value);
  return *this;
}

Block::~Block() {
  // The worklist below must not be refused by a conversion's memory budget: a destructor
  // cannot fail.
  const budget::Unrefused unrefused;
  std::vector<Block> pending;
  auto take = [&pending](std::vector<Block>& blocks) {
    for (auto& child : blocks) pending.push_back(std::move(child));
    blocks.clear();
  };
  // A cell's blocks come along only when no other copy of the cell shares them.
  auto take_all = [&](Block& block) {
    for_each_child_blocks(block, take);
    if (auto* table = std::get_if<table::Table>(&block.value)) {
      for (auto& row : table->rows) {
        for (auto& slot : row) {
          if (auto* cell = std::get_if<table::Cell>(&slot)) {
            auto blocks = cell->blocks.release();
            take(blocks);
          }
        }
      }
    }
  };
  take_all(*this);
  while (!pending.empty()) {
    Block block = std::move(pending.back());
    pending.pop_back();
    take_all(block);
  }
}

}  // namespace quirewell::model::block
