// OpenDocument text flow: block kinds, outline numbering, emphasis, links and notes.
#include <algorithm>
#include <array>
#include <string>

#include "formats/odf/odf.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/shared/text.hpp"
#include "quirewell/shared/uri.hpp"

namespace quirewell::formats::odf::text {

namespace {

using package::xml::Element;
using package::xml::Node;
using shared::delta::INHERIT;
using shared::delta::StyleDelta;
namespace inl = model::inline_;
namespace blk = model::block;

// Text-namespace element names whose children are parsed as a nested block flow by
// parse_block_elem and spliced in where the element stands.
constexpr std::array<std::string_view, 7> CONTAINERS = {
    "section", "index-body", "index-title", "bibliography", "table-of-content", "alphabetical-index", "illustration-index",
};

// Maps an INHERIT slot to 0, so emphasis that no style settled counts as off; any other slot value
// passes through unchanged.
std::uint8_t flag(std::uint8_t slot) { return slot == INHERIT ? 0 : slot; }

inl::Text styled_text(std::string text, const StyleDelta& delta) {
  // Each emphasis flag is on only when its slot holds a nonzero value other than INHERIT.
  return inl::Text{std::move(text), flag(delta.bold) != 0, flag(delta.italic) != 0, flag(delta.strikethrough) != 0,
                   flag(delta.code) != 0};
}

// The quote or code role of a paragraph's style chain.
std::expected<std::optional<shared::blockstyle::BlockRole>, error::ConvertError> paragraph_role(
    const Element& paragraph, const styles::OdfStyles& styles) {
  // A paragraph with no style-name has no role, and the styles are not consulted; resolve errors
  // propagate.
  const auto name = paragraph.attr(ns::TEXT, "style-name");
  if (!name) return std::nullopt;
  auto resolved = styles.resolve("paragraph", *name);
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->role;
}

// Only the literal value "true" counts; a missing attribute compares unequal and so means not
// hidden.
bool is_hidden_field(const Element& e) { return e.attr(ns::TEXT, "is-hidden") == "true"; }

// A paragraph is hidden by its style or by a hidden-paragraph field whose condition last
// evaluated to true (text:is-hidden keeps that result). Fields of text boxes and notes inside
// the paragraph belong to their own paragraphs.
std::expected<bool, error::ConvertError> paragraph_hidden(const Element& paragraph, const styles::OdfStyles& styles) {
  // A missing style-name resolves the empty name. A hidden style settles the answer before any
  // field is looked at.
  auto resolved = styles.resolve("paragraph", paragraph.attr(ns::TEXT, "style-name").value_or(""));
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->hidden) return true;
  // Depth-first walk with an explicit stack. A hidden-paragraph element is tested but never
  // descended into, and frames and notes are skipped whole.
  std::vector<const Element*> stack{&paragraph};
  while (!stack.empty()) {
    const Element* e = stack.back();
    stack.pop_back();
    for (const Element& child : e->child_elems()) {
      if (child.is(ns::TEXT, "hidden-paragraph")) {
        if (is_hidden_field(child)) return true;
      } else if (!child.is(ns::DRAW, "frame") && !child.is(ns::TEXT, "note")) {
        stack.push_back(&child);
      }
    }
  }
  return false;
}

void append_blocks(Blocks& out, Blocks&& more) {
  // Moves the elements across; `more` is left holding moved-from blocks.
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

Status paragraph(const Element& e, Ctx& ctx, Blocks& blocks, shared::blockstyle::StyledRun& run) {
  const auto hidden = paragraph_hidden(e, ctx.styles);
  if (!hidden) return std::unexpected(hidden.error());
  // A hidden paragraph yields nothing and returns before touching `run`, so a pending quote or
  // code run is neither flushed nor extended.
  if (*hidden) return {};
  auto content = parse_inline_content(e, ctx);
  if (!content) return std::unexpected(content.error());
  auto& [inlines, extra] = *content;
  const auto found_role = paragraph_role(e, ctx.styles);
  if (!found_role) return std::unexpected(found_role.error());
  const auto& role = *found_role;
  // A plain paragraph first flushes any pending quote or code run, so the earlier run's blocks
  // land before it.
  if (!role) {
    run.flush(blocks);
    blocks.emplace_back(blk::Paragraph{std::move(inlines)});
  } else {
    // A styled paragraph joins the run instead of becoming a block of its own; the flag tells code
    // from quote.
    run.push(*role == shared::blockstyle::BlockRole::Code, std::move(inlines), blocks);
  }
  // Blocks gathered from inside the paragraph are emitted after it, with the run flushed first so
  // they follow the paragraph's content.
  if (!extra.empty()) {
    run.flush(blocks);
    append_blocks(blocks, std::move(extra));
  }
  return {};
}

Status heading(const Element& e, Ctx& ctx, Blocks& blocks) {
  // Level defaults to 1; an unparsable outline-level or one above 255 keeps 1, while 0 is accepted
  // and heading_label maps it to the first outline level.
  std::uint64_t level = 1;
  if (const auto attr = e.attr(ns::TEXT, "outline-level")) {
    const auto number = parse_unsigned(*attr);
    if (number && *number <= 255) level = *number;
  }
  const auto hidden = paragraph_hidden(e, ctx.styles);
  if (!hidden) return std::unexpected(hidden.error());
  if (*hidden) return {};
  auto content = parse_inline_content(e, ctx);
  if (!content) return std::unexpected(content.error());
  auto& [inlines, extra] = *content;
  // An empty heading emits only its gathered blocks. heading_label is not called, so the outline
  // counters do not advance for it.
  if (inl::inlines_are_empty(inlines)) {
    append_blocks(blocks, std::move(extra));
    return {};
  }
  auto base = paragraph_base(e, ctx.styles);
  if (!base) return std::unexpected(base.error());
  // The heading's own paragraph emphasis is made concrete (INHERIT becomes 0) before
  // rebase_emphasis uses it.
  StyleDelta own = *base;
  own.bold = flag(own.bold);
  own.italic = flag(own.italic);
  own.strikethrough = flag(own.strikethrough);
  own.code = flag(own.code);
  shared::delta::rebase_emphasis(inlines, own);
  // The anchor is taken before the number label is prepended, so the label never becomes part of
  // the anchor text.
  std::string anchor = inl::inlines_to_plain_text(inlines);
  // The label is inserted as plain, unemphasized text.
  if (auto label = heading_label(e, level, ctx)) inlines.insert(inlines.begin(), inl::Text{std::move(*label)});
  blocks.emplace_back(blk::Heading{std::move(inlines), std::move(anchor), static_cast<std::uint8_t>(std::min<std::uint64_t>(level, 255))});
  append_blocks(blocks, std::move(extra));
  return {};
}

std::optional<model::link::LinkTarget> link_target(std::string_view href) {
  using model::link::LinkTarget;
  // An empty href gives no target, and the caller then keeps the link's children as plain inlines.
  if (href.empty()) return std::nullopt;
  if (href.starts_with('#')) {
    std::string_view id = href.substr(1);
    // Only the part before any '|' names the anchor: "#Intro|outline" gives anchor "Intro" (after
    // decode_component), while "#" or "#|x" gives no target.
    id = id.substr(0, id.find('|'));
    if (id.empty()) return std::nullopt;
    return LinkTarget{LinkTarget::Anchor{package::path::decode_component(id)}};
  }
  // Absolute URIs become external targets; everything else is kept verbatim as a relative target.
  if (shared::uri::is_absolute_uri(href)) return LinkTarget{LinkTarget::External{std::string(href)}};
  return LinkTarget{LinkTarget::Relative{std::string(href)}};
}

// A generated note id never repeats one given out before: a note inside a note body, or an
// explicit id that happens to read "odtN", would otherwise share it.
std::string note_id(const Element& note, Ctx& ctx) {
  // An explicit text:id is returned as given, without checking it against the ids in note_ids.
  if (const auto id = note.attr(ns::TEXT, "id")) return std::string(*id);
  // Candidates start at the current note count and count upward past ids already in note_ids: with
  // two notes recorded and "odt2" taken, the result is "odt3".
  for (std::size_t n = ctx.notes.size();; ++n) {
    std::string candidate = "odt" + std::to_string(n);
    if (!ctx.note_ids.contains(candidate)) return candidate;
  }
}

Status note(const Element& e, Ctx& ctx, Inlines& inlines) {
  std::string id = note_id(e, ctx);
  // The id is recorded before the body is parsed, so notes nested in the body cannot be given the
  // same generated id.
  ctx.note_ids.insert(id);
  const auto note_class = e.attr(ns::TEXT, "note-class");
  // Only note-class "endnote" gives an endnote; a missing or any other value gives a footnote.
  const auto kind = note_class == "endnote" ? model::NoteKind::Endnote : model::NoteKind::Footnote;
  Blocks body;
  // A note with no note-body is still recorded, with an empty body.
  if (const Element* note_body = e.find(ns::TEXT, "note-body")) {
    auto parsed = parse_container(*note_body, ctx);
    if (!parsed) return std::unexpected(parsed.error());
    body = std::move(*parsed);
  }
  // The note is pushed after its body is parsed, so notes nested in that body are pushed ahead of
  // it in ctx.notes.
  ctx.notes.push_back(model::Note{id, std::move(body), kind});
  inlines.emplace_back(inl::NoteRef{std::move(id)});
  return {};
}

}  // namespace

std::expected<Blocks, error::ConvertError> parse_container(const Element& element, Ctx& ctx) {
  Blocks blocks;
  // One run spans the container's children, so consecutive quote or code paragraphs gather into
  // it; the final flush emits a trailing run.
  shared::blockstyle::StyledRun run;
  for (const Element& child : element.child_elems()) {
    // The first failing child aborts the whole container, and no partial blocks are returned.
    if (auto status = parse_block_elem(child, ctx, blocks, run); !status) return std::unexpected(status.error());
  }
  run.flush(blocks);
  return blocks;
}

Status parse_block_elem(const Element& e, Ctx& ctx, Blocks& blocks, shared::blockstyle::StyledRun& run) {
  if (e.is(ns::TABLE, "table")) {
    // A table ends any pending run so that the run's blocks come before the table.
    run.flush(blocks);
    auto table = table::parse_table(e, ctx);
    if (!table) return std::unexpected(table.error());
    append_blocks(blocks, std::move(*table));
    return {};
  }
  // Elements outside the text namespace, apart from tables, are dropped from the block flow.
  if (!(e.ns == ns::TEXT)) return {};
  // Paragraphs are handled before the flush because they may extend the run.
  if (e.name == "p") return paragraph(e, ctx, blocks, run);
  // Every other text element ends the run, including names that are then ignored.
  run.flush(blocks);
  if (e.name == "h") return heading(e, ctx, blocks);
  if (e.name == "list") {
    auto list = parse_list(e, ctx, 0, std::nullopt, {});
    if (!list) return std::unexpected(list.error());
    append_blocks(blocks, std::move(*list));
    return {};
  }
  // A container's children form a flow with their own run, which parse_container flushes before
  // returning.
  if (std::ranges::find(CONTAINERS, e.name.view()) != CONTAINERS.end()) {
    auto inner = parse_container(e, ctx);
    if (!inner) return std::unexpected(inner.error());
    append_blocks(blocks, std::move(*inner));
  }
  return {};
}

std::expected<StyleDelta, error::ConvertError> paragraph_base(const Element& element, const styles::OdfStyles& styles) {
  // A missing style-name asks for the delta of the empty name.
  return styles.delta("paragraph", element.attr(ns::TEXT, "style-name").value_or(""));
}

std::expected<std::pair<Inlines, Blocks>, error::ConvertError> parse_inline_content(const Element& element, Ctx& ctx) {
  auto base = paragraph_base(element, ctx.styles);
  if (!base) return std::unexpected(base.error());
  std::pair<Inlines, Blocks> out;
  // The walk starts from the paragraph style's delta; frames and other block content found inside
  // go into out.second.
  if (auto status = walk_inlines(element, ctx, *base, out.first, out.second); !status) {
    return std::unexpected(status.error());
  }
  return out;
}

Status walk_inlines(const Element& element, Ctx& ctx, StyleDelta delta, Inlines& inlines, Blocks& blocks) {
  for (const Node& node : element.children) {
    if (const std::string* text = node.text()) {
      // Text is cleaned and whitespace-collapsed, and text that ends up empty adds no inline.
      std::string cleaned = shared::text::collapse_ws(shared::text::clean_text(*text));
      if (!cleaned.empty()) inlines.emplace_back(styled_text(std::move(cleaned), delta));
      continue;
    }
    const Element& e = *node.element();
    if (e.is(ns::DRAW, "frame")) {
      if (auto status = walk_frame(e, ctx, inlines, blocks); !status) return status;
      continue;
    }
    // Annotations in either the office or text namespace are skipped with all their content.
    if (e.name == "annotation" && (e.ns == ns::OFFICE || e.ns == ns::TEXT)) continue;
    // Other foreign elements are transparent: their children are walked with the same emphasis.
    if (!(e.ns == ns::TEXT)) {
      if (auto status = walk_inlines(e, ctx, delta, inlines, blocks); !status) return status;
      continue;
    }
    const std::string_view name = e.name.view();
    if (name == "s") {
      // One space by default; c is clamped to MAX_SPACE_COUNT, so c="3" gives "   ", while an
      // unparsable c keeps one space and c="0" gives an empty text.
      std::uint64_t count = 1;
      if (const auto c = e.attr(ns::TEXT, "c")) {
        if (const auto number = parse_unsigned(*c)) count = std::min(*number, constants::MAX_SPACE_COUNT);
      }
      inlines.emplace_back(inl::Text{std::string(count, ' ')});
    } else if (name == "tab") {
      // A tab becomes a single space.
      inlines.emplace_back(inl::Text{" "});
    } else if (name == "line-break") {
      inlines.emplace_back(inl::LineBreak{});
    } else if (name == "bookmark" || name == "bookmark-start") {
      // A bookmark with no name adds nothing.
      if (const auto id = e.attr(ns::TEXT, "name")) inlines.emplace_back(inl::Anchor{std::string(*id)});
    } else if (name == "tracked-changes" || name == "soft-page-break") {
      // These elements are skipped together with anything inside them.
      continue;
    } else if (name == "a") {
      // Link children are walked into their own list so they can be wrapped; blocks found inside
      // still go to the shared `blocks`.
      Inlines children;
      if (auto status = walk_inlines(e, ctx, delta, children, blocks); !status) return status;
      auto target = link_target(e.attr(ns::XLINK, "href").value_or(""));
      // With no usable target, or with no visible content, the children are spliced in place
      // without a link.
      if (!target || inl::inlines_are_empty(children)) {
        inlines.insert(inlines.end(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
      } else {
        inlines.emplace_back(inl::Link{std::move(*target), std::move(children)});
      }
    } else if (name == "note") {
      if (auto status = note(e, ctx, inlines); !status) return status;
    } else if (name == "hidden-paragraph" || (name == "hidden-text" && is_hidden_field(e))) {
      continue;
    } else if (name == "span") {
      StyleDelta inner = delta;
      if (const auto style = e.attr(ns::TEXT, "style-name")) {
        auto resolved = ctx.styles.resolve("text", *style);
        if (!resolved) return std::unexpected(resolved.error());
        // A span whose text style is hidden is dropped with its content.
        if (resolved->hidden) continue;
        const StyleDelta* d = &resolved->delta;
        // Only slots that the span's style settles override the emphasis passed down; INHERIT
        // slots keep the outer value.
        if (d->bold != INHERIT) inner.bold = d->bold;
        if (d->italic != INHERIT) inner.italic = d->italic;
        if (d->strikethrough != INHERIT) inner.strikethrough = d->strikethrough;
        if (d->code != INHERIT) inner.code = d->code;
      }
      if (auto status = walk_inlines(e, ctx, inner, inlines, blocks); !status) return status;
    } else {
      if (auto status = walk_inlines(e, ctx, delta, inlines, blocks); !status) return status;
    }
  }
  return {};
}

std::optional<std::string> heading_label(const Element& heading, std::uint64_t level, Ctx& ctx) {
  // Without an outline style, headings get no label.
  if (!ctx.styles.outline) return std::nullopt;
  const styles::Levels& outline = *ctx.styles.outline;
  // Level L uses index L-1, clamped to the last level; level 0 uses index 0. For example, level 3
  // gives index 2.
  const std::size_t i = level == 0 ? 0 : std::min<std::uint64_t>(level - 1, constants::LEVEL_COUNT - 1);
  const styles::ListLevel& def = outline[i];
  // Bullet outline levels and list-header headings get no label and leave the counters unchanged.
  if (def.kind == model::list::MarkerKind::Bullet) return std::nullopt;
  if (heading.attr(ns::TEXT, "is-list-header") == "true") return std::nullopt;

  std::uint64_t n = 0;
  const auto start_attr = heading.attr(ns::TEXT, "start-value");
  const auto start = start_attr ? parse_unsigned(*start_attr) : std::nullopt;
  if (start) {
    // An explicit start-value wins, clamped to MAX_START_VALUE.
    n = std::min(*start, constants::MAX_START_VALUE);
  } else if (!ctx.outline_started[i] || heading.attr(ns::TEXT, "restart-numbering") == "true") {
    n = def.start;
  } else {
    // Otherwise the level counts on from its last value, saturating at UINT64_MAX rather than
    // wrapping.
    n = ctx.outline_counters[i] == UINT64_MAX ? UINT64_MAX : ctx.outline_counters[i] + 1;
  }
  ctx.outline_counters[i] = n;
  ctx.outline_started[i] = true;
  // Deeper levels are marked unstarted, so the next deeper heading begins again at its own start;
  // at the last index there are no deeper levels to reset.
  if (level < constants::LEVEL_COUNT) {
    for (std::size_t j = i + 1; j < constants::LEVEL_COUNT; ++j) ctx.outline_started[j] = false;
  }

  // A level not yet started contributes its start value to the pattern, for example when a level-3
  // heading directly follows a level-1 heading.
  std::string label = styles::render_pattern(outline, i, [&](std::size_t j) {
    return ctx.outline_started[j] ? ctx.outline_counters[j] : outline[j].start;
  });
  // The trailing space separates the label from the heading text.
  label.push_back(' ');
  return label;
}

}  // namespace quirewell::formats::odf::text
