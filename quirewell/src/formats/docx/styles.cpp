/*
 * Builds the style table of a WordprocessingML styles part and resolves the emphasis a based-on
 * chain switches on. from_part indexes each w:style by styleId with its basedOn target and reads
 * the document-default bold, italic and strike. run_toggles climbs a chain from a given id, folds
 * each style's toggles over its base and remembers the result per style, so later climbs stop at
 * the first known style. A based-on cycle becomes a malformed-input error through cycle_error.
 */
#include "formats/docx/styles.hpp"

#include <fmt/format.h>

#include "formats/docx/constants.hpp"
#include "formats/ooxml.hpp"

namespace quirewell::formats::docx::styles {

namespace c = constants;
using shared::delta::INHERIT;
using shared::delta::OFF;
using shared::delta::ON;

// Exclusive-or per toggle: a bold style over a bold base gives 0.
Toggles Toggles::apply_over(const Toggles& base) const {
  return {static_cast<std::uint8_t>(bold ^ base.bold), static_cast<std::uint8_t>(italic ^ base.italic),
          static_cast<std::uint8_t>(strike ^ base.strike), base.fourth};
}

error::ConvertError cycle_error(std::string_view id) {
  return error::ConvertError::malformed(fmt::format(c::STYLE_CYCLE, error::debug_quote(id)));
}

std::uint8_t on_off(const Element& props, std::string_view local) {
  const Element* child = props.find(c::W_NS, local);
  if (child == nullptr) return INHERIT;
  const auto val = child->attr(c::W_NS, "val");
  if (!val) return ON;
  return (*val == "0" || *val == "off" || *val == "none" || *val == "false") ? OFF : ON;
}

// Strike and double strike share one slot: both unset inherit, strike on wins, otherwise a set
// dstrike decides, and strike off with dstrike unset gives off; e.g. strike off with dstrike on
// gives on.
shared::delta::StyleDelta rpr_delta(const Element& rpr) {
  shared::delta::StyleDelta delta;
  delta.bold = on_off(rpr, "b");
  delta.italic = on_off(rpr, "i");
  const std::uint8_t strike = on_off(rpr, "strike");
  const std::uint8_t dstrike = on_off(rpr, "dstrike");
  if (strike == INHERIT && dstrike == INHERIT) {
    delta.strikethrough = INHERIT;
  } else if (strike == ON) {
    delta.strikethrough = ON;
  } else if (dstrike != INHERIT) {
    delta.strikethrough = dstrike;
  } else {
    delta.strikethrough = OFF;
  }
  return delta;
}

std::expected<Toggles, error::ConvertError> Styles::run_toggles(std::string_view id) const {
  // The chain is walked once up to a style already known; its toggles are then folded back
  // from the end, each style flipping what it switches on.
  std::vector<std::pair<std::string_view, const Element*>> path;
  std::unordered_set<std::string_view> visited;
  Toggles result;
  std::optional<std::string_view> current = id;
  // The climb stops at an unknown id, leaving the toggles at zero, or at a remembered style, whose
  // stored toggles become the starting point; a style seen twice in one climb is a cycle.
  while (current) {
    const auto found = by_id.find(*current);
    if (found == by_id.end()) break;
    const std::string_view key = found->first;
    if (const auto known = toggles_memo_.find(key); known != toggles_memo_.end()) {
      result = known->second;
      break;
    }
    if (!visited.insert(key).second) return std::unexpected(cycle_error(key));
    path.emplace_back(key, found->second.element);
    current = found->second.based_on;
  }
  // Folding runs from the base toward id, so each style is remembered with the toggles of its own
  // chain: A based on B, both bold, stores B as 1 and A as 0.
  for (auto at = path.rbegin(); at != path.rend(); ++at) {
    if (const Element* rpr = at->second->find(c::W_NS, "rPr")) {
      if (on_off(*rpr, "b") == ON) result.bold ^= 1;
      if (on_off(*rpr, "i") == ON) result.italic ^= 1;
      if (on_off(*rpr, "strike") == ON || on_off(*rpr, "dstrike") == ON) result.strike ^= 1;
    }
    toggles_memo_.emplace(at->first, result);
  }
  return result;
}

Styles from_part(Element document) {
  Styles styles;
  // The tree moves into shared ownership before any pointer into it is taken, so entries and
  // string_view keys stay valid when the table is moved.
  auto tree = std::make_shared<const Element>(std::move(document));
  const Element* root = ooxml::root_element(*tree);
  if (root == nullptr || !root->is(c::W_NS, "styles")) return styles;
  for (const Element& style : root->child_elems()) {
    if (!style.is(c::W_NS, "style")) continue;
    const auto id = style.attr(c::W_NS, "styleId");
    if (!id) continue;
    StyleEntry entry{&style, std::nullopt};
    if (const Element* based = style.find(c::W_NS, "basedOn")) entry.based_on = based->attr(c::W_NS, "val");
    // A repeated styleId replaces the earlier entry.
    styles.by_id.insert_or_assign(*id, entry);
  }
  if (const Element* defaults = root->find(c::W_NS, "docDefaults")) {
    if (const Element* rpr_default = defaults->find(c::W_NS, "rPrDefault")) {
      if (const Element* rpr = rpr_default->find(c::W_NS, "rPr")) {
        styles.doc_defaults.bold = on_off(*rpr, "b") == ON ? 1 : 0;
        styles.doc_defaults.italic = on_off(*rpr, "i") == ON ? 1 : 0;
        styles.doc_defaults.strike = (on_off(*rpr, "strike") == ON || on_off(*rpr, "dstrike") == ON) ? 1 : 0;
      }
    }
  }
  styles.tree = std::move(tree);
  return styles;
}

}  // namespace quirewell::formats::docx::styles
