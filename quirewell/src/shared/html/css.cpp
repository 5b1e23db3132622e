/*
 * Parses a small subset of CSS and uses it to resolve, per element, whether it is hidden and its
 * four emphasis slots. Only simple selectors (tag, .class, tag.class) and the display, font-style,
 * font-weight and text-decoration properties are read. Each property value is a byte: 0 off, 1 on,
 * 2 unset. parse_rules turns stylesheet text into Rules, and Stylesheet::add_rules folds them into
 * an index keyed by selector and importance that keeps only the latest value per property. cascade
 * probes the keys an element can match, weighs them against its style attribute, and falls back to
 * tag defaults and the parent's state.
 */
#include "quirewell/shared/html/css.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace quirewell::shared::html {

namespace {

// Weights added to a rule's specificity, which is class 10 plus tag 1 and so at most 11. Any
// important declaration outranks every normal one, and a style attribute outranks every selector
// rule of the same importance.
constexpr std::uint32_t IMPORTANT = 1'000'000;
constexpr std::uint32_t STYLE_ATTRIBUTE = 100'000;

// Splits at every occurrence of `sep`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // "a;;b" gives "a", "", "b", and text without the separator gives one piece, so callers always
  // get at least one.
  for (std::size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t length = 0;
    // Decodes whole code points so any Unicode white space separates words; runs of white space
    // yield no empty pieces.
    const char32_t cp = ::text::decode_one(text.substr(i), length);
    if (::text::is_white_space(cp)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

bool bold_weight(std::string_view value) {
  // Numeric weights count as bold from 600 up, with an optional '+'. "normal", "lighter", "700.5"
  // and anything over ten digits or above UINT32_MAX are not bold; ten digits cannot overflow the
  // 64-bit accumulator.
  if (value == "bold" || value == "bolder") return true;
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10) return false;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n <= UINT32_MAX && n >= 600;
}

// The key of the rules that share (tag, class, importance); their specificity is the same.
std::string index_key(std::string_view tag, bool has_tag, std::string_view klass, bool has_class, bool important) {
  // The presence markers and NUL separators keep an absent tag apart from any tag text; tag "p",
  // no class, not important gives "Tp", NUL, "-", NUL, ".".
  std::string key;
  key.reserve(tag.size() + klass.size() + 5);
  key.push_back(has_tag ? 'T' : '-');
  key.append(tag);
  key.push_back('\0');
  key.push_back(has_class ? 'C' : '-');
  key.append(klass);
  key.push_back('\0');
  key.push_back(important ? '!' : '.');
  return key;
}

}  // namespace

bool StyleProps::unset() const {
  // The value 2 marks a property that no declaration set.
  return std::ranges::all_of(values, [](std::uint8_t v) { return v == 2; });
}

Declarations parse_declarations(std::string_view text) {
  Declarations out;
  // Pieces without a colon are skipped. Only the first colon splits, so a value may contain more
  // colons, and names and values are trimmed and lower-cased.
  for (std::string_view declaration : split(text, ';')) {
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ::text::ascii_lower(::text::trim(declaration.substr(0, colon)));
    std::string value = ::text::ascii_lower(::text::trim(declaration.substr(colon + 1)));
    StyleProps* target = &out.normal;
    // Text after '!' is always cut from the value, but only "important" moves the declaration into
    // the important set. A later declaration of a property in the same set overwrites an earlier
    // one.
    if (const std::size_t bang = value.find('!'); bang != std::string::npos) {
      if (::text::trim(std::string_view(value).substr(bang + 1)) == "important") target = &out.important;
      value = std::string(::text::trim_end(std::string_view(value).substr(0, bang)));
    }
    auto& v = target->values;
    if (name == "display") {
      // Any display other than "none" explicitly unhides.
      v[StyleProps::HIDDEN] = value == "none" ? 1 : 0;
    } else if (name == "font-style") {
      v[StyleProps::ITALIC] = (value == "italic" || value == "oblique") ? 1 : 0;
    } else if (name == "font-weight") {
      v[StyleProps::BOLD] = bold_weight(value) ? 1 : 0;
    } else if (name == "text-decoration" || name == "text-decoration-line") {
      // "line-through" anywhere in the value sets strike and "none" clears it; other values such
      // as "underline" leave it unset.
      if (value.find("line-through") != std::string::npos) {
        v[StyleProps::STRIKE] = 1;
      } else if (value == "none") {
        v[StyleProps::STRIKE] = 0;
      }
    }
  }
  return out;
}

std::vector<Rule> parse_rules(std::string_view input) {
  // Comments out; the search for "*/" starts at the "/*" itself, so "/*/" closes at once.
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t open = input.find("/*", i);
    if (open == std::string_view::npos) {
      text.append(input.substr(i));
      break;
    }
    text.append(input.substr(i, open - i));
    const std::size_t close = input.find("*/", open);
    if (close == std::string_view::npos) break;
    i = close + 2;
  }

  std::vector<Rule> rules;
  // After comment removal, each '}'-terminated piece is read as "selectors{declarations". Pieces
  // without '{', and blocks that set none of the known properties, produce no rules.
  for (std::string_view piece : split(text, '}')) {
    const std::size_t brace = piece.find('{');
    if (brace == std::string_view::npos) continue;
    const Declarations declarations = parse_declarations(piece.substr(brace + 1));
    if (declarations.normal.unset() && declarations.important.unset()) continue;
    for (std::string_view selector : split(piece.substr(0, brace), ',')) {
      selector = ::text::trim(selector);
      // Selectors containing a space, ':' or '[' are dropped, leaving forms like "p", ".note" and
      // "p.note".
      if (selector.empty() || selector.find_first_of(" :[") != std::string_view::npos) continue;
      Rule rule;
      const std::size_t dot = selector.find('.');
      // Tags are lower-cased but class names keep their case; an empty tag part, as in ".note",
      // means the rule matches any tag.
      const std::string tag = ::text::ascii_lower(selector.substr(0, dot));
      if (!tag.empty()) rule.tag = tag;
      if (dot != std::string_view::npos) rule.klass = std::string(selector.substr(dot + 1));
      rule.specificity = (rule.klass ? 10 : 0) + (rule.tag ? 1 : 0);
      // A block with both normal and important declarations yields two rules per selector, the
      // second with IMPORTANT added. The first is pushed as a copy so rule is still intact for the
      // second's move.
      if (!declarations.normal.unset()) {
        rule.props = declarations.normal;
        rules.push_back(rule);
      }
      if (!declarations.important.unset()) {
        rule.props = declarations.important;
        rule.specificity += IMPORTANT;
        rules.push_back(std::move(rule));
      }
    }
  }
  return rules;
}

void Stylesheet::add(std::string_view text) { add_rules(parse_rules(text)); }

void Stylesheet::add_rules(const std::vector<Rule>& rules) {
  for (const Rule& rule : rules) {
    // Rules past MAX_RULES are dropped. count_ makes the add order start at 1, so order 0 in a
    // slot means the property was never set.
    if (count_ >= MAX_RULES) return;
    ++count_;
    const bool important = rule.specificity >= IMPORTANT;
    Slot& slot = index_[index_key(rule.tag.value_or(""), rule.tag.has_value(), rule.klass.value_or(""),
                                  rule.klass.has_value(), important)];
    // Rules sharing a key have equal specificity, so a later rule always beats an earlier one on
    // the properties it sets. Keeping just the latest value and its order per property therefore
    // gives the same winner as keeping every rule.
    for (std::size_t p = 0; p < 5; ++p) {
      if (rule.props.values[p] == 2) continue;
      slot.value[p] = rule.props.values[p];
      slot.order[p] = count_;
    }
  }
}

ElementStyle Stylesheet::cascade(const package::xml::Element& element, const delta::StyleDelta& parent) const {
  // The winner per property: the highest (specificity, add order) among those setting it;
  // this is the stable sort and fold over every matching rule, without visiting them all.
  struct Best {
    std::uint64_t specificity = 0;
    std::uint64_t order = 0;
    std::uint8_t value = 2;
  };
  std::array<Best, 5> best{};
  const auto offer = [&](std::uint64_t specificity, std::uint64_t order, std::size_t p, std::uint8_t value) {
    Best& b = best[p];
    // A value of 2 marks an empty slot, so the first offer for a property always takes it.
    if (b.value == 2 || specificity > b.specificity || (specificity == b.specificity && order > b.order)) {
      b = {specificity, order, value};
    }
  };

  if (!index_.empty()) {
    std::vector<std::string_view> classes;
    if (const auto attr = element.attr_any("class")) classes = split_white(*attr);
    const std::string_view tag = element.name.view();
    const auto look = [&](std::string_view t, bool has_tag, std::string_view c, bool has_class) {
      // Each key is looked up once per importance. The specificity is rebuilt from what the key
      // matched, e.g. tag plus class, important, gives 1,000,011.
      for (const bool important : {false, true}) {
        const auto found = index_.find(index_key(t, has_tag, c, has_class, important));
        if (found == index_.end()) continue;
        const std::uint64_t specificity = (has_class ? 10 : 0) + (has_tag ? 1 : 0) + (important ? IMPORTANT : 0);
        for (std::size_t p = 0; p < 5; ++p) {
          if (found->second.order[p] != 0) offer(specificity, found->second.order[p], p, found->second.value[p]);
        }
      }
    };
    // Probes every key the element can match: neither tag nor class, the tag alone, and then for
    // each class the class alone and the class with the tag.
    look("", false, "", false);
    look(tag, true, "", false);
    // A class listed twice matches once: the same entries would only be offered again.
    for (const std::string_view c : classes) {
      look("", false, c, true);
      look(tag, true, c, true);
    }
  }
  if (const auto style = element.attr_any("style")) {
    const Declarations declarations = parse_declarations(*style);
    // After every rule: the attribute's declarations come later than any rule of equal weight.
    for (std::size_t p = 0; p < 5; ++p) {
      // A normal style attribute (100,000) beats any normal rule but loses to an important rule
      // (1,000,000 and up); an important one beats every rule.
      if (declarations.normal.values[p] != 2) offer(STYLE_ATTRIBUTE, UINT64_MAX, p, declarations.normal.values[p]);
      if (declarations.important.values[p] != 2) {
        offer(STYLE_ATTRIBUTE + IMPORTANT, UINT64_MAX, p, declarations.important.values[p]);
      }
    }
  }

  ElementStyle out;
  // Hidden only when the winning display value was "none"; unset reads as visible.
  out.hidden = best[StyleProps::HIDDEN].value == 1;
  const std::string_view name = element.name.view();
  const auto named = [&](std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, name) != names.end();
  };
  const std::array<bool, 4> implied = {
      named({"b", "strong"}),
      named({"i", "em", "cite", "dfn", "var"}),
      named({"s", "strike", "del"}),
      named({"tt", "kbd", "code", "samp"}),
  };
  const std::array<std::uint8_t, 4> inherited = {parent.bold, parent.italic, parent.strikethrough, parent.code};
  std::array<std::uint8_t, 4> slots{};
  for (std::size_t p = 0; p < 4; ++p) {
    // Per slot, an explicit CSS value wins, then the tag's implied emphasis, then the parent's
    // slot. An <em> under a bold parent gets italic on and bold from the parent, while
    // "font-style: normal" on that <em> turns italic off.
    slots[p] = best[p].value != 2 ? best[p].value : implied[p] ? delta::ON : inherited[p];
  }
  out.delta = delta::StyleDelta{slots[0], slots[1], slots[2], slots[3]};
  return out;
}

}  // namespace quirewell::shared::html
