/*
 * Tests for selector parsing and matching against a small fixture page. Most cases select from the
 * whole document and compare the ids of the matches in document order. Other tests check that
 * selection starts with the node itself and sees ancestors outside it, that unsupported or
 * malformed text fails to parse, and that a SelectorSet and a single joined list agree with each
 * selector matched alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/dom.hpp"
#include "dom/selector.hpp"

namespace {

// Case differences in the fixture (Cookie-Banner-x, "cookie CONSENT") exercise the
// case-insensitive i flag.
constexpr std::string_view FIXTURE = R"(
<h1 id="h">Title</h1>
<nav role="navigation" id="nav"><a id="a1" href="/x">x</a><a id="a2">y</a></nav>
<div id="d" class="x y z"><p id="p1">1</p><p id="p2">2</p><p id="p3">3</p><span id="s">s</span></div>
<div id="c1" class="Cookie-Banner-x" aria-label="cookie CONSENT"></div>
<article id="art"><header id="hd"><h2 id="h2">h</h2></header></article>
<ul id="u"><li id="l1">a</li><li id="l2">b</li><li id="l3">c</li></ul>
)";

// Parse failures read as "unusable", and elements without an id show their name, so ":root" gives
// "html".
std::string ids(dom::Node* root, std::string_view selector) {
  auto s = dom::Selector::parse(selector);
  if (!s) return "unusable";
  std::string out;
  for (dom::Node* n : dom::select(root, *s)) {
    if (!out.empty()) out += ' ';
    out += n->get_attribute("id").value_or(n->name());
  }
  return out;
}

// Attribute values compare case-sensitively unless the i flag is given, so
// "[class*=\"cookie-banner\"]" is empty. Type and attribute names ignore case but ids do not, so
// "DIV#d" matches and "DIV#D" does not. "#\\70 1" is a CSS hex escape for p followed by 1.
TEST(Selector, MatchesInDocumentOrder) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(FIXTURE, arena);
  struct Case {
    std::string_view selector, expected;
  } cases[] = {
      {"p + p + p", "p3"},
      {"div > p", "p1 p2 p3"},
      {".x.y", "d"},
      {"[role=navigation]", "nav"},
      {"li:first-child", "l1"},
      {"li:nth-child(2n+1)", "l1 l3"},
      {"p:nth-child(even)", "p2"},
      {"li:nth-last-child(1)", "l3"},
      {"p:nth-of-type(-n+2)", "p1 p2"},
      {"span:only-of-type", "s"},
      {"p:only-child, h2:only-child", "h2"},
      {"a[href]", "a1"},
      {"[class*=\"cookie-banner\" i]", "c1"},
      {"[class*=\"cookie-banner\"]", ""},
      {"article header", "hd"},
      {"p:not(#p2)", "p1 p3"},
      {"p ~ p", "p2 p3"},
      {"h1, p#p1", "h p1"},
      {"[aria-label=\"Cookie consent\" i]", "c1"},
      {"DIV#D", ""},
      {"DIV#d", "d"},
      {"[ID^=a]", "a1 a2 art"},
      {"[id$='1']", "a1 p1 c1 l1"},
      {"[class~=y]", "d"},
      {"[class|=Cookie]", "c1"},
      {":is(nav, article) :where(a, h2)", "a1 a2 h2"},
      {"div:empty", "c1"},
      {":root", "html"},
      {"ul > li:last-of-type", "l3"},
      {"nav > a + a", "a2"},
      {"#\\70 1", "p1"},
  };
  // An empty expected string means no element matched.
  for (const Case& c : cases) EXPECT_EQ(ids(doc, c.selector), c.expected) << c.selector;
}

// The starting node counts as a match itself, and "body div" from i still sees body above it.
TEST(Selector, SelectionIncludesTheNodeItself) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html("<div id=o><div id=i></div></div>", arena);
  auto div = dom::Selector::parse("div");
  dom::Node* outer = dom::select_first(doc, *div);
  EXPECT_EQ(ids(outer, "div"), "o i");
  // Ancestors outside the starting node still count.
  EXPECT_EQ(ids(outer->first_child(), "body div"), "i");
}

// Pseudo-elements, user-action pseudo-classes, namespaces, dangling combinators, empty list items
// and unclosed brackets or quotes all fail to parse.
TEST(Selector, UnsupportedOrBrokenSelectorsAreUnusable) {
  for (std::string_view text : {"p::before", "a:hover", "[", "div >", "", " ", "a,", ",a", "svg|rect", "[a=b x]",
                                ":nth-child(2n+)", ":not(", "p:first-line", "[a='x"}) {
    EXPECT_FALSE(dom::Selector::parse(text).has_value()) << text;
  }
  // Nesting :not( 100 levels deep also fails to parse, so nesting is limited below that depth.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += ":not(";
  deep += "a";
  for (int i = 0; i < 100; ++i) deep += ")";
  EXPECT_FALSE(dom::Selector::parse(deep).has_value());
}

// A set, and a long selector list, give each element the same answer as the selectors one by
// one, whichever bucket (id, class, type, attribute or none) a selector lands in.
TEST(SelectorSet, AgreesWithEachSelectorAlone) {
  // The list covers every bucket, and pairs that differ only in letter case check that a bucket
  // files them the same way matching does.
  const std::vector<std::string_view> texts = {
      "#d", ".y", "p", "nav a", "#nope, li:last-child", "[aria-label*=consent i]", "*:first-child",
      "div.x.z > span", "P", "article header, [role=navigation]", ".Cookie-Banner-x", ".cookie-banner-x",
      "[ROLE=navigation]", "a[href]", ":not(p)"};
  std::vector<dom::Selector> selectors;
  for (std::string_view t : texts) selectors.push_back(*dom::Selector::parse(t));
  const dom::SelectorSet set(selectors);
  std::string joined;
  // Joined with ", ", the selectors form one list that must match exactly when any single selector
  // does.
  for (std::string_view t : texts) joined += std::string(joined.empty() ? "" : ", ") + std::string(t);
  const dom::Selector whole_list = *dom::Selector::parse(joined);
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(FIXTURE, arena);
  std::vector<std::size_t> got;
  // Every node is tried, the document and text nodes included. got is reused without clearing, so
  // the comparison holds only if matching replaces the contents of out.
  for (dom::Node* n : dom::pre_order(doc)) {
    set.matching(n, got);
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
      if (selectors[i].matches(n)) want.push_back(i);
    }
    EXPECT_EQ(got, want) << n->get_attribute("id").value_or(n->name());
    EXPECT_EQ(set.matches_any(n), !want.empty());
    EXPECT_EQ(whole_list.matches(n), !want.empty());
  }
}

}  // namespace
