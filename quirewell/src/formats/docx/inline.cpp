// Paragraph content: runs, hyperlinks, bookmarks, notes, fields, math and drawings.
#include <fmt/format.h>

#include "formats/docx/constants.hpp"
#include "formats/ooxml.hpp"
#include "formats/docx/content.hpp"
#include "quirewell/shared/drawingml.hpp"
#include "quirewell/shared/math/omml.hpp"
#include "quirewell/shared/math/tex.hpp"
#include "quirewell/shared/text.hpp"
#include "quirewell/shared/uri.hpp"
#include "text/text.hpp"

namespace quirewell::formats::docx::content {

namespace {

namespace c = constants;
namespace omml = shared::math::omml;
using model::inline_::ImageSource;
using model::link::LinkTarget;

}  // namespace

// Every inline ends up in the first list and every block in the second, each in its own order, but
// the order between inlines and blocks is lost.
std::pair<std::vector<Inline>, std::vector<Block>> split_pieces(std::vector<Piece> pieces) {
  std::pair<std::vector<Inline>, std::vector<Block>> split;
  for (Piece& piece : pieces) {
    if (auto* inlines = std::get_if<Piece::Inlines>(&piece.value)) {
      for (Inline& inline_ : inlines->inlines) split.first.push_back(std::move(inline_));
    } else {
      for (Block& block : std::get<Piece::Blocks>(piece.value).blocks) split.second.push_back(std::move(block));
    }
  }
  return split;
}

// While any field is open, an inline goes only into the innermost field's result, and only after
// that field's separate mark. Content between begin and separate is dropped. For example, a run
// "x" placed before w:fldCharType="separate" never appears.
void InlineWalker::push(Inline inline_) {
  if (!fields_.empty()) {
    if (fields_.back().separated) fields_.back().result.push_back(std::move(inline_));
    return;
  }
  current_.push_back(std::move(inline_));
}

// The open inline run is closed into a piece first, so the pieces keep document order. An empty
// block list returns early, so it never splits an inline run.
void InlineWalker::push_blocks(std::vector<Block> blocks) {
  if (blocks.empty()) return;
  if (!current_.empty()) pieces_.push_back({Piece::Inlines{std::exchange(current_, {})}});
  pieces_.push_back({Piece::Blocks{std::move(blocks)}});
}

// Fields that never got an end mark are unwound from the innermost outward. Each result is pushed
// bare, without field_result, into the next open field, or into current_ once none are left. A
// result pushed into an outer field that has not been separated is lost.
std::vector<Piece> InlineWalker::finish() && {
  while (!fields_.empty()) {
    std::vector<Inline> result = std::move(fields_.back().result);
    fields_.pop_back();
    for (Inline& inline_ : result) push(std::move(inline_));
  }
  if (!current_.empty()) pieces_.push_back({Piece::Inlines{std::move(current_)}});
  return std::move(pieces_);
}

// depth counts the open fields including this one. Up to MAX_FIELD_LINK_DEPTH, the result is
// passed through field_result together with its instruction; deeper results are pushed unchanged.
void InlineWalker::push_field_result(std::string_view instruction, std::vector<Inline> result, std::size_t depth) {
  if (depth <= c::MAX_FIELD_LINK_DEPTH) result = shared::fields::field_result(instruction, std::move(result));
  for (Inline& inline_ : result) push(std::move(inline_));
}

// For a hyperlink, the target comes from the r:id relationship first and from w:anchor otherwise;
// with neither, the content is pushed without a link. For fldSimple, the instruction is the
// w:instr attribute.
Status InlineWalker::walk_nested(const Element& element, bool hyperlink) {
  std::optional<LinkTarget> target;
  std::string instruction;
  if (hyperlink) {
    const auto id = element.attr(c::R_NS, "id");
    const auto* rel = id ? ctx_->rels.get(*id) : nullptr;
    if (rel != nullptr) {
      target = shared::uri::classify_rel_target(rel->external, rel->target);
    } else if (const auto anchor = element.attr(c::W_NS, "anchor")) {
      target = LinkTarget{LinkTarget::Anchor{std::string(*anchor)}};
    }
  } else {
    instruction = std::string(element.attr(c::W_NS, "instr").value_or(""));
  }
  // A fresh walker has its own field stack, so field marks inside this element never close or feed
  // the outer walker's open fields.
  InlineWalker inner(*ctx_, base_style_);
  if (auto walked = inner.walk(element); !walked) return walked;
  auto [inlines, blocks] = split_pieces(std::move(inner).finish());
  // The simple field counts as one level above the complex fields still open here when its depth
  // is set.
  if (!hyperlink) {
    push_field_result(instruction, std::move(inlines), fields_.size() + 1);
  } else if (target) {
    push(model::inline_::Link{std::move(*target), std::move(inlines)});
  } else {
    for (Inline& inline_ : inlines) push(std::move(inline_));
  }
  // Blocks found inside the link or field, such as text boxes, are placed after its inline result.
  push_blocks(std::move(blocks));
  return {};
}

Status InlineWalker::walk(const Element& element) {
  for (const Element& child : element.child_elems()) {
    // Only the alternate-content branch that the understood namespaces allow is walked; if none
    // qualifies, the element adds nothing.
    if (child.is(shared::mc::MC_NS, "AlternateContent")) {
      if (const Element* branch = shared::mc::alternate_branch(child.children, UNDERSTOOD_NAMESPACES)) {
        if (auto walked = walk(*branch); !walked) return walked;
      }
      continue;
    }
    // A math paragraph becomes one display-math block for each TeX string it yields, which breaks
    // the inline run around it.
    if (child.is(omml::MATH_NS, "oMathPara")) {
      std::vector<Block> blocks;
      for (std::string& tex : omml::omath_para_to_tex(child)) blocks.emplace_back(model::block::Math{std::move(tex)});
      push_blocks(std::move(blocks));
      continue;
    }
    // Inline math that converts to empty TeX is dropped.
    if (child.is(omml::MATH_NS, "oMath")) {
      std::string tex = omml::omath_to_tex(child);
      if (!tex.empty()) push(model::inline_::Math{std::move(tex)});
      continue;
    }
    // Elements outside the main namespace, and any main-namespace name not matched below (such as
    // w:del), are skipped together with their text.
    if (child.ns != c::W_NS) continue;
    const std::string_view name = child.name.view();
    if (name == "r") {
      // A run starts from the paragraph base style. When the run has rPr, its rStyle character
      // toggles are laid over that base and the direct rPr delta is then applied over the result.
      // A bad rStyle reference is returned as the walk's error.
      shared::delta::StyleDelta style = base_style_.as_delta();
      if (const Element* rpr = child.find(c::W_NS, "rPr")) {
        styles::Toggles character;
        if (const Element* rstyle = rpr->find(c::W_NS, "rStyle")) {
          if (const auto id = rstyle->attr(c::W_NS, "val")) {
            auto toggles = ctx_->styles.run_toggles(*id);
            if (!toggles) return std::unexpected(toggles.error());
            character = *toggles;
          }
        }
        style = styles::rpr_delta(*rpr).apply(character.apply_over(base_style_).as_delta());
      }
      if (auto walked = walk_run_content(child, style); !walked) return walked;
    } else if (name == "sdt") {
      if (const Element* content = child.find(c::W_NS, "sdtContent")) {
        if (auto walked = walk(*content); !walked) return walked;
      }
    } else if (name == "ins" || name == "moveTo" || name == "smartTag" || name == "customXml" || name == "dir" ||
               name == "bdo") {
      if (auto walked = walk(child); !walked) return walked;
    } else if (name == "hyperlink" || name == "fldSimple") {
      if (auto walked = walk_nested(child, name == "hyperlink"); !walked) return walked;
    } else if (name == "bookmarkStart") {
      const auto bookmark = child.attr(c::W_NS, "name");
      // Bookmarks named _GoBack are skipped; any other named bookmark becomes an anchor at its
      // position.
      if (bookmark && *bookmark != c::GO_BACK) push(model::inline_::Anchor{std::string(*bookmark)});
    }
  }
  return {};
}

// The same style delta goes to every text piece in the run, and nested alternate content inherits
// it.
Status InlineWalker::walk_run_content(const Element& run, const shared::delta::StyleDelta& style) {
  for (const Element& child : run.child_elems()) {
    if (child.is(shared::mc::MC_NS, "AlternateContent")) {
      if (const Element* branch = shared::mc::alternate_branch(child.children, UNDERSTOOD_NAMESPACES)) {
        if (auto walked = walk_run_content(*branch, style); !walked) return walked;
      }
      continue;
    }
    if (child.ns != c::W_NS) continue;
    const std::string_view name = child.name.view();
    if (name == "t") {
      // Text that is empty after cleaning is dropped; a style flag is set only when its delta
      // value is exactly ON.
      std::string text = shared::text::clean_text(child.text());
      if (!text.empty()) {
        push(model::inline_::Text{std::move(text), style.bold == shared::delta::ON, style.italic == shared::delta::ON,
                                  style.strikethrough == shared::delta::ON, style.code == shared::delta::ON});
      }
    } else if (name == "ruby") {
      if (auto walked = walk_ruby(child, style); !walked) return walked;
    } else if (name == "br" || name == "cr") {
      push(model::inline_::LineBreak{});
    } else if (name == "tab" || name == "ptab") {
      // A tab becomes a single space.
      push(model::inline_::Text{" "});
    } else if (name == "drawing" || name == "pict" || name == "object") {
      if (auto walked = walk_drawing(child); !walked) return walked;
    } else if (name == "fldChar") {
      // A separate or end mark with no open field is ignored.
      const std::string_view type = child.attr(c::W_NS, "fldCharType").value_or("");
      if (type == "begin") {
        fields_.emplace_back();
      } else if (type == "separate" && !fields_.empty()) {
        fields_.back().separated = true;
      } else if (type == "end" && !fields_.empty()) {
        // The depth is taken before the pop, so it counts the field that is closing.
        const std::size_t depth = fields_.size();
        shared::fields::FieldFrame frame = std::move(fields_.back());
        fields_.pop_back();
        push_field_result(frame.instruction, std::move(frame.result), depth);
      }
    } else if (name == "instrText") {
      // Instruction text is appended to the innermost open field and builds up across runs.
      if (!fields_.empty()) fields_.back().instruction += child.text();
    } else if (name == "footnoteReference" || name == "endnoteReference") {
      if (const auto id = child.attr(c::W_NS, "id")) {
        // The prefix matches the note ids docx.cpp builds, so a w:footnoteReference with id 3
        // refers to "fn3".
        push(model::inline_::NoteRef{fmt::format("{}{}", name == "footnoteReference" ? "fn" : "en", *id)});
      }
    }
  }
  return {};
}

// Ruby keeps its base text and gives the reading in parentheses after it: markdown has no
// annotation above a word, and dropping either half loses text.
Status InlineWalker::walk_ruby(const Element& ruby, const shared::delta::StyleDelta& style) {
  // The base is walked as paragraph content, so its runs keep their own run properties. The
  // reading uses the style of the run that holds the ruby.
  if (const Element* base = ruby.find(c::W_NS, "rubyBase")) {
    if (auto walked = walk(*base); !walked) return walked;
  }
  const Element* reading = ruby.find(c::W_NS, "rt");
  if (reading == nullptr) return {};
  std::string text;
  // For example, a reading split over two w:t elements "kan" and "ji" is joined, cleaned and
  // trimmed into "(kanji)".
  for (const Element* t : reading->descendants(c::W_NS, "t")) text += t->text();
  text = std::string(::text::trim(shared::text::clean_text(text)));
  if (!text.empty()) {
    push(model::inline_::Text{"(" + text + ")", style.bold == shared::delta::ON, style.italic == shared::delta::ON,
                              style.strikethrough == shared::delta::ON, style.code == shared::delta::ON});
  }
  return {};
}

// Collects the w:txbxContent elements under `element`, the outermost ones first, in document
// order.
void collect_text_boxes(const Element& element, std::vector<const Element*>& boxes) {
  // Explicit stack, children pushed in reverse so they come out in document order.
  std::vector<const Element*> pending;
  const auto push_children = [&](const Element& parent) {
    for (auto at = parent.children.end(); at != parent.children.begin();) {
      --at;
      if (const Element* child = at->element()) pending.push_back(child);
    }
  };
  push_children(element);
  while (!pending.empty()) {
    const Element* next = pending.back();
    pending.pop_back();
    // Fallback branches are skipped, so a text box repeated in both Choice and Fallback is read
    // only once.
    if (next->is(shared::mc::MC_NS, "Fallback")) continue;
    // The walk does not go inside a text box; boxes nested in it are left to that box's own block
    // walk.
    if (next->is(c::W_NS, "txbxContent")) {
      boxes.push_back(next);
      continue;
    }
    push_children(*next);
  }
}

// A chart or diagram part named by relationship `id`: its blocks, or nothing when the part
// cannot be found or read.
Status InlineWalker::walk_part_blocks(std::string_view id, bool chart) {
  // A read error is returned as an error, while a part that cannot be found adds no blocks.
  auto blocks = ooxml::graphic_part_blocks(ctx_->package, ctx_->rels, ctx_->part_path, id,
                                           chart ? ooxml::GraphicPart::Chart : ooxml::GraphicPart::Diagram);
  if (!blocks) return std::unexpected(blocks.error());
  if (*blocks) push_blocks(std::move(**blocks));
  return {};
}

// Picks one kind of content for a drawing, pict or object, trying each in turn: text boxes, chart,
// diagram, OLE object, a DrawingML blip, a VML imagedata, and finally a placeholder image built
// from the alt text.
Status InlineWalker::walk_drawing(const Element& graphic) {
  std::vector<const Element*> boxes;
  collect_text_boxes(graphic, boxes);
  // When a drawing has any text boxes, their blocks stand for the whole drawing and any picture in
  // it is ignored.
  if (!boxes.empty()) {
    std::vector<Block> blocks;
    for (const Element* box : boxes) {
      auto read = parse_blocks(*ctx_, *box);
      if (!read) return std::unexpected(read.error());
      for (Block& block : *read) blocks.push_back(std::move(block));
    }
    push_blocks(std::move(blocks));
    return {};
  }

  std::string alt;
  if (const Element* doc_pr = graphic.first_descendant(c::WP_NS, "docPr")) {
    // The alt text comes from the first wp:docPr descr attribute, cleaned; it is empty when there
    // is none.
    alt = shared::text::clean_text(doc_pr->attr(c::WP_NS, "descr").value_or(""));
  }
  if (const Element* chart = graphic.first_descendant(c::C_NS, "chart")) {
    if (const auto id = chart->attr(c::R_NS, "id")) return walk_part_blocks(*id, true);
  }
  if (const Element* diagram = graphic.first_descendant(c::DGM_NS, "relIds")) {
    if (const auto id = diagram->attr(c::R_NS, "dm")) return walk_part_blocks(*id, false);
  }
  // ImageSource::Missing stands for an image whose bytes cannot be located.
  const auto missing = [] { return ImageSource{ImageSource::Missing{}}; };
  if (const Element* object = graphic.first_descendant(c::O_NS, "OLEObject")) {
    // With blank alt text, the label is made from the ProgID, or from the default ProgID when the
    // attribute is absent.
    const std::string_view prog_id = object->attr(c::O_NS, "ProgID").value_or(ooxml::DEFAULT_PROG_ID);
    if (::text::trim(alt).empty()) alt = fmt::format(ooxml::EMBEDDED_OBJECT, prog_id);
    const auto id = object->attr(c::R_NS, "id");
    if (!id) {
      push(model::inline_::Image{std::move(alt), missing()});
      return {};
    }
    // A relationship that names no readable bytes gives an image with a missing source instead of
    // an error.
    auto target = package::relationships::rel_target_bytes(ctx_->package, ctx_->rels, ctx_->part_path, *id);
    if (!target) return std::unexpected(target.error());
    if (!*target) {
      push(model::inline_::Image{std::move(alt), missing()});
      return {};
    }
    auto asset = ctx_->add_asset(std::string(ooxml::OLE_MEDIA_TYPE), (*target)->first, *(*target)->second);
    if (!asset) return std::unexpected(asset.error());
    push(model::inline_::Image{std::move(alt), ImageSource{ImageSource::Asset{*asset}}});
    return {};
  }

  std::optional<std::string_view> reference;
  if (const Element* blip = graphic.first_descendant(c::A_NS, "blip")) {
    reference = blip->attr(c::R_NS, "embed");
    // The embedded picture is preferred; the linked one is used only when there is no r:embed.
    if (!reference) reference = blip->attr(c::R_NS, "link");
  }
  // The VML imagedata is tried only when no DrawingML blip reference was found.
  if (!reference) {
    if (const Element* image = graphic.first_descendant(c::V_NS, "imagedata")) reference = image->attr(c::R_NS, "id");
  }
  if (reference) {
    auto source = shared::assets::rel_image_source(ctx_->package, ctx_->rels, ctx_->part_path, ctx_->assets, *reference);
    if (!source) return std::unexpected(source.error());
    if (*source) {
      push(model::inline_::Image{std::move(alt), std::move(**source)});
      return {};
    }
  }
  // When no source can be found, an image with a missing source is kept only if there is alt text;
  // otherwise the drawing leaves nothing.
  if (!::text::trim(alt).empty()) push(model::inline_::Image{std::move(alt), missing()});
  return {};
}

}  // namespace quirewell::formats::docx::content
