/*
 * Turns a flat sequence of list entries, each with a level, list id, marker kind, ordinal, label
 * and blocks, into nested List blocks. build_lists passes the entries to a recursive build that
 * treats the lowest level in its slice as its own. Each run of deeper entries is built one step
 * down and appended to the blocks of the preceding item. A new List is started whenever the list
 * id or kind changes, or an ordered ordinal does not follow the last one. Entries' blocks and
 * labels are moved out, so the input is used up.
 */
#include "quirewell/shared/list.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "quirewell/model/depth.hpp"

namespace quirewell::shared::list {

namespace {

using model::block::Block;
using model::list::MarkerKind;

// The list being filled, together with the list id and last ordinal that decide whether the next
// entry continues it.
struct Current {
  model::list::List list;
  std::int64_t list_id = 0;
  std::uint64_t last_ordinal = 0;
};

// One nesting step per call; `depth` counts the calls above, so the recursion stops at the
// model's nesting cap however deep the levels in the file go.
std::vector<Block> build(std::span<ListEntry> entries, std::size_t depth) {
  std::vector<Block> result;
  if (entries.empty()) return result;
  // At the nesting cap deeper entries are no longer recursed into; they are added as siblings at
  // this level.
  const bool flat = depth + 1 >= model::MAX_NESTING_DEPTH;
  const std::uint64_t m = std::ranges::min(entries, {}, &ListEntry::level).level;
  std::optional<Current> current;
  const auto emit = [&] {
    if (current && !current->list.items.empty()) result.emplace_back(std::move(current->list));
    current.reset();
  };

  std::size_t i = 0;
  while (i < entries.size()) {
    ListEntry& entry = entries[i];
    if (!flat && entry.level > m) {
      std::size_t end = i + 1;
      while (end < entries.size() && entries[end].level > m) ++end;
      auto nested = build(entries.subspan(i, end - i), depth + 1);
      i = end;
      if (nested.empty()) continue;
      // Deeper entries with no item to attach to get a holder bullet list with one empty item and
      // list id -1.
      if (!current) {
        current = Current{};
        current->list.kind = MarkerKind::Bullet;
        current->list.start = 1;
        current->list_id = -1;
        current->last_ordinal = 0;
        current->list.items.emplace_back();
      }
      auto& blocks = current->list.items.back().blocks;
      std::ranges::move(nested, std::back_inserter(blocks));
      continue;
    }
    // Bullets continue on a matching id and kind alone. Ordered entries must also be exactly one
    // past the last ordinal, so ordinals 1, 2, 4 give two lists starting at 1 and 4. The max check
    // keeps last + 1 from wrapping.
    const bool continues = current && current->list_id == entry.list_id && current->list.kind == entry.kind &&
                           (entry.kind == MarkerKind::Bullet ||
                            (current->last_ordinal != std::numeric_limits<std::uint64_t>::max() &&
                             entry.ordinal == current->last_ordinal + 1));
    if (!continues) {
      emit();
      current = Current{};
      current->list.kind = entry.kind;
      current->list.start = entry.kind == MarkerKind::Bullet ? 1 : entry.ordinal;
      current->list_id = entry.list_id;
    }
    current->list.items.push_back(model::list::ListItem{std::move(entry.blocks), std::move(entry.label)});
    current->last_ordinal = entry.ordinal;
    ++i;
  }
  emit();
  return result;
}

}  // namespace

std::vector<Block> build_lists(std::vector<ListEntry> entries) { return build(entries, 0); }

}  // namespace quirewell::shared::list
