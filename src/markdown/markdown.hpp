// HTML to markdown: renders a cleaned document tree into markdown blocks by fixed rules.
// The renderer never changes the tree and keeps no state between calls.
//
// `blocks` handles block structure and gathers inline content in a buffer; `inline_node`
// renders inline content into that buffer (`inline` itself is a C++ keyword). Every function
// here can be called on its own; each call is one render.
//
// Deep trees: the walk recurses at most MAX_DEPTH levels below the rendered node. An element
// deeper than that adds the text of its non-skipped descendants to the current inline buffer,
// as text nodes do. Every other walk (block search, pre text, text content, table tests) is
// iterative.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.hpp"

namespace markdown {

// Elements rendered as blocks; every other element that is not skipped is inline.
inline constexpr std::array<std::string_view, 44> BLOCK_ELEMENTS = {
    "address", "article", "aside",  "blockquote", "body",   "center",  "dd",      "details", "dialog",
    "div",     "dl",      "dt",     "fieldset",   "figcaption", "figure", "footer", "form",  "h1",
    "h2",      "h3",      "h4",     "h5",         "h6",     "header",  "hgroup",  "hr",      "html",
    "li",      "main",    "nav",    "ol",         "p",      "pre",     "section", "summary", "table",
    "tbody",   "td",      "tfoot",  "th",         "thead",  "tr",      "ul",      "caption"};

// Elements that produce no output, with everything inside them.
inline constexpr std::array<std::string_view, 23> SKIPPED_ELEMENTS = {
    "svg",   "map",   "head",  "link",  "meta",   "area",   "math",     "style",
    "embed", "input", "title", "audio", "video",  "track",  "script",   "iframe",
    "canvas", "object", "select", "source", "noscript", "template", "textarea"};

// Levels below the rendered node that the renderer recurses into.
inline constexpr std::size_t MAX_DEPTH = 512;

// One table row: its td and th element children, and whether it is a header row.
struct Row {
  std::vector<const dom::Node*> cells;
  bool header = false;
};

// Renders the children of `node` (not the node itself) into markdown blocks, none empty.
std::vector<std::string> blocks(const dom::Node* node);
// Appends the inline rendering of `node` to `buffer`.
void inline_node(const dom::Node* node, std::string& buffer);
// The children of `node` rendered inline into a new buffer.
std::string inline_children(const dom::Node* node);
// White-space clean-up of buffered inline text.
std::string normalize_inline(std::string_view text);

bool is_skipped(std::string_view name);
// True when some element below `node` is a block element; skipped elements are not entered.
bool contains_block(const dom::Node* node);
// The attribute's value, or none when `node` is not an element or has no such attribute.
std::optional<std::string> attr(const dom::Node* node, std::string_view name);

std::string code_block(const dom::Node* pre);
// Appends the raw text of `node` as a code block shows it.
void pre_text(const dom::Node* node, std::string& buffer);
std::optional<std::string> clean_language(std::string_view text);

std::string list(const dom::Node* node, bool ordered);
std::string indent_continuation(std::string_view text, std::size_t width);
std::string quote(const dom::Node* element);
std::string table(const dom::Node* element);
void collect_rows(const dom::Node* node, bool in_head, std::vector<Row>& rows, std::optional<std::string>& caption);
std::uint64_t cell_span(const dom::Node* cell);

std::string wrap(std::string_view marker, std::string_view text);
std::string code_span(std::string_view text);
bool is_permalink_text(std::string_view text);

}  // namespace markdown
