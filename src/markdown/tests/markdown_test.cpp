/*
 * Tests the HTML-to-markdown renderer by parsing HTML snippets, rendering them with
 * markdown::blocks and comparing the result with expected markdown. Most cases go through render,
 * which parses into a fresh arena and joins the blocks with a blank line, so "\n\n" in an expected
 * string marks a block break. Helpers calls the smaller functions directly. The depth suite runs
 * one nesting shape per instance on a small stack, to show that the depth bound keeps the walk
 * from exhausting it.
 */
#include "markdown/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "support/small_stack.hpp"

namespace {

// The parsed tree lives in this arena, so rendering must finish before the function returns.
std::string render(std::string_view body) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(body, arena);
  std::string out;
  for (const std::string& block : markdown::blocks(doc)) {
    // The separator goes only between blocks, so an empty block list renders as "", which cases
    // like "<h3> </h3>" expect.
    if (!out.empty()) out += "\n\n";
    out += block;
  }
  return out;
}

// Views, not strings: strings built in an expect_all argument list, as in Tables, live until that
// call returns, which is long enough.
struct Case {
  std::string_view html, markdown;
};

void expect_all(std::initializer_list<Case> cases) {
  // The HTML is streamed as the failure message, so a failing case names its input.
  for (const Case& c : cases) EXPECT_EQ(render(c.html), c.markdown) << c.html;
}

// A line start that would read as a list, heading or quote marker is escaped ("1. one" gives "1\\.
// one"), while "3.5 km", "-x" and "#x" are left as they are.
TEST(Markdown, InlineTextAndParagraphs) {
  expect_all({
      {"<p>Plain text <b>bold</b></p>", "Plain text **bold**"},
      {"<p>1. one</p>", "1\\. one"},
      {"<p>2) two</p>", "2\\) two"},
      {"<p>1. Not a list</p>", "1\\. Not a list"},
      {"<p>a<br>10. b</p>", "a\n10\\. b"},
      {"<p># x</p>", "\\# x"},
      {"<p>&gt; q</p>", "\\> q"},
      {"<p>- x</p>", "\\- x"},
      {"<p>+ x</p>", "\\+ x"},
      {"<p>#x</p>", "#x"},
      {"<p>3.5 km</p>", "3.5 km"},
      {"<p>-x</p>", "-x"},
      {"<p>###</p>", "###"},
      {"<p>a<br># b</p>", "a\n\\# b"},
      {"<h2>  Hello <br> world  </h2>", "## Hello world"},
      {"<h2> Hi <br> there </h2><ol start=\"3\"><li>a</li><li></li><li>c</li></ol>", "## Hi there\n\n3. a\n4. c"},
      {"<h3> </h3>", ""},
      {"<p> <i> it </i> </p>", "*it*"},
      {"<p>a <em></em>b <s>x</s> <strong> </strong>c</p>", "a b ~~x~~ c"},
      {"<p>a<script>x</script><textarea>y</textarea><svg><text>z</text></svg>b</p>", "ab"},
      {"<p>x<code>a`b</code></p>", "x `` a`b ``"},
      {"<p>x<code>  </code></p>", "x"},
      {"<p>(<code>k</code>)</p>", "(`k`)"},
      {"<p>\xC3\xA9<kbd>k</kbd></p>", "\xC3\xA9 `k`"},
      {"<p><code>k<script>s</script></code></p>", "`ks`"},
      {"<div>a<p>b</p>c</div><hr><summary> s </summary>", "a\n\nb\n\nc\n\n---\n\n**s**"},
      {"<p>a\xE2\x80\x83\xC2\xA0 b</p>", "a b"},
      {"<span>a <div>b</div> c</span>", "a\n\nb\n\nc"},
  });
}

// The start attribute is trimmed and read as unsigned 64-bit: " +0 " gives 0, the largest value
// counts on and wraps to 0, and one past it or "x" falls back to 1. An empty li uses no number, so
// a, (empty), c become 3 and 4.
TEST(Markdown, ListsAndQuotes) {
  expect_all({
      {"<ol start=\"3\"><li>a</li><li></li><li>c</li></ol>", "3. a\n4. c"},
      {"<ol start=\" +0 \"><li>a</li><li>b</li></ol>", "0. a\n1. b"},
      {"<ol start=\"18446744073709551615\"><li>a</li><li>b</li></ol>", "18446744073709551615. a\n0. b"},
      {"<ol start=\"18446744073709551616\"><li>a</li></ol>", "1. a"},
      {"<ol start=\"x\"><li>a</li></ol>", "1. a"},
      {"<ul><li>item<ul><li>sub</li></ul></li></ul>", "- item\n  - sub"},
      {"<ol><li><p>one</p><p>two</p></li></ol>", "1. one\n\n   two"},
      {"<ul><li>a</li><ul><li>b</li></ul><li>c</li></ul>", "- a\n  - b\n- c"},
      {"<ul><ul><li>b</li></ul><li>c</li></ul>", "- b\n- c"},
      {"<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b"},
      {"<blockquote> </blockquote>", ""},
  });
}

// Links whose href is missing, "#" or a javascript: URL keep only their text, and a link holding
// only a permalink sign or spaces disappears.
TEST(Markdown, LinksImagesAndCodeBlocks) {
  expect_all({
      {"<p><a href=\"/a b\">x</a></p>", "[x](/a%20b)"},
      {"<p><a href=\"/f(1)\">x</a></p>", "[x](/f%281%29)"},
      {"<p><a href=\"JavaScript:go()\">x</a></p>", "x"},
      {"<p><a href=\"#\">x</a></p>", "x"},
      {"<p><a>x</a></p>", "x"},
      {"<p><a href=\"#sec\">x</a></p>", "[x](#sec)"},
      {"<p>See <a href=\"/p\">\xC2\xB6</a></p>", "See"},
      {"<p>See <a href=\"/p\"> </a></p>", "See"},
      {"<p><a href=\"/p\"><img src=\"/i.png\" alt=\"#\"></a></p>", "[![#](/i.png)](/p)"},
      {"<a href=\"/x\"><h3>Title</h3></a>", "### [Title](/x)"},
      {"<a href=\"/x\"><div>Title</div></a>", "[Title](/x)"},
      {"<a href=\"#x\"><h3>Title</h3></a>", "### Title"},
      {"<a href=\"/x\"><p>one</p><p>two</p></a>", "one\n\ntwo"},
      {"<img src=\"data:image/png;base64,AA\" alt=\"a\">", ""},
      {"<img src=\" /i.png \" alt=\" [a] b \">", "![a b](/i.png)"},
      {"<pre><code class=\"language-F#\">let x = 1</code></pre>", "```f#\nlet x = 1\n```"},
      {"<pre class=\"lang-none\">a</pre>", "```\na\n```"},
      {"<pre>a```b</pre>", "````\na```b\n````"},
      {"<pre>\n\n  x<br>y<script>z</script>  \n\n</pre>", "```\n  x\ny\n```"},
      {"<pre> \n </pre>", ""},
      {"<div data-lang=\"Python3\"><pre class=\"x lang-.\">a</pre></div>", "```python3\na\n```"},
      {"<pre class=\"highlight-source-js brush:rust\">a</pre>", "```js\na\n```"},
      {"<pre data-language=\"c++\">a</pre>", "```c++\na\n```"},
      {"<pre data-language=\"objective.c\">a</pre>", "```\na\n```"},
      {"<p>a<pre>b</pre>c</p>", "a\n\n```\nb\n```\n\nc"},
      {"<span>a<pre>b</pre>c</span>", "a\n\n```\nb\n```\n\nc"},
      {"<em>a<pre>b</pre></em>", "a\n\n```\nb\n```"},
  });
}

// A 401-character cell, a one-column table, a presentation role and block content in a cell after
// its first child each make the table fall back to plain blocks.
TEST(Markdown, Tables) {
  std::string long_cell(401, 'x');
  expect_all({
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
       "| | |\n| --- | --- |\n| a | b |\n| c | d |"},
      {"<table><tr><th>h1</th><th>h2</th></tr><tr><td>a</td><td>b</td></tr></table>",
       "| h1 | h2 |\n| --- | --- |\n| a | b |"},
      {"<table><thead><tr><td>h1</td><td>h2</td></tr></thead><tr><td>a|b</td><td>c<br>d</td></tr></table>",
       "| h1 | h2 |\n| --- | --- |\n| a\\|b | c d |"},
      {"<table><caption> Cap </caption><tr><th>a</th><th>b</th><th>c</th><th>d</th></tr>"
       "<tr><td colspan=\"3\">x</td></tr></table>",
       "**Cap**\n\n| a | b | c | d |\n| --- | --- | --- | --- |\n| x | | | |"},
      {"<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", "a\n\nb"},
      {"<table role=\"presentation\"><tr><td>a</td><td>b</td></tr></table>", "a\n\nb"},
      {"<table><tr><td>a</td><td>" + long_cell + "</td></tr></table>", "a\n\n" + long_cell},
      {"<table><tr><td>a</td><td>b<p>c</p></td></tr></table>", "a\n\nb\n\nc"},
      // The first child node of a cell is not examined.
      {"<table><tr><td>a</td><td><p>c</p></td></tr></table>", "| | |\n| --- | --- |\n| a | c |"},
      {"<table><tr><td>a</td><td>b<table><tr><td>x</td></tr></table></td></tr></table>", "a\n\nb\n\nx"},
      {"<table><caption>c</caption></table>", "c"},
  });
}

TEST(Markdown, Helpers) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(
      "<td colspan=\"3\"></td><td colspan=\"0\"></td><td colspan=\"-2\"></td><td colspan=\"ab\"></td>"
      "<td colspan=\"\"></td><td colspan=\"99\"></td><td colspan=\" +4 \"></td><td></td>",
      arena);
  // Cells outside a table are dropped by the parser; build the row by hand.
  const std::uint64_t expected[] = {3, 1, 1, 1, 1, 50, 4, 1};
  // Read index by index with expected; nullptr leaves the colspan attribute off. Zero, negative,
  // non-numeric and empty values give 1, "99" is capped at 50, and " +4 " is trimmed to 4.
  const char* spans[] = {"3", "0", "-2", "ab", "", "99", " +4 ", nullptr};
  for (std::size_t i = 0; i < 8; ++i) {
    // Cells are made directly in the arena because the parser drops cells outside a table.
    dom::Node* cell = arena.create_element("td");
    if (spans[i]) cell->set_attribute("colspan", spans[i]);
    EXPECT_EQ(markdown::cell_span(cell), expected[i]) << (spans[i] ? spans[i] : "(absent)");
  }
  (void)doc;

  // Outer spaces stay outside the marker, and text that is only spaces gets no marker at all.
  EXPECT_EQ(markdown::wrap("**", " a "), " **a** ");
  EXPECT_EQ(markdown::wrap("*", "  "), "  ");
  // Spaces within a line collapse to one, line ends are trimmed, and runs of blank lines become a
  // single newline.
  EXPECT_EQ(markdown::normalize_inline(" \n a  b \n\n\n c \n "), "a b\nc");
  EXPECT_EQ(markdown::indent_continuation("a\n\nb", 3), "a\n\n   b");
  EXPECT_EQ(markdown::code_span("a\nb"), "`a b`");
  EXPECT_EQ(markdown::clean_language("  {Rust}  "), "rust");
  EXPECT_EQ(markdown::clean_language("Plain"), std::nullopt);
  // 25 characters is too long for a language name.
  EXPECT_EQ(markdown::clean_language(std::string(25, 'a')), std::nullopt);
  EXPECT_EQ(markdown::clean_language("c#"), "c#");
  EXPECT_TRUE(markdown::is_permalink_text(" \xF0\x9F\x94\x97 "));
  EXPECT_FALSE(markdown::is_permalink_text("##"));
}

// One case per nesting shape, so that they can run side by side (gumbo's parse time grows with
// the square of the depth).
class MarkdownDepth : public testing::TestWithParam<std::string_view> {};

// 50000 levels is far past MAX_DEPTH (512), and the 2 MiB stack keeps a walk without a depth bound
// from finishing.
TEST_P(MarkdownDepth, DeepNestingRendersTheWordBelow) {
  constexpr int DEPTH = 50000;
  std::string_view open = GetParam();
  std::string html;
  for (int i = 0; i < DEPTH; ++i) html += open;
  html += "<p>deepword</p>";
  testsupport::run_on_small_stack([&] {
    dom::Arena arena;
    dom::Node* doc = dom::parse_html(html, arena);
    EXPECT_EQ(doc->text_content(), "deepword");
    // Past the nesting bound the start tags give way, but the words stay.
    EXPECT_NE(dom::serialize_html(doc).find("deepword"), std::string::npos);
    std::string md;
    // Blocks are joined without separators, since the test checks only that the word survives.
    for (const std::string& block : markdown::blocks(doc)) md += block;
    EXPECT_NE(md.find("deepword"), std::string::npos);
  }, 2 * 1024 * 1024);
}

// One shape each for nested block elements, nested inline elements and nested lists.
INSTANTIATE_TEST_SUITE_P(Shapes, MarkdownDepth, testing::Values("<div>", "<b>", "<ul><li>"));

}  // namespace
