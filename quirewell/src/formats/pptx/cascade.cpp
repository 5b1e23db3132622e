// Where a slide paragraph's bullets, numbers and emphasis come from: presentation defaults,
// master text styles and placeholders, layout placeholders, the shape's own list style.
#include <fmt/format.h>

#include "formats/pptx/constants.hpp"
#include "formats/pptx/pptx.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/shared/number.hpp"

namespace quirewell::formats::pptx {

namespace c = constants;
using shared::delta::INHERIT;
using shared::delta::StyleDelta;

namespace {

// Both names count as one title family, so a ctrTitle on a slide can match a title placeholder on
// a layout and the reverse.
bool title_like(std::string_view type) { return type == "title" || type == "ctrTitle"; }

}  // namespace

namespace cascade {

// The bullet block (bullet, kind, suffix, start) moves as one unit and only when this layer sets a
// bullet. For example, lower has BULLET_AUTO with start 3 and this layer has BULLET_INHERIT but
// kind LowerRoman: the result keeps lower's kind and start 3.
ParaProps ParaProps::over(const ParaProps& lower) const {
  ParaProps result = lower;
  if (bullet != BULLET_INHERIT) {
    result.bullet = bullet;
    result.kind = kind;
    result.suffix = suffix;
    result.start = start;
  }
  result.run = run.apply(lower.run);
  return result;
}

StyleDelta rpr_delta(const Element& rpr) {
  StyleDelta delta;
  // An absent attribute gives INHERIT, "true", "on" or "1" give 1, and any other value gives 0, so
  // b="0" switches bold off even if a lower layer set it.
  const auto flag = [&](std::string_view name) -> std::uint8_t {
    const auto value = rpr.attr(c::A_NS, name);
    if (!value) return INHERIT;
    return (*value == "true" || *value == "on" || *value == "1") ? 1 : 0;
  };
  delta.bold = flag("b");
  delta.italic = flag("i");
  // Only single and double strikes count as on; any other present value gives 0. An absent
  // attribute leaves the slot at the StyleDelta default, and the code slot is never set here.
  if (const auto strike = rpr.attr(c::A_NS, "strike")) delta.strikethrough = (*strike == "sngStrike" || *strike == "dblStrike") ? 1 : 0;
  return delta;
}

ParaProps paragraph_props(const Element& ppr) {
  ParaProps props;
  const Element* none = ppr.find(c::A_NS, "buNone");
  const Element* automatic = ppr.find(c::A_NS, "buAutoNum");
  const Element* character = ppr.find(c::A_NS, "buChar");
  // The checks run in this order, so if several markers are present buNone beats buAutoNum, which
  // beats buChar. With none of them the bullet stays BULLET_INHERIT, so over() keeps the lower
  // layer's block.
  if (none != nullptr) {
    props.bullet = BULLET_NONE;
  } else if (automatic != nullptr) {
    props.bullet = BULLET_AUTO;
    const std::string_view type = automatic->attr(c::A_NS, "type").value_or("");
    using model::list::MarkerKind;
    // The first seven characters pick a letter or roman kind. Any other type, such as
    // "arabicPeriod", keeps Decimal, and types shorter than seven characters skip the prefix test.
    if (type.size() > 6) {
      const std::string_view head = type.substr(0, 7);
      if (head == "alphaLc") props.kind = MarkerKind::LowerAlpha;
      if (head == "alphaUc") props.kind = MarkerKind::UpperAlpha;
      if (head == "romanLc") props.kind = MarkerKind::LowerRoman;
      if (head == "romanUc") props.kind = MarkerKind::UpperRoman;
    }
    // Suffixes are tested in this order. A type ending in none of them, such as "alphaLcPeriod",
    // keeps SUFFIX_PERIOD.
    if (type.size() >= 9 && type.ends_with("ParenBoth")) {
      props.suffix = SUFFIX_PAREN_BOTH;
    } else if (type.ends_with("ParenR")) {
      props.suffix = SUFFIX_PAREN_R;
    } else if (type.ends_with("Plain")) {
      props.suffix = SUFFIX_PLAIN;
    }
    const auto start = shared::number::parse_signed(automatic->attr(c::A_NS, "startAt").value_or(""));
    // A missing, unparsable, zero or negative startAt gives 1, and larger values are capped: "-2"
    // gives 1 and "40000" gives 32767.
    props.start = start && *start > 0 ? static_cast<std::uint64_t>(std::min(*start, c::MAX_START)) : 1;
  } else if (character != nullptr) {
    props.bullet = BULLET_CHAR;
  }
  // Run flags come only from the level's defRPr. Without it, run stays default and over() leaves
  // the lower layer's run flags alone.
  if (const Element* defaults = ppr.find(c::A_NS, "defRPr")) props.run = rpr_delta(*defaults);
  return props;
}

// lvl1pPr to lvl9pPr fill indices 0 to 8. A null list style or a missing level leaves default
// ParaProps, which inherit everything when laid over a lower layer.
LevelStyles parse_level_styles(const Element* list_style) {
  LevelStyles levels;
  if (list_style == nullptr) return levels;
  for (std::size_t level = 0; level < levels.size(); ++level) {
    if (const Element* element = list_style->find(c::A_NS, fmt::format("lvl{}pPr", level + 1))) {
      levels[level] = paragraph_props(*element);
    }
  }
  return levels;
}

// Every p:sp with a p:ph anywhere under root gets an entry in document order, even without a
// txBody or lstStyle. Such an entry can still be matched and just adds nothing. The order matters
// because match_placeholder returns the first hit.
std::vector<Placeholder> collect_placeholders(const Element& root) {
  std::vector<Placeholder> placeholders;
  for (const Element* shape : root.descendants(c::P_NS, "sp")) {
    const auto info = placeholder_of(*shape);
    if (!info) continue;
    const Element* body = shape->find(c::P_NS, "txBody");
    placeholders.push_back({info->ph_type, info->idx, parse_level_styles(body ? body->find(c::A_NS, "lstStyle") : nullptr)});
  }
  return placeholders;
}

// Three passes: equal idx first, then equal type with the title family treated as one, then for
// non-title types the first non-title placeholder. For example, a slide body with idx "2" against
// a layout holding a title and a body with idx "1" misses pass one and takes the body in pass two.
const Placeholder* match_placeholder(const std::vector<Placeholder>& placeholders, std::string_view type,
                                     const std::optional<std::string>& idx) {
  if (idx) {
    for (const auto& placeholder : placeholders) {
      if (placeholder.idx == idx) return &placeholder;
    }
  }
  for (const auto& placeholder : placeholders) {
    if (title_like(type) ? title_like(placeholder.ph_type) : placeholder.ph_type == type) return &placeholder;
  }
  // A title never falls back to a body placeholder, so a title with no title-family placeholder
  // gets no match.
  if (title_like(type)) return nullptr;
  for (const auto& placeholder : placeholders) {
    if (!title_like(placeholder.ph_type)) return &placeholder;
  }
  return nullptr;
}

}  // namespace cascade

// Only the first p:ph under the shape counts. A missing type attribute leaves the PhInfo default
// "body", and a missing idx leaves idx empty.
std::optional<PhInfo> placeholder_of(const Element& shape) {
  const Element* ph = shape.first_descendant(c::P_NS, "ph");
  if (ph == nullptr) return std::nullopt;
  PhInfo info;
  if (const auto type = ph->attr(c::P_NS, "type")) info.ph_type = std::string(*type);
  if (const auto idx = ph->attr(c::P_NS, "idx")) info.idx = std::string(*idx);
  return info;
}

// A missing layout part is not an error: the layout then has no placeholders, but its
// relationships are still read to find the master. Failures reading the part or the rels return
// their error. A master target that cannot be resolved leaves master empty.
std::expected<LayoutInfo, ConvertError> load_layout(package::archive::Package& package, const std::string& path) {
  LayoutInfo layout;
  auto part = package.optional_xml_part(path);
  if (!part) return std::unexpected(part.error());
  if (*part) {
    if (const Element* tree = (*part)->first_descendant(c::P_NS, "spTree")) layout.placeholders = cascade::collect_placeholders(*tree);
  }
  auto rels = package::relationships::read_rels(package, package::relationships::rels_part_for(path));
  if (!rels) return std::unexpected(rels.error());
  if (const auto target = rels->first_of_type(c::MASTER_REL)) {
    if (auto resolved = package::path::resolve(path, *target)) layout.master = std::move(resolved->path);
  }
  return layout;
}

std::expected<MasterInfo, ConvertError> load_master(package::archive::Package& package, const std::string& path) {
  MasterInfo master;
  auto part = package.optional_xml_part(path);
  if (!part) return std::unexpected(part.error());
  // A missing master part yields default styles for all three kinds and no placeholders.
  if (!*part) return master;
  if (const Element* styles = (*part)->first_descendant(c::P_NS, "txStyles")) {
    master.title_style = cascade::parse_level_styles(styles->find(c::P_NS, "titleStyle"));
    master.body_style = cascade::parse_level_styles(styles->find(c::P_NS, "bodyStyle"));
    master.other_style = cascade::parse_level_styles(styles->find(c::P_NS, "otherStyle"));
  }
  if (const Element* tree = (*part)->first_descendant(c::P_NS, "spTree")) master.placeholders = cascade::collect_placeholders(*tree);
  return master;
}

// Layers are applied from lowest to highest: presentation defaults, the master text style for the
// placeholder kind, the matched master placeholder, the matched layout placeholder, and the
// shape's own list style. The level is clamped, so lvl 12 reads index 8. For example, if the
// master body level 1 says buChar and the matched layout placeholder says buNone, the result is
// BULLET_NONE.
cascade::ParaProps SlideCtx::base_props(const std::optional<PhInfo>& placeholder, const cascade::LevelStyles& own,
                                        std::uint64_t level) const {
  const std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(level, 8));
  cascade::ParaProps props = default_styles[i];
  if (master != nullptr) {
    // No placeholder uses otherStyle, the title family uses titleStyle, and every other
    // placeholder type uses bodyStyle.
    const auto& styles = !placeholder ? master->other_style
                         : (placeholder->ph_type == "title" || placeholder->ph_type == "ctrTitle") ? master->title_style
                                                                                                   : master->body_style;
    props = styles[i].over(props);
    if (placeholder) {
      if (const auto* match = cascade::match_placeholder(master->placeholders, placeholder->ph_type, placeholder->idx)) {
        props = match->levels[i].over(props);
      }
    }
  }
  // Layout placeholders only apply to placeholder shapes. Notes pages pass a null layout and
  // master, so their text gets only the defaults and its own list style.
  if (placeholder && layout != nullptr) {
    if (const auto* match = cascade::match_placeholder(layout->placeholders, placeholder->ph_type, placeholder->idx)) {
      props = match->levels[i].over(props);
    }
  }
  return own[i].over(props);
}

}  // namespace quirewell::formats::pptx
