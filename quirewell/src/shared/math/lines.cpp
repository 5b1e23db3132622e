// Paragraphs of formulas only become display math.
#include "quirewell/shared/math/lines.hpp"

#include <variant>

#include "text/text.hpp"

namespace quirewell::shared::math {

// Returns the TeX of each Math inline in order, but only when the other inlines are line breaks or
// text with no visible characters and there is at least one Math. For example, Math "a",
// LineBreak, Math "b" gives {"a", "b"}. Any other inline gives none.
std::optional<std::vector<std::string>> math_lines(const std::vector<model::inline_::Inline>& inlines) {
  namespace in = model::inline_;
  std::vector<std::string> lines;
  bool any_math = false;
  for (const in::Inline& item : inlines) {
    if (const auto* math = std::get_if<in::Math>(&item.value)) {
      lines.push_back(math->tex);
      any_math = true;
    } else if (std::holds_alternative<in::LineBreak>(item.value)) {
      continue;
    } else if (const auto* t = std::get_if<in::Text>(&item.value); t != nullptr && text::visible_char_count(t->text) == 0) {
      continue;
    } else {
      return std::nullopt;
    }
  }
  if (!any_math) return std::nullopt;
  return lines;
}

// Each line becomes its own Math block. The strings are moved out and the vector is left empty.
void push_math_blocks(std::vector<model::block::Block>& blocks, std::vector<std::string>&& lines) {
  for (std::string& line : lines) blocks.emplace_back(model::block::Math{std::move(line)});
  lines.clear();
}

}  // namespace quirewell::shared::math
