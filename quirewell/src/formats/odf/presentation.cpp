// OpenDocument presentations: per slide its titles, then its frames and shapes, then its notes.
#include <algorithm>
#include <array>

#include "formats/odf/odf.hpp"

namespace quirewell::formats::odf {

namespace {

using package::xml::Element;
using package::xml::Node;
namespace inl = model::inline_;
namespace blk = model::block;

// Frames with these presentation classes hold running text and are skipped entirely.
constexpr std::array<std::string_view, 4> RUNNING_TEXT_CLASSES = {"header", "footer", "date-time", "page-number"};
// Drawing shapes whose own text is read, provided they hold a paragraph or list.
constexpr std::array<std::string_view, 8> TEXT_SHAPES = {"rect",    "path",      "line",      "ellipse",
                                                         "polygon", "caption",   "connector", "custom-shape"};

void append(text::Blocks& out, text::Blocks&& more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Text boxes and tables are appended in child order. The first formula or image ends the scan. An
// object without a formula is skipped, so a later draw:image can still be shown.
std::expected<text::Blocks, error::ConvertError> frame_blocks(const Element& frame, text::Ctx& ctx) {
  text::Blocks out;
  for (const Element& child : frame.child_elems()) {
    if (child.is(ns::DRAW, "text-box")) {
      auto inner = text::parse_container(child, ctx);
      if (!inner) return std::unexpected(inner.error());
      append(out, std::move(*inner));
    } else if (child.is(ns::TABLE, "table")) {
      auto inner = table::parse_table(child, ctx);
      if (!inner) return std::unexpected(inner.error());
      append(out, std::move(*inner));
    } else if (child.is(ns::DRAW, "object")) {
      auto tex = text::formula_tex(ctx, child);
      if (!tex) return std::unexpected(tex.error());
      if (*tex) {
        out.emplace_back(blk::Math{std::move(**tex)});
        break;
      }
    } else if (child.is(ns::DRAW, "image")) {
      text::Inlines inlines;
      text::Blocks blocks;
      // The whole frame goes to walk_frame, which chooses the picture and alt text. Its inline
      // result becomes a paragraph only when it is not empty.
      if (auto status = text::walk_frame(frame, ctx, inlines, blocks); !status) return std::unexpected(status.error());
      if (!inl::inlines_are_empty(inlines)) out.emplace_back(blk::Paragraph{std::move(inlines)});
      append(out, std::move(blocks));
      break;
    }
  }
  return out;
}

}  // namespace

// Joins the non-empty paragraphs of a title frame, separated by line breaks, into one level-2
// heading; other block kinds are dropped. For example, paragraphs "Q3" and "Results" make one
// heading with a break between them, anchored by their plain text. With no text, nothing is added.
void push_title_heading(text::Blocks blocks, text::Blocks& titles) {
  text::Inlines inlines;
  bool any = false;
  for (blk::Block& b : blocks) {
    auto* p = std::get_if<blk::Paragraph>(&b.value);
    if (p == nullptr || inl::inlines_are_empty(p->inlines)) continue;
    if (any) inlines.emplace_back(inl::LineBreak{});
    inlines.insert(inlines.end(), std::make_move_iterator(p->inlines.begin()), std::make_move_iterator(p->inlines.end()));
    any = true;
  }
  if (!any) return;
  std::string anchor;
  inl::collect_plain_text(inlines, anchor);
  titles.emplace_back(blk::Heading{std::move(inlines), std::move(anchor), 2});
}

text::Status walk_shapes(const Element& element, text::Ctx& ctx, text::Blocks& titles, text::Blocks& body,
                         text::Blocks& notes) {
  for (const Element& child : element.child_elems()) {
    if (child.is(ns::PRESENTATION, "notes")) {
      // Every text box in any frame under the notes, at any depth, goes to the slide's notes.
      for (const Element* frame : child.descendants(ns::DRAW, "frame")) {
        const Element* box = frame->find(ns::DRAW, "text-box");
        if (box == nullptr) continue;
        auto inner = text::parse_container(*box, ctx);
        if (!inner) return std::unexpected(inner.error());
        append(notes, std::move(*inner));
      }
    } else if (child.is(ns::DRAW, "g")) {
      // Groups are walked with the same outputs, so grouped shapes keep their document order.
      if (auto status = walk_shapes(child, ctx, titles, body, notes); !status) return status;
    } else if (child.is(ns::DRAW, "frame")) {
      const std::string_view cls = child.attr(ns::PRESENTATION, "class").value_or("");
      if (std::ranges::find(RUNNING_TEXT_CLASSES, cls) != RUNNING_TEXT_CLASSES.end()) continue;
      auto blocks = frame_blocks(child, ctx);
      if (!blocks) return std::unexpected(blocks.error());
      // Each title frame becomes its own heading in titles; every other frame's blocks go to the
      // body.
      if (cls == "title") {
        push_title_heading(std::move(*blocks), titles);
      } else {
        append(body, std::move(*blocks));
      }
    } else if (child.ns == ns::DRAW && std::ranges::find(TEXT_SHAPES, child.name.view()) != TEXT_SHAPES.end()) {
      // Shapes where find locates neither a text:p nor a text:list are purely graphic and add
      // nothing.
      if (child.find(ns::TEXT, "p") == nullptr && child.find(ns::TEXT, "list") == nullptr) continue;
      auto inner = text::parse_container(child, ctx);
      if (!inner) return std::unexpected(inner.error());
      append(body, std::move(*inner));
    }
  }
  return {};
}

// Only draw:page elements among nodes are read. Each slide emits its titles, then its body, then
// its notes wrapped in one Quote; a slide without notes has no Quote.
std::expected<text::Blocks, error::ConvertError> parse_presentation(const package::xml::Array<Node>& nodes,
                                                                    text::Ctx& ctx) {
  text::Blocks out;
  for (const Node& node : nodes) {
    const Element* page = node.element();
    if (page == nullptr || !page->is(ns::DRAW, "page")) continue;
    text::Blocks titles;
    text::Blocks body;
    text::Blocks notes;
    if (auto status = walk_shapes(*page, ctx, titles, body, notes); !status) return std::unexpected(status.error());
    append(out, std::move(titles));
    append(out, std::move(body));
    if (!notes.empty()) out.emplace_back(blk::Quote{std::move(notes)});
  }
  return out;
}

}  // namespace quirewell::formats::odf
