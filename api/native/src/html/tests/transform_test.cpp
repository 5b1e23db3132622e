/*
 * Tests html::transform_document and its helpers. Each page is parsed into an arena and
 * transformed with the given options. The serialized children of the result's body are then
 * compared with the expected text. Transformed keeps arena, input and result together so every
 * node stays valid while it is compared, and check runs one Transformed per Case. The tests trace
 * include and exclude selectors, fixed removals, only-main-content furniture, signature removal,
 * image source choice, srcset parsing, URL resolution and very deep trees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "html/metadata.hpp"
#include "html/transform.hpp"
#include "json/json.hpp"
#include "support/small_stack.hpp"
#include "treebrand/signature.hpp"

namespace {

constexpr const char* PAGE_URL = "https://ex.com/dir/page";

dom::Node* first(dom::Node* root, std::string_view selector) {
  auto s = dom::Selector::parse(selector);
  EXPECT_TRUE(s.has_value()) << selector;
  return s ? dom::select_first(root, *s) : nullptr;
}

struct Transformed {
  // Declared first because members are built in declaration order. The arena therefore exists
  // before parse_html fills input, and outlives input and result, whose nodes live in it.
  dom::Arena arena;
  dom::Node* input = nullptr;
  std::expected<dom::Node*, html::Error> result;

  // The options are a copy, so filling in the default URL leaves the caller's Case untouched.
  Transformed(std::string_view page, html::TransformHtmlOptions options) : input(dom::parse_html(page, arena)) {
    if (options.url.empty()) options.url = PAGE_URL;
    result = html::transform_document(input, options);
  }
  // The inside of the result's body.
  std::string body() const {
    // Errors become text so that failing and passing cases share one table of expected strings.
    if (!result) return "error: " + result.error().message;
    std::string out;
    for (dom::Node* c : first(*result, "body")->children()) out += dom::serialize_html(c);
    return out;
  }
};

html::TransformHtmlOptions include(std::vector<std::string> tags) {
  html::TransformHtmlOptions o;
  o.include_tags = std::move(tags);
  return o;
}
html::TransformHtmlOptions exclude(std::vector<std::string> tags) {
  html::TransformHtmlOptions o;
  o.exclude_tags = std::move(tags);
  return o;
}
html::TransformHtmlOptions main_content(bool on = true) {
  html::TransformHtmlOptions o;
  o.only_main_content = on;
  return o;
}

struct Case {
  const char* name;
  const char* page;
  html::TransformHtmlOptions options;
  const char* body;  // expected inside of the resulting body
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Transformed run(c.page, c.options);
    EXPECT_EQ(run.body(), c.body) << c.name;
  }
}

// Each include selector selects in the input in the order given, and its matches move out before
// the next selector runs. With "p" first, p 2 leaves div.x before div.x moves. With "div.x" first,
// p 2 moves inside div.x and "p" no longer finds it. The nested divs show that a selector's
// matches are all collected before any of them move. One bad selector fails the whole call.
TEST(TransformHtml, IncludeSelectors) {
  const char* nested = R"(<p>1</p><div class="x"><p>2</p><span>s</span></div><p>3</p>)";
  check({
      {"nothing matches", nested, include({"section"}), "<div></div>"},
      {"p then div.x", nested, include({"p", "div.x"}),
       R"(<div><p>1</p><p>2</p><p>3</p><div class="x"><span>s</span></div></div>)"},
      {"div.x then p", nested, include({"div.x", "p"}),
       R"(<div><div class="x"><p>2</p><span>s</span></div><p>1</p><p>3</p></div>)"},
      {"nested divs lifted in document order",
       R"(<div id="a">A<div id="b">B<div id="c">C</div>b2</div>a2</div><div id="d">D</div>)", include({"div"}),
       R"(<div><div id="a">Aa2</div><div id="b">Bb2</div><div id="c">C</div><div id="d">D</div></div>)"},
      {"unusable include selector", nested, include({"p", "p["}), "error: Failed to include_tags tags"},
      {"included content is cleaned too", R"(<article><script>x</script><p>t</p><img src="i.png"></article>)",
       include({"article"}), R"(<div><article><p>t</p><img src="https://ex.com/dir/i.png"></article></div>)"},
  });
}

// The result is a new document in the input's arena. The input keeps its head and an emptied div,
// while the result's head is gone.
TEST(TransformHtml, IncludeModeMovesOutOfTheInputIntoTheSameArena) {
  Transformed run(R"(<p>1</p><div><p>2</p></div>)", include({"p"}));
  ASSERT_TRUE(run.result.has_value());
  EXPECT_NE(*run.result, run.input);
  EXPECT_EQ(&(*run.result)->arena(), &run.arena);
  EXPECT_EQ(dom::serialize_html(*run.result), "<html><body><div><p>1</p><p>2</p></div></body></html>");
  EXPECT_EQ(dom::serialize_html(run.input), "<html><head></head><body><div></div></body></html>");
}

// An exclude selector that does not parse is skipped, unlike an include selector.
// Position-dependent selectors search again after each removal. Once the first li goes, the next
// li becomes the first child, so all three go. In the same way each b in turn becomes adjacent to
// i.
TEST(TransformHtml, RemovalsAndExcludeSelectors) {
  const char* list = "<ul><li>1</li><li>2</li><li>3</li></ul><p class=keep>k</p>";
  check({
      {"head, meta, noscript, style, script always go",
       "<head><title>t</title><style>s{}</style></head><body><noscript>n</noscript><p>k</p>"
       "<script>var a;</script><meta name=a content=b><style>b{}</style><p>l</p>",
       main_content(false), "<p>k</p><p>l</p>"},
      {"unusable exclude ignored", list, exclude({"p["}), "<ul><li>1</li><li>2</li><li>3</li></ul><p class=\"keep\">k</p>"},
      {"first-child removes the whole list", list, exclude({"li:first-child"}), "<ul></ul><p class=\"keep\">k</p>"},
      {"adjacent sibling re-matches", "<i>a</i><b>1</b><b>2</b><b>3</b>", exclude({"i + b"}), "<i>a</i>"},
      {"plain selectors, in order", "<div class=ad><p id=x>1</p></div><p id=x>2</p><p>3</p>", exclude({".ad", "#x"}),
       "<p>3</p>"},
  });
}

// The first header holds #main and the aside has a swoogo class, so both stay while the rest of
// the furniture goes. The aria-label match ignores letter case. Video frames keep themselves and
// their attributes but lose their children. Captcha frames go whole, and frames without
// data-original-tag are not matched at all.
TEST(TransformHtml, OnlyMainContent) {
  const char* furniture = R"(<header><div id="main">M</div></header><header>H</header>)"
                          R"(<aside class="sidebar swoogo-text">S</aside><nav>N</nav><p>body</p><footer>F</footer>)"
                          R"(<div aria-label="cookie CONSENT">c</div>)";
  check({
      {"force-included furniture stays", furniture, main_content(),
       R"(<header><div id="main">M</div></header><aside class="sidebar swoogo-text">S</aside><p>body</p>)"},
      {"without the mode nothing of it goes", furniture, main_content(false),
       R"(<header><div id="main">M</div></header><header>H</header><aside class="sidebar swoogo-text">S</aside>)"
       R"(<nav>N</nav><p>body</p><footer>F</footer><div aria-label="cookie CONSENT">c</div>)"},
      {"video frames keep element and attributes",
       R"(<div data-original-tag="iframe" src="https://www.youtube.com/embed/xyz" title="v"><p>child</p>t</div><p>x</p>)",
       main_content(),
       R"(<div data-original-tag="iframe" src="https://www.youtube.com/embed/xyz" title="v"></div><p>x</p>)"},
      {"captcha frames go whole",
       R"(<div data-original-tag="iframe" src="https://www.google.com/recaptcha/api2/anchor"><p>c</p></div>)"
       R"(<div data-original-tag="iframe" src="https://challenges.cloudflare.com/t">c</div><p>x</p>)",
       main_content(), "<p>x</p>"},
      {"frames without the marker stay", R"(<div src="https://www.youtube.com/embed/xyz"><p>child</p></div>)",
       main_content(), R"(<div src="https://www.youtube.com/embed/xyz"><p>child</p></div>)"},
      {"nested furniture inside removed furniture", R"(<nav><div class="menu"><div class="ad">a</div></div></nav><p>x</p>)",
       main_content(), "<p>x</p>"},
  });
}

TEST(TransformHtml, SignatureRemoval) {
  const char* page = R"(<div id="promo">Buy our stuff now</div><div class="note">A short note here</div>)"
                     R"(<div id="empty"> </div><p>Main text stays</p>)";
  // Signatures come from a separate parse of the same page, never from the tree being transformed.
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(page, arena);
  auto sig = [&](std::string_view selector, std::string_view mode) {
    return treebrand::get_node_signature(first(doc, selector), treebrand::SignatureMode::parse(mode));
  };
  const std::string promo_i = sig("#promo", "i");
  const std::string note_ct = sig(".note", "ct");
  ASSERT_TRUE(note_ct.starts_with("v0:ct:"));
  // substr(6) drops the six characters of "v0:ct:", giving a signature equal to the note's except
  // for the order of the mode letters.
  const std::string note_tc = "v0:tc:" + note_ct.substr(6);

  // only_main_content defaults to true here, since signatures are applied only in that mode, as
  // the second case checks.
  auto with = [](std::vector<std::string> signatures, bool only_main = true) {
    html::TransformHtmlOptions o;
    o.only_main_content = only_main;
    o.signatures = std::move(signatures);
    return o;
  };
  const char* all = R"(<div id="promo">Buy our stuff now</div><div class="note">A short note here</div>)"
                    R"(<div id="empty"> </div><p>Main text stays</p>)";
  // The last case lists a bare version field, an empty string, an empty mode, a mode with no
  // closing colon and a string of colons. None of them removes anything.
  check({
      {"two modes", page, with({promo_i, note_ct}), R"(<div id="empty"> </div><p>Main text stays</p>)"},
      {"only with only-main-content", page, with({promo_i, note_ct}, false), all},
      {"letters out of order never match", page, with({note_tc}), all},
      {"version field alone, empty and odd entries are skipped", page, with({"v0", "", "v0:", "v0:i", ":::"}), all},
  });
}

// With density-only descriptors, src also counts as 1x, and candidates sort largest first, ties in
// srcset order. So 0.5x loses to c.jpg, and a 1x tie keeps a.jpg. The empty URL from a trailing
// comma ties first and resolves to the page URL. A bare "x" yields no candidate, leaving src, or
// nothing when src is missing. Widths and densities compare as plain numbers, so 3w beats 2x, and
// NaN sorts after every number.
TEST(TransformHtml, ImageSources) {
  struct Row {
    const char* img;
    const char* expected;
  };
  const Row rows[] = {
      {R"(<img srcset="a.jpg 1x, b.jpg 2x">)", R"(<img srcset="a.jpg 1x, b.jpg 2x" src="https://ex.com/dir/b.jpg">)"},
      {R"(<img src="c.jpg" srcset="a.jpg 480w, b.jpg 800w">)",
       R"(<img src="https://ex.com/dir/b.jpg" srcset="a.jpg 480w, b.jpg 800w">)"},
      {R"(<img src="c.jpg" srcset="a.jpg 0.5x">)", R"(<img src="https://ex.com/dir/c.jpg" srcset="a.jpg 0.5x">)"},
      {R"(<img src="c.jpg" srcset="a.jpg 1x">)", R"(<img src="https://ex.com/dir/a.jpg" srcset="a.jpg 1x">)"},
      {R"(<img src="c.jpg" srcset="a.jpg 0.5x,">)", R"(<img src="https://ex.com/dir/page" srcset="a.jpg 0.5x,">)"},
      {R"(<img src="c.jpg" srcset="a.jpg x">)", R"(<img src="https://ex.com/dir/c.jpg" srcset="a.jpg x">)"},
      {R"(<img srcset="a.jpg x">)", R"(<img srcset="a.jpg x">)"},
      {R"(<img src="c.jpg" srcset="   " data-srcset="d.jpg 2x">)",
       R"(<img src="https://ex.com/dir/d.jpg" srcset="   " data-srcset="d.jpg 2x">)"},
      {R"(<img srcset=" " data-srcset=" " data-src="e.jpg">)",
       R"(<img srcset=" " data-srcset=" " data-src="e.jpg" src="https://ex.com/dir/e.jpg">)"},
      {R"(<img src="c.jpg" data-src=" ">)", R"(<img src="https://ex.com/dir/c.jpg" data-src=" ">)"},
      {R"(<img src="c.jpg" srcset="n.jpg nanx, a.jpg 1w, m.jpg nanw">)",
       R"(<img src="https://ex.com/dir/a.jpg" srcset="n.jpg nanx, a.jpg 1w, m.jpg nanw">)"},
      {R"(<img src="c.jpg" srcset="n.jpg nanx, m.jpg nanx">)",
       R"(<img src="https://ex.com/dir/c.jpg" srcset="n.jpg nanx, m.jpg nanx">)"},
      {R"(<img srcset="x.jpg 2x, y.jpg 2x, z.jpg 3w">)",
       R"(<img srcset="x.jpg 2x, y.jpg 2x, z.jpg 3w" src="https://ex.com/dir/z.jpg">)"},
  };
  for (const Row& r : rows) {
    Transformed run(r.img, {});
    EXPECT_EQ(run.body(), r.expected) << r.img;
  }
}

// Pieces split at commas, get trimmed (including no-break and ideographic spaces), then split at
// single spaces. So "a.jpg  2x" keeps a trailing space in the URL. A tab or an upper-case X leaves
// the whole piece as URL at 1x. "+1.5e1w" gives 15, and 1e999 becomes infinity. A descriptor
// without a number, a doubled sign, two points, "0x1" or a space before its letter drops the
// candidate.
TEST(TransformHtml, SrcsetParsing) {
  struct Row {
    const char* srcset;
    std::vector<html::ImageSource> expected;
  };
  const Row rows[] = {
      {"a.jpg 1x, b.jpg 2x", {{"a.jpg", 1, true}, {"b.jpg", 2, true}}},
      {"a b.jpg 480w", {{"a b.jpg", 480, false}}},
      {"a.jpg  2x", {{"a.jpg ", 2, true}}},
      {"a.jpg\t2x", {{"a.jpg\t2x", 1, true}}},
      {"a.jpg 2X", {{"a.jpg 2X", 1, true}}},
      {"\u00a0a.jpg +1.5e1w\u3000", {{"a.jpg", 15, false}}},
      {"a.jpg -1x, b.jpg infx, c.jpg 1e999w", {{"a.jpg", -1, true}, {"b.jpg", INFINITY, true}, {"c.jpg", INFINITY, false}}},
      {"a.jpg x, b.jpg +-1x, c.jpg 1.5.5x, d.jpg 0x1x, e.jpg 2 x", {}},
      {"a.jpg 1x,", {{"a.jpg", 1, true}, {"", 1, true}}},
      {",a.jpg", {{"", 1, true}, {"a.jpg", 1, true}}},
      {"x", {{"x", 1, true}}},
  };
  for (const Row& r : rows) EXPECT_EQ(html::parse_srcset(r.srcset), r.expected) << r.srcset;
  // NaN is checked apart because it never compares equal, so it cannot sit in the table.
  auto nan = html::parse_srcset("a.jpg nanw");
  ASSERT_EQ(nan.size(), 1u);
  EXPECT_TRUE(std::isnan(nan[0].size));
  EXPECT_FALSE(nan[0].is_density);
}

// A base that does not parse is ignored. A base without href gives way to the next, so "../up/"
// from /a/b lands on /up/. A fragment-only href keeps path and query but replaces the old
// fragment. An href that does not parse stays as written. " /c d " is trimmed and its inner space
// encoded.
TEST(TransformHtml, AbsoluteUrls) {
  struct Row {
    const char* url;
    const char* page;
    const char* expected;
  };
  const Row rows[] = {
      {"https://ex.com/a/b", R"(<base href="/sub/"><img src="x.png">)", R"(<img src="https://ex.com/sub/x.png">)"},
      {"https://ex.com/a/b", R"(<base href="http://[oops"><img src="x.png">)", R"(<img src="https://ex.com/a/x.png">)"},
      {"https://ex.com/a/b", R"(<base><base href="../up/"><a href="y">y</a>)", R"(<a href="https://ex.com/up/y">y</a>)"},
      {"https://ex.com/a/b?q=1#old", R"(<a href="#frag">f</a>)", R"(<a href="https://ex.com/a/b?q=1#frag">f</a>)"},
      {"https://ex.com/a/b", R"(<a href="http://[::1/x">u</a>)", R"(<a href="http://[::1/x">u</a>)"},
      {"https://ex.com/a/b", R"(<a href="mailto:someone@example.com">m</a>)", R"(<a href="mailto:someone@example.com">m</a>)"},
      {"https://ex.com/a/b", R"(<a href=" /c d ">s</a><a>none</a>)", R"(<a href="https://ex.com/c%20d">s</a><a>none</a>)"},
  };
  for (const Row& r : rows) {
    html::TransformHtmlOptions o;
    o.url = r.url;
    Transformed run(r.page, o);
    EXPECT_EQ(run.body(), r.expected) << r.page;
  }
}

TEST(TransformHtml, PageUrlMustBeAbsolute) {
  html::TransformHtmlOptions o;
  o.url = "not a url";
  Transformed run("<p>x</p>", o);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().message, std::string(url::parse("not a url").error().message));
  EXPECT_FALSE(run.result.error().message.empty());
}

// Without a base element the page URL is the base. A scheme-relative href takes https from the
// page and gains a root path.
TEST(TransformHtml, BaseHref) {
  dom::Arena arena;
  auto page = url::parse("https://ex.com/a/b");
  EXPECT_EQ(html::_extract_base_href_from_document(dom::parse_html("<p>x</p>", arena), *page), "https://ex.com/a/b");
  EXPECT_EQ(html::_extract_base_href_from_document(dom::parse_html(R"(<base href="//cdn.ex.org">)", arena), *page),
            "https://cdn.ex.org/");
}

// A hundred thousand nested divs are walked on a small stack, so metadata extraction, signatures
// and the transform must not recurse once per level.
TEST(TransformHtml, DeepPagesNeedNoDeepStack) {
  // Built through the tree API: the HTML parser itself takes quadratic time on such nesting.
  constexpr int DEPTH = 100000;
  testsupport::run_on_small_stack([&] {
    dom::Arena arena;
    dom::Node* doc = dom::parse_html("<title>Deep</title><p>remove this paragraph</p>", arena);
    dom::Node* body = first(doc, "body");
    dom::Node* outer = arena.create_element("div");
    body->append_child(outer);
    outer->append_child(arena.create_text("outer text "));
    dom::Node* inner = outer;
    for (int i = 1; i < DEPTH; ++i) {
      dom::Node* div = arena.create_element("div");
      // The div at depth 50000 gets class ad, so only-main-content removes it together with
      // everything below it, "deep text" included.
      if (i == DEPTH / 2) div->set_attribute("class", "ad");
      inner->append_child(div);
      inner = div;
    }
    inner->append_child(arena.create_text("deep text"));

    auto metadata = html::extract_metadata_from_document(doc);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(json::dump(*metadata), R"({"title":"Deep"})");

    EXPECT_TRUE(treebrand::get_node_signature(outer, treebrand::SignatureMode::parse("ci")).starts_with("v0:ci:"));

    html::TransformHtmlOptions o;
    o.url = PAGE_URL;
    o.only_main_content = true;
    // The p's t-mode signature removes it, and the second, i-mode entry makes the transform
    // compute another mode over the deep tree.
    o.signatures = std::vector<std::string>{
        treebrand::get_node_signature(first(doc, "p"), treebrand::SignatureMode::parse("t")), "v0:i:00"};
    auto result = html::transform_document(doc, o);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(first(*result, "p"), nullptr);
    // Only the text before the ad div is left: the title went with the head and the p with its
    // signature.
    EXPECT_EQ(first(*result, "body")->text_content(), "outer text ");
  });
}

}  // namespace
