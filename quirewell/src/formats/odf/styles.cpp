// Styles of OpenDocument files: inheritance chains resolved to emphasis, list and outline levels.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "formats/odf/odf.hpp"

namespace quirewell::formats::odf {

// Accepts one optional leading '+' and then ASCII digits only, so "", "+", "-1" and " 7" give none
// while "007" gives 7. The check before each step stops any value past UINT64_MAX. For
// "18446744073709551616", the last digit 6 meets value 1844674407370955161, which exceeds
// (UINT64_MAX - 6) / 10 = 1844674407370955160, so the result is none rather than a wrapped number.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quirewell::formats::odf

namespace quirewell::formats::odf::styles {

namespace {

using package::xml::Array;
using package::xml::Element;
using package::xml::Node;
using shared::delta::INHERIT;
using shared::delta::OFF;
using shared::delta::ON;
using shared::delta::StyleDelta;
using model::list::MarkerKind;

// An absent num-format gives Decimal and an empty one gives Bullet. The four letters pick
// alphabetic or roman kinds by case, and any other text, "1" included, falls back to Decimal.
MarkerKind marker_kind(std::optional<std::string_view> format) {
  if (!format) return MarkerKind::Decimal;
  if (format->empty()) return MarkerKind::Bullet;
  if (*format == "a") return MarkerKind::LowerAlpha;
  if (*format == "A") return MarkerKind::UpperAlpha;
  if (*format == "i") return MarkerKind::LowerRoman;
  if (*format == "I") return MarkerKind::UpperRoman;
  return MarkerKind::Decimal;
}

}  // namespace

// Joins family and name around a NUL byte, so ("ab", "c") and ("a", "bc") give different keys.
// Styles, parent links and the resolve cache all use this key, so a parent is only looked up in
// its child's family.
std::string composite_key(std::string_view family, std::string_view name) {
  std::string key;
  key.reserve(family.size() + 1 + name.size());
  key.append(family);
  key.push_back('\0');
  key.append(name);
  return key;
}

// Lays out one level's label as text pieces and level slots: the prefix, then the last n levels
// ending at this one joined by ".", then the suffix. n is display_levels capped at index + 1, and
// 0 counts as 1. With index 2, display_levels 3 and suffix ")", the pieces are level 0, ".", level
// 1, ".", level 2, ")", which render_pattern turns into text such as "1.2.3)".
std::vector<PatternPiece> ListLevel::pattern(std::size_t index) const {
  std::vector<PatternPiece> pieces;
  if (!prefix.empty()) pieces.push_back({prefix, std::nullopt});
  const std::uint64_t n = display_levels == 0 ? 1 : std::min<std::uint64_t>(display_levels, index + 1);
  for (std::size_t level = index + 1 - n; level <= index; ++level) {
    pieces.push_back({{}, static_cast<std::uint8_t>(level)});
    if (level != index) pieces.push_back({".", std::nullopt});
  }
  if (suffix && !suffix->empty()) pieces.push_back({*suffix, std::nullopt});
  return pieces;
}

// Text pieces are copied as they are. Each level slot is clamped to the last level and shown in
// that level's marker kind, with the counter number_of returns for it; index itself must be a
// valid position in levels.
std::string render_pattern(const Levels& levels, std::size_t index,
                           const std::function<std::uint64_t(std::size_t)>& number_of) {
  std::string text;
  for (const PatternPiece& piece : levels[index].pattern(index)) {
    if (!piece.level) {
      text += piece.text;
    } else {
      const std::size_t j = std::min<std::size_t>(*piece.level, constants::LEVEL_COUNT - 1);
      text += model::list::ordinal(levels[j].kind, number_of(j));
    }
  }
  return text;
}

namespace {

const Element* text_properties(const Array<Node>& children) {
  for (const Node& node : children) {
    const Element* e = node.element();
    if (e != nullptr && e->is(ns::STYLE, "text-properties")) return e;
  }
  return nullptr;
}

// text:display of a style's text properties: none when the style leaves it to its parent.
// "condition" with the condition "none" is the one condition the format defines, and it hides.
std::optional<bool> display_hidden(const Array<Node>& children) {
  const Element* props = text_properties(children);
  if (props == nullptr) return std::nullopt;
  const auto display = props->attr(ns::TEXT, "display");
  if (!display) return std::nullopt;
  if (*display == "none") return true;
  if (*display == "condition") return props->attr(ns::TEXT, "condition") == "none";
  // Any other display value is an explicit false, so a child style can show text its parent hides.
  return false;
}

}  // namespace

// Sets each field only when its attribute is present; otherwise the field stays
// default-constructed. Weight counts as bold for "bold" or for a number from 600 up to UINT32_MAX,
// so "700" is ON while "normal", "500" and "bolder" are OFF. Italic is ON for italic or oblique,
// and strike-through is ON for any style but "none".
StyleDelta text_properties_delta(const Array<Node>& children) {
  StyleDelta delta;
  const Element* props = text_properties(children);
  if (props == nullptr) return delta;
  if (const auto weight = props->attr(ns::FO, "font-weight")) {
    const auto number = parse_unsigned(*weight);
    const bool bold = *weight == "bold" || (number && *number <= UINT32_MAX && *number >= 600);
    delta.bold = bold ? ON : OFF;
  }
  if (const auto style = props->attr(ns::FO, "font-style")) {
    delta.italic = (*style == "italic" || *style == "oblique") ? ON : OFF;
  }
  if (const auto strike = props->attr(ns::STYLE, "text-line-through-style")) {
    delta.strikethrough = *strike == "none" ? OFF : ON;
  }
  return delta;
}

// Fills only the levels named by numbered or outline level styles with a text:level in
// 1..LEVEL_COUNT; other levels stay value-initialised, and a later element for the same level
// replaces an earlier one. A missing or unreadable start gives 1, and larger starts are capped at
// MAX_START_VALUE. A missing suffix stays none, unlike an empty one, and display-levels defaults
// to 1.
Levels parse_list_style(const Array<Node>& children) {
  Levels levels{};
  for (const Node& node : children) {
    const Element* e = node.element();
    if (e == nullptr || e->attrs.empty()) continue;
    if (!e->is(ns::TEXT, "list-level-style-number") && !e->is(ns::TEXT, "outline-level-style")) continue;
    const auto level_attr = e->attr(ns::TEXT, "level");
    const auto number = level_attr ? parse_unsigned(*level_attr) : std::nullopt;
    if (!number || *number < 1 || *number > constants::LEVEL_COUNT) continue;
    ListLevel& level = levels[*number - 1];
    level.kind = marker_kind(e->attr(ns::STYLE, "num-format"));
    const auto start = e->attr(ns::TEXT, "start-value");
    const auto start_number = start ? parse_unsigned(*start) : std::nullopt;
    level.start = start_number ? std::min(*start_number, constants::MAX_START_VALUE) : 1;
    level.prefix = std::string(e->attr(ns::STYLE, "num-prefix").value_or(""));
    const auto suffix = e->attr(ns::STYLE, "num-suffix");
    level.suffix = suffix ? std::optional<std::string>(*suffix) : std::nullopt;
    const auto display = e->attr(ns::TEXT, "display-levels");
    const auto display_number = display ? parse_unsigned(*display) : std::nullopt;
    level.display_levels = display_number.value_or(1);
  }
  return levels;
}

// Indexes the two style groups under each top element. Family defaults are filed by family, styles
// by composite key with their parent's key in the same family, list styles by name, and the last
// outline wins. A later entry for the same key replaces an earlier one. Entries keep pointers into
// nodes, so nodes must outlive these styles. A style without a family is filed under the empty
// family.
void OdfStyles::collect(const Array<Node>& nodes) {
  for (const Node& node : nodes) {
    const Element* top = node.element();
    if (top == nullptr) continue;
    for (const Element& group : top->child_elems()) {
      if (!group.is(ns::OFFICE, "automatic-styles") && !group.is(ns::OFFICE, "styles")) continue;
      for (const Element& e : group.child_elems()) {
        if (e.is(ns::STYLE, "default-style")) {
          if (const auto family = e.attr(ns::STYLE, "family")) {
            family_defaults[std::string(*family)] = text_properties_delta(e.children);
          }
        }
        if (e.is(ns::STYLE, "style")) {
          if (const auto name = e.attr(ns::STYLE, "name")) {
            const std::string_view family = e.attr(ns::STYLE, "family").value_or("");
            std::optional<std::string> parent;
            if (const auto parent_name = e.attr(ns::STYLE, "parent-style-name")) {
              parent = composite_key(family, *parent_name);
            }
            styles[composite_key(family, *name)] = Entry{&e, std::move(parent)};
          }
        }
        if (e.is(ns::TEXT, "list-style")) {
          if (const auto name = e.attr(ns::STYLE, "name")) list_styles[std::string(*name)] = parse_list_style(e.children);
        }
        if (e.is(ns::TEXT, "outline-style")) outline = parse_list_style(e.children);
      }
    }
  }
}

std::expected<StyleDelta, error::ConvertError> OdfStyles::delta(std::string_view family, std::string_view name) const {
  auto resolved = resolve(family, name);
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->delta;
}

// Results are memoised in cache_, written from this const method, for every style the walk passes.
// A later lookup through a shared ancestor therefore stops at that ancestor.
std::expected<OdfStyles::Resolved, error::ConvertError> OdfStyles::resolve(std::string_view family,
                                                                           std::string_view name) const {
  const std::string key = composite_key(family, name);
  if (const auto cached = cache_.find(key); cached != cache_.end()) return cached->second;

  // Walk up to the nearest ancestor already resolved, or to the chain's end.
  std::vector<const std::pair<const std::string, Entry>*> chain;
  std::unordered_set<std::string_view> seen;
  const Resolved* base = nullptr;
  // The start key was already checked against the cache above, so only ancestors are checked here.
  // A parent name with no entry ends the chain, as a style without a parent does.
  for (auto found = styles.find(key); found != styles.end();) {
    if (!chain.empty()) {
      if (const auto cached = cache_.find(found->first); cached != cache_.end()) {
        base = &cached->second;
        break;
      }
    }
    // A key seen twice means the parent links loop. With A's parent B and B's parent A, the walk
    // takes A and B, meets A again and fails naming A, with nothing cached.
    if (!seen.insert(found->first).second) {
      return std::unexpected(
          error::ConvertError::malformed(fmt::format(constants::STYLE_CYCLE, error::debug_quote(found->first))));
    }
    chain.push_back(&*found);
    if (!found->second.parent) break;
    found = styles.find(*found->second.parent);
  }

  Resolved running;
  // A cached ancestor already carries the family default from its own root, so the default applies
  // only when the walk reached the chain's end.
  if (base != nullptr) {
    running = *base;
  } else if (const auto def = family_defaults.find(std::string(family)); def != family_defaults.end()) {
    running.delta = def->second;
  }
  // An unknown style gets the family default alone and is not cached.
  if (chain.empty()) return running;
  // From the furthest ancestor down: each style's own settings replace what it inherits.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Element& element = *(*it)->second.element;
    const StyleDelta own = text_properties_delta(element.children);
    if (own.bold != INHERIT) running.delta.bold = own.bold;
    if (own.italic != INHERIT) running.delta.italic = own.italic;
    if (own.strikethrough != INHERIT) running.delta.strikethrough = own.strikethrough;
    // Hidden and role carry down from ancestors unless a style sets them. Role changes only when
    // from_style_name recognises this style's name.
    if (const auto hidden = display_hidden(element.children)) running.hidden = *hidden;
    if (const auto style_name = element.attr(ns::STYLE, "name")) {
      if (auto role = shared::blockstyle::from_style_name(*style_name)) running.role = role;
    }
    cache_[(*it)->first] = running;
  }
  return running;
}

}  // namespace quirewell::formats::odf::styles
