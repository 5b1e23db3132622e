/*
 * Tests the HTML clean-up steps of scrape/process_html: stripping page furniture such as cookie
 * banners and small forms, and stripping link lists and footers that lie outside the main content.
 * It also tests the element measurements behind those decisions and the tidying of the resulting
 * markdown. Most tests parse one HTML string into a fresh arena and run a single pass. They then
 * check whether the element marked with id t survived and that the real content text is still
 * there. The case tables pin each threshold with inputs just below and just above the limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "scrape/process_html.hpp"

namespace {

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// True when an element with this id is still in the document.
bool has_id(dom::Node* doc, std::string_view id) {
  // An id that yields no valid selector counts as absent.
  auto selector = dom::Selector::parse("#" + std::string(id));
  return selector && dom::select_first(doc, *selector) != nullptr;
}

// The paragraph holds exactly bytes copies of c, so its text length is known without counting.
std::string paragraph(char c, std::size_t bytes) { return "<p>" + std::string(bytes, c) + "</p>"; }

TEST(PageFurniture, SmallBannersAndFormsGoWhileContentStays) {
  struct Case {
    std::string html;
    bool removed;
  };
  // The email input is the form control that makes a form a removal candidate. A form with no
  // control at all is kept, as the table shows.
  const std::string input = "<input type=\"email\">";
  // Class matching ignores case. Banner text under 2500 characters is removed and text at 2500 is
  // kept, and a table inside keeps the banner. Form text under 500 is removed, and surrounding
  // whitespace is not counted, so 503 bytes count as 499. A heading keeps a form, as do three p
  // children, but a div among them loses that. A button counts as a control.
  const Case cases[] = {
      {"<div id=\"t\" class=\"cookie-banner\">We use cookies. <a href=\"/p\">Policy</a></div>", true},
      {"<div id=\"t\" class=\"Site-COOKIE-Consent\">ok</div>", true},
      {"<section id=\"t\" class=\"gdpr-box\">" + std::string(2499, 'x') + "</section>", true},
      {"<section id=\"t\" class=\"gdpr-box\">" + std::string(2500, 'x') + "</section>", false},
      {"<div id=\"t\" class=\"cc-banner\">" + std::string(3000, 'x') + "</div>", false},
      {"<div id=\"t\" class=\"cc-banner\"><table><tr><td>cookie list</td></tr></table></div>", false},
      {"<form id=\"t\">" + std::string(100, 'n') + input + "</form>", true},
      {"<form id=\"t\">  " + std::string(499, 'n') + "  " + input + "</form>", true},
      {"<form id=\"t\">" + std::string(500, 'n') + input + "</form>", false},
      {"<form id=\"t\"><h2>Contact</h2>" + input + "</form>", false},
      {"<form id=\"t\"><p>a</p><p>b</p><p>c</p>" + input + "</form>", false},
      {"<form id=\"t\"><p>a</p><p>b</p><div></div><p>c</p>" + input + "</form>", true},
      {"<form id=\"t\">no controls here</form>", false},
      {"<form id=\"t\">search<button>go</button></form>", true},
  };
  for (const Case& c : cases) {
    dom::Arena arena;
    // The candidate is wrapped together with a content paragraph, so every case also checks that
    // stripping leaves the real content alone.
    dom::Node* doc = dom::parse_html("<main><p>content</p>" + c.html + "</main>", arena);
    scrape::strip_page_furniture(doc);
    EXPECT_EQ(!has_id(doc, "t"), c.removed) << c.html;
    EXPECT_TRUE(contains(doc->text_content(), "content"));
  }
}

TEST(PageFurniture, BothScansSeeTheUntouchedPage) {
  // The form is a candidate on its own and also goes inside the banner; the banner's size is
  // judged with the form still in it.
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(
      "<div id=\"banner\" class=\"cookie-notice\"><form id=\"f\">ok<button>Accept</button></form></div>"
      "<form id=\"g\">Subscribe<input></form><p id=\"p\">text</p>",
      arena);
  // The banner goes and takes its own form with it, form g goes as a small form with an input, and
  // the paragraph stays.
  scrape::strip_page_furniture(doc);
  EXPECT_FALSE(has_id(doc, "banner"));
  EXPECT_FALSE(has_id(doc, "f"));
  EXPECT_FALSE(has_id(doc, "g"));
  EXPECT_TRUE(has_id(doc, "p"));
}

TEST(LinkLists, ListsAndFootersOutsideTheContentSpanGo) {
  // Two 300-character paragraphs give 600 characters of content, which form the span the lists are
  // judged against.
  const std::string content = paragraph('c', 300) + paragraph('d', 300);
  // Each item is one link of text_bytes letters, so a list holds count times text_bytes characters
  // of link text.
  auto links = [](int count, std::size_t text_bytes) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "<li><a href=\"/l\">" + std::string(text_bytes, 'k') + "</a></li>";
    return out;
  };
  // 4 links of 25 characters and 10 more: 110 visible, 100 in links.
  const std::string list = "<ul id=\"t\">" + links(4, 25) + "<li>tenletters</li></ul>";
  const std::string footer = "<div id=\"t\">\u00A9 2024 Firm <a href=\"/i\">Imprint</a> <a href=\"/p\">Privacy</a></div>";
  // Two links and under 60 characters of plain text, so that the paragraph is no content block.
  auto notice = [](std::size_t link_bytes, std::size_t visible) {
    // For notice(80, 200), the links give 160 characters, the phrase 19 and the filler 23: 202 in
    // all, 42 of them outside links. notice(100, 250) gives 252 in all, 52 outside links.
    return "<p id=\"t\"><a href=\"/a\">" + std::string(link_bytes, 'x') + "</a><a href=\"/b\">" +
           std::string(link_bytes, 'y') + "</a>ALL RIGHTS RESERVED" + std::string(visible - 2 * link_bytes - 17, 'r') +
           "</p>";
  };
  struct Case {
    std::string body;
    bool removed;
  };
  // The list is stripped whether it comes after or before the content. A heading above it, an
  // image, only two links, or link text averaging over 30 characters keeps it. In the ordered
  // lists, 40 of 50 characters in links (80 %) is enough and 40 of 51 is not. The span needs two
  // content blocks of at least 60 characters each and 500 characters in all. So 1000 in one
  // paragraph, 440+59 and 439+60 keep the list, while 440+60 removes it.
  const Case cases[] = {
      {content + list, true},
      {list + content, true},
      {content + "<h2>See also</h2>" + list, false},
      {content + "<ul id=\"t\">" + links(4, 25) + "<li><img src=\"/i.png\">tenletters</li></ul>", false},
      {content + "<ul id=\"t\">" + links(2, 25) + "<li>tenletters</li></ul>", false},
      {content + "<ul id=\"t\">" + links(4, 31) + "</ul>", false},  // 31 characters a link on average
      {content + "<ul id=\"t\">" + links(4, 30) + "</ul>", true},
      {content + "<ol id=\"t\">" + links(4, 10) + "<li>" + std::string(10, 'p') + "</li></ol>", true},  // 80 %
      {content + "<ol id=\"t\">" + links(4, 10) + "<li>" + std::string(11, 'p') + "</li></ol>", false},
      {paragraph('c', 1000) + list, false},
      {paragraph('c', 440) + paragraph('d', 59) + list, false},  // one block: 59 is not enough
      {paragraph('c', 440) + paragraph('d', 60) + list, true},
      {paragraph('c', 439) + paragraph('d', 60) + list, false},  // 499 in all
      {content + "<p>" + std::string(20, 'm') + list + "</p>", true},
      {content + footer, true},
      {footer + content, false},
      {content + "<div id=\"t\">(C) 2024 Firm</div>", true},
      {content + "<div id=\"t\">Firm \u00C0LL RIGHTS RESERVED</div>", false},
      {content + notice(80, 200), true},
      {content + notice(100, 250), false},
      {"<div id=\"t\">" + content + "<a href=\"/1\">1</a><a href=\"/2\">2</a><a href=\"/3\">3</a></div>", false},
  };
  for (const Case& c : cases) {
    dom::Arena arena;
    dom::Node* doc = dom::parse_html(c.body, arena);
    scrape::strip_link_lists_and_footers(doc);
    // Long bodies print from offset 600, so the failure message shows the candidate at the end.
    EXPECT_EQ(!has_id(doc, "t"), c.removed) << c.body.substr(c.body.size() > 700 ? 600 : 0);
    EXPECT_TRUE(contains(doc->text_content(), "ccc"));
  }
}

TEST(Measure, RecordsInPostOrderWithPositionsAndLinkText) {
  dom::Arena arena;
  dom::Node* doc =
      dom::parse_html("<div><h2>T</h2> x <!--c--><p>ab <a href=\"/\">cd <b>e\u00E9</b></a></p><ul></ul></div>", arena);
  dom::Node* div = dom::select_first(doc, *dom::Selector::parse("div"));
  std::uint64_t counter = 0;
  std::vector<scrape::Measured> records;
  scrape::MeasureSums sums = scrape::measure(div, false, counter, records);
  EXPECT_EQ(sums.text, 8u);
  EXPECT_EQ(sums.link_text, 4u);
  EXPECT_EQ(sums.links, 1u);
  EXPECT_EQ(counter, 10u);
  struct Row {
    const char* name;
    std::uint64_t start, end, text, link_text, links;
    bool after_heading;
  };
  // Records come children first (post-order). p is flagged after_heading as the next element after
  // h2, even with text and a comment between them. ul after p is not flagged, and neither are the
  // nested a and b.
  const Row expected[] = {
      {"h2", 1, 2, 1, 0, 0, false}, {"b", 5, 6, 2, 2, 0, false}, {"a", 4, 7, 4, 4, 1, false},
      {"p", 3, 8, 6, 4, 1, true},   {"ul", 9, 10, 0, 0, 0, false},
  };
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const scrape::Measured& r = records[i];
    const Row& e = expected[i];
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.node->name(), e.name);
    EXPECT_EQ(r.start, e.start) << e.name;
    EXPECT_EQ(r.end, e.end) << e.name;
    EXPECT_EQ(r.text, e.text) << e.name;
    EXPECT_EQ(r.link_text, e.link_text) << e.name;
    EXPECT_EQ(r.links, e.links) << e.name;
    EXPECT_EQ(r.after_heading, e.after_heading) << e.name;
  }
  // Inside a link every character is link text.
  std::uint64_t again = 0;
  std::vector<scrape::Measured> inner;
  // Passing true starts the walk inside a link, so link_text covers all 8 characters and even h2
  // counts its 1.
  scrape::MeasureSums in_link = scrape::measure(div, true, again, inner);
  EXPECT_EQ(in_link.link_text, 8u);
  EXPECT_EQ(inner[0].link_text, 1u);
}

TEST(Measure, ParagraphCharsAndHasDescendant) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html("<p>  abc \n</p><div><p>\u00E9</p></div><span>not counted</span>", arena);
  // Only p elements count, including one nested in a div, and these two give 5. The span's text
  // adds nothing.
  EXPECT_EQ(scrape::paragraph_chars(doc), 5u);
  EXPECT_TRUE(scrape::has_descendant(doc, "span"));
  dom::Node* span = dom::select_first(doc, *dom::Selector::parse("span"));
  // has_descendant counts the node itself, so a span matches span. A selector that does not parse
  // gives false instead of failing.
  EXPECT_TRUE(scrape::has_descendant(span, "span"));
  EXPECT_FALSE(scrape::has_descendant(span, "p"));
  EXPECT_FALSE(scrape::has_descendant(doc, "p["));
}

TEST(MarkdownTidy, LineCleanUpFencesLinkBreaksAndSkipLinks) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Runs of blank lines collapse to one, and trailing spaces, tabs and no-break spaces are cut.
  // CRLF becomes LF and leading blank lines go. Inside a fence nothing changes. An indented closer
  // with trailing spaces still closes the fence, a closer with an info string does not, and a
  // four-backtick fence ignores three backticks. An opening fence loses its indent but keeps its
  // trailing spaces.
  const Case cases[] = {
      {"a\n\n\n\nb", "a\n\nb"},
      {"a   \t\nb\u00A0\n", "a\nb"},
      {"\n\n  a\r\nb  \r\n\r\n\r\nc", "a\nb\n\nc"},
      {"```\ncode  \n\n\n\nx  \n```\nafter  ", "```\ncode  \n\n\n\nx  \n```\nafter"},
      {"```\nx\n  ```  \ny  ", "```\nx\n  ```  \ny"},
      {"```\nx\n```js\n\n\ny", "```\nx\n```js\n\n\ny"},
      {"````\na\n```\n\n\nb  \n````\nc  \n\n\nd", "````\na\n```\n\n\nb  \n````\nc\n\nd"},
      {"  ```py  \nq  ", "```py  \nq"},
      {"[one\ntwo](/x)\nthree", "[one\\\ntwo](/x)\nthree"},
      {"[a [b\nc] d\ne] f\ng", "[a [b\\\nc] d\\\ne] f\ng"},
      {"]]\n[x", "]]\n[x"},
      {"x[Skip to Content](#main)y", "xy"},
      {"[Skip to content](/main)", "[Skip to content](/main)"},
      {"[ early\na\n\nb", "[ early\\\na\\\n\\\nb"},
  };
  // Newlines inside link brackets get a backslash hard break; nesting is counted and unmatched
  // closers are ignored. An unclosed bracket escapes every later newline and stops blank lines
  // from collapsing. The skip link to #main is removed, while the one to /main stays.
  for (const Case& c : cases) EXPECT_EQ(scrape::tidy_markdown(c.in), c.out) << c.in;
}

TEST(PageFurniture, CookieSelectorListIsTheFixedText) {
  // Pins the exact length of the selector list and checks that the whole text parses as one
  // selector list.
  EXPECT_EQ(scrape::COOKIE_BANNER_SELECTORS.size(), 524u);
  EXPECT_TRUE(dom::Selector::parse(scrape::COOKIE_BANNER_SELECTORS).has_value());
}

}  // namespace
