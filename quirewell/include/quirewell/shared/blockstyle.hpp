#pragma once
// Quotations and program listings that word-processing formats mark only by paragraph style:
// the role a style name carries, and the run that groups consecutive styled paragraphs.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quirewell/model.hpp"

namespace quirewell::shared::blockstyle {

enum class BlockRole : std::uint8_t { Quote, Code };

// "_20_" read as a space, white space trimmed and ASCII case ignored; none for other names.
std::optional<BlockRole> from_style_name(std::string_view name);

// The pending styled paragraphs of one container. Readers push role paragraphs and flush
// before appending any other block to the same output and at the container's end.
class StyledRun {
 public:
  void push(bool is_code, std::vector<model::inline_::Inline> inlines, std::vector<model::block::Block>& out);
  void flush(std::vector<model::block::Block>& out);

 private:
  struct Quote {
    std::vector<model::block::Block> paragraphs;
  };
  struct Code {
    std::vector<std::string> lines;
  };
  std::variant<std::monostate, Quote, Code> state_;
};

}  // namespace quirewell::shared::blockstyle
