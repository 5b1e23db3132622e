#pragma once
// One level of a word-processing list definition, as the Office Open XML and binary Word
// readers both fill it.
#include <cstdint>
#include <vector>

#include "quirewell/shared/numbering.hpp"

namespace quirewell::formats::doc::lists {

// The kind of a level that shows no number: its paragraphs are not list items.
inline constexpr std::uint8_t KIND_NONE = 0xFF;

struct LevelDef {
  std::vector<shared::numbering::NumberText> pieces;  // the number text
  bool legal = false;                                 // placeholders of all levels print in decimal
  // Without `no_restart` the level starts again whenever a level above it counts; with it,
  // only when a level whose index is below `restart_limit` counts (0: never).
  bool no_restart = false;
  std::uint32_t restart_limit = 0;
  std::uint64_t start = 1;
  std::uint8_t kind = 0;  // a model::list::MarkerKind, or KIND_NONE
  bool operator==(const LevelDef&) const = default;
};

}  // namespace quirewell::formats::doc::lists
