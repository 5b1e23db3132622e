/*
 * Renders a model inline sequence as markdown text. normalize turns the model's inlines into Norm
 * pieces: it merges runs of equal styling, splices in the children of links without a destination,
 * and drops empty text, empty math and anchors that have no HTML id. append_inlines_mode then
 * works out, from the end backwards, which delimiter slots the later pieces may close (delims_of).
 * It escapes each plain text piece with that result and with what kind of piece comes next. Styled
 * runs, links, images, note references, math and check boxes each have their own writer, code and
 * math spans also serve table cells, and depth rises with each nested link until MAX_NESTING_DEPTH
 * stops recursion.
 */
#include "render/markdown/inline.hpp"

#include <fmt/format.h>

#include "render/markdown/texts.hpp"
#include "text/text.hpp"

namespace quirewell::render::markdown::inline_ {

namespace {

namespace mi = model::inline_;
using model::MAX_NESTING_DEPTH;

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// Only the three emphasis flags are compared; callers check code separately.
bool same_emphasis(const Norm::Text& a, const Norm::Text& b) {
  return a.bold == b.bold && a.italic == b.italic && a.strikethrough == b.strikethrough;
}

void normalize_into(const std::vector<mi::Inline>& inlines, const RenderCtx& ctx, std::size_t depth,
                    std::vector<Norm>& out) {
  for (const auto& item : inlines) {
    if (const auto* t = std::get_if<mi::Text>(&item.value)) {
      if (t->text.empty()) continue;
      Norm::Text piece{t->text, {}, false, t->bold, t->italic, t->strikethrough, t->code};
      // Blank text loses every style, so it can merge with plain neighbours and never writes empty
      // markers.
      if (is_blank(t->text)) piece.bold = piece.italic = piece.strikethrough = piece.code = false;
      auto* previous = out.empty() ? nullptr : std::get_if<Norm::Text>(&out.back().value);
      // An adjacent run with equal styling is merged into the earlier piece, which from then on
      // owns a copy of its text.
      if (previous != nullptr && same_emphasis(*previous, piece) && previous->code == piece.code) {
        previous->append(piece.text());
        continue;
      }
      // Two runs of one emphasis around a plain blank become one run: "**a b**".
      if ((piece.bold || piece.italic || piece.strikethrough) && !piece.code && previous != nullptr &&
          !previous->styled() && is_blank(previous->text()) && out.size() >= 2) {
        // Only a Text two places back with the same emphasis and no code qualifies; otherwise the
        // styled piece is pushed on its own.
        auto* earlier = std::get_if<Norm::Text>(&out[out.size() - 2].value);
        if (earlier != nullptr && same_emphasis(*earlier, piece) && !earlier->code) {
          const std::string blank(previous->text());
          earlier->append(blank);
          earlier->append(piece.text());
          out.pop_back();
          continue;
        }
      }
      out.push_back({std::move(piece)});
    } else if (const auto* link = std::get_if<mi::Link>(&item.value)) {
      // A link with a destination stays one piece. An empty destination splices its normalized
      // children in place, without merging them with neighbours, and beyond the nesting limit or
      // with empty children it adds nothing.
      if (!link->target.text().empty()) {
        out.push_back({Norm::Link{link}});
      } else if (depth < MAX_NESTING_DEPTH && !mi::inlines_are_empty(link->children)) {
        // A link without destination is its text.
        auto children = normalize(link->children, ctx, depth + 1);
        for (auto& piece : children) out.push_back(std::move(piece));
      }
    } else if (const auto* image = std::get_if<mi::Image>(&item.value)) {
      out.push_back({Norm::Image{image}});
    } else if (const auto* anchor = std::get_if<mi::Anchor>(&item.value)) {
      // Dropping anchors that have no HTML id here lets the writer dereference html_id without a
      // check.
      if (ctx.anchors.html_id(anchor->id)) out.push_back({Norm::Anchor{anchor->id}});
    } else if (const auto* note = std::get_if<mi::NoteRef>(&item.value)) {
      // Note references are kept even when they have no number; the writer skips those.
      out.push_back({Norm::NoteRef{note->id}});
    } else if (std::holds_alternative<mi::LineBreak>(item.value)) {
      out.push_back({Norm::LineBreak{}});
    } else if (const auto* math = std::get_if<mi::Math>(&item.value)) {
      const auto tex = text::trim(math->tex);
      if (!tex.empty()) out.push_back({Norm::Math{tex}});
    } else if (const auto* box = std::get_if<mi::Checkbox>(&item.value)) {
      out.push_back({Norm::Checkbox{box->checked}});
    }
  }
}

bool has_char(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// A link written as plain text: to an anchor that resolves nowhere.
bool is_dropped_anchor_link(const mi::Link& link, const RenderCtx& ctx) {
  const auto* a = std::get_if<model::link::LinkTarget::Anchor>(&link.target.value);
  return a != nullptr && !ctx.anchors.fragment(a->id);
}

// True when writing the item could put a backtick in the output: a backtick in text, alt or a
// non-anchor target, a non-blank code run, or any link child down to the nesting limit.
bool emits_backtick_at(const mi::Inline& item, std::size_t depth) {
  if (const auto* t = std::get_if<mi::Text>(&item.value)) return has_char(t->text, '`') || (t->code && !is_blank(t->text));
  if (const auto* image = std::get_if<mi::Image>(&item.value)) return has_char(image->alt, '`');
  if (const auto* link = std::get_if<mi::Link>(&item.value)) {
    if (!link->target.is_anchor() && has_char(link->target.text(), '`')) return true;
    if (depth >= MAX_NESTING_DEPTH) return false;
    for (const auto& child : link->children) {
      if (emits_backtick_at(child, depth + 1)) return true;
    }
  }
  return false;
}

// These return the white space before and after the trimmed content, as views into s.
std::string_view leading_space(std::string_view s) { return s.substr(0, s.size() - text::trim_start(s).size()); }
std::string_view trailing_space(std::string_view s) { return s.substr(text::trim_end(s).size()); }

void write_styled(std::string& out, const Norm::Text& t, InlineMode mode, bool in_link) {
  const auto whole = t.text();
  const auto core = text::trim(whole);
  // White space stays outside the markers, since a delimiter next to white space could not open or
  // close emphasis.
  out += leading_space(whole);
  if (t.code) {
    push_code_span(core, mode, out);
  } else {
    std::string opener;
    if (t.strikethrough) opener += "~~";
    if (t.bold) opener += "**";
    // Markers open as "~~", "**", "*" and close in reverse, so bold, italic and struck text reads
    // "~~***x***~~".
    if (t.italic) opener += "*";
    escape::EscapeCtx ectx;
    ectx.escape_emphasis = true;
    ectx.in_link_text = in_link;
    out += opener;
    escape::append_escaped(out, core, mode, ectx);
    out.append(opener.rbegin(), opener.rend());
  }
  out += trailing_space(whole);
}

std::string controls_to_spaces(std::string_view s) {
  std::string out;
  for (char32_t c : text::code_points(s)) text::append_utf8(out, escape::is_control(c) ? U' ' : c);
  return out;
}

void write_link(std::string& out, const mi::Link& link, InlineMode mode, bool in_link, const RenderCtx& ctx,
                std::size_t depth) {
  std::string label;
  // The label is rendered as link text one level deeper, before it is known whether the target
  // resolves.
  if (depth < MAX_NESTING_DEPTH) append_inlines_mode(label, link.children, mode, true, ctx, depth + 1);
  if (const auto* a = std::get_if<model::link::LinkTarget::Anchor>(&link.target.value)) {
    const auto fragment = ctx.anchors.fragment(a->id);
    // An anchor that resolves nowhere leaves only the children as text, in link-text mode only if
    // the caller is already in one.
    if (!fragment) {
      if (depth < MAX_NESTING_DEPTH) append_inlines_mode(out, link.children, mode, in_link, ctx, depth + 1);
      return;
    }
    // A resolved anchor link with a blank label is dropped altogether.
    if (is_blank(label)) return;
    fmt::format_to(std::back_inserter(out), texts::LINK, label, escape::format_url(fmt::format("#{}", *fragment)));
    return;
  }
  const auto target = link.target.text();
  // A blank label falls back to the target itself, with controls turned into spaces and the result
  // escaped as link text.
  if (is_blank(label)) {
    escape::EscapeCtx ectx;
    ectx.before_markup = true;
    ectx.in_link_text = true;
    label = escape::escape_text(controls_to_spaces(target), mode, ectx);
  }
  fmt::format_to(std::back_inserter(out), texts::LINK, label, escape::format_url(target));
}

void write_image(std::string& out, const mi::Image& image, InlineMode mode, bool in_link) {
  const auto alt = text::trim(image.alt);
  // Only a URL source produces image markup; any other source leaves the trimmed alt as plain
  // escaped text, or nothing when the alt is empty.
  if (const auto* url = std::get_if<mi::ImageSource::Url>(&image.source.value)) {
    escape::EscapeCtx ectx;
    ectx.in_link_text = true;
    fmt::format_to(std::back_inserter(out), texts::IMAGE, escape::escape_text(alt, mode, ectx),
                   escape::format_url(url->url));
    return;
  }
  if (alt.empty()) return;
  escape::EscapeCtx ectx;
  ectx.in_link_text = in_link;
  escape::append_escaped(out, alt, mode, ectx);
}

}  // namespace

void Norm::Text::append(std::string_view more) {
  // The first append copies the borrowed view into merged, and later appends extend that copy.
  if (!is_merged) {
    merged.assign(borrowed);
    is_merged = true;
  }
  merged += more;
}

std::vector<Norm> normalize(const std::vector<mi::Inline>& inlines, const RenderCtx& ctx, std::size_t depth) {
  std::vector<Norm> out;
  out.reserve(inlines.size());
  normalize_into(inlines, ctx, depth, out);
  return out;
}

// Code text sets only the backtick slot, and styled text sets star or tilde for its markers, plus
// backtick and bracket when those characters occur. Plain text and non-URL alt text are scanned by
// insert_closers, and links set only backtick unless they are dropped anchor links, which render
// as their children.
Delims delims_of(const Norm& piece, const RenderCtx& ctx, std::size_t depth) {
  Delims d;
  if (const auto* t = std::get_if<Norm::Text>(&piece.value)) {
    const auto s = t->text();
    if (t->code) {
      d.slots[escape::SLOT_BACKTICK] = true;
    } else if (t->bold || t->italic || t->strikethrough) {
      d.slots[escape::SLOT_STAR] = t->bold || t->italic;
      d.slots[escape::SLOT_TILDE] = t->strikethrough;
      d.slots[escape::SLOT_BACKTICK] = has_char(s, '`');
      d.slots[escape::SLOT_BRACKET] = has_char(s, ']');
      // Inside emphasis only "$" stays unescaped; everything else counts as an ordinary letter.
      std::string masked;
      // Masking every other character to 'x' makes insert_closers judge each '$' only by the white
      // space around it: "a $b" is masked to "x $x".
      for (char32_t c : text::code_points(s)) {
        if (c == '$' || escape::is_white_space(c)) {
          text::append_utf8(masked, c);
        } else {
          masked += 'x';
        }
      }
      Delims dollars;
      dollars.insert_closers(masked);
      d.slots[escape::SLOT_DOLLAR] = dollars.slots[escape::SLOT_DOLLAR];
    } else {
      d.insert_closers(s);
    }
  } else if (const auto* l = std::get_if<Norm::Link>(&piece.value)) {
    const auto& link = *l->link;
    if (is_dropped_anchor_link(link, ctx)) {
      if (depth < MAX_NESTING_DEPTH) {
        // A dropped anchor link writes its children as text, so the slots of those children are
        // unioned.
        for (const auto& child : normalize(link.children, ctx, depth + 1)) d |= delims_of(child, ctx, depth + 1);
      }
    } else {
      bool backtick = !link.target.is_anchor() && has_char(link.target.text(), '`');
      if (depth < MAX_NESTING_DEPTH) {
        for (const auto& child : link.children) backtick = backtick || emits_backtick_at(child, depth + 1);
      }
      d.slots[escape::SLOT_BACKTICK] = backtick;
    }
  } else if (const auto* i = std::get_if<Norm::Image>(&piece.value)) {
    if (std::holds_alternative<mi::ImageSource::Url>(i->image->source.value)) {
      d.slots[escape::SLOT_BACKTICK] = has_char(i->image->alt, '`');
    } else {
      d.insert_closers(i->image->alt);
    }
  }
  return d;
}

bool emits_backtick(const mi::Inline& item, std::size_t depth) { return emits_backtick_at(item, depth); }

void append_inlines_mode(std::string& out, const std::vector<mi::Inline>& inlines, InlineMode mode, bool in_link,
                         const RenderCtx& ctx, std::size_t depth) {
  const auto pieces = normalize(inlines, ctx, depth);
  const std::size_t n = pieces.size();
  // later[i]: what the pieces after piece i may close, one pass from the end.
  std::vector<Delims> later(n);
  // With three pieces, later[2] stays empty, later[1] holds the slots of piece 2, and later[0]
  // holds those of pieces 1 and 2; pieces[0] is never read, because nothing comes before it.
  for (std::size_t i = n; i-- > 1;) {
    later[i - 1] = later[i];
    later[i - 1] |= delims_of(pieces[i], ctx, depth);
  }
  // Line starts are judged from this call's first output, so a nested call treats its own
  // beginning as a line start.
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Norm::Value* next = i + 1 < n ? &pieces[i + 1].value : nullptr;
    const auto& value = pieces[i].value;
    if (const auto* t = std::get_if<Norm::Text>(&value)) {
      if (t->styled()) {
        write_styled(out, *t, mode, in_link);
        continue;
      }
      escape::EscapeCtx ectx;
      ectx.at_line_start = out.size() == start || out.back() == '\n';
      if (next != nullptr) {
        const auto* next_text = std::get_if<Norm::Text>(next);
        // A styled run, link, image, note reference or math span after the text counts as markup
        // that may close any opener.
        ectx.before_markup = std::holds_alternative<Norm::Link>(*next) || std::holds_alternative<Norm::Image>(*next) ||
                             std::holds_alternative<Norm::NoteRef>(*next) || std::holds_alternative<Norm::Math>(*next) ||
                             (next_text != nullptr && next_text->styled());
        // Anchors, check boxes and line breaks outside headings count as a non-space character
        // directly after the text; a heading writes its line break as a space.
        ectx.before_non_space = std::holds_alternative<Norm::Anchor>(*next) ||
                                std::holds_alternative<Norm::Checkbox>(*next) ||
                                (std::holds_alternative<Norm::LineBreak>(*next) && mode != InlineMode::Heading);
      }
      ectx.later = later[i];
      ectx.in_link_text = in_link;
      escape::append_escaped(out, t->text(), mode, ectx);
    } else if (const auto* l = std::get_if<Norm::Link>(&value)) {
      write_link(out, *l->link, mode, in_link, ctx, depth);
    } else if (const auto* image = std::get_if<Norm::Image>(&value)) {
      write_image(out, *image->image, mode, in_link);
    } else if (const auto* anchor = std::get_if<Norm::Anchor>(&value)) {
      // html_id is present here because normalize keeps only anchors that have one.
      fmt::format_to(std::back_inserter(out), texts::ANCHOR_ELEMENT, *ctx.anchors.html_id(anchor->id));
    } else if (const auto* note = std::get_if<Norm::NoteRef>(&value)) {
      const auto found = ctx.note_numbers.find(note->id);
      if (found != ctx.note_numbers.end()) fmt::format_to(std::back_inserter(out), texts::NOTE_REF, found->second);
    } else if (std::holds_alternative<Norm::LineBreak>(value)) {
      // Block mode uses a backslash hard break and Heading a space, since a heading is one line;
      // Cell uses a newline, which render_cell later folds into a cell break.
      out += mode == InlineMode::Block ? "\\\n" : mode == InlineMode::Heading ? " " : "\n";
    } else if (const auto* math = std::get_if<Norm::Math>(&value)) {
      push_math_span(math->tex, mode, out);
    } else if (const auto* box = std::get_if<Norm::Checkbox>(&value)) {
      out += box->checked ? texts::CHECKED : texts::UNCHECKED;
      // A space follows the box unless the box is last, comes before a line break, or comes before
      // text that already starts with white space.
      bool space = next != nullptr && !std::holds_alternative<Norm::LineBreak>(*next);
      if (const auto* next_text = next != nullptr ? std::get_if<Norm::Text>(next) : nullptr) {
        const auto s = next_text->text();
        std::size_t length = 0;
        // Text pieces are never empty, since normalize drops empty runs and merging only extends,
        // so a first code point exists.
        space = !escape::is_white_space(text::decode_one(s, length));
      }
      if (space) out += ' ';
    }
  }
}

std::string render_inlines_mode(const std::vector<mi::Inline>& inlines, InlineMode mode, bool in_link,
                                const RenderCtx& ctx, std::size_t depth) {
  std::string out;
  append_inlines_mode(out, inlines, mode, in_link, ctx, depth);
  return out;
}

void push_code_span(std::string_view code, InlineMode mode, std::string& out) {
  // Newlines become spaces to keep the span on one line.
  std::string body(code);
  for (auto& c : body) {
    if (c == '\n') c = ' ';
  }
  const std::string fence = escape::backtick_fence(body, 1);
  // A space pads both sides when the body starts or ends with a backtick, so that backtick cannot
  // join the fence: "`a" becomes "`` `a ``".
  const std::string_view pad = (!body.empty() && (body.front() == '`' || body.back() == '`')) ? " " : "";
  out += fence;
  out += pad;
  if (mode == InlineMode::Cell) {
    // In cells each '|' gets one more backslash than the run of backslashes before it, so "a\|b"
    // becomes "a\\\|b".
    std::size_t backslashes = 0;
    for (char c : body) {
      if (c == '|') out.append(backslashes + 1, '\\');
      out += c;
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
  } else {
    out += body;
  }
  out += pad;
  out += fence;
}

void push_math_span(std::string_view tex, InlineMode mode, std::string& out) {
  const auto trimmed = text::trim(tex);
  out += '$';
  std::size_t backslashes = 0;
  for (char c : trimmed) {
    // A newline becomes a space and resets the backslash count.
    if (c == '\n') {
      out += ' ';
      backslashes = 0;
    } else if (c == '$') {
      // A '$' after an even number of backslashes is not yet escaped and gets one, so "a$b" gives
      // "$a\$b$" while "a\$b" stays as it is; cells treat '|' the same way.
      if (backslashes % 2 == 0) out += '\\';
      out += '$';
      backslashes = 0;
    } else if (c == '|' && mode == InlineMode::Cell && backslashes % 2 == 0) {
      out += "\\|";
      backslashes = 0;
    } else {
      out += c;
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
  }
  out += '$';
}

}  // namespace quirewell::render::markdown::inline_
