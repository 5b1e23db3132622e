#include "scrape/process_html.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/ucasemap.h>

#include "html/skip_links.hpp"
#include "markdown/markdown.hpp"
#include "text/text.hpp"

namespace scrape {
namespace {

using ParsedSelector = std::expected<dom::Selector, std::string>;

// The selectors of this file: constants, parsed once per process.
struct Selectors {
  // A selector that fails to parse stays an error; has and select_all then treat it as matching
  // nothing.
  ParsedSelector content_header = dom::Selector::parse("article header, main header, [role=main] header");
  ParsedSelector heading = dom::Selector::parse("h1, h2, h3");
  ParsedSelector navigation = dom::Selector::parse("nav, [role=navigation]");
  ParsedSelector cookie_banner = dom::Selector::parse(COOKIE_BANNER_SELECTORS);
  ParsedSelector banner_content = dom::Selector::parse("h1, article, main, table, pre");
  ParsedSelector form = dom::Selector::parse("form");
  ParsedSelector form_control = dom::Selector::parse("input, select, textarea, button");
  ParsedSelector form_content = dom::Selector::parse("h1, h2, article, main, table, pre, p + p + p");
  ParsedSelector link_list_content = dom::Selector::parse("h1, h2, h3, img, picture, video, pre, form");
  ParsedSelector paragraph = dom::Selector::parse("p");
};

const Selectors& selectors() {
  // Initialized once, on the first call, even when several threads call it at the same time.
  static const Selectors parsed;
  return parsed;
}

bool has(dom::Node* node, const ParsedSelector& selector) { return selector && has_descendant(node, *selector); }

std::vector<dom::Node*> select_all(dom::Node* node, const ParsedSelector& selector) {
  if (!selector) return {};
  return dom::select(node, *selector);
}

bool is_heading(std::string_view name) {
  // Only h1 to h6, matched by exact two-character name.
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Full Unicode lower-casing (root locale), so that "ALL RIGHTS RESERVED" in any script's case
// form is found.
std::string unicode_lower(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  // A root-locale ICU case map; if it cannot be opened, ASCII lower-casing is used instead.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return text::ascii_lower(s);
  // The first buffer allows 16 bytes of growth, since lowering can lengthen UTF-8. On overflow ICU
  // reports the needed length, so the second attempt is sized exactly.
  std::string out(s.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                          static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return text::ascii_lower(s);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  // Reached only if the resized buffer still overflows; ASCII lower-casing is then the result.
  return text::ascii_lower(s);
}

// A paragraph-like block with at least 60 visible characters outside links counts as real content.
bool is_content_block(const Measured& r) {
  return (r.name == "p" || r.name == "dd" || r.name == "pre" || r.name == "blockquote") &&
         r.text - r.link_text >= 60;
}

bool is_list_like(std::string_view name) {
  static constexpr std::string_view NAMES[] = {"p",     "ul",     "ol",      "dl",      "nav",  "div",
                                                "menu",  "aside",  "table",   "footer",  "section"};
  return std::ranges::find(NAMES, name) != std::end(NAMES);
}

// At most 500 visible characters, three or more links, at least 80% of the text in links, under 31
// link characters per link, and no heading, media, code or form inside. Five links holding 120 of
// 140 characters: 12000 >= 11200 and 24 < 31, so it is a link list.
bool is_link_list(const Measured& r) {
  return r.text <= 500 && r.links >= 3 && 100 * r.link_text >= 80 * r.text && r.link_text / r.links < 31 &&
         !has(r.node, selectors().link_list_content);
}

bool is_rights_footer(const Measured& r, std::uint64_t content_end) {
  // Only elements that start after content_end and have at most 200 characters and at most 6 links
  // can be footers.
  if (r.start <= content_end || r.text > 200 || r.links > 6) return false;
  std::string lower = unicode_lower(r.node->text_content());
  return lower.find("\u00A9") != std::string::npos || lower.find("all rights reserved") != std::string::npos ||
         lower.find("(c) 20") != std::string::npos;
}

}  // namespace

bool has_descendant(dom::Node* node, const dom::Selector& selector) { return dom::select_first(node, selector) != nullptr; }

// Parses the selector on each call; one that fails to parse matches nothing.
bool has_descendant(dom::Node* node, std::string_view selector) {
  auto parsed = dom::Selector::parse(selector);
  return parsed && has_descendant(node, *parsed);
}

std::uint64_t paragraph_chars(dom::Node* doc) {
  std::uint64_t total = 0;
  // Sums trimmed byte lengths, not character counts, of every p element's text.
  for (dom::Node* p : select_all(doc, selectors().paragraph)) total += text::trim(p->text_content()).size();
  return total;
}

// Headers in article or main regions that hold a heading and no navigation are unwrapped: their
// children move in front of them in order, then the emptied header is detached.
void keep_content_headers(dom::Node* doc) {
  std::vector<dom::Node*> kept;
  for (dom::Node* header : select_all(doc, selectors().content_header)) {
    if (has(header, selectors().heading) && !has(header, selectors().navigation)) kept.push_back(header);
  }
  // Unwrapping waits until selection is done, so the DOM does not change during the select.
  for (dom::Node* header : kept) {
    dom::Node* parent = header->parent();
    if (!parent) continue;
    while (dom::Node* child = header->first_child()) parent->insert_before(child, header);
    header->detach();
  }
}

// Cookie banners under 2500 bytes of text with no main content, and forms under 500 trimmed bytes
// that hold a control but no content, are detached only after both scans.
void strip_page_furniture(dom::Node* doc) {
  std::vector<dom::Node*> doomed;
  for (dom::Node* banner : select_all(doc, selectors().cookie_banner)) {
    if (banner->text_content().size() < 2500 && !has(banner, selectors().banner_content)) doomed.push_back(banner);
  }
  for (dom::Node* form : select_all(doc, selectors().form)) {
    if (text::trim(form->text_content()).size() < 500 && has(form, selectors().form_control) &&
        !has(form, selectors().form_content)) {
      doomed.push_back(form);
    }
  }
  for (dom::Node* node : doomed) node->detach();
}

// Returns the sums of node's children and appends one Measured record per descendant element, in
// post-order. counter advances once when an element is entered (its start) and once when it closes
// (its end), so a descendant's start and end lie between its ancestor's.
MeasureSums measure(dom::Node* node, bool in_link, std::uint64_t& counter, std::vector<Measured>& records) {
  // One frame per element being measured: the walk is iterative because pages nest deeper than
  // a thread's stack allows.
  struct Frame {
    dom::Node* element;
    dom::Node* next_child;
    bool in_link;
    bool after_heading;
    std::uint64_t start;
    bool previous_was_heading = false;
    MeasureSums sums{};
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{node, node->first_child(), in_link, false, 0});
  for (;;) {
    Frame& frame = stack.back();
    dom::Node* child = frame.next_child;
    if (!child) {
      // The root frame is never recorded; its sums are the result.
      if (stack.size() == 1) return frame.sums;
      Frame done = stack.back();
      stack.pop_back();
      Frame& parent = stack.back();
      ++counter;
      bool is_link = done.element->is_element("a");
      parent.sums.text += done.sums.text;
      parent.sums.link_text += done.sums.link_text;
      // An <a> element counts as one link for itself and for all its ancestors.
      parent.sums.links += done.sums.links + (is_link ? 1 : 0);
      std::string_view name = done.element->name();
      records.push_back(Measured{name, done.element, done.start, counter, done.sums.text,
                                 done.sums.link_text, done.sums.links + (is_link ? 1 : 0), done.after_heading});
      // The next sibling element is marked after_heading when this one was h1 to h6; text nodes
      // between them do not clear the mark.
      parent.previous_was_heading = is_heading(name);
      continue;
    }
    frame.next_child = child->next_sibling();
    if (child->is_text()) {
      std::uint64_t visible = text::visible_char_count(child->data());
      frame.sums.text += visible;
      if (frame.in_link) frame.sums.link_text += visible;
    } else if (child->is_element()) {
      ++counter;
      // in_link is inherited, so text anywhere under an <a> counts as link text.
      Frame entered{child, child->first_child(), frame.in_link || child->is_element("a"), frame.previous_was_heading,
                    counter};
      stack.push_back(entered);
    }
  }
}

void strip_link_lists_and_footers(dom::Node* doc) {
  std::uint64_t counter = 0;
  std::vector<Measured> records;
  // One record per element: sized up front, since regrowing the vector of a large page costs
  // more than counting.
  std::size_t elements = 0;
  for (dom::Node* n : dom::pre_order(doc)) elements += n->is_element() ? 1 : 0;
  records.reserve(elements);
  measure(doc, false, counter, records);

  std::size_t blocks = 0;
  std::uint64_t content_chars = 0;
  // lo and hi become the start of the first content block and the end of the last; the starting
  // values only hold when no block is found.
  std::uint64_t lo = UINT64_MAX;
  std::uint64_t hi = 0;
  for (const Measured& r : records) {
    if (!is_content_block(r)) continue;
    ++blocks;
    content_chars += r.text - r.link_text;
    lo = std::min(lo, r.start);
    hi = std::max(hi, r.end);
  }
  // With fewer than two content blocks or under 500 content characters there is no content span,
  // so nothing is removed.
  if (blocks < 2 || content_chars < 500) return;

  std::vector<dom::Node*> doomed;
  for (const Measured& r : records) {
    // Outside means ending before the first content block starts or starting after the last one
    // ends; elements right after a heading, names that are not list-like and empty elements are
    // kept.
    bool outside = r.end < lo || r.start > hi;
    if (!outside || r.after_heading || !is_list_like(r.name) || r.text == 0) continue;
    if (is_link_list(r) || is_rights_footer(r, hi)) doomed.push_back(r.node);
  }
  for (dom::Node* node : doomed) node->detach();
}

// Outside fences, trailing white space is cut and runs of blank lines shrink to one. A fence
// opened with four backticks closes only on a line that is exactly four backticks once trimmed, so
// a three-backtick line inside it stays content.
std::string tidy_markdown(std::string_view joined) {
  enum class Fence { None, Three, Four };
  constexpr std::string_view THREE = "```";
  constexpr std::string_view FOUR = "````";
  Fence fence = Fence::None;
  std::size_t blank_run = 0;
  std::string cleaned;
  cleaned.reserve(joined.size());
  std::size_t pos = 0;
  while (pos < joined.size()) {
    std::size_t feed = joined.find('\n', pos);
    std::string_view line = feed == std::string_view::npos ? joined.substr(pos) : joined.substr(pos, feed - pos);
    pos = feed == std::string_view::npos ? joined.size() : feed + 1;
    // CRLF endings become LF; only a line that ended in a line feed loses its carriage return.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    std::string_view s = text::trim_start(line);
    if (fence != Fence::None) {
      std::string_view mark = fence == Fence::Four ? FOUR : THREE;
      if (s.starts_with(mark) && text::trim_end(s) == mark) fence = Fence::None;
    } else if (s.starts_with(FOUR)) {
      fence = Fence::Four;
    } else if (s.starts_with(THREE)) {
      fence = Fence::Three;
    } else {
      std::string_view t = text::trim_end(line);
      if (!t.empty()) {
        cleaned += t;
        cleaned += '\n';
        blank_run = 0;
      } else if (++blank_run == 1) {
        cleaned += '\n';
      }
      continue;
    }
    // Fence lines and everything inside a fence are written as they are.
    cleaned += line;
    cleaned += '\n';
    blank_run = 0;
  }
  // Leading and trailing blank lines of the whole text are dropped.
  std::string_view trimmed = text::trim(cleaned);

  // A line feed inside link text would end the link in most renderers; a backslash keeps it a
  // hard break inside the text.
  std::string escaped;
  escaped.reserve(trimmed.size());
  std::size_t depth = 0;
  for (char c : trimmed) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      // A ']' with no open '[' leaves depth at zero, so later line feeds are not escaped.
      if (depth > 0) --depth;
    } else if (c == '\n' && depth > 0) {
      escaped += '\\';
    }
    escaped += c;
  }
  return html::remove_skip_links(escaped);
}

// Blocks are joined with one blank line between them before tidying.
std::string document_markdown(const dom::Node* doc) {
  std::string joined;
  bool first = true;
  for (const std::string& block : markdown::blocks(doc)) {
    if (!first) joined += "\n\n";
    joined += block;
    first = false;
  }
  return tidy_markdown(joined);
}

}  // namespace scrape
