// The nesting bound ahead of the parser: hostile pages parse to a bounded depth with their text,
// while ordinary pages, sloppy ones included, reach the parser exactly as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dom/dom.hpp"
#include "support/deep_html.hpp"

namespace {

using testsupport::repeat;
using testsupport::tree_depth;

// document > html > body, and tbody > tr > td for the table row.
constexpr std::size_t WRAPPERS = 6;

// bound_nesting returns a value for these pages and none for the pages that must stay as written.
// parse_html then keeps the tree within PARSE_MAX_DEPTH plus the wrappers while keeping the
// innermost text.
TEST(NestingBound, HostilePagesParseToTheBoundWithTheirText) {
  struct Row {
    const char* name;
    std::string html;
  };
  // The list row opens ul and li each time, so 30000 repeats give 60000 levels, and the svg row
  // checks foreign content.
  const std::vector<Row> rows = {
      {"div", repeat("<div>", 100000) + "innermost words"},
      {"list", repeat("<ul><li>", 30000) + "innermost words"},
      {"blockquote", repeat("<blockquote>", 50000) + "innermost words"},
      {"table cell", "<table><tr><td>" + repeat("<div>", 100000) + "innermost words"},
      {"font", repeat("<font>", 100000) + "innermost words"},
      {"svg", "<svg>" + repeat("<g>", 100000) + "<text>innermost words</text>"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(dom::bound_nesting(row.html).has_value()) << row.name;
    dom::Arena arena;
    dom::Node* doc = dom::parse_html(row.html, arena);
    EXPECT_LE(tree_depth(doc), dom::PARSE_MAX_DEPTH + WRAPPERS) << row.name;
    EXPECT_NE(doc->text_content().find("innermost words"), std::string::npos) << row.name;
  }
}

// Past the bound, script, style, template, noscript, title and meta are dropped together with
// their content, so only "kept words" remains in the text.
TEST(NestingBound, NeverShownElementsPastTheBoundGoWithTheirContent) {
  const std::string html = repeat("<div>", 100000) +
                           "<script>var SECRET = 1;</script><style>.hidden { color: red }</style>"
                           "<template><p>template words</p></template><noscript><p>noscript words</p></noscript>"
                           "<title>late title</title><meta name=x content=y>kept words";
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(html, arena);
  const std::string text = doc->text_content();
  EXPECT_EQ(text, "kept words");
}

// Past the bound, the content of raw-text elements still stays text. Textarea decodes &amp; to &,
// xmp keeps it literally, and plaintext takes the rest of the input as text.
TEST(NestingBound, RawTextPastTheBoundStaysText) {
  const std::string deep = repeat("<div>", 5000);
  struct Row {
    std::string tail;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"<textarea><div>a &amp; b</textarea>", "<div>a & b"},
      {"<xmp><b>a &amp; b</b></xmp>", "<b>a &amp; b</b>"},
      {"<plaintext><i>rest</i>", "<i>rest</i>"},
  };
  for (const Row& row : rows) {
    // The rewritten text is used only as the failure message.
    auto bounded = dom::bound_nesting(deep + row.tail);
    ASSERT_TRUE(bounded.has_value()) << row.tail;
    dom::Arena arena;
    dom::Node* doc = dom::parse_html(deep + row.tail, arena);
    EXPECT_EQ(doc->text_content(), row.text) << *bounded;
  }
}

// Closing tags written after 5000 inner divs still close outer, so p#after is a child of body and
// not nested in outer.
TEST(NestingBound, ElementsAboveTheBoundCloseWhereTheyWereClosed) {
  const std::string html = "<div id=outer>" + repeat("<div>", 5000) + "deep" + repeat("</div>", 5000) +
                           "</div><p id=after>after</p>";
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(html, arena);
  // The document's first element is html, its first child is head, and head's next sibling is
  // body.
  dom::Node* body = doc->first_element_child()->first_child()->next_sibling();
  ASSERT_TRUE(body->is_element("body"));
  ASSERT_TRUE(body->last_child()->is_element("p"));
  EXPECT_EQ(body->last_child()->text_content(), "after");
  EXPECT_EQ(body->first_child()->get_attribute("id"), "outer");
}

// Pages of old-style markup whose elements close implicitly never count as deep.
TEST(NestingBound, SloppyPagesParseExactlyAsWritten) {
  // Implicitly closed elements, markup inside scripts, comments and attribute values must not
  // count as depth. 3000 nested divs must stay untouched while the 5000 used above are bounded, so
  // the trigger lies between the two.
  const std::vector<std::string> pages = {
      repeat("<p>paragraph", 20000),
      "<ul>" + repeat("<li>item", 20000) + "</ul>",
      "<table>" + repeat("<tr><td>cell<td>cell", 10000) + "</table>",
      repeat("<a href=\"/x\">link", 5000),
      repeat("<font size=2>word", 5000),
      "<script>" + repeat("\"<div>\"", 100000) + "</script><p>after</p>",
      "<dl>" + repeat("<dt>term<dd>definition", 10000) + "</dl>",
      "<select>" + repeat("<option>choice", 10000) + "</select>",
      repeat("<h2>heading<h3>sub", 5000),
      repeat("<div>", 3000) + "three thousand levels",
      repeat("<!-- <div> -->", 10000) + repeat("<div title='<div>'></div>", 10000),
  };
  for (const std::string& page : pages) {
    EXPECT_FALSE(dom::bound_nesting(page).has_value()) << page.substr(0, 60);
    dom::Arena bounded_arena;
    dom::Arena plain_arena;
    // A page the bound leaves alone must serialize the same from the bounded and the unbounded
    // parse.
    EXPECT_EQ(dom::serialize_html(dom::parse_html(page, bounded_arena)),
              dom::serialize_html(dom::parse_html_unbounded(page, plain_arena)))
        << page.substr(0, 60);
  }
}

// The HTML pages kept with the tests, and the Python documentation where it is installed.
TEST(NestingBound, PagesOnDiskAreNeverRewritten) {
  // TW_SOURCE_DIR comes from the build. A folder that does not exist is skipped, but at least one
  // page must be found overall.
  std::vector<std::filesystem::path> folders = {std::filesystem::path(TW_SOURCE_DIR) / "tests/browser/pages",
                                                "/usr/share/doc/python3.11/html"};
  std::size_t pages = 0;
  for (const auto& folder : folders) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().extension() != ".html") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_FALSE(dom::bound_nesting(text.str()).has_value()) << entry.path();
      ++pages;
    }
  }
  // Without any page found, the loop above would check nothing.
  EXPECT_GT(pages, 0u);
}

}  // namespace
