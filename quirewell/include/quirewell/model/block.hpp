#pragma once
// Block content of the document model.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "quirewell/model/inline.hpp"
#include "quirewell/model/list.hpp"
#include "quirewell/model/table.hpp"

namespace quirewell::model::block {

struct Block;

struct Heading {
  std::vector<inline_::Inline> inlines;
  std::optional<std::string> anchor;  // an anchor id naming the heading itself
  std::uint8_t level = 1;             // 1..6; 0 renders as 1, above 6 as 6
};
struct Paragraph {
  std::vector<inline_::Inline> inlines;
};
struct Quote {
  std::vector<Block> blocks;
};
struct Code {
  std::optional<std::string> language;
  std::string text;  // lines separated by line feeds
};
struct Rule {};
struct Math {
  std::string tex;  // display TeX without delimiters
};

// One block. Copies are deep, except that a table's copy shares its cells' blocks until one
// side changes them; copying and destroying do not recurse over nested lists, quotes and table
// cells, so a model of any depth is safe.
struct Block {
  using Value = std::variant<Heading, Paragraph, list::List, table::Table, Quote, Code, Rule, Math>;

  Value value;

  Block() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Block>) && std::is_constructible_v<Value, T &&>
  Block(T&& alternative) : value(std::forward<T>(alternative)) {}
  Block(const Block& other);
  Block(Block&&) noexcept = default;
  Block& operator=(const Block& other);
  Block& operator=(Block&& other) noexcept;
  ~Block();
};

}  // namespace quirewell::model::block
