#pragma once
// Nested lists from the flat list paragraphs of word-processing files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quirewell/model.hpp"

namespace quirewell::shared::list {

// One list paragraph as a reader found it.
struct ListEntry {
  std::vector<model::block::Block> blocks;  // the item's own content
  std::optional<std::string> label;         // an explicit marker text
  std::int64_t list_id = 0;                 // readers may use negative ids of their own
  model::list::MarkerKind kind = model::list::MarkerKind::Bullet;
  std::uint64_t level = 0;  // only relative values matter
  std::uint64_t ordinal = 0;
};

// Entries at the outermost level present become items of top-level lists; deeper stretches
// nest in the item before them. A list ends where the list id or kind changes or the numbers
// jump. Nesting stops at the model's nesting cap: deeper entries join the lists at that depth.
std::vector<model::block::Block> build_lists(std::vector<ListEntry> entries);

}  // namespace quirewell::shared::list
