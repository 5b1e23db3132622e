#pragma once
// Lists of the document model and the numbering of their markers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quirewell::model::block {
struct Block;
}

namespace quirewell::model::list {

enum class MarkerKind : std::uint8_t {
  Bullet = 0,
  Decimal = 1,
  LowerAlpha = 2,
  UpperAlpha = 3,
  LowerRoman = 4,
  UpperRoman = 5,
};

struct ListItem {
  std::vector<block::Block> blocks;  // paragraphs, nested lists and other content
  std::optional<std::string> label;  // the source's own marker text; replaces the computed one
};

struct List {
  std::vector<ListItem> items;
  MarkerKind kind = MarkerKind::Bullet;
  std::uint64_t start = 1;  // the ordinal of the first item
};

// Bijective base 26 over a..z: 1 gives "a", 27 "aa"; 0 gives "0".
std::string alpha(std::uint64_t n);
// Lower-case roman numerals for 1..3999; decimal digits otherwise.
std::string roman(std::uint64_t n);
// The number text of ordinal n for a kind ("-" for bullets).
std::string ordinal(MarkerKind kind, std::uint64_t n);
// The marker text of ordinal n: "-" for bullets, else the ordinal followed by ".".
std::string label(MarkerKind kind, std::uint64_t n);

}  // namespace quirewell::model::list
