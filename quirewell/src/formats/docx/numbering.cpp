/*
 * Builds the numbering instances of a w:numbering element. Abstract definitions are read first
 * into a map keyed by abstract id, then w:num instances into a map ordered by numeric id. Each
 * instance's abstract is resolved by following numStyleLink through the linked style's numPr to
 * another instance's abstract until the chain stops, and a cycle is an error. The instance copies
 * the resolved levels and paragraph styles, then applies its lvlOverride entries. parse_level
 * turns one w:lvl into a marker kind, start, restart limit, label pieces and legal flag.
 */
#include "formats/docx/numbering.hpp"

#include <fmt/format.h>

#include <map>
#include <unordered_set>
#include <vector>

#include "formats/docx/constants.hpp"
#include "quirewell/model/list.hpp"
#include "quirewell/shared/number.hpp"

namespace quirewell::formats::docx::numbering {

namespace {

namespace c = constants;
using model::list::MarkerKind;
using shared::numbering::NumberText;

struct AbstractNum {
  std::array<LevelDef, LEVELS> levels;
  std::array<std::optional<std::string>, LEVELS> para_styles;
  std::optional<std::string> num_style_link;
};

// Gives the w:val of the first child named `local`; a missing child or attribute gives nothing.
std::optional<std::string_view> child_val(const Element& element, std::string_view local) {
  const Element* child = element.find(c::W_NS, local);
  if (child == nullptr) return std::nullopt;
  return child->attr(c::W_NS, "val");
}

// The level index of w:ilvl: malformed or missing is level 0, none for 9 and above.
std::optional<std::size_t> level_index(const Element& element) {
  const auto text = element.attr(c::W_NS, "ilvl");
  const auto value = text ? shared::number::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
  if (!value) return 0;
  if (*value >= LEVELS) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// The paragraph style is always overwritten, so an override lvl with no pStyle clears the style
// the abstract level had.
void read_level(const Element& lvl, std::size_t index, std::array<LevelDef, LEVELS>& levels,
                std::array<std::optional<std::string>, LEVELS>& para_styles) {
  levels[index] = parse_level(lvl);
  const auto style = child_val(lvl, "pStyle");
  para_styles[index] = style ? std::optional<std::string>(*style) : std::nullopt;
}

}  // namespace

LevelDef parse_level(const Element& level) {
  LevelDef def;
  // A missing numFmt counts as bullet, and any format not named here, such as decimalZero, becomes
  // Decimal.
  const std::string_view format = child_val(level, "numFmt").value_or("bullet");
  if (format == "none") {
    def.kind = doc::lists::KIND_NONE;
  } else if (format == "bullet") {
    def.kind = static_cast<std::uint8_t>(MarkerKind::Bullet);
  } else if (format == "lowerRoman") {
    def.kind = static_cast<std::uint8_t>(MarkerKind::LowerRoman);
  } else if (format == "upperRoman") {
    def.kind = static_cast<std::uint8_t>(MarkerKind::UpperRoman);
  } else if (format == "lowerLetter") {
    def.kind = static_cast<std::uint8_t>(MarkerKind::LowerAlpha);
  } else if (format == "upperLetter") {
    def.kind = static_cast<std::uint8_t>(MarkerKind::UpperAlpha);
  } else {
    def.kind = static_cast<std::uint8_t>(MarkerKind::Decimal);
  }
  // A start that cannot be parsed becomes 1.
  if (const auto start = child_val(level, "start")) def.start = parse_start(*start).value_or(1);
  // Only a value that parses as unsigned sets no_restart and the limit; a bad value leaves both at
  // their defaults.
  if (const auto restart = child_val(level, "lvlRestart")) {
    if (const auto limit = shared::number::parse_unsigned<std::uint32_t>(*restart)) {
      def.no_restart = true;
      def.restart_limit = *limit;
    }
  }
  // Only numbered formats get label pieces. For "%1.%2)" the pieces are level 0, ".", level 1 and
  // ")". A "%" not followed by 1 to 9 is kept as literal text.
  if (format != "none" && format != "bullet") {
    const std::string_view text = child_val(level, "lvlText").value_or("");
    std::string literal;
    const auto flush = [&] {
      if (literal.empty()) return;
      def.pieces.push_back({std::exchange(literal, {}), std::nullopt});
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
        flush();
        def.pieces.push_back({{}, static_cast<std::uint8_t>(text[i + 1] - '1')});
        ++i;
        continue;
      }
      literal.push_back(text[i]);
    }
    flush();
  }
  def.legal = styles::on_off(level, "isLgl") == shared::delta::ON;
  return def;
}

// Negative starts become 0 and values above 2147483647 are clamped to it, so "-3" gives 0; text
// that is not a number gives nothing.
std::optional<std::uint64_t> parse_start(std::string_view text) {
  const auto value = shared::number::parse_signed(text);
  if (!value) return std::nullopt;
  if (*value < 0) return 0;
  return static_cast<std::uint64_t>(std::min<std::int64_t>(*value, 2147483647));
}

std::expected<Numbering, error::ConvertError> parse(const Element& numbering, const styles::Styles& styles) {
  std::unordered_map<std::string, AbstractNum> abstracts;
  // Abstracts without an id are skipped; for a duplicate id, the later definition replaces the
  // earlier one.
  for (const Element& element : numbering.child_elems()) {
    if (!element.is(c::W_NS, "abstractNum")) continue;
    const auto id = element.attr(c::W_NS, "abstractNumId");
    if (!id) continue;
    AbstractNum def;
    for (const Element& lvl : element.child_elems()) {
      if (!lvl.is(c::W_NS, "lvl")) continue;
      if (const auto index = level_index(lvl)) read_level(lvl, *index, def.levels, def.para_styles);
    }
    if (const auto link = child_val(element, "numStyleLink")) def.num_style_link = std::string(*link);
    abstracts.insert_or_assign(std::string(*id), std::move(def));
  }

  struct Num {
    std::string abstract_id;
    const Element* element;
  };
  std::map<std::uint64_t, Num> nums;  // in id order, so the cycle reported first is always the same
  for (const Element& element : numbering.child_elems()) {
    if (!element.is(c::W_NS, "num")) continue;
    const auto text = element.attr(c::W_NS, "numId");
    const auto abstract_id = child_val(element, "abstractNumId");
    // Instances without numId or abstractNumId, or with a non-numeric numId, are skipped; for a
    // duplicate numId, the later instance wins.
    if (!text || !abstract_id) continue;
    const auto id = shared::number::parse_unsigned<std::uint64_t>(*text);
    if (!id) continue;
    nums.insert_or_assign(id.value(), Num{std::string(*abstract_id), &element});
  }

  // The abstract definition each abstract id finally resolves to, remembered so that many
  // instances over one long chain of style links walk it once.
  std::unordered_map<std::string, const AbstractNum*> resolved_memo;
  // For example, abstract A links style S, whose numPr names num 5, and num 5 uses abstract B,
  // which has no link: the result is B, and both A and B are stored in the memo as B. The chain
  // stops at the last abstract found when there is no link, no styles, no such style, no numId or
  // no such num.
  const auto resolve = [&](const std::string& start) -> std::expected<const AbstractNum*, error::ConvertError> {
    std::vector<std::string> path;
    std::unordered_set<std::string> visited;
    std::string current = start;
    const AbstractNum* result = nullptr;
    while (true) {
      if (const auto known = resolved_memo.find(current); known != resolved_memo.end()) {
        result = known->second;
        break;
      }
      visited.insert(current);
      path.push_back(current);
      const auto found = abstracts.find(current);
      if (found == abstracts.end()) break;
      const AbstractNum& def = found->second;
      result = &def;
      // With no styles loaded, no link can be followed.
      if (!def.num_style_link || styles.by_id.empty()) break;
      const auto style = styles.by_id.find(*def.num_style_link);
      if (style == styles.by_id.end()) break;
      const Element* ppr = style->second.element->find(c::W_NS, "pPr");
      const Element* num_pr = ppr != nullptr ? ppr->find(c::W_NS, "numPr") : nullptr;
      const auto num_id_text = num_pr != nullptr ? child_val(*num_pr, "numId") : std::nullopt;
      const auto num_id = num_id_text ? shared::number::parse_unsigned<std::uint64_t>(*num_id_text) : std::nullopt;
      const auto next = num_id ? nums.find(*num_id) : nums.end();
      if (next == nums.end()) break;
      if (visited.contains(next->second.abstract_id)) {
        return std::unexpected(error::ConvertError::malformed(
            fmt::format(c::NUMBERING_CYCLE, error::debug_quote(next->second.abstract_id))));
      }
      // The result is cleared so that, if the next abstract id has no definition, the chain
      // resolves to nothing instead of to the abstract that linked to it.
      result = nullptr;
      current = next->second.abstract_id;
    }
    for (const std::string& id : path) resolved_memo.emplace(id, result);
    return result;
  };

  Numbering result;
  for (const auto& [id, num] : nums) {
    auto resolved = resolve(num.abstract_id);
    if (!resolved) return std::unexpected(resolved.error());
    // Instances whose chain reaches no definition are left out of the result.
    if (*resolved == nullptr) continue;
    NumberingInstance instance{(*resolved)->levels, (*resolved)->para_styles};
    for (const Element& override_ : num.element->child_elems()) {
      if (!override_.is(c::W_NS, "lvlOverride")) continue;
      // An override with ilvl of 9 or more is ignored; a missing or malformed ilvl targets level
      // 0.
      const auto index = level_index(override_);
      if (!index) continue;
      if (const Element* lvl = override_.find(c::W_NS, "lvl")) {
        read_level(*lvl, *index, instance.levels, instance.para_styles);
      }
      // startOverride is applied after any replacement lvl, so it takes priority over that lvl's
      // own start; a value that cannot be parsed is ignored.
      if (const auto start = child_val(override_, "startOverride")) {
        if (const auto value = parse_start(*start)) instance.levels[*index].start = *value;
      }
    }
    result.instances.emplace(id, std::move(instance));
  }
  return result;
}

}  // namespace quirewell::formats::docx::numbering
