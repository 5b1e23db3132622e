// What one paragraph is: heading, list item, quote or code line, or plain text.
#include <algorithm>

#include "formats/docx/constants.hpp"
#include "formats/docx/content.hpp"
#include "quirewell/shared/number.hpp"
#include "text/text.hpp"

namespace quirewell::formats::docx::content {

namespace {

namespace c = constants;
using model::list::MarkerKind;
using numbering::LEVELS;

// Heading walks answer a level, or body text.
constexpr std::uint16_t BODY_TEXT = 0x100;

// The val of the first w:`local` child; none when the element is null, the child is absent or it
// lacks val, so callers can chain it on optional property elements.
std::optional<std::string_view> child_val(const Element* element, std::string_view local) {
  if (element == nullptr) return std::nullopt;
  const Element* child = element->find(c::W_NS, local);
  if (child == nullptr) return std::nullopt;
  return child->attr(c::W_NS, "val");
}

std::optional<std::uint8_t> outline_level(const Element* ppr) {
  const auto text = child_val(ppr, "outlineLvl");
  return text ? shared::number::parse_unsigned<std::uint8_t>(*text) : std::nullopt;
}

// Outline levels 0 to 8 become headings 1 to 9 (2 gives 3); higher ones give BODY_TEXT, which is
// still an answer, so a style walk stops there instead of climbing further up the based-on chain.
std::uint16_t heading_of_outline(std::uint8_t level) { return level <= 8 ? static_cast<std::uint16_t>(level + 1) : BODY_TEXT; }

// A name of 'heading N' in any ASCII case gives N, read from the trimmed text after the prefix,
// and 'title' gives 1; any other name, or a heading prefix whose number doesn't parse, leaves the
// answer to the style's own outline level.
std::optional<std::uint16_t> heading_of_style(const Element& style) {
  if (const auto name = child_val(&style, "name")) {
    const std::string lower = ::text::ascii_lower(*name);
    if (std::string_view(lower).starts_with("heading ")) {
      const auto level = shared::number::parse_unsigned<std::uint8_t>(::text::trim(std::string_view(lower).substr(8)));
      if (level) return *level;
    } else if (lower == "title") {
      return 1;
    }
  }
  if (const auto level = outline_level(style.find(c::W_NS, "pPr"))) return heading_of_outline(*level);
  return std::nullopt;
}

std::optional<std::uint64_t> num_id_of(const Element* ppr) {
  const Element* num_pr = ppr != nullptr ? ppr->find(c::W_NS, "numPr") : nullptr;
  const auto text = child_val(num_pr, "numId");
  return text ? shared::number::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
}

// Kinds up to UpperRoman cast straight onto MarkerKind by number; any larger value is shown as
// Decimal.
MarkerKind kind_of(std::uint8_t kind) {
  return kind <= static_cast<std::uint8_t>(MarkerKind::UpperRoman) ? static_cast<MarkerKind>(kind) : MarkerKind::Decimal;
}

struct Counted {
  std::optional<std::string> label;
  std::uint64_t ordinal = 0;
};

// Advances level i of one instance and renders its marker. A level's first use, or first use after
// a restart was marked, takes its start; later uses add one, saturating. Each deeper level is
// marked for restart unless it is no_restart and either has no restart_limit or i is not below it.
// With all starts 1, two level-0 items count 1 and 2, and a level-1 item after them starts at 1,
// its pieces for levels 0 and 1 rendering 2 then 1.
Counted count(const numbering::NumberingInstance& instance, numbering::InstanceState& state, std::size_t i) {
  const auto& level = instance.levels[i];
  if (!state.started[i] || state.restart_pending[i]) {
    state.counts[i] = level.start;
    state.started[i] = true;
    state.restart_pending[i] = false;
  } else {
    state.counts[i] = shared::number::saturating_add(state.counts[i], 1);
  }
  for (std::size_t j = i + 1; j < LEVELS; ++j) {
    const auto& deeper = instance.levels[j];
    if (!deeper.no_restart || (deeper.restart_limit != 0 && i < deeper.restart_limit)) state.restart_pending[j] = true;
  }
  std::string text;
  for (const auto& piece : level.pieces) {
    if (!piece.level) {
      text += piece.literal;
      continue;
    }
    const std::size_t m = std::min<std::size_t>(*piece.level, 8);
    const auto& other = instance.levels[m];
    const MarkerKind kind = level.legal || other.kind == doc::lists::KIND_NONE ? MarkerKind::Decimal : kind_of(other.kind);
    // A referenced level not yet used, or due to restart, shows its start value rather than a
    // stale count; the state itself is not changed here.
    const std::uint64_t value = !state.started[m] || state.restart_pending[m] ? other.start : state.counts[m];
    text += model::list::ordinal(kind, value);
  }
  Counted counted{std::nullopt, state.counts[i]};
  // Without pieces no label is kept; with them, the text is kept only when it differs from the
  // plain label of this level's kind and count, so ordinary markers carry none.
  if (!level.pieces.empty() && text != model::list::label(kind_of(level.kind), state.counts[i])) counted.label = std::move(text);
  return counted;
}

}  // namespace

// Resolves heading, block role, numbering and run toggles, each from the paragraph's own
// properties first and then along its style's based-on chain, then picks one kind and walks the
// inline content. A based-on cycle met by any walk fails the whole paragraph.
std::expected<ParsedParagraph, ConvertError> parse_paragraph(const Element& paragraph, const Ctx& ctx) {
  const styles::Styles& table = ctx.styles;
  const Element* ppr = paragraph.find(c::W_NS, "pPr");
  const auto style_id = child_val(ppr, "pStyle");

  std::optional<std::uint16_t> heading;
  if (const auto direct = outline_level(ppr)) heading = heading_of_outline(*direct);
  if (style_id) {
    auto found = table.walk<std::uint16_t>(*style_id, table.heading_memo, heading_of_style);
    if (!found) return std::unexpected(found.error());
    if (!heading) heading = *found;
  }

  std::optional<shared::blockstyle::BlockRole> role;
  if (style_id) {
    auto found = table.walk<std::uint8_t>(*style_id, table.role_memo, [](const Element& style) -> std::optional<std::uint8_t> {
      const auto name = child_val(&style, "name");
      const auto role = name ? shared::blockstyle::from_style_name(*name) : std::nullopt;
      return role ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*role)) : std::nullopt;
    });
    if (!found) return std::unexpected(found.error());
    if (*found) role = static_cast<shared::blockstyle::BlockRole>(**found);
  }

  // Numbering: the paragraph's own properties, else the first style of its chain that has some.
  std::optional<std::uint64_t> num_id = num_id_of(ppr);
  std::optional<std::uint64_t> explicit_level;
  if (num_id) {
    // ppr is non-null here because num_id came from it; the level is read only when numPr sits on
    // the paragraph itself.
    const auto text = child_val(ppr->find(c::W_NS, "numPr"), "ilvl");
    explicit_level = text ? shared::number::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
  } else if (style_id) {
    auto found = table.walk<std::uint64_t>(*style_id, table.num_id_memo,
                                           [](const Element& style) { return num_id_of(style.find(c::W_NS, "pPr")); });
    if (!found) return std::unexpected(found.error());
    num_id = *found;
  }

  std::optional<ParaKind::ListItem> item;
  // A numId of 0, or one without an instance in the numbering table, gives no list item.
  if (num_id && *num_id != 0) {
    if (const auto instance = ctx.numbering.instances.find(*num_id); instance != ctx.numbering.instances.end()) {
      std::uint64_t level = 0;
      if (explicit_level) {
        level = *explicit_level;
      } else if (style_id) {
        // The level whose linked paragraph style lies on the chain; not remembered, since
        // the answer depends on the instance as well.
        std::unordered_map<std::string_view, std::optional<std::uint64_t>> scratch;
        // The first style on the chain whose styleId is tied to a level of this instance decides,
        // the lowest matching level winning; no match leaves level 0.
        auto found = table.walk<std::uint64_t>(*style_id, scratch, [&](const Element& style) -> std::optional<std::uint64_t> {
          const auto id = style.attr(c::W_NS, "styleId");
          for (std::size_t i = 0; id && i < LEVELS; ++i) {
            if (instance->second.para_styles[i] == *id) return i;
          }
          return std::nullopt;
        });
        if (!found) return std::unexpected(found.error());
        level = found->value_or(0);
      }
      // Levels past 8 read the definition of level 8 while the item keeps the level as given: ilvl
      // 12 reads index 8 and reports 12.
      const std::size_t index = static_cast<std::size_t>(std::min<std::uint64_t>(level, LEVELS - 1));
      const auto& def = instance->second.levels[index];
      // Bullets advance no counter and report ordinal 0; a level without a kind yields no item, so
      // the paragraph falls through to role or plain text.
      if (def.kind == static_cast<std::uint8_t>(MarkerKind::Bullet)) {
        item = ParaKind::ListItem{std::nullopt, *num_id, MarkerKind::Bullet, level, 0};
      } else if (def.kind != doc::lists::KIND_NONE) {
        // Counters live per numId for the whole document, created on first use, so one instance
        // keeps counting across other paragraphs.
        Counted counted = count(instance->second, ctx.list_counters[*num_id], index);
        item = ParaKind::ListItem{std::move(counted.label), *num_id, kind_of(def.kind), level, counted.ordinal};
      }
    }
  }

  ParsedParagraph result;
  styles::Toggles own;
  if (style_id) {
    auto toggles = table.run_toggles(*style_id);
    if (!toggles) return std::unexpected(toggles.error());
    own = *toggles;
  }
  result.style = own.apply_over(table.doc_defaults);

  // A heading outranks a list item, which outranks a block role; BODY_TEXT counts as no heading. A
  // numbered heading takes its marker as a prefix, e.g. a Decimal item with ordinal 2 and no
  // custom label gets the default label of 2 and a space; bullet markers are dropped.
  if (heading && *heading != BODY_TEXT) {
    ParaKind::Heading kind;
    if (item && item->kind != MarkerKind::Bullet) {
      kind.label = (item->label ? *item->label : model::list::label(item->kind, item->ordinal)) + " ";
    }
    result.kind.value = std::move(kind);
    result.level = static_cast<std::uint8_t>(*heading);
  } else if (item) {
    result.kind.value = std::move(*item);
  } else if (role) {
    result.kind.value = ParaKind::Styled{*role};
  } else {
    result.kind.value = ParaKind::Plain{};
  }

  InlineWalker walker(ctx, result.style);
  if (auto walked = walker.walk(paragraph); !walked) return std::unexpected(walked.error());
  result.pieces = std::move(walker).finish();
  return result;
}

}  // namespace quirewell::formats::docx::content
