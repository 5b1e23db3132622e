/*
 * Builds document blocks and inlines from an HTML element tree. A Builder walks nodes depth-first,
 * styling each node with the stylesheet's cascade: text is cleaned, collapsed and appended to the
 * open paragraph, while block-level tags flush that paragraph and append blocks of their own.
 * Elements that need isolated content run a child Builder through sub_blocks_at, which shares the
 * stylesheet and context. Whether a new text run keeps its leading space depends on whether the
 * content before it already ends in white space. boundary_of decides this over the inline tree,
 * and ends_at_space memoises it for the open paragraph.
 */
#include "quirewell/shared/html/html.hpp"

#include <algorithm>
#include <array>

#include "quirewell/shared/math/mathml.hpp"
#include "quirewell/shared/text.hpp"
#include "text/text.hpp"

namespace quirewell::shared::html {

namespace {

using package::xml::Element;
using package::xml::Node;
namespace inl = model::inline_;
namespace blk = model::block;

// Tags walked in place rather than turned into blocks; whether they also break the paragraph
// depends on their child elements.
constexpr std::array<std::string_view, 18> CONTAINERS = {
    "li",     "dl",     "dt",     "dd",      "div",     "nav",     "main",    "body",   "aside",
    "header", "footer", "figure", "center",  "section", "article", "details", "summary", "figcaption",
};
// Child tags that, like containers, make a container break the paragraph around itself.
constexpr std::array<std::string_view, 13> BLOCK_CHILDREN = {
    "pre", "table", "blockquote", "p", "ul", "ol", "hr", "h1", "h2", "h3", "h4", "h5", "h6",
};
// Elements dropped together with everything inside them.
constexpr std::array<std::string_view, 5> SKIPPED = {"head", "style", "script", "template", "noscript"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Only ON reads as set; every other slot value counts as off.
std::uint8_t flag(std::uint8_t slot) { return slot == delta::ON ? 1 : 0; }

inl::Text styled(std::string text, const delta::StyleDelta& style) {
  return inl::Text{std::move(text), flag(style.bold) != 0, flag(style.italic) != 0, flag(style.strikethrough) != 0,
                   flag(style.code) != 0};
}

// A paragraph is kept when it has visible content or a top-level anchor, so link targets in
// otherwise empty paragraphs are not lost.
bool visible_or_anchor(const Inlines& inlines) {
  return !inl::inlines_are_empty(inlines) ||
         std::ranges::any_of(inlines, [](const inl::Inline& i) { return std::holds_alternative<inl::Anchor>(i.value); });
}

char32_t last_code_point(std::string_view text) {
  // Needs non-empty text. Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of
  // the last code point.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t length = 0;
  return ::text::decode_one(text.substr(start), length);
}

// -1: look further back; 0 false; 1 true.
int boundary_of(const inl::Inline& item);

int scan_back(const Inlines& inlines, std::size_t count) {
  // Walks back from position count, clamped to the size, and returns the first item that decides.
  for (std::size_t i = std::min(count, inlines.size()); i > 0; --i) {
    const int decided = boundary_of(inlines[i - 1]);
    if (decided >= 0) return decided;
  }
  return -1;
}

int boundary_of(const inl::Inline& item) {
  // Anchors and empty text take no space, so the decision passes to the item before. A link
  // decides by its last deciding child and counts as non-space when none decides; images, math and
  // other items count as non-space.
  if (std::holds_alternative<inl::Anchor>(item.value)) return -1;
  if (const auto* t = std::get_if<inl::Text>(&item.value)) {
    if (t->text.empty()) return -1;
    return ::text::is_white_space(last_code_point(t->text)) ? 1 : 0;
  }
  if (std::holds_alternative<inl::LineBreak>(item.value)) return 1;
  if (const auto* link = std::get_if<inl::Link>(&item.value)) {
    if (inl::inlines_are_empty(link->children)) return -1;
    const int decided = scan_back(link->children, link->children.size());
    return decided < 0 ? 0 : decided;
  }
  return 0;
}

}  // namespace

bool at_space_boundary(const Inlines& inlines, std::size_t count, bool fallback) {
  // fallback answers when nothing before count decides, as with an empty list or only anchors.
  const int decided = scan_back(inlines, count);
  return decided < 0 ? fallback : decided == 1;
}

bool Builder::ends_at_space() {
  // The open paragraph only grows between two flushes, which reset the memo.
  if (scanned_ > inlines.size()) {
    scanned_ = 0;
    scanned_decision_ = -1;
  }
  int decided = -1;
  // Only items appended since the last call are checked, newest first. If none decides, the
  // earlier decision still holds because older items lie before them; a memo of 1 stays 1 when
  // only an anchor is appended.
  for (std::size_t i = inlines.size(); i > scanned_ && decided < 0; --i) decided = boundary_of(inlines[i - 1]);
  if (decided < 0) decided = scanned_decision_;
  scanned_ = inlines.size();
  scanned_decision_ = decided;
  // When nothing decides at all, at_boundary answers; flushes and the scope's creator set it.
  return decided < 0 ? at_boundary : decided == 1;
}

bool is_container_tag(std::string_view name) { return among(CONTAINERS, name); }

std::string block_text(const blk::Block& block) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Parts are joined by single spaces, so nested blocks flatten to one line of words.
        const auto join = [](std::vector<std::string> parts) {
          std::string out;
          for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) out.push_back(' ');
            out += parts[i];
          }
          return out;
        };
        if constexpr (std::is_same_v<T, blk::Paragraph> || std::is_same_v<T, blk::Heading>) {
          return inl::inlines_to_plain_text(v.inlines);
        } else if constexpr (std::is_same_v<T, model::list::List>) {
          std::vector<std::string> parts;
          for (const auto& item : v.items) {
            for (const auto& b : item.blocks) parts.push_back(block_text(b));
          }
          return join(std::move(parts));
        } else if constexpr (std::is_same_v<T, blk::Quote>) {
          std::vector<std::string> parts;
          for (const auto& b : v.blocks) parts.push_back(block_text(b));
          return join(std::move(parts));
        } else if constexpr (std::is_same_v<T, model::table::Table>) {
          std::vector<std::string> parts;
          for (const auto& row : v.rows) {
            for (const auto& slot : row) {
              // Slots without a cell are skipped.
              const auto* cell = std::get_if<model::table::Cell>(&slot);
              if (cell == nullptr) continue;
              std::vector<std::string> cell_parts;
              for (const auto& b : cell->blocks) cell_parts.push_back(block_text(b));
              parts.push_back(join(std::move(cell_parts)));
            }
          }
          return join(std::move(parts));
        } else if constexpr (std::is_same_v<T, blk::Code>) {
          return v.text;
        } else if constexpr (std::is_same_v<T, blk::Math>) {
          return v.tex;
        } else {
          return {};
        }
      },
      block.value);
}

void Builder::flush_paragraph() {
  if (!inlines.empty()) {
    // A moved-from vector is valid but unspecified, so clear makes it empty before reuse; the memo
    // is reset with it.
    Inlines taken = std::move(inlines);
    inlines.clear();
    scanned_ = 0;
    scanned_decision_ = -1;
    if (visible_or_anchor(taken)) blocks.emplace_back(blk::Paragraph{std::move(taken)});
  }
  // A flush always leaves the builder at a line start, even with no open paragraph. The next text
  // then drops its leading space, and any pending container space is cancelled.
  at_boundary = true;
  pending_space_ = false;
}

void Builder::push_anchor(const Element& element) {
  // An id gives an anchor on any element, and an <a> may add a second anchor from its name
  // attribute.
  if (const auto id = element.attr_any("id"); id && !id->empty()) inlines.emplace_back(inl::Anchor{ctx.anchor_id(*id)});
  if (element.name == "a") {
    if (const auto name = element.attr_any("name"); name && !name->empty()) {
      inlines.emplace_back(inl::Anchor{ctx.anchor_id(*name)});
    }
  }
}

std::expected<Blocks, error::ConvertError> Builder::sub_blocks_at(const Element& element, const delta::StyleDelta& style,
                                                                  bool boundary) {
  // The child scope shares stylesheet and context but has its own blocks and inlines; boundary
  // sets whether its first text counts as following white space.
  Builder scope(stylesheet, ctx, boundary);
  if (auto status = scope.walk_children(element, style); !status) return std::unexpected(status.error());
  scope.flush_paragraph();
  return std::move(scope.blocks);
}

std::expected<Inlines, error::ConvertError> Builder::inline_children_at(const Element& element,
                                                                       const delta::StyleDelta& style, bool boundary) {
  auto sub = sub_blocks_at(element, style, boundary);
  if (!sub) return std::unexpected(sub.error());
  Inlines out;
  // A lone paragraph is returned as is. Otherwise blocks are joined with line breaks: paragraphs
  // and headings contribute their inlines, and other blocks their flattened text as one unstyled
  // run. A <p> and a <ul> inside a link give the paragraph's inlines, a LineBreak, then the list's
  // words.
  if (sub->size() == 1) {
    if (auto* p = std::get_if<blk::Paragraph>(&(*sub)[0].value)) return std::move(p->inlines);
  }
  for (std::size_t i = 0; i < sub->size(); ++i) {
    if (i > 0) out.emplace_back(inl::LineBreak{});
    blk::Block& b = (*sub)[i];
    Inlines* own = nullptr;
    if (auto* p = std::get_if<blk::Paragraph>(&b.value)) own = &p->inlines;
    if (auto* h = std::get_if<blk::Heading>(&b.value)) own = &h->inlines;
    if (own != nullptr) {
      out.insert(out.end(), std::make_move_iterator(own->begin()), std::make_move_iterator(own->end()));
    } else {
      out.emplace_back(inl::Text{shared::text::collapse_ws(block_text(b))});
    }
  }
  return out;
}

void Builder::text(std::string_view raw, const delta::StyleDelta& style) {
  // A leading space is dropped when the paragraph already ends in white space, so a run that was
  // only white space adds nothing.
  std::string cleaned = shared::text::collapse_ws(shared::text::clean_text(raw));
  if (cleaned.empty()) return;
  const bool boundary = ends_at_space();
  if (boundary && cleaned.front() == ' ') cleaned.erase(0, 1);
  if (cleaned.empty()) return;
  // Text on either side of a container walked in place is two words, not one.
  if (pending_space_ && !boundary && cleaned.front() != ' ') cleaned.insert(0, 1, ' ');
  // The pending space is spent by the first text that follows, whether or not a space was
  // inserted.
  pending_space_ = false;
  inlines.emplace_back(styled(std::move(cleaned), style));
}

Status Builder::walk_children(const Element& element, const delta::StyleDelta& style) {
  for (const Node& node : element.children) {
    // Text nodes and elements are handled in document order; the first failing element stops the
    // walk and its error is returned.
    if (const std::string* t = node.text()) {
      text(*t, style);
    } else if (auto status = this->element(*node.element(), style); !status) {
      return status;
    }
  }
  return {};
}

Status Builder::element(const Element& e, const delta::StyleDelta& parent) {
  // A hidden element is skipped together with all its children.
  const ElementStyle computed = stylesheet.cascade(e, parent);
  if (computed.hidden) return {};
  const delta::StyleDelta& style = computed.delta;
  const std::string_view name = e.name.view();

  if (name == "pre") {
    flush_paragraph();
    // The pre text is taken verbatim, without cleaning or styling; blocks that are only white
    // space are dropped.
    std::string body = e.text();
    if (!::text::trim(body).empty()) blocks.emplace_back(blk::Code{std::nullopt, std::move(body)});
    return {};
  }
  if (name == "blockquote") {
    flush_paragraph();
    // The quote's content is built in its own scope starting at a boundary; an empty quote adds
    // nothing.
    auto sub = sub_blocks_at(e, style, true);
    if (!sub) return std::unexpected(sub.error());
    if (!sub->empty()) blocks.emplace_back(blk::Quote{std::move(*sub)});
    return {};
  }
  if (name == "p") {
    flush_paragraph();
    // Anchors are pushed into the just-emptied inlines and taken with them, so they lead the
    // paragraph. The memo is reset because inlines was replaced, and the paragraph goes straight
    // into blocks.
    push_anchor(e);
    Inlines taken = std::move(inlines);
    inlines.clear();
    scanned_ = 0;
    scanned_decision_ = -1;
    auto inner = inline_children_at(e, style, true);
    if (!inner) return std::unexpected(inner.error());
    taken.insert(taken.end(), std::make_move_iterator(inner->begin()), std::make_move_iterator(inner->end()));
    if (visible_or_anchor(taken)) blocks.emplace_back(blk::Paragraph{std::move(taken)});
    return {};
  }
  if (name == "math") {
    math::tex::Tex tex;
    // Each child element is converted to TeX in order; an empty result adds nothing.
    for (const Element& child : e.child_elems()) math::mathml::walk_elem(child, tex);
    std::string out = std::move(tex).finish();
    if (out.empty()) return {};
    // display="block" makes a block of its own; any other display, or none, stays inline in the
    // open paragraph.
    if (e.attr_any("display") == "block") {
      flush_paragraph();
      blocks.emplace_back(blk::Math{std::move(out)});
    } else {
      inlines.emplace_back(inl::Math{std::move(out)});
    }
    return {};
  }
  // h1 to h6, with the digit as the level.
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    flush_paragraph();
    return heading(e, style, name[1] - '0');
  }
  if (name == "ul" || name == "ol") {
    flush_paragraph();
    return list(e, style, name == "ol");
  }
  if (name == "hr") {
    flush_paragraph();
    blocks.emplace_back(blk::Rule{});
    return {};
  }
  if (name == "table") {
    flush_paragraph();
    return table(e, style);
  }
  if (name == "dt" || name == "dd") {
    // A definition list's terms and definitions are blocks of their own, the term in bold;
    // walked in place they would run together into one paragraph.
    flush_paragraph();
    push_anchor(e);
    delta::StyleDelta own = style;
    if (name == "dt") own.bold = delta::ON;
    if (auto status = walk_children(e, own); !status) return status;
    flush_paragraph();
    return {};
  }
  if (is_container_tag(name)) {
    push_anchor(e);
    // A container with a container or block-level child element breaks the paragraph before and
    // after itself, so its blocks land in this builder's sequence.
    const bool holds_blocks = std::ranges::any_of(e.child_elems(), [](const Element& child) {
      const std::string_view n = child.name.view();
      return is_container_tag(n) || among(BLOCK_CHILDREN, n);
    });
    if (holds_blocks) {
      flush_paragraph();
      if (auto status = walk_children(e, style); !status) return status;
      flush_paragraph();
      return {};
    }
    // Otherwise its content joins the open paragraph, with a space forced on either side where the
    // neighbouring text gives none: "a<div>b</div>c" gives "a b c".
    pending_space_ = true;
    if (auto status = walk_children(e, style); !status) return status;
    pending_space_ = true;
    return {};
  }
  if (among(SKIPPED, name)) return {};
  if (name == "br") {
    push_anchor(e);
    inlines.emplace_back(inl::LineBreak{});
    return {};
  }
  if (name == "a") {
    push_anchor(e);
    return link(e, style);
  }
  if (name == "img" || name == "image") {
    push_anchor(e);
    return image(e);
  }
  // Any other element, e.g. span or b, is walked in place with its computed style.
  push_anchor(e);
  return walk_children(e, style);
}

Status Builder::heading(const Element& e, const delta::StyleDelta& style, int level) {
  // Heading content is built in its own scope at a boundary, then passed with the heading's own
  // emphasis flags to delta::rebase_emphasis.
  auto inner = inline_children_at(e, style, true);
  if (!inner) return std::unexpected(inner.error());
  const delta::StyleDelta own{flag(style.bold), flag(style.italic), flag(style.strikethrough), flag(style.code)};
  delta::rebase_emphasis(*inner, own);
  std::optional<std::string> anchor;
  if (const auto id = e.attr_any("id")) anchor = ctx.anchor_id(*id);
  if (!inl::inlines_are_empty(*inner)) {
    blocks.emplace_back(blk::Heading{std::move(*inner), std::move(anchor), static_cast<std::uint8_t>(level)});
    return {};
  }
  // A heading with no visible content keeps its id and inner anchors as a paragraph so they are
  // not lost; with no anchors, nothing is added.
  Inlines anchors;
  if (anchor) anchors.emplace_back(inl::Anchor{std::move(*anchor)});
  for (auto& i : *inner) {
    if (std::holds_alternative<inl::Anchor>(i.value)) anchors.push_back(std::move(i));
  }
  if (!anchors.empty()) blocks.emplace_back(blk::Paragraph{std::move(anchors)});
  return {};
}

Status Builder::link(const Element& e, const delta::StyleDelta& style) {
  std::optional<model::link::LinkTarget> target;
  if (const auto href = e.attr_any("href")) target = ctx.link_target(*href);
  // Children start at the current boundary, so a link that follows white space drops its leading
  // space. Without an href, or when link_target gives none, the children are spliced in unwrapped.
  auto children = inline_children_at(e, style, ends_at_space());
  if (!children) return std::unexpected(children.error());
  if (target) {
    inlines.emplace_back(inl::Link{std::move(*target), std::move(*children)});
  } else {
    inlines.insert(inlines.end(), std::make_move_iterator(children->begin()), std::make_move_iterator(children->end()));
  }
  return {};
}

Status Builder::image(const Element& e) {
  std::string alt = shared::text::clean_text(e.attr_any("alt").value_or(""));
  std::string_view source = e.attr_any("src").value_or("");
  // src is used when present, even if empty; only its absence falls back to href.
  if (!e.attr_any("src")) source = e.attr_any("href").value_or("");
  auto found = ctx.image_source(source);
  // A lookup error aborts the walk. With no source found but a non-blank alt, the image is kept as
  // missing; with neither, nothing is added.
  if (!found) return std::unexpected(found.error());
  if (*found) {
    inlines.emplace_back(inl::Image{std::move(alt), std::move(**found)});
  } else if (!::text::trim(alt).empty()) {
    inlines.emplace_back(inl::Image{std::move(alt), inl::ImageSource{inl::ImageSource::Missing{}}});
  }
  return {};
}

}  // namespace quirewell::shared::html
