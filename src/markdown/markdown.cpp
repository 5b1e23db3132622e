/*
 * Converts a DOM tree into Markdown text. Each public entry point builds a fresh Renderer and
 * starts at depth 0. Renderer::blocks walks a node's children and gathers inline output into a
 * buffer. flush turns that buffer into a paragraph whenever a block element, a nested document or
 * an inline element holding block content interrupts it. Block elements go through block_element
 * to headings, lists, quotes, tables and fenced code, while inline_node emits emphasis, links,
 * images and code spans. Depth is passed down every recursion, and subtrees past MAX_DEPTH are
 * flattened to plain text.
 */
#include "markdown.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "text/text.hpp"

namespace markdown {

namespace {

// A linear search that is true when `name` equals any entry.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_block_element(std::string_view name) { return in(BLOCK_ELEMENTS, name); }

bool is_heading(std::string_view name) {
  // Accepts exactly "h1" to "h6"; "h7", "h10" and "H1" are rejected.
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// No separator goes before the first part, and an empty vector gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Scanning resumes after each replacement, so inserted text is not searched again; replacing "|"
// with "\\|" in "a|b" gives "a\|b".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

// Returns at least one entry: "a\n" gives "a" and "", and empty text gives one empty view. The
// views point into `text`, so it must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Link and image targets: blanks and parentheses would end the markdown target early.
std::string escape_target(std::string_view href) {
  std::string out;
  for (char c : href) {
    if (c == ' ') {
      out += "%20";
    } else if (c == '(') {
      out += "%28";
    } else if (c == ')') {
      out += "%29";
    } else {
      out += c;
    }
  }
  return out;
}

// Reads an unsigned 64-bit decimal with an optional leading "+"; none when unreadable or too large.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  text = text::trim(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is rejected before multiplying: value*10+digit fits only while value <=
    // (max-digit)/10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Steps back over at most three UTF-8 continuation bytes (10xxxxxx) to reach the lead byte, then
// decodes from there. `s` must not be empty.
char32_t last_code_point(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t len = 0;
  return text::decode_one(s.substr(start), len);
}

bool is_alphanumeric(char32_t cp) {
  // Counts as alphanumeric if Unicode Alphabetic, or if its category is decimal digit, letter
  // number or other number.
  if (u_isUAlphabetic(static_cast<UChar32>(cp))) return true;
  auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The text-node rule: White_Space runs become one space, also across adjacent text.
void append_collapsed(std::string_view text, std::string& buffer) {
  // Starts as "already spaced" when the buffer ends in a space or newline, so "a " followed by "
  // b" gives "a b".
  bool space = !buffer.empty() && (buffer.back() == ' ' || buffer.back() == '\n');
  while (!text.empty()) {
    std::size_t len = 0;
    char32_t cp = text::decode_one(text, len);
    if (text::is_white_space(cp)) {
      if (!space) buffer += ' ';
      space = true;
    } else {
      // Copies the code point's original bytes.
      buffer.append(text.substr(0, len));
      space = false;
    }
    text.remove_prefix(len);
  }
}

// Where a paragraph line that would otherwise start block syntax takes its
// backslash: before the marker, or for "1." and "1)" before the dot or parenthesis
// (a backslash before a digit escapes nothing and would show).
std::optional<std::size_t> block_syntax_escape_at(std::string_view line) {
  if (line.empty()) return std::nullopt;
  if (line[0] == '>') return 0;
  if ((line[0] == '+' || line[0] == '-') && line.size() > 1 && line[1] == ' ') return 0;
  std::size_t i = 0;
  if (line[0] == '#') {
    while (i < line.size() && line[i] == '#') ++i;
    if (i < line.size() && line[i] == ' ') return 0;
    return std::nullopt;
  }
  while (i < line.size() && is_ascii_digit(line[i])) ++i;
  if (i > 0 && i + 1 < line.size() && (line[i] == '.' || line[i] == ')') && line[i + 1] == ' ') return i;
  return std::nullopt;
}

// Number of levels from `ancestor` down to `node`.
std::size_t distance(const dom::Node* node, const dom::Node* ancestor) {
  std::size_t d = 0;
  for (const dom::Node* n = node; n && n != ancestor; n = n->parent()) ++d;
  return d;
}

// The cell or table holds one of `names` below it; its first child node itself is not looked at.
template <std::size_t N>
bool has_descendant_after_first_child(const dom::Node* node, const std::array<std::string_view, N>& names) {
  const dom::Node* first = node->first_child();
  if (!first) return false;
  for (const dom::Node* n = dom::next_in_order(first, node); n; n = dom::next_in_order(n, node)) {
    if (n->is_element() && in(names, n->name())) return true;
  }
  return false;
}

// Block elements whose presence inside a cell marks the table as layout.
constexpr std::array<std::string_view, 9> LAYOUT_CELL_ELEMENTS = {"p",  "ul", "ol", "h1",        "h2",
                                                                  "h3", "h4", "pre", "blockquote"};
constexpr std::array<std::string_view, 1> TABLE_ELEMENT = {"table"};

// Class-token prefixes checked in this order, so "highlight-source-js" matches its longer prefix
// before "highlight-".
constexpr std::array<std::string_view, 7> LANGUAGE_PREFIXES = {
    "language-", "lang-", "highlight-source-", "highlight-", "brush:", "sourceCode-", "hljs-language-"};

// Class or attribute values that clean_language treats as naming no language.
constexpr std::array<std::string_view, 10> NO_LANGUAGE_WORDS = {
    "none", "text", "code", "wrap", "plain", "default", "plaintext", "highlight", "notranslate", "nohighlight"};

// One render: the depth of the walk and the block search results for this tree.
class Renderer {
 public:
  std::vector<std::string> blocks(const dom::Node* node, std::size_t depth);
  void inline_node(const dom::Node* node, std::string& buffer, std::size_t depth);
  std::string inline_children(const dom::Node* node, std::size_t depth);
  bool contains_block(const dom::Node* node);
  std::string list(const dom::Node* node, bool ordered, std::size_t depth);
  std::string quote(const dom::Node* element, std::size_t depth);
  std::string table(const dom::Node* element, std::size_t depth);
  void collect_rows(const dom::Node* node, bool in_head, std::vector<Row>& rows, std::optional<std::string>& caption,
                    std::size_t depth);

 private:
  void flush(std::string& buffer, std::vector<std::string>& out);
  std::string block_element(const dom::Node* element, std::size_t depth);
  std::string heading_text(const dom::Node* element, std::size_t depth);
  void link(const dom::Node* element, std::string& buffer, std::size_t depth);
  std::string row(const Row& row, std::uint64_t columns, std::size_t depth_of_table, const dom::Node* table);

  std::unordered_map<const dom::Node*, bool> contains_block_;
};

// Past the depth cap: the element's text as text nodes would give it.
void append_flattened(const dom::Node* element, std::string& buffer) {
  for (const dom::Node* n = element; n;) {
    if (n->is_element() && is_skipped(n->name())) {
      n = dom::next_skipping_children(n, element);
      continue;
    }
    if (n->is_text()) append_collapsed(n->data(), buffer);
    n = dom::next_in_order(n, element);
  }
}

void Renderer::flush(std::string& buffer, std::vector<std::string>& out) {
  if (buffer.empty()) return;
  std::string text = normalize_inline(buffer);
  buffer.clear();
  if (text.empty()) return;
  std::string block;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) block += '\n';
    first = false;
    // Escapes each line separately, so "1. x" becomes "1\. x" and "# x" becomes "\# x" instead of
    // turning into a list or heading.
    if (auto at = block_syntax_escape_at(line)) {
      block += line.substr(0, *at);
      block += '\\';
      block += line.substr(*at);
    } else {
      block += line;
    }
  }
  out.push_back(std::move(block));
}

// Text collects in the buffer, and plain inline elements render into it. Documents and inline
// elements holding blocks flush, then recurse. Block elements flush, then render as one block.
std::vector<std::string> Renderer::blocks(const dom::Node* node, std::size_t depth) {
  std::vector<std::string> out;
  std::string buffer;
  for (const dom::Node* child : node->children()) {
    switch (child->kind()) {
      case dom::NodeKind::Text:
        append_collapsed(child->data(), buffer);
        break;
      case dom::NodeKind::Document: {
        flush(buffer, out);
        // Past the cap, the subtree joins the running paragraph as plain text.
        if (depth + 1 > MAX_DEPTH) {
          append_flattened(child, buffer);
          break;
        }
        auto inner = blocks(child, depth + 1);
        out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
        break;
      }
      case dom::NodeKind::Element: {
        std::string_view name = child->name();
        // Skipped elements do not flush, so text on both sides stays in one paragraph.
        if (is_skipped(name)) break;
        if (depth + 1 > MAX_DEPTH) {
          append_flattened(child, buffer);
          break;
        }
        if (!is_block_element(name)) {
          if (!contains_block(child)) {
            inline_node(child, buffer, depth + 1);
            break;
          }
          flush(buffer, out);
          auto inner = blocks(child, depth + 1);
          // A link around one line of block content (a linked heading) stays a link.
          if (name == "a" && inner.size() == 1 && inner[0].find('\n') == std::string::npos &&
              inner[0].find("](") == std::string::npos) {
            std::string href(text::trim(child->get_attribute("href").value_or("")));
            // Fragment-only hrefs, such as "#top", leave the block as plain text.
            if (!href.empty() && href[0] != '#') {
              const std::string& block = inner[0];
              std::size_t split = 0;
              // A heading marker stays outside the brackets: "## Title" becomes "## [Title](url)".
              // block[0] exists because blocks never yields empty strings.
              if (block[0] == '#') {
                std::size_t end = block.find_first_not_of("# ");
                if (end != std::string::npos) split = end;
              }
              inner[0] = block.substr(0, split) + "[" + block.substr(split) + "](" + escape_target(href) + ")";
            }
          }
          out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
          break;
        }
        flush(buffer, out);
        std::string block = block_element(child, depth + 1);
        if (!block.empty()) out.push_back(std::move(block));
        break;
      }
      default:
        break;
    }
  }
  flush(buffer, out);
  return out;
}

std::string Renderer::heading_text(const dom::Node* element, std::size_t depth) {
  // Newlines from <br> become spaces so heading and caption text stays on one line.
  return replace_all(normalize_inline(inline_children(element, depth)), "\n", " ");
}

std::string Renderer::block_element(const dom::Node* element, std::size_t depth) {
  std::string_view name = element->name();
  if (is_heading(name)) {
    std::string text = heading_text(element, depth);
    if (text.empty()) return {};
    // The level comes from the digit: "h3" gives "### text".
    return std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " " + text;
  }
  if (name == "ul" || name == "ol") return list(element, name == "ol", depth);
  if (name == "hr") return "---";
  if (name == "pre") return code_block(element);
  if (name == "table") return table(element, depth);
  if (name == "summary") {
    std::string text = heading_text(element, depth);
    return text.empty() ? std::string() : "**" + text + "**";
  }
  if (name == "blockquote") return quote(element, depth);
  // Any other block element renders its children as blocks separated by blank lines.
  return join(blocks(element, depth), "\n\n");
}

void Renderer::inline_node(const dom::Node* node, std::string& buffer, std::size_t depth) {
  switch (node->kind()) {
    case dom::NodeKind::Text:
      append_collapsed(node->data(), buffer);
      return;
    case dom::NodeKind::Document:
      // Document nodes pass through without a depth check or skip test.
      for (const dom::Node* child : node->children()) inline_node(child, buffer, depth + 1);
      return;
    case dom::NodeKind::Element:
      break;
    default:
      return;
  }
  std::string_view name = node->name();
  if (is_skipped(name)) return;
  // The same cap as blocks uses, since blocks checks depth+1 before calling with depth+1.
  if (depth > MAX_DEPTH) {
    append_flattened(node, buffer);
    return;
  }
  if (name == "a") {
    link(node, buffer, depth);
  } else if (name == "img") {
    std::string src(text::trim(node->get_attribute("src").value_or("")));
    // An empty or data: src drops the image and its alt text.
    if (src.empty() || src.starts_with("data:")) return;
    std::string alt(node->get_attribute("alt").value_or(""));
    // Newlines and brackets in alt text become spaces, so they cannot end "![...]" early or break
    // the line.
    std::replace_if(alt.begin(), alt.end(), [](char c) { return c == '\n' || c == '[' || c == ']'; }, ' ');
    buffer += "![";
    buffer += text::trim(alt);
    buffer += "](";
    buffer += escape_target(src);
    buffer += ')';
  } else if (name == "b" || name == "strong") {
    // wrap moves surrounding spaces outside the markers.
    buffer += wrap("**", inline_children(node, depth));
  } else if (name == "i" || name == "em" || name == "cite" || name == "dfn" || name == "var") {
    buffer += wrap("*", inline_children(node, depth));
  } else if (name == "s" || name == "del" || name == "strike") {
    buffer += wrap("~~", inline_children(node, depth));
  } else if (name == "code" || name == "kbd" || name == "samp" || name == "tt") {
    // Keeps "foo" and <code>x</code> apart as "foo `x`" instead of running them into one word.
    if (!buffer.empty() && is_alphanumeric(last_code_point(buffer))) buffer += ' ';
    // Uses the plain text content, so markup inside the code is dropped.
    buffer += code_span(node->text_content());
  } else if (name == "br") {
    buffer += '\n';
  } else if (name == "pre") {
    buffer += '\n';
    buffer += code_block(node);
    buffer += '\n';
  } else if (is_block_element(name)) {
    // A block element reached in inline context is padded with spaces so its words do not merge
    // with neighbours.
    if (!buffer.empty() && buffer.back() != ' ') buffer += ' ';
    for (const dom::Node* child : node->children()) inline_node(child, buffer, depth + 1);
    if (buffer.empty() || buffer.back() != ' ') buffer += ' ';
  } else {
    for (const dom::Node* child : node->children()) inline_node(child, buffer, depth + 1);
  }
}

std::string Renderer::inline_children(const dom::Node* node, std::size_t depth) {
  std::string buffer;
  for (const dom::Node* child : node->children()) inline_node(child, buffer, depth + 1);
  return buffer;
}

void Renderer::link(const dom::Node* element, std::string& buffer, std::size_t depth) {
  // The text is rendered first because permalink-like text drops the whole link unless an image is
  // inside; empty text also counts as permalink text.
  std::string text = replace_all(normalize_inline(inline_children(element, depth)), "\n", " ");
  if (text.find("![") == std::string::npos && is_permalink_text(text)) return;
  std::string_view href = text::trim(element->get_attribute("href").value_or(""));
  // Empty, "#" and javascript: hrefs (in any case) keep only the text.
  if (href.empty() || href == "#" || (href.size() >= 11 && text::equals_ascii_ci(href.substr(0, 11), "javascript:"))) {
    buffer += text;
    return;
  }
  buffer += '[';
  buffer += text;
  buffer += "](";
  buffer += escape_target(href);
  buffer += ')';
}

bool Renderer::contains_block(const dom::Node* node) {
  if (auto hit = contains_block_.find(node); hit != contains_block_.end()) return hit->second;
  // One pass answers the question for every element below `node` too: inline elements
  // nested inside each other would otherwise rescan their subtrees at every level.
  std::vector<const dom::Node*> elements;
  // Collects every non-skipped element below `node` in document order and does not descend into
  // skipped elements.
  for (const dom::Node* n = node->first_child(); n;) {
    if (n->is_element()) {
      if (is_skipped(n->name())) {
        n = dom::next_skipping_children(n, node);
        continue;
      }
      elements.push_back(n);
    }
    n = dom::next_in_order(n, node);
  }
  elements.push_back(node);
  // Reverse document order visits every element after all elements inside it.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    const dom::Node* e = *it;
    // Entries from an earlier call on a subtree are kept.
    if (contains_block_.contains(e)) continue;
    bool found = false;
    for (const dom::Node* c : e->children()) {
      if (!c->is_element() || is_skipped(c->name())) continue;
      // Every non-skipped child element was collected and comes later in document order, so the
      // reverse walk has already given it an entry.
      if (is_block_element(c->name()) || contains_block_[c]) {
        found = true;
        break;
      }
    }
    contains_block_[e] = found;
  }
  return contains_block_[node];
}

std::string Renderer::list(const dom::Node* node, bool ordered, std::size_t depth) {
  std::uint64_t number = 1;
  // An unreadable start value falls back to 1; "+5" gives 5.
  if (auto start = node->get_attribute("start")) number = parse_count(*start).value_or(1);
  std::vector<std::string> items;
  for (const dom::Node* child : node->children()) {
    if (!child->is_element()) continue;
    std::string_view name = child->name();
    if (name == "li") {
      // Past the cap, an item becomes one flattened paragraph; an empty item is skipped without
      // using a number.
      if (depth + 1 > MAX_DEPTH) {
        std::string flat;
        append_flattened(child, flat);
        flat = normalize_inline(flat);
        if (flat.empty()) continue;
        std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
        items.push_back(marker + indent_continuation(flat, marker.size()));
        continue;
      }
      auto parts = blocks(child, depth + 1);
      if (parts.empty()) continue;
      std::string joined = parts[0];
      for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // Blocks that start like a nested list join with a single newline, and others with a blank
        // line. p[0] exists because blocks yields no empty strings.
        joined += p.starts_with("- ") || is_ascii_digit(p[0]) ? "\n" : "\n\n";
        joined += p;
      }
      // Numbers wrap around past the largest 64-bit value.
      std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      // Continuation lines are indented by the marker width, so "10. " gives four spaces.
      items.push_back(marker + indent_continuation(joined, marker.size()));
    } else if (name == "ul" || name == "ol") {
      std::string nested;
      if (depth + 1 > MAX_DEPTH) {
        append_flattened(child, nested);
        nested = normalize_inline(nested);
      } else {
        nested = list(child, name == "ol", depth + 1);
      }
      if (nested.empty()) continue;
      if (items.empty()) {
        items.push_back(std::move(nested));
      } else {
        // The "  " prefix indents the first nested line, and indent_continuation indents the rest
        // by 2; blank lines stay empty.
        items.back() += "\n" + indent_continuation("  " + nested, 2);
      }
    }
  }
  return join(items, "\n");
}

std::string Renderer::quote(const dom::Node* element, std::size_t depth) {
  std::string text = join(blocks(element, depth), "\n\n");
  if (text.empty()) return {};
  std::string out;
  bool first = true;
  // Blank lines get a bare ">" so paragraphs separated inside the quote stay in it.
  for (std::string_view line : split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    if (line.empty()) {
      out += '>';
    } else {
      out += "> ";
      out += line;
    }
  }
  return out;
}

void Renderer::collect_rows(const dom::Node* node, bool in_head, std::vector<Row>& rows,
                            std::optional<std::string>& caption, std::size_t depth) {
  // Row groups nest only through tree edits; a stack keeps even that shallow.
  struct Frame {
    const dom::Node* next;
    bool in_head;
  };
  // Each frame holds the next sibling to visit and whether its rows belong to thead.
  std::vector<Frame> stack{{node->first_child(), in_head}};
  while (!stack.empty()) {
    const dom::Node* child = stack.back().next;
    bool head = stack.back().in_head;
    if (!child) {
      stack.pop_back();
      continue;
    }
    // Advances before handling the child so that a pushed group frame does not lose this position.
    stack.back().next = child->next_sibling();
    if (!child->is_element()) continue;
    std::string_view name = child->name();
    if (name == "thead") {
      stack.push_back({child->first_child(), true});
    } else if (name == "tbody" || name == "tfoot") {
      stack.push_back({child->first_child(), false});
    } else if (name == "caption") {
      // Depth is the table's depth plus the levels down to the caption, and the last non-empty
      // caption wins.
      std::string text = heading_text(child, depth + distance(child, node));
      if (!text.empty()) caption = std::move(text);
    } else if (name == "tr") {
      Row row;
      bool all_th = true;
      for (const dom::Node* cell : child->children()) {
        // Only td and th children count. A row is a header if all its cells are th or it lies in
        // thead.
        if (cell->is_element("td") || cell->is_element("th")) {
          row.cells.push_back(cell);
          all_th = all_th && cell->name() == "th";
        }
      }
      // Rows without cells are dropped entirely.
      if (row.cells.empty()) continue;
      row.header = all_th || head;
      rows.push_back(std::move(row));
    }
  }
}

std::string Renderer::row(const Row& row, std::uint64_t columns, std::size_t depth_of_table, const dom::Node* table) {
  std::string out = "|";
  std::uint64_t used = 0;
  for (const dom::Node* cell : row.cells) {
    // Cell blocks join with spaces. Newlines become spaces and pipes are escaped so the cell stays
    // in one table row.
    std::string text = join(blocks(cell, depth_of_table + distance(cell, table)), " ");
    text = normalize_inline(replace_all(replace_all(text, "\n", " "), "|", "\\|"));
    out += ' ';
    out += text;
    out += " |";
    std::uint64_t span = cell_span(cell);
    // A colspan adds empty cells. With columns 3, one cell "a" of span 2 gives "| a | | |" after
    // padding.
    for (std::uint64_t i = 1; i < span; ++i) out += " |";
    used += span;
  }
  for (std::uint64_t i = used; i < columns; ++i) out += " |";
  return out;
}

std::string Renderer::table(const dom::Node* element, std::size_t depth) {
  std::vector<Row> rows;
  std::optional<std::string> caption;
  collect_rows(element, false, rows, caption, depth);
  // With no rows, the table's contents render as ordinary blocks.
  if (rows.empty()) return join(blocks(element, depth), "\n\n");

  std::uint64_t columns = 0;
  bool has_header = false;
  // Columns is the widest row by span sum. A header exists if any cell is th or any row is a
  // header row.
  for (const Row& r : rows) {
    std::uint64_t sum = 0;
    for (const dom::Node* cell : r.cells) {
      sum += cell_span(cell);
      has_header = has_header || cell->name() == "th";
    }
    columns = std::max(columns, sum);
    has_header = has_header || r.header;
  }

  // Layout tables cover one column, role none or presentation, header-less tables with block
  // content or long text in a cell, and tables holding a nested table.
  bool layout = columns <= 1;
  if (!layout) {
    auto role = element->get_attribute("role");
    layout = role && (*role == "none" || *role == "presentation");
  }
  if (!layout && !has_header) {
    for (const Row& r : rows) {
      for (const dom::Node* cell : r.cells) {
        // size() counts bytes, so 400 is a byte limit.
        if (has_descendant_after_first_child(cell, LAYOUT_CELL_ELEMENTS) || cell->text_content().size() > 400) {
          layout = true;
          break;
        }
      }
      if (layout) break;
    }
  }
  if (!layout && columns >= 2) layout = has_descendant_after_first_child(element, TABLE_ELEMENT);

  // A layout table renders each non-empty cell as its own block in row order.
  if (layout) {
    std::vector<std::string> parts;
    for (const Row& r : rows) {
      for (const dom::Node* cell : r.cells) {
        std::string part = join(blocks(cell, depth + distance(cell, element)), "\n\n");
        if (!part.empty()) parts.push_back(std::move(part));
      }
    }
    return join(parts, "\n\n");
  }

  std::string out;
  if (caption) out += "**" + *caption + "**\n\n";
  std::size_t body = 0;
  // Only a first-row header becomes the header row. Otherwise an empty header of `columns` cells
  // is emitted, since Markdown tables require one.
  if (rows[0].header) {
    out += row(rows[0], columns, depth, element);
    body = 1;
  } else {
    out += "|";
    for (std::uint64_t i = 0; i < columns; ++i) out += " |";
  }
  out += "\n|";
  for (std::uint64_t i = 0; i < columns; ++i) out += " --- |";
  for (std::size_t i = body; i < rows.size(); ++i) {
    out += '\n';
    out += row(rows[i], columns, depth, element);
  }
  return out;
}

}  // namespace

// Each wrapper uses a new Renderer at depth 0, so the block cache lives for one call.
std::vector<std::string> blocks(const dom::Node* node) { return Renderer().blocks(node, 0); }

void inline_node(const dom::Node* node, std::string& buffer) { Renderer().inline_node(node, buffer, 0); }

std::string inline_children(const dom::Node* node) { return Renderer().inline_children(node, 0); }

namespace {

// Appends `text` with each run of `c` cut to its first character, a stretch at a time.
void append_squeezed(std::string_view text, char c, std::string& out) {
  const char pair[] = {c, c};
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = text.find(std::string_view(pair, 2), i);
    if (run == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, run + 1 - i));
    i = run + 1;
    while (i < text.size() && text[i] == c) ++i;
  }
}

}  // namespace

// Each line is trimmed and inner space runs are squeezed. Outer spaces and newlines are then cut
// and newline runs squeezed, so "  a \n\n\n b " gives "a\nb".
std::string normalize_inline(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) joined += '\n';
    first = false;
    append_squeezed(text::trim(line), ' ', joined);
  }
  std::size_t begin = joined.find_first_not_of(" \n");
  // Text made only of spaces and newlines gives an empty string.
  if (begin == std::string::npos) return {};
  std::size_t end = joined.find_last_not_of(" \n");
  std::string out;
  out.reserve(end + 1 - begin);
  append_squeezed(std::string_view(joined).substr(begin, end + 1 - begin), '\n', out);
  return out;
}

bool is_skipped(std::string_view name) { return in(SKIPPED_ELEMENTS, name); }

bool contains_block(const dom::Node* node) { return Renderer().contains_block(node); }

std::optional<std::string> attr(const dom::Node* node, std::string_view name) {
  // Null or non-element nodes give none; the value is copied into an owned string.
  if (!node || !node->is_element()) return std::nullopt;
  auto value = node->get_attribute(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Keeps text exactly, without collapsing whitespace. <br> below the node becomes a newline, and
// skipped subtrees are dropped.
void pre_text(const dom::Node* node, std::string& buffer) {
  for (const dom::Node* n = node; n;) {
    if (n->is_text()) {
      buffer += n->data();
    } else if (n->is_element() && n != node) {
      if (is_skipped(n->name())) {
        n = dom::next_skipping_children(n, node);
        continue;
      }
      if (n->name() == "br") buffer += '\n';
    }
    n = dom::next_in_order(n, node);
  }
}

// Cuts characters other than letters, digits, '#' and '+' from both ends, lowercases, and rejects
// empty results, over 24 characters, no-language words and inner characters other than kept ones,
// '-' and '_'. "{.Python}" gives "python", and "objective c" gives none.
std::optional<std::string> clean_language(std::string_view text) {
  auto keep = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '#' || c == '+';
  };
  std::size_t begin = 0, end = text.size();
  while (begin < end && !keep(text[begin])) ++begin;
  while (end > begin && !keep(text[end - 1])) --end;
  std::string lang = text::ascii_lower(text.substr(begin, end - begin));
  if (lang.empty() || lang.size() > 24) return std::nullopt;
  if (in(NO_LANGUAGE_WORDS, lang)) return std::nullopt;
  for (char c : lang) {
    if (!(keep(c) || c == '-' || c == '_')) return std::nullopt;
  }
  return lang;
}

std::string code_block(const dom::Node* pre) {
  std::string raw;
  pre_text(pre, raw);
  // CRLF becomes LF, outer blank lines are cut and trailing whitespace is trimmed; whitespace-only
  // code gives an empty string.
  std::string code = replace_all(raw, "\r\n", "\n");
  std::size_t begin = code.find_first_not_of('\n');
  if (begin == std::string::npos) return {};
  std::size_t end = code.find_last_not_of('\n');
  code = std::string(text::trim_end(std::string_view(code).substr(begin, end - begin + 1)));
  if (text::trim(code).empty()) return {};

  // Candidates for the language, in order: the pre, its first code child, then up to three
  // ancestors. The first with a usable language wins.
  std::vector<const dom::Node*> candidates{pre};
  for (const dom::Node* c : pre->children()) {
    if (c->is_element("code")) {
      candidates.push_back(c);
      break;
    }
  }
  const dom::Node* up = pre->parent();
  for (int i = 0; i < 3 && up; ++i, up = up->parent()) candidates.push_back(up);

  std::string language;
  // Splits the class on White_Space and returns the first token whose prefix leaves a valid
  // language, so "foo language-rust" gives "rust".
  auto from_class = [](std::string_view value) -> std::optional<std::string> {
    while (true) {
      value = text::trim_start(value);
      if (value.empty()) return std::nullopt;
      std::size_t len = 0;
      std::size_t end = 0;
      while (end < value.size()) {
        char32_t cp = text::decode_one(value.substr(end), len);
        if (text::is_white_space(cp)) break;
        end += len;
      }
      std::string_view token = value.substr(0, end);
      for (std::string_view prefix : LANGUAGE_PREFIXES) {
        if (!token.starts_with(prefix)) continue;
        if (auto lang = clean_language(token.substr(prefix.size()))) return lang;
      }
      value.remove_prefix(end);
    }
  };
  for (const dom::Node* candidate : candidates) {
    std::optional<std::string> found;
    // class is tried first, then data-lang, then data-language.
    if (auto cls = candidate->get_attribute("class")) found = from_class(*cls);
    if (!found) {
      if (auto v = candidate->get_attribute("data-lang")) found = clean_language(*v);
    }
    if (!found) {
      if (auto v = candidate->get_attribute("data-language")) found = clean_language(*v);
    }
    if (found) {
      language = std::move(*found);
      break;
    }
  }
  // A four-backtick fence is used when the code holds "```", so its content cannot close the
  // fence.
  std::string fence = code.find("```") != std::string::npos ? "````" : "```";
  return fence + language + "\n" + code + "\n" + fence;
}

std::string list(const dom::Node* node, bool ordered) { return Renderer().list(node, ordered, 0); }

// The first line is never indented, and empty lines get no trailing spaces.
std::string indent_continuation(std::string_view text, std::size_t width) {
  std::string out;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) {
      out += '\n';
      if (!line.empty()) out.append(width, ' ');
    }
    first = false;
    out += line;
  }
  return out;
}

std::string quote(const dom::Node* element) { return Renderer().quote(element, 0); }

std::string table(const dom::Node* element) { return Renderer().table(element, 0); }

void collect_rows(const dom::Node* node, bool in_head, std::vector<Row>& rows, std::optional<std::string>& caption) {
  Renderer().collect_rows(node, in_head, rows, caption, 0);
}

std::uint64_t cell_span(const dom::Node* cell) {
  auto value = cell->get_attribute("colspan");
  // A missing or unreadable colspan counts as 1; 0 also gives 1 and values cap at 50.
  std::uint64_t span = value ? parse_count(*value).value_or(1) : 1;
  if (span == 0) return 1;
  return std::min<std::uint64_t>(span, 50);
}

std::string wrap(std::string_view marker, std::string_view text) {
  std::string_view trimmed = text::trim(text);
  // Whitespace-only text returns unchanged without markers.
  if (trimmed.empty()) return std::string(text);
  std::string out;
  // Pointer comparison shows whether whitespace was trimmed; " bold " gives " **bold** " with a
  // single space on each trimmed side.
  if (trimmed.data() != text.data()) out += ' ';
  out += marker;
  out += trimmed;
  out += marker;
  if (trimmed.data() + trimmed.size() != text.data() + text.size()) out += ' ';
  return out;
}

std::string code_span(std::string_view text) {
  std::string flat = replace_all(text, "\n", " ");
  std::string_view trimmed = text::trim(flat);
  if (trimmed.empty()) return {};
  // Text containing a backtick uses double backticks with padding spaces so the inner backtick
  // does not close the span.
  if (trimmed.find('`') != std::string_view::npos) return "`` " + std::string(trimmed) + " ``";
  return "`" + std::string(trimmed) + "`";
}

bool is_permalink_text(std::string_view text) {
  // True for empty text or exactly one of these link symbols after trimming.
  std::string_view t = text::trim(text);
  return t.empty() || t == "#" || t == "\u00B6" || t == "\u00A7" || t == "\u00A4" || t == "\U0001F517" ||
         t == "\U0001F516";
}

}  // namespace markdown
