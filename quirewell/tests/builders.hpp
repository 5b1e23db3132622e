/*
 * Each helper wraps one model node as an Inline, Block or table::Cell, filling the aggregate's
 * fields by position. Tests can then nest calls such as para(Inlines{bold("x")}) to write expected
 * trees.
 */
#pragma once
// Short ways to build document models in tests.
#include <string>
#include <utility>
#include <vector>

#include "quirewell/model.hpp"

namespace qtest {

namespace m = quirewell::model;
using m::block::Block;
using m::inline_::Inline;
using Inlines = std::vector<Inline>;
using Blocks = std::vector<Block>;

inline Inline text(std::string s) { return m::inline_::Text{std::move(s)}; }
inline Inline bold(std::string s) { return m::inline_::Text{std::move(s), true}; }
// The flags after the string follow styled's order: bold, italic, strike, code.
inline Inline italic(std::string s) { return m::inline_::Text{std::move(s), false, true}; }
inline Inline code(std::string s) { return m::inline_::Text{std::move(s), false, false, false, true}; }
// Sets all four flags at once, in the order bold, italic, strike, code.
inline Inline styled(std::string s, bool b, bool i, bool strike, bool c) {
  return m::inline_::Text{std::move(s), b, i, strike, c};
}
inline Inline link_external(std::string url, Inlines children) {
  return m::inline_::Link{{m::link::LinkTarget::External{std::move(url)}}, std::move(children)};
}
inline Inline link_anchor(std::string id, Inlines children) {
  return m::inline_::Link{{m::link::LinkTarget::Anchor{std::move(id)}}, std::move(children)};
}
inline Inline anchor(std::string id) { return m::inline_::Anchor{std::move(id)}; }
inline Inline note_ref(std::string id) { return m::inline_::NoteRef{std::move(id)}; }
inline Inline line_break() { return m::inline_::LineBreak{}; }
inline Inline math(std::string tex) { return m::inline_::Math{std::move(tex)}; }
inline Inline checkbox(bool checked) { return m::inline_::Checkbox{checked}; }

inline Block para(Inlines inlines) { return m::block::Paragraph{std::move(inlines)}; }
// Shorthand for a paragraph holding a single Text node.
inline Block para(std::string s) { return para(Inlines{text(std::move(s))}); }
inline Block heading(std::uint8_t level, Inlines inlines, std::optional<std::string> anchor = std::nullopt) {
  // Heading stores the inlines, the anchor and then the level, which is a different order from the
  // parameters.
  return m::block::Heading{std::move(inlines), std::move(anchor), level};
}
inline Block quote(Blocks blocks) { return m::block::Quote{std::move(blocks)}; }

// Spans default to 1, a cell covering one slot.
inline m::table::Cell cell(Blocks blocks, std::uint32_t col_span = 1, std::uint32_t row_span = 1) {
  return m::table::Cell{std::move(blocks), col_span, row_span};
}
// A cell holding one plain-text paragraph.
inline m::table::Cell cell(std::string s) { return cell(Blocks{para(std::move(s))}); }

// Block counterpart of inlines_of below.
inline Blocks blocks_of(Block b) {
  Blocks out;
  out.push_back(std::move(b));
  return out;
}

// One-element vectors without the copy an initializer list makes.
inline Inlines inlines_of(Inline i) {
  Inlines out;
  out.push_back(std::move(i));
  return out;
}

}  // namespace qtest
