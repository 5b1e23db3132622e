/*
 * Tests for the dom tree: parsing into an arena, HTML serialization, attribute edits, moving nodes
 * within and between documents, pre- and post-order walks, and very deep trees handled on a small
 * stack. The helper first parses a selector and takes its first match, and names_of_children
 * flattens one level of children for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "support/small_stack.hpp"

namespace {

// A selector that fails to parse records a failure but does not end the test, and yields nullptr.
dom::Node* first(dom::Node* root, std::string_view selector) {
  auto s = dom::Selector::parse(selector);
  EXPECT_TRUE(s.has_value()) << selector;
  return s ? dom::select_first(root, *s) : nullptr;
}

// Elements appear by name and other nodes by their data, comma-joined, for example "p,p".
std::string names_of_children(const dom::Node* n) {
  std::string out;
  for (dom::Node* c : n->children()) {
    if (!out.empty()) out += ',';
    out += c->is_element() ? std::string(c->name()) : std::string(c->data());
  }
  return out;
}

// The parser adds html, head and body around the content. The single-quoted alt value comes back
// double-quoted with &quot;, &nbsp; round-trips through its stored bytes, and the script's "<"
// stays unescaped.
TEST(DomSerialize, WholePageRoundTrip) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(
      "<!DOCTYPE html><img src=\"a\" alt='x\"y'><p>a &amp; b &lt; c&nbsp;</p><script>if (a < b) {}</script>", arena);
  EXPECT_EQ(dom::serialize_html(doc),
            "<!DOCTYPE html><html><head></head><body><img src=\"a\" alt=\"x&quot;y\"><p>a &amp; b &lt; c&nbsp;</p>"
            "<script>if (a < b) {}</script></body></html>");
}

// Serializing from body includes body's own tags. Custom elements and svg attributes keep their
// spelling, template content is written, and textarea text is escaped because the serializer does
// not treat textarea as raw text.
TEST(DomSerialize, ElementsCommentsTemplatesAndForeignContent) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(
      "<p>x<br>y<!-- c --></p><template><b>t</b></template><app-root v=1>z</app-root>"
      "<svg viewBox=\"0 0 1 1\" xml:lang=\"en\"><use xlink:href=\"#q\"></use><foreignObject><a>l</a></foreignObject></svg>"
      "<style>a > b {}</style><textarea>a<b</textarea>",
      arena);
  dom::Node* body = first(doc, "body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(dom::serialize_html(body),
            "<body><p>x<br>y<!-- c --></p><template><b>t</b></template><app-root v=\"1\">z</app-root>"
            "<svg viewBox=\"0 0 1 1\" xml:lang=\"en\"><use xlink:href=\"#q\"></use><foreignObject><a>l</a></foreignObject></svg>"
            "<style>a > b {}</style><textarea>a&lt;b</textarea></body>");
  dom::Node* app = first(doc, "app-root");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "app-root");
  EXPECT_EQ(first(doc, "foreignObject")->ns(), dom::Namespace::Svg);
  EXPECT_EQ(dom::serialize_html(first(doc, "template")), "<template><b>t</b></template>");
}

// Setting an existing attribute keeps its place, a new one goes last, and an absent one reads as
// no value.
TEST(DomTree, SetAttributeReplacesInPlaceOrAppends) {
  dom::Arena arena;
  dom::Node* img = first(dom::parse_html("<img a=\"1\" b=\"2\">", arena), "img");
  img->set_attribute("a", "3");
  img->set_attribute("c", "4");
  EXPECT_EQ(dom::serialize_html(img), "<img a=\"3\" b=\"2\" c=\"4\">");
  EXPECT_EQ(img->get_attribute("b"), "2");
  EXPECT_FALSE(img->get_attribute("d").has_value());
}

// Appending a node from another document removes it from its old tree, so "#a" is no longer found
// in page.
TEST(DomTree, MovesBetweenDocumentsAndKeepsOrder) {
  dom::Arena arena;
  dom::Node* page = dom::parse_html("<div id=a><p>1</p><p>2</p></div><p id=x>x</p>", arena);
  dom::Node* other = dom::parse_html("<div></div>", arena);
  dom::Node* root = first(other, "div");
  dom::Node* a = first(page, "#a");
  ASSERT_TRUE(root->append_child(a));
  EXPECT_EQ(dom::serialize_html(first(other, "body")), "<body><div><div id=\"a\"><p>1</p><p>2</p></div></div></body>");
  EXPECT_EQ(first(page, "#a"), nullptr);

  // insert_before: unwrap a wrapper's children in order, then drop the wrapper.
  dom::Node* parent = a->parent();
  while (dom::Node* c = a->first_child()) ASSERT_TRUE(parent->insert_before(c, a));
  // Each insert_before takes a's current first child, so the loop ends when a is empty, and the
  // children keep their order because each lands just before a.
  a->detach();
  EXPECT_EQ(names_of_children(root), "p,p");
  EXPECT_EQ(a->parent(), nullptr);

  // Cycles are refused.
  dom::Node* p = root->first_child();
  // Appending an ancestor to a descendant, or a node to itself, returns false and leaves the tree
  // unchanged, as the text "12" shows.
  EXPECT_FALSE(p->append_child(root));
  EXPECT_FALSE(root->append_child(root));
  EXPECT_EQ(root->text_content(), "12");
}

TEST(DomTree, NodesKnowTheirArena) {
  dom::Arena one, two;
  dom::Node* page = dom::parse_html("<p>x</p>", one);
  dom::Node* other = dom::parse_html("<p>y</p>", two);
  dom::Node* p = first(page, "p");
  EXPECT_EQ(&page->arena(), &one);
  EXPECT_EQ(&p->first_child()->arena(), &one);
  EXPECT_EQ(&first(other, "p")->arena(), &two);
  // A second document made through a node's arena can take that page's nodes.
  dom::Node* root = first(dom::parse_html("<div></div>", p->arena()), "div");
  ASSERT_TRUE(root->append_child(p));
  EXPECT_EQ(dom::serialize_html(root), "<div><p>x</p></div>");
}

TEST(DomTree, WalksInPreAndPostOrder) {
  dom::Arena arena;
  dom::Node* div = first(dom::parse_html("<div><p>a<b>b</b></p><i>c</i></div>", arena), "div");
  std::string pre, post;
  for (dom::Node* n : dom::pre_order(div)) pre += n->is_element() ? std::string(n->name()) : std::string(n->data());
  for (dom::Node* n : dom::post_order(div)) post += n->is_element() ? std::string(n->name()) : std::string(n->data());
  // Pre-order lists a parent before its children and post-order after them: "p a <b>b</b>" gives
  // "pabb" and "abbp".
  EXPECT_EQ(pre, "divpabbic");
  EXPECT_EQ(post, "abbpcidiv");
}

// The 2 MiB stack means parsing, selecting and serializing must not recurse once per level.
TEST(DomDepth, DeepTreesParseWalkSelectAndSerialize) {
  // span nesting parses in linear time even unbounded; the renderer's tests cover div and list nesting.
  constexpr int DEPTH = 50000;
  std::string html;
  for (int i = 0; i < DEPTH; ++i) html += "<span>";
  html += "<p>deepword</p>";
  testsupport::run_on_small_stack([&] {
    dom::Arena arena;
    dom::Node* doc = dom::parse_html_unbounded(html, arena);
    EXPECT_EQ(doc->text_content(), "deepword");
    auto p = dom::Selector::parse("span > p");
    auto found = dom::select(doc, *p);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->text_content(), "deepword");
    std::string out = dom::serialize_html(doc);
    EXPECT_NE(out.find("<span><p>deepword</p></span>"), std::string::npos);
    // Each span adds "<span>" plus "</span>", 6 + 7 = 13 characters, so the 50000 spans add 650000
    // characters, and none are dropped by the unbounded parse.
    EXPECT_EQ(out.size(), std::string("<html><head></head><body></body></html><p>deepword</p>").size() + DEPTH * 13);
  }, 2 * 1024 * 1024);
}

}  // namespace
