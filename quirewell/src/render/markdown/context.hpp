#pragma once
// What every block and inline renderer reads: note numbers and resolved anchors.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "render/markdown/anchors.hpp"

namespace quirewell::render::markdown {

struct RenderCtx {
  std::unordered_map<std::string, std::uint64_t, anchors::StringHash, std::equal_to<>> note_numbers;
  anchors::AnchorMap anchors;
};

}  // namespace quirewell::render::markdown
