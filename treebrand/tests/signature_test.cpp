/*
 * Tests treebrand signatures on small parsed pages. They check mode-letter parsing, the six-byte
 * trimmed-text threshold, two pinned digests, and which changes each mode makes visible in
 * ancestors. They also check text-node signatures without text mode, and that a 100000-deep tree
 * is signed without recursion. Page owns the arena and parsed document and pairs selector lookup
 * with get_node_signature.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "support/small_stack.hpp"
#include "treebrand/signature.hpp"

namespace {

using treebrand::get_node_signature;
using treebrand::SignatureMode;

struct Page {
  dom::Arena arena;
  dom::Node* doc;
  // arena is declared before doc, so it is built before parse_html fills it.
  explicit Page(std::string_view html) : doc(dom::parse_html(html, arena)) {}
  dom::Node* find(std::string_view selector) const {
    auto s = dom::Selector::parse(selector);
    EXPECT_TRUE(s.has_value()) << selector;
    // A bad selector records a test failure and yields nullptr.
    return s ? dom::select_first(doc, *s) : nullptr;
  }
  std::string sig(std::string_view selector, std::string_view mode) const {
    return get_node_signature(find(selector), SignatureMode::parse(mode));
  }
};

TEST(SignatureMode, LetterForms) {
  struct Row {
    const char* in;
    const char* letters;
  };
  // Parsing only sets flags, and to_string always emits c, i, t in that order: duplicates
  // collapse, and upper case, spaces and other characters are dropped.
  for (const Row& r : {Row{"tic", "cit"}, Row{"ttcci", "cit"}, Row{"ic", "ci"}, Row{"ti", "it"}, Row{"", ""},
                       Row{"xyz", ""}, Row{"C I T", ""}, Row{"-t-", "t"}}) {
    EXPECT_EQ(treebrand::to_string(SignatureMode::parse(r.in)), r.letters) << r.in;
  }
  Page page("<p>hello world</p>");
  // With no flags set, the letter part is empty, giving the prefix "v0::".
  EXPECT_TRUE(page.sig("p", "xyz").starts_with("v0::")) << page.sig("p", "xyz");
  EXPECT_TRUE(page.sig("p", "").starts_with("v0::"));
}

TEST(Signature, TextTestCountsTrimmedUtf8Bytes) {
  const std::regex form("^v0:ci:[0-9a-f]{64}$");
  struct Row {
    const char* html;
    bool signed_;
  };
  // Trimmed byte counts decide each row. "hello" has 5 bytes and is unsigned, while "hello!" has 6
  // and is signed. Three é make 6 UTF-8 bytes, two make 4. The U+3000 and U+00A0 row expects those
  // characters trimmed. " hel" + "lo!" + " " spans two text nodes yet trims to 6. The comment adds
  // no text, leaving "abcd" at 4 bytes.
  for (const Row& r : {Row{"<p>hello</p>", false}, Row{"<p>  hello \n </p>", false}, Row{"<p>\u3000hello\u00a0</p>", false},
                       Row{"<p>hello!</p>", true}, Row{"<p> hel<b>lo!</b> </p>", true},
                       Row{"<p>\u00e9\u00e9\u00e9</p>", true}, Row{"<p>\u00e9\u00e9</p>", false},
                       Row{"<p>ab<!-- a long comment -->cd</p>", false}}) {
    Page page(r.html);
    std::string sig = page.sig("p", "ic");
    if (r.signed_) {
      EXPECT_TRUE(std::regex_match(sig, form)) << r.html << " -> " << sig;
    } else {
      EXPECT_EQ(sig, "") << r.html;
    }
  }
}

TEST(Signature, PinnedDigests) {
  // Worked out with sha256sum: the text node hashes the prefix alone; the element hashes
  // prefix + "p" + id + the text node's signature.
  Page page("<p id=X class=k>hello!</p>");
  dom::Node* p = page.find("p");
  EXPECT_EQ(get_node_signature(p->first_child(), SignatureMode::parse("i")),
            "v0:i:2dcd25a2cc630f4af77f4a0c9074194dc82b6cb25f042d4804dc0e7a32dc1829");
  EXPECT_EQ(get_node_signature(p, SignatureMode::parse("i")),
            "v0:i:bcffb69c0cefe4d5ab047bdd21d49033dc4af6382e4237f2e82e8a33569eea84");
}

TEST(Signature, WhatEachModeSees) {
  const char* base = "<div id=top class=a><section id=s class=b><p id=p1 class=c>first words</p>"
                     "<p id=p2>second words</p></section></div>";
  struct Row {
    const char* other;
    const char* mode;
    bool div_same;      // signature of div#top… unchanged
    bool section_same;  // …and of its section
  };
  // Signatures fold bottom-up, so a change shows only in the changed node and its ancestors, and
  // only when the mode hashes it. Class Z on the div is invisible to "i", and under "c" it leaves
  // the section alone. A changed id on p1 reaches both under "i". "other text" is still 10 bytes,
  // so "ci" misses it. A comment, a blank text node and "<i>tiny</i>" sign as "" and add nothing,
  // but "tiny!!" reaches 6 bytes and is signed.
  for (const Row& r : {
           Row{"<div id=top class=Z><section id=s class=b><p id=p1 class=c>first words</p><p id=p2>second words</p></section></div>",
               "i", true, true},
           Row{"<div id=top class=Z><section id=s class=b><p id=p1 class=c>first words</p><p id=p2>second words</p></section></div>",
               "c", false, true},
           Row{"<div id=top class=a><section id=s class=b><p id=CHANGED class=c>first words</p><p id=p2>second words</p></section></div>",
               "i", false, false},
           Row{"<div id=top class=a><section id=s class=b><p id=CHANGED class=c>first words</p><p id=p2>second words</p></section></div>",
               "c", true, true},
           Row{"<div id=top class=a><section id=s class=b><p id=p1 class=c>other text</p><p id=p2>second words</p></section></div>",
               "ci", true, true},
           Row{"<div id=top class=a><section id=s class=b><p id=p1 class=c>other text</p><p id=p2>second words</p></section></div>",
               "t", false, false},
           Row{"<div id=top class=a><section id=s class=b><p id=p1 class=c>first words</p><!-- note -->\n  \n"
               "<p id=p2>second words</p></section></div>",
               "cit", true, true},
           Row{"<div id=top class=a><section id=s class=b><p id=p1 class=c>first words</p><i>tiny</i>"
               "<p id=p2>second words</p></section></div>",
               "cit", true, true},
           Row{"<div id=top class=a><section id=s class=b><p id=p1 class=c>first words</p><i>tiny!!</i>"
               "<p id=p2>second words</p></section></div>",
               "cit", false, false},
       }) {
    // Two separate pages, so equal signatures mean equal subtrees, not the same node.
    Page a(base), b(r.other);
    EXPECT_EQ(a.sig("#top", r.mode) == b.sig("#top", r.mode), r.div_same) << r.mode << " " << r.other;
    EXPECT_EQ(a.sig("section", r.mode) == b.sig("section", r.mode), r.section_same) << r.mode << " " << r.other;
  }
}

TEST(Signature, TextNodesWithoutTextModeShareOneSignature) {
  Page page("<p>first words</p><p>  quite other words here </p><p>tiny</p>");
  // The digest of the prefix alone (printf 'v0:c:' | sha256sum).
  const std::string expected = "v0:c:f9f8a0f6ad4e39f2e95ece0bcc3ce9ab2af1d7aab51cff453b70cad4c5580672";
  std::vector<std::string> sigs;
  for (dom::Node* n : dom::pre_order(page.doc)) {
    if (n->is_text()) sigs.push_back(get_node_signature(n, SignatureMode::parse("c")));
  }
  // Exactly three text nodes exist.
  ASSERT_EQ(sigs.size(), 3u);
  EXPECT_EQ(sigs[0], expected);
  EXPECT_EQ(sigs[1], expected);
  // Without "t" the text is not hashed, so the first two differ only in length and both hash the
  // prefix alone. "tiny" has 4 bytes, which is below the threshold.
  EXPECT_EQ(sigs[2], "");
}

TEST(Signature, DeepTreesNeedNoDeepStack) {
  // Built through the tree API: the HTML parser itself takes quadratic time on such nesting.
  constexpr int DEPTH = 100000;
  // The signature walk keeps its frames in a heap vector, so tree depth does not grow the call
  // stack.
  testsupport::run_on_small_stack([&] {
    dom::Arena arena;
    dom::Node* outer = arena.create_element("div");
    dom::Node* inner = outer;
    for (int i = 1; i < DEPTH; ++i) {
      dom::Node* div = arena.create_element("div");
      inner->append_child(div);
      inner = div;
    }
    // "deep text" has 9 bytes, and its span is merged into every enclosing div, so the outer div
    // still reaches the threshold.
    inner->append_child(arena.create_text("deep text"));
    std::string sig = get_node_signature(outer, SignatureMode::parse("cit"));
    EXPECT_TRUE(sig.starts_with("v0:cit:")) << sig;
    // 7 is the length of "v0:cit:", followed by 64 hex digits.
    EXPECT_EQ(sig.size(), 7u + 64u);
  });
}

}  // namespace
