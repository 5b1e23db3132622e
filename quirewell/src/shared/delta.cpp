/*
 * StyleDelta holds a per-attribute setting where INHERIT defers to an enclosing style, and apply
 * layers it over a base. rebase_emphasis removes bold, italic or strikethrough from text runs when
 * the delta already switches that attribute on, descending into link children.
 */
#include "quirewell/shared/delta.hpp"

#include <utility>

#include "quirewell/model/depth.hpp"

namespace quirewell::shared::delta {

StyleDelta StyleDelta::apply(const StyleDelta& base) const {
  // An attribute's own value wins unless it is INHERIT, in which case the base value is used.
  const auto pick = [](std::uint8_t own, std::uint8_t inherited) { return own == INHERIT ? inherited : own; };
  return {pick(bold, base.bold), pick(italic, base.italic), pick(strikethrough, base.strikethrough), pick(code, base.code)};
}

void rebase_emphasis(std::vector<model::inline_::Inline>& inlines, const StyleDelta& delta) {
  const bool clear_bold = delta.bold == ON;
  const bool clear_italic = delta.italic == ON;
  const bool clear_strike = delta.strikethrough == ON;
  // Only attributes the delta turns ON are cleared; the code attribute and any other value leave
  // the inlines untouched.
  if (!clear_bold && !clear_italic && !clear_strike) return;
  // Lists of inlines still to visit, with their link depth.
  std::vector<std::pair<std::vector<model::inline_::Inline>*, std::size_t>> pending{{&inlines, 0}};
  while (!pending.empty()) {
    auto [list, depth] = pending.back();
    pending.pop_back();
    for (auto& item : *list) {
      if (auto* text = std::get_if<model::inline_::Text>(&item.value)) {
        if (clear_bold) text->bold = false;
        if (clear_italic) text->italic = false;
        if (clear_strike) text->strikethrough = false;
      } else if (auto* link = std::get_if<model::inline_::Link>(&item.value)) {
        // Link children are visited through an explicit stack, and links nested past the model's
        // depth limit keep their emphasis.
        if (depth < model::MAX_NESTING_DEPTH) pending.emplace_back(&link->children, depth + 1);
      }
    }
  }
}

}  // namespace quirewell::shared::delta
