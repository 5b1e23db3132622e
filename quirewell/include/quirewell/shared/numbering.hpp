#pragma once
// Number texts of list levels, shared by the readers of word-processing lists: literal text
// and placeholders that stand for the current number of a level.
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

namespace quirewell::shared::numbering {

// A level placeholder when `level` is set (0 to 9), else literal text.
struct NumberText {
  std::string literal;
  std::optional<std::uint8_t> level;
  bool operator==(const NumberText&) const = default;
};

struct NumberPattern {
  std::vector<NumberText> pieces;
  bool all_decimal = false;  // every level prints in decimal, whatever its own kind
  bool operator==(const NumberPattern&) const = default;
};

}  // namespace quirewell::shared::numbering
