/*
 * Turns a document model into markdown: body blocks first, then note definitions.
 * document_to_markdown first numbers notes in the order of their first reference and resolves
 * anchors, storing both in a RenderCtx that every renderer reads. Each block renderer returns
 * nullopt when nothing would print, and render_blocks joins the rest with texts::BLOCK_SEPARATOR.
 * A depth counter, raised by list items, quotes, tables and links, stops descent at
 * MAX_NESTING_DEPTH.
 */
#include "render/markdown/blocks.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "render/markdown/escape.hpp"
#include "render/markdown/inline.hpp"
#include "render/markdown/table.hpp"
#include "render/markdown/texts.hpp"
#include "render/markdown/walk.hpp"
#include "text/text.hpp"

namespace quirewell::render::markdown {

namespace {

namespace mb = model::block;
namespace mi = model::inline_;
using escape::InlineMode;
using model::MAX_NESTING_DEPTH;

// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view s) {
  // Always returns at least one line. For example, "a\r\nb\n" gives "a", "b" and "", and empty
  // input gives one empty line. A '\r' on a final, unterminated line is kept.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find('\n', start);
    std::string_view line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::size_t trailing_backslashes(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
  return n;
}

// Trims the end only when an even number of backslashes ends the line. A line whose text before
// its trailing backslashes is blank becomes empty: "  \" gives "".
std::string_view trim_paragraph(std::string_view line) {
  line = text::trim_start(line);
  if (trailing_backslashes(line) % 2 == 0) line = text::trim_end(line);
  if (text::trim(line.substr(0, line.size() - trailing_backslashes(line))).empty()) return {};
  return line;
}

// Only blank lines at either edge are dropped. A paragraph with no line left is omitted.
std::optional<std::string> render_paragraph(const mb::Paragraph& p, const RenderCtx& ctx, std::size_t depth) {
  const std::string rendered = inline_::render_inlines_mode(p.inlines, InlineMode::Block, false, ctx, depth);
  auto lines = split_lines(rendered);
  for (auto& line : lines) line = trim_paragraph(line);
  std::size_t first = 0;
  std::size_t last = lines.size();
  while (first < last && lines[first].empty()) ++first;
  while (last > first && lines[last - 1].empty()) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  // A hard break at the very end of the paragraph breaks nothing.
  if (trailing_backslashes(out) % 2 == 1) {
    // An odd count means the last backslash is unescaped. Removing it and the blanks before it may
    // leave nothing, and then the paragraph is omitted.
    out.pop_back();
    out.resize(text::trim_end(out).size());
    if (out.empty()) return std::nullopt;
  }
  return out;
}

std::uint64_t ordinal_at(std::uint64_t start, std::size_t i) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  // Saturates rather than wrapping: start = max - 1 and i = 3 give max.
  return start > MAX - i ? MAX : start + i;
}

std::optional<std::string> render_list(const model::list::List& list, const RenderCtx& ctx, std::size_t depth) {
  if (list.items.empty()) return std::nullopt;
  // A single item with more than one block makes the whole list loose. So does a blank line inside
  // any item body, since `loose` is read only after every item is built.
  bool loose = std::ranges::any_of(list.items, [](const auto& item) { return item.blocks.size() > 1; });
  std::vector<std::string> items;
  items.reserve(list.items.size());
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const auto& item = list.items[i];
    const std::uint64_t n = ordinal_at(list.start, i);
    std::string marker;
    // An explicit label wins, escaped. Bullet lists use "- ", decimal lists "n. ", and other kinds
    // write their label after "- ".
    if (item.label) {
      marker = fmt::format("- {} ", escape::escape_marker_label(*item.label, InlineMode::Block));
    } else if (list.kind == model::list::MarkerKind::Bullet) {
      marker = "- ";
    } else if (list.kind == model::list::MarkerKind::Decimal) {
      marker = fmt::format("{}. ", n);
    } else {
      marker = fmt::format("- {} ", model::list::label(list.kind, n));
    }
    // At the depth cap the item keeps its marker but loses its body.
    const std::string body = depth < MAX_NESTING_DEPTH ? render_blocks(item.blocks, ctx, depth + 1) : std::string();
    // Continuation lines align under the item text, counted in characters, not bytes: the marker
    // "10. " gives four spaces. Blank lines stay unindented.
    const std::string indent(text::char_count(marker), ' ');
    std::string out = marker;
    const auto lines = split_lines(body);
    out += lines.front();
    for (std::size_t k = 1; k < lines.size(); ++k) {
      out += '\n';
      if (lines[k].empty()) {
        loose = true;
      } else {
        out += indent;
        out += lines[k];
      }
    }
    items.push_back(std::move(out));
  }
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += loose ? "\n\n" : "\n";
    out += items[i];
  }
  return out;
}

std::optional<std::string> render_quote(const mb::Quote& quote, const RenderCtx& ctx, std::size_t depth) {
  // At the cap, or when the inner blocks render to nothing, the whole quote is omitted.
  if (depth >= MAX_NESTING_DEPTH) return std::nullopt;
  const std::string inner = render_blocks(quote.blocks, ctx, depth + 1);
  if (inner.empty()) return std::nullopt;
  std::string out;
  out.reserve(inner.size() + inner.size() / 8 + 2);
  bool first = true;
  for (const auto line : split_lines(inner)) {
    if (!first) out += '\n';
    first = false;
    // A blank line gets a bare ">", keeping the quote continuous without a trailing space.
    out += line.empty() ? ">" : "> ";
    out += line;
  }
  return out;
}

std::string render_code(const mb::Code& code) {
  // 3 is the smallest fence length. Trailing line feeds are stripped from the body because exactly
  // one is added before the closing fence.
  const std::string fence = escape::backtick_fence(code.text, 3);
  std::string_view body = code.text;
  while (body.ends_with('\n')) body.remove_suffix(1);
  std::string out = fence;
  if (code.language) out += *code.language;
  out += '\n';
  out += body;
  out += '\n';
  out += fence;
  return out;
}

std::optional<std::string> render_math(const mb::Math& math) {
  const auto tex = text::trim(math.tex);
  if (tex.empty()) return std::nullopt;
  std::string out = "$$\n";
  std::size_t backslashes = 0;
  for (char c : tex) {
    // A '$' gets a backslash unless an odd run of backslashes already escapes it: "$x" becomes
    // "\$x", "\$x" stays, and "\\$x" becomes "\\\$x".
    if (c == '$' && backslashes % 2 == 0) out += '\\';
    out += c;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  out += "\n$$";
  return out;
}

// A note has content if any block is not a paragraph or is a non-empty paragraph. A note with no
// blocks has none.
bool has_content(const model::Note& note) {
  return std::ranges::any_of(note.blocks, [](const mb::Block& b) {
    const auto* p = std::get_if<mb::Paragraph>(&b.value);
    return p == nullptr || !mi::inlines_are_empty(p->inlines);
  });
}

}  // namespace

void collect_note_refs(const std::vector<mb::Block>& blocks, const NoteTable& notes,
                       std::vector<std::string_view>& order, std::unordered_set<std::string_view>& seen) {
  struct Item {
    const mb::Block* block;    // one of these three is set
    const mi::Inline* inline_;
    const model::table::Table* table;  // the cells of a table from (row, col) on
    std::size_t row;
    std::size_t col;
    std::size_t depth;
  };
  std::vector<Item> stack;
  // A reference met again changes nothing, so the copies of a shared cell are walked once.
  CellWalk cells(Repeats::Skip);
  auto push_blocks = [&stack](const std::vector<mb::Block>& children, std::size_t depth) {
    if (depth > MAX_NESTING_DEPTH) return;
    // Children are pushed in reverse so they pop in document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({&*it, nullptr, nullptr, 0, 0, depth});
  };
  auto push_inlines = [&stack](const std::vector<mi::Inline>& children, std::size_t depth) {
    if (depth > MAX_NESTING_DEPTH) return;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({nullptr, &*it, nullptr, 0, 0, depth});
  };
  push_blocks(blocks, 0);
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    // A table item stands for its remaining cells. The continuation is pushed before the current
    // cell's blocks, so that cell is walked fully before the next one.
    if (item.table != nullptr) {
      std::size_t row = item.row;
      std::size_t col = item.col;
      if (const auto* cell = next_cell(*item.table, row, col)) {
        stack.push_back({nullptr, nullptr, item.table, row, col + 1, item.depth});
        if (cells.take(cell->blocks, item.depth)) push_blocks(cell->blocks, item.depth);
      }
      continue;
    }
    if (item.inline_ != nullptr) {
      if (const auto* link = std::get_if<mi::Link>(&item.inline_->value)) {
        push_inlines(link->children, item.depth + 1);
      } else if (const auto* ref = std::get_if<mi::NoteRef>(&item.inline_->value)) {
        const auto found = notes.find(ref->id);
        // Skips ids missing from the table, which includes notes without content. `seen` also ends
        // cycles of notes that cite each other.
        if (found == notes.end() || seen.contains(found->first)) continue;
        seen.insert(found->first);
        order.push_back(found->first);
        // Because these sit on top of the stack, they are walked before the rest of the citing
        // block. They start at depth 0 because a note is a root of its own.
        push_blocks(found->second->blocks, 0);  // the note's own references come next
      }
      continue;
    }
    const auto& value = item.block->value;
    if (const auto* h = std::get_if<mb::Heading>(&value)) {
      push_inlines(h->inlines, item.depth);
    } else if (const auto* p = std::get_if<mb::Paragraph>(&value)) {
      push_inlines(p->inlines, item.depth);
    } else if (const auto* list = std::get_if<model::list::List>(&value)) {
      for (auto it = list->items.rbegin(); it != list->items.rend(); ++it) push_blocks(it->blocks, item.depth + 1);
    } else if (const auto* table = std::get_if<model::table::Table>(&value)) {
      if (item.depth + 1 <= MAX_NESTING_DEPTH) stack.push_back({nullptr, nullptr, table, 0, 0, item.depth + 1});
    } else if (const auto* quote = std::get_if<mb::Quote>(&value)) {
      push_blocks(quote->blocks, item.depth + 1);
    }
  }
}

void number_notes(const std::vector<std::string_view>& order, RenderCtx& ctx) {
  std::uint64_t number = 0;
  for (const auto id : order) ctx.note_numbers.emplace(std::string(id), ++number);
}

std::string render_blocks(const std::vector<mb::Block>& blocks, const RenderCtx& ctx, std::size_t depth) {
  std::string out;
  for (const auto& block : blocks) {
    auto rendered = render_block(block, ctx, depth);
    if (!rendered) continue;
    if (!out.empty()) out += texts::BLOCK_SEPARATOR;
    out += *rendered;
  }
  return out;
}

std::optional<std::string> render_block(const mb::Block& block, const RenderCtx& ctx, std::size_t depth) {
  const auto& value = block.value;
  if (const auto* h = std::get_if<mb::Heading>(&value)) {
    const std::string rendered = inline_::render_inlines_mode(h->inlines, InlineMode::Heading, false, ctx, depth);
    const auto text = text::trim(rendered);
    if (text.empty()) return std::nullopt;
    // Levels outside 1..6 are clamped: 0 gives "#" and 9 gives "######".
    const std::size_t level = std::clamp<std::size_t>(h->level, 1, 6);
    std::string out(level, '#');
    out += ' ';
    out += text;
    return out;
  }
  if (const auto* p = std::get_if<mb::Paragraph>(&value)) return render_paragraph(*p, ctx, depth);
  if (const auto* list = std::get_if<model::list::List>(&value)) return render_list(*list, ctx, depth);
  if (const auto* table = std::get_if<model::table::Table>(&value)) return table::render_table(*table, ctx, depth);
  if (const auto* quote = std::get_if<mb::Quote>(&value)) return render_quote(*quote, ctx, depth);
  if (const auto* code = std::get_if<mb::Code>(&value)) return render_code(*code);
  if (std::holds_alternative<mb::Rule>(value)) return std::string(texts::RULE);
  if (const auto* math = std::get_if<mb::Math>(&value)) return render_math(*math);
  return std::nullopt;
}

std::string document_to_markdown(const model::Document& document) {
  NoteTable notes;
  for (const auto& note : document.notes) {
    // Keeps the first note with content for each id. References to empty notes find nothing and
    // get no number.
    if (has_content(note)) notes.try_emplace(note.id, &note);
  }
  std::vector<std::string_view> order;
  std::unordered_set<std::string_view> seen;
  collect_note_refs(document.blocks, notes, order, seen);
  // Notes in the table that were never referenced still get numbers, after the referenced ones, in
  // document order.
  for (const auto& note : document.notes) {
    const auto found = notes.find(note.id);
    if (found != notes.end() && !seen.contains(found->first)) {
      seen.insert(found->first);
      order.push_back(found->first);
    }
  }
  RenderCtx ctx;
  // The context is filled before any rendering, because the renderers take it as const.
  number_notes(order, ctx);
  ctx.anchors = anchors::resolve_anchors(document);

  std::string out;
  auto add_part = [&out](std::string_view part) {
    if (!out.empty()) out += texts::BLOCK_SEPARATOR;
    out += part;
  };
  for (const auto& block : document.blocks) {
    if (auto rendered = render_block(block, ctx, 0)) add_part(*rendered);
  }

  // Duplicate ids share one number. The stable sort keeps such duplicates in document order.
  std::vector<std::pair<std::uint64_t, const model::Note*>> numbered;
  for (const auto& note : document.notes) {
    const auto found = ctx.note_numbers.find(note.id);
    if (found != ctx.note_numbers.end()) numbered.emplace_back(found->second, &note);
  }
  std::ranges::stable_sort(numbered, {}, &std::pair<std::uint64_t, const model::Note*>::first);
  std::uint64_t last_written = 0;
  for (const auto& [number, note] : numbered) {
    // last_written is set only after a non-empty body. A duplicate that renders empty therefore
    // lets a later one with the same number be written, and once one is written the rest are
    // skipped.
    if (number == last_written) continue;
    const std::string body = render_blocks(note->blocks, ctx, 0);
    if (body.empty()) continue;
    last_written = number;
    const auto lines = split_lines(body);
    // Later lines are indented four spaces so they stay inside the definition, and blank lines are
    // left empty.
    std::string definition = fmt::format(texts::NOTE_DEFINITION, number, lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
      definition += '\n';
      if (!lines[i].empty()) {
        definition += "    ";
        definition += lines[i];
      }
    }
    add_part(definition);
  }
  // Non-empty output ends with one line feed. An empty document gives an empty string.
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace quirewell::render::markdown
