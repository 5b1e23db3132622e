// Slide shapes and their text: titles as headings, bodies as paragraphs and lists, pictures,
// links to other slides.
#include <fmt/format.h>

#include "formats/pptx/constants.hpp"
#include "formats/pptx/pptx.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/shared/list.hpp"
#include "quirewell/shared/math/lines.hpp"
#include "quirewell/shared/math/omml.hpp"
#include "quirewell/shared/mc.hpp"
#include "quirewell/shared/number.hpp"
#include "quirewell/shared/text.hpp"
#include "quirewell/shared/uri.hpp"
#include "text/text.hpp"

namespace quirewell::formats::pptx {

namespace {

namespace c = constants;
using shared::delta::StyleDelta;

// Gives 0 when a:pPr or lvl is absent or unparsable. The value is not clamped here; base_props and
// parse_text_body each clamp it to 8.
std::uint64_t level_of(const Element& paragraph) {
  const Element* ppr = paragraph.find(c::A_NS, "pPr");
  const auto text = ppr != nullptr ? ppr->attr(c::A_NS, "lvl") : std::nullopt;
  const auto value = text ? shared::number::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
  return value.value_or(0);
}

// The paragraph's resolved properties: the cascade, then its own a:pPr.
cascade::ParaProps props_of(const SlideCtx& ctx, const Element& paragraph, const std::optional<PhInfo>& placeholder,
                            const cascade::LevelStyles& own) {
  cascade::ParaProps props = ctx.base_props(placeholder, own, level_of(paragraph));
  // The paragraph's own a:pPr is the top layer and overrides the whole cascade when it sets a
  // bullet.
  if (const Element* ppr = paragraph.find(c::A_NS, "pPr")) props = cascade::paragraph_props(*ppr).over(props);
  return props;
}

// Every slot still INHERIT after the cascade becomes OFF, so runs start from concrete values. This
// includes code, which rpr_delta never sets.
StyleDelta flags_of(const cascade::ParaProps& props) {
  StyleDelta flags = props.run;
  for (std::uint8_t* slot : {&flags.bold, &flags.italic, &flags.strikethrough, &flags.code}) {
    if (*slot == shared::delta::INHERIT) *slot = shared::delta::OFF;
  }
  return flags;
}

const Element* list_style_of(const Element& body) { return body.find(c::A_NS, "lstStyle"); }

// All non-empty paragraphs of the title body join into one level-2 heading, separated by line
// breaks, and its plain text serves as the anchor. A title with no text emits nothing.
Status parse_title(const SlideCtx& ctx, const Element& body, const std::optional<PhInfo>& placeholder, std::vector<Block>& out) {
  const cascade::LevelStyles own = cascade::parse_level_styles(list_style_of(body));
  std::vector<Inline> title;
  for (const Element& paragraph : body.child_elems()) {
    if (!paragraph.is(c::A_NS, "p")) continue;
    const StyleDelta flags = flags_of(props_of(ctx, paragraph, placeholder, own));
    std::vector<Inline> inlines = parse_para_inlines(paragraph, ctx, flags);
    if (model::inline_::inlines_are_empty(inlines)) continue;
    shared::delta::rebase_emphasis(inlines, flags);
    // Empty paragraphs were skipped above, so the heading never starts with a break.
    if (!title.empty()) title.emplace_back(model::inline_::LineBreak{});
    for (Inline& inline_ : inlines) title.push_back(std::move(inline_));
  }
  if (model::inline_::inlines_are_empty(title)) return {};
  std::string anchor = model::inline_::inlines_to_plain_text(title);
  out.emplace_back(model::block::Heading{std::move(title), std::move(anchor), 2});
  return {};
}

Status parse_picture(const SlideCtx& ctx, const Element& picture, std::vector<Block>& out) {
  // The alt text comes from the cleaned descr of the first p:cNvPr, and stays empty without one.
  std::string alt;
  if (const Element* name = picture.first_descendant(c::P_NS, "cNvPr")) {
    alt = shared::text::clean_text(name->attr(c::P_NS, "descr").value_or(""));
  }
  // The lambda moves alt out, so it must run at most once; the early return after the first call
  // ensures that.
  const auto paragraph = [&](model::inline_::ImageSource source) {
    std::vector<Inline> inlines;
    inlines.emplace_back(model::inline_::Image{std::move(alt), std::move(source)});
    out.emplace_back(model::block::Paragraph{std::move(inlines)});
  };
  if (const Element* blip = picture.first_descendant(c::A_NS, "blip")) {
    // An embedded image is preferred, and a linked one is used only when there is no r:embed.
    auto id = blip->attr(c::R_NS, "embed");
    if (!id) id = blip->attr(c::R_NS, "link");
    if (id) {
      auto source = shared::assets::rel_image_source(ctx.package, ctx.rels, ctx.part_path, ctx.assets, *id);
      if (!source) return std::unexpected(source.error());
      if (*source) {
        paragraph(std::move(**source));
        return {};
      }
    }
  }
  // When no image source is found, a placeholder image is kept only if there is alt text to show;
  // otherwise the picture emits nothing.
  if (!::text::trim(alt).empty()) paragraph({model::inline_::ImageSource::Missing{}});
  return {};
}

}  // namespace

// Children are read in order: a14:m math, a:br breaks, and a:r or a:fld runs. Every other child is
// ignored.
std::vector<Inline> parse_para_inlines(const Element& paragraph, const SlideCtx& ctx, const StyleDelta& flags) {
  std::vector<Inline> inlines;
  for (const Element& child : paragraph.child_elems()) {
    if (child.is(c::A14_NS, "m")) {
      const Element* math = child.find(shared::math::omml::MATH_NS, "oMathPara");
      bool first = true;
      // When the a14:m element has no oMathPara child, the element itself is converted. Each
      // resulting equation becomes a Math inline, with line breaks between them.
      for (std::string& tex : shared::math::omml::omath_para_to_tex(math != nullptr ? *math : child)) {
        if (!first) inlines.emplace_back(model::inline_::LineBreak{});
        first = false;
        inlines.emplace_back(model::inline_::Math{std::move(tex)});
      }
    } else if (child.is(c::A_NS, "br")) {
      inlines.emplace_back(model::inline_::LineBreak{});
    } else if (child.is(c::A_NS, "r") || child.is(c::A_NS, "fld")) {
      const Element* t = child.find(c::A_NS, "t");
      // Runs without a:t, or whose cleaned text is empty, are dropped together with any link they
      // carry.
      if (t == nullptr) continue;
      std::string text = shared::text::clean_text(t->text());
      if (text.empty()) continue;
      StyleDelta style = flags;
      const Element* rpr = child.find(c::A_NS, "rPr");
      // The run's rPr overrides bold, italic and strike over the paragraph flags, while code
      // always comes from the paragraph. For example, flags with bold OFF and a run with b="1"
      // give bold text. A run without rPr takes the flags unchanged.
      if (rpr != nullptr) {
        const StyleDelta own = cascade::rpr_delta(*rpr);
        style = StyleDelta{own.bold, own.italic, own.strikethrough, shared::delta::INHERIT}.apply(flags);
        style.code = flags.code;
      }
      Inline run = model::inline_::Text{std::move(text), style.bold == 1, style.italic == 1, style.strikethrough == 1,
                                        style.code == 1};
      const Element* click = rpr != nullptr ? rpr->find(c::A_NS, "hlinkClick") : nullptr;
      const auto id = click != nullptr ? click->attr(c::R_NS, "id") : std::nullopt;
      const auto* rel = id ? ctx.rels.get(*id) : nullptr;
      if (rel != nullptr) {
        std::optional<model::link::LinkTarget> target;
        // An internal target that resolves to a known slide becomes an anchor link. Any other
        // target, internal or external, is classified as a plain relationship target.
        if (!rel->external) {
          if (auto resolved = package::path::resolve(ctx.part_path, rel->target)) {
            if (const auto anchor = ctx.slide_anchors.find(resolved->path); anchor != ctx.slide_anchors.end()) {
              target = model::link::LinkTarget{model::link::LinkTarget::Anchor{anchor->second}};
            }
          }
        }
        if (!target) target = shared::uri::classify_rel_target(rel->external, rel->target);
        std::vector<Inline> children;
        children.push_back(std::move(run));
        run = model::inline_::Link{std::move(*target), std::move(children)};
      }
      inlines.push_back(std::move(run));
    }
  }
  return inlines;
}

// Each call bumps the shared text_bodies counter, so each text body gets its own list id. Bulleted
// paragraphs gather in pending, and build_lists turns them into lists when an empty or unbulleted
// paragraph, or the end of the body, arrives.
Status parse_text_body(const SlideCtx& ctx, const Element& body, const std::optional<PhInfo>& placeholder,
                       std::vector<Block>& out) {
  const cascade::LevelStyles own = cascade::parse_level_styles(list_style_of(body));
  ctx.text_bodies = shared::number::saturating_add(ctx.text_bodies, 1);
  const auto list_id = static_cast<std::int64_t>(ctx.text_bodies);
  // One number counter and one started flag per level slot 0 to 8, local to this text body.
  std::array<std::uint64_t, 9> counters{};
  std::array<bool, 9> started{};
  std::vector<shared::list::ListEntry> pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    for (Block& block : shared::list::build_lists(std::exchange(pending, {}))) out.push_back(std::move(block));
  };
  const auto paragraph_block = [](std::vector<Inline> inlines) {
    std::vector<Block> blocks;
    blocks.emplace_back(model::block::Paragraph{std::move(inlines)});
    return blocks;
  };

  for (const Element& paragraph : body.child_elems()) {
    if (!paragraph.is(c::A_NS, "p")) continue;
    const std::uint64_t level = level_of(paragraph);
    const cascade::ParaProps props = props_of(ctx, paragraph, placeholder, own);
    std::vector<Inline> inlines = parse_para_inlines(paragraph, ctx, flags_of(props));
    if (model::inline_::inlines_are_empty(inlines)) {
      flush();
      continue;
    }
    if (props.bullet == cascade::BULLET_CHAR) {
      // Character bullets carry no label and the number 0.
      pending.push_back({paragraph_block(std::move(inlines)), std::nullopt, list_id, model::list::MarkerKind::Bullet, level, 0});
    } else if (props.bullet == cascade::BULLET_AUTO) {
      const std::size_t slot = static_cast<std::size_t>(std::min<std::uint64_t>(level, 8));
      // The first numbered paragraph at a level starts at props.start, and later ones add 1.
      // Starting a level clears the deeper slots, so sub-lists restart: levels 0, 1, 1, 0, 1
      // number 1, 1, 2, 2, 1. Levels above 8 share slot 8, and plain or empty paragraphs do not
      // reset any counter.
      const std::uint64_t n = started[slot] ? shared::number::saturating_add(counters[slot], 1) : props.start;
      started[slot] = true;
      counters[slot] = n;
      if (level <= 7) {
        for (std::size_t deeper = slot + 1; deeper < started.size(); ++deeper) started[deeper] = false;
      }
      std::optional<std::string> label;
      // Labels such as "3)", "(c)" or a bare "iv" are built from the ordinal text. The period
      // suffix leaves the label empty.
      const std::string number = model::list::ordinal(props.kind, n);
      if (props.suffix == cascade::SUFFIX_PAREN_R) label = number + ")";
      if (props.suffix == cascade::SUFFIX_PAREN_BOTH) label = "(" + number + ")";
      if (props.suffix == cascade::SUFFIX_PLAIN) label = number;
      pending.push_back({paragraph_block(std::move(inlines)), std::move(label), list_id, props.kind, level, n});
    } else {
      // A paragraph without bullets first ends any pending list. If it consists only of math
      // lines, it becomes math blocks instead of a paragraph.
      flush();
      if (auto lines = shared::math::math_lines(inlines)) {
        shared::math::push_math_blocks(out, std::move(*lines));
      } else {
        out.emplace_back(model::block::Paragraph{std::move(inlines)});
      }
    }
  }
  flush();
  return {};
}

Status parse_shapes(const SlideCtx& ctx, const Element& tree, std::vector<Block>& out) {
  for (const Element& child : tree.child_elems()) {
    // Only the branch that alternate_branch chooses for the presentation reader is walked,
    // recursively, so its shapes keep their place in the order.
    if (child.is(shared::mc::MC_NS, "AlternateContent")) {
      if (const Element* branch = shared::mc::alternate_branch(child.children, shared::mc::PRESENTATION_SUPPORTED)) {
        if (auto walked = parse_shapes(ctx, *branch, out); !walked) return walked;
      }
      continue;
    }
    // Children outside the PresentationML namespace are skipped.
    if (child.ns != c::P_NS) continue;
    const std::string_view name = child.name.view();
    if (name == "sp" || name == "cxnSp") {
      const auto placeholder = placeholder_of(child);
      // Date, footer and slide number placeholders are left out. Header placeholders are kept
      // here, unlike on notes pages.
      if (placeholder && (placeholder->ph_type == "dt" || placeholder->ph_type == "ftr" || placeholder->ph_type == "sldNum")) {
        continue;
      }
      const Element* body = child.find(c::P_NS, "txBody");
      // Shapes without a text body, such as plain connectors, emit nothing.
      if (body == nullptr) continue;
      // Title-family placeholders become headings; every other text shape goes through the
      // list-aware body reader.
      const bool title = placeholder && (placeholder->ph_type == "title" || placeholder->ph_type == "ctrTitle");
      auto walked = title ? parse_title(ctx, *body, placeholder, out) : parse_text_body(ctx, *body, placeholder, out);
      if (!walked) return walked;
    } else if (name == "grpSp") {
      if (auto walked = parse_shapes(ctx, child, out); !walked) return walked;
    } else if (name == "graphicFrame") {
      if (auto walked = parse_graphic_frame(child, ctx, out); !walked) return walked;
    } else if (name == "pic") {
      if (auto walked = parse_picture(ctx, child, out); !walked) return walked;
    }
  }
  return {};
}

}  // namespace quirewell::formats::pptx
