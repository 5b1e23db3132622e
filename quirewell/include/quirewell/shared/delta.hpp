#pragma once
// Character formatting as tri-state switches resolved against a base.
#include <cstdint>
#include <vector>

#include "quirewell/model/inline.hpp"

namespace quirewell::shared::delta {

inline constexpr std::uint8_t OFF = 0;
inline constexpr std::uint8_t ON = 1;
inline constexpr std::uint8_t INHERIT = 2;

struct StyleDelta {
  std::uint8_t bold = INHERIT;
  std::uint8_t italic = INHERIT;
  std::uint8_t strikethrough = INHERIT;
  std::uint8_t code = INHERIT;

  // Each inheriting slot takes the base's value.
  StyleDelta apply(const StyleDelta& base) const;
  bool operator==(const StyleDelta&) const = default;
};

// Clears bold, italic and strike-through on the texts (links included) wherever the delta
// switches them on, because the enclosing block already carries them; code stays. Links
// nested deeper than the model's nesting cap are left as they are.
void rebase_emphasis(std::vector<model::inline_::Inline>& inlines, const StyleDelta& delta);

}  // namespace quirewell::shared::delta
