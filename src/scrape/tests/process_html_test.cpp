/*
 * Runs scrape::process_html over small HTML pages and checks the HtmlParts it returns: the
 * document object's keys and values, the metadata, the markdown and the cleaned html. Each test
 * goes through the process helper, which calls process_html with one fixed page URL and the given
 * options and formats. Main-content options come from main_content. The tests cover the output key
 * order, what each cleaning step removes or keeps, when the cleaning is redone, how a bad selector
 * is reported, and a very deep page parsed on a small stack.
 */
#include "scrape/process_html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "html/error.hpp"
#include "support/small_stack.hpp"

namespace {

using scrape::Format;
using scrape::ScrapeOptions;

const url::Url& page_url() {
  static const url::Url u = *url::parse("https://example.com/dir/page");
  return u;
}

// A failed call is recorded as a non-fatal failure with the error message, and a default HtmlParts
// comes back, so the test keeps running and its later checks fail instead of crashing.
scrape::HtmlParts process(std::string page, const ScrapeOptions& options, std::vector<Format> formats) {
  auto parts = scrape::process_html(std::move(page), page_url(), options, formats);
  EXPECT_TRUE(parts.has_value()) << (parts ? "" : parts.error().message);
  return parts ? std::move(*parts) : scrape::HtmlParts{};
}

ScrapeOptions main_content(bool only_main = true, std::vector<std::string> include = {}) {
  ScrapeOptions o;
  o.only_main_content = only_main;
  o.include_tags = std::move(include);
  return o;
}

// ordered_json keeps insertion order, so comparing this vector checks both which keys exist and
// their order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

std::string paragraph(char c, std::size_t bytes) { return "<p>" + std::string(bytes, c) + "</p>"; }

// Whatever order or repeats the formats arrive in, the keys come out as links, markdown, html,
// rawHtml, each only once. Screenshot adds no key. The markdown, metadata and title are filled
// even when no format asks for them.
TEST(ProcessHtml, DocumentKeysFollowTheFixedOrderOnce) {
  const std::string page =
      "<!DOCTYPE html>\r\n<html><head><title>T</title></head><body>\r\n<p>Hello &amp; <a href=\"/x\">x</a></p>"
      "<!-- kept comment -->\xC3\xA9</body></html>\r\n";
  struct Case {
    std::vector<Format> formats;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{Format::RawHtml, Format::Links, Format::Markdown}, {"links", "markdown", "rawHtml"}},
      {{Format::Html, Format::Html}, {"html"}},
      {{Format::Screenshot}, {}},
      {{Format::Screenshot, Format::Html, Format::Links, Format::RawHtml, Format::Markdown},
       {"links", "markdown", "html", "rawHtml"}},
  };
  for (const Case& c : cases) {
    scrape::HtmlParts parts = process(page, main_content(), c.formats);
    EXPECT_TRUE(parts.document.is_object());
    EXPECT_EQ(keys_of(parts.document), c.keys);
    EXPECT_EQ(parts.metadata, nlohmann::ordered_json({{"title", "T"}}));
    // The entity is decoded, the link is made absolute, the comment and the CRLF line breaks
    // vanish, and the UTF-8 é passes through.
    EXPECT_EQ(parts.markdown, "Hello & [x](https://example.com/x)\n\n\u00E9");
    if (parts.document.contains("rawHtml")) {
      // rawHtml is the input byte for byte, CRLFs and comment included.
      EXPECT_EQ(parts.document["rawHtml"].get<std::string>(), page);
    }
    if (parts.document.contains("links")) {
      EXPECT_EQ(parts.document["links"], nlohmann::ordered_json({"https://example.com/x"}));
    }
    if (parts.document.contains("markdown")) {
      EXPECT_EQ(parts.document["markdown"], parts.markdown);
    }
  }
}

// A page with something for every main-content step: a content header, a cookie banner, a sign-up
// form, a sidebar, a script and, after two real paragraphs, a link list.
std::string furnished_page() {
  return "<html><head><style>p{}</style><script>var s;</script></head><body>"
         "<article><header><h1>Own title</h1></header>"
         "<div class=\"sidebar\">side text</div>"
         "<form id=\"signup\">Get our newsletter<input name=\"e\"></form>" +
         paragraph('a', 300) + paragraph('b', 300) +
         "<ul id=\"more\"><li><a href=\"/1\">first link</a></li><li><a href=\"/2\">second link</a></li>"
         "<li><a href=\"/3\">third link</a></li></ul></article>"
         "<div class=\"cc-window\">We use cookies</div></body></html>";
}

// The cleaning keeps only 600 of 3600 paragraph bytes here, yet nothing is redone. With
// main-content mode off, the exclude tags and the removal of script, style and head are the only
// cleaning.
TEST(ProcessHtml, WithoutMainContentModeOnlyTheTransformationCleans) {
  // The excluded nav holds most paragraph text: a redo would run here if it did not need main-content mode.
  std::string page = furnished_page();
  // The new element goes just before </body>, so it sits outside the article.
  page.insert(page.find("</body>"), "<nav>" + paragraph('z', 3000) + "</nav>");
  ScrapeOptions options = main_content(false);
  options.exclude_tags = {"nav"};
  scrape::HtmlParts parts = process(page, options, {Format::Html});
  std::string html = parts.document["html"];
  EXPECT_FALSE(contains(html, "zzz"));
  for (const char* kept : {"<header>", "cc-window", "signup", "sidebar", "id=\"more\""}) {
    EXPECT_TRUE(contains(html, kept)) << kept;
  }
  for (const char* gone : {"<script", "<style", "<head>"}) EXPECT_FALSE(contains(html, gone)) << gone;
}

// With include tags set, the header is unwrapped around its h1, the form and sidebar go, the
// three-link list stays, and the large div outside the article is dropped even though 600 of 3600
// bytes is a low share.
TEST(ProcessHtml, IncludeTagsStillUnwrapHeadersAndStripFurnitureButNeitherRedoNorDropLists) {
  // Little of the page's paragraph text lies in the article, so only the include tags keep the redo away.
  std::string page = furnished_page();
  page.insert(page.find("</body>"), "<div>" + paragraph('z', 3000) + "</div>");
  scrape::HtmlParts parts = process(page, main_content(true, {"article"}), {Format::Html});
  std::string html = parts.document["html"];
  EXPECT_FALSE(contains(html, "<header>"));
  EXPECT_TRUE(contains(html, "<h1>Own title</h1>"));
  EXPECT_FALSE(contains(html, "signup"));
  EXPECT_FALSE(contains(html, "side text"));  // a redo would have kept the sidebar
  EXPECT_TRUE(contains(html, "id=\"more\""));
  EXPECT_FALSE(contains(html, "zzz"));
}

// A header heading survives only when the header holds no nav element or role="navigation"
// descendant. An h4-only header is dropped as well.
TEST(ProcessHtml, ContentHeaderKeepsItsHeadingUnlessItHoldsNavigation) {
  struct Case {
    const char* header;
    bool heading_kept;
  };
  const Case cases[] = {
      {"<header><h1>Article Title</h1><p>by someone</p></header>", true},
      {"<header><h1>Article Title</h1><nav><a href=\"/\">Home</a></nav></header>", false},
      {"<header><h1>Article Title</h1><div role=\"navigation\">menu</div></header>", false},
      {"<header><h4>Article Title</h4></header>", false},
  };
  for (const Case& c : cases) {
    std::string page = std::string("<article>") + c.header + "<p>Body text.</p></article>";
    scrape::HtmlParts parts = process(page, main_content(), {Format::Markdown});
    EXPECT_EQ(contains(parts.markdown, "Article Title"), c.heading_kept) << c.header;
    EXPECT_TRUE(contains(parts.markdown, "Body text."));
  }
  // A header inside main rather than article keeps its h2, rendered as "## Main Title". Markdown
  // is returned even when the formats list is empty.
  scrape::HtmlParts outside = process("<main><header><h2>Main Title</h2></header><p>x</p></main>", main_content(), {});
  EXPECT_TRUE(contains(outside.markdown, "## Main Title"));
}

// The redo brings the sidebar back ("sss"). For P = 3000, keeping 1040 bytes (34.7 %) redoes and
// keeping 1050 (35 %) does not. For P = 1999, only 500 bytes (25 %) are kept and there is still no
// redo. For P = 54000, 14000 kept (25.9 %) redoes. Header, nav and footer stay out in every case.
TEST(ProcessHtml, RedoWhenTheCleaningKeptUnderAThirdOfTheParagraphText) {
  struct Case {
    std::size_t header_bytes, sidebar_bytes, main_bytes;  // paragraph text of each part
    bool redo;
  };
  const Case cases[] = {
      {1900, 60, 1040, true},    // P = 3000, 1040 kept: under 35 %
      {1890, 60, 1050, false},   // exactly 35 %
      {1439, 60, 500, false},    // P = 1999
      {39940, 60, 14000, true},  // under 35 % of a large page
  };
  for (const Case& c : cases) {
    std::string page = "<header>" + paragraph('h', c.header_bytes) + "</header><nav>navtext</nav>" +
                       "<div class=\"sidebar\">" + paragraph('s', c.sidebar_bytes) + "</div><main>" +
                       paragraph('m', c.main_bytes) + "</main><footer>footertext</footer>";
    scrape::HtmlParts parts = process(page, main_content(), {Format::Html});
    std::string html = parts.document["html"];
    EXPECT_EQ(contains(html, "sss"), c.redo) << c.main_bytes;
    EXPECT_TRUE(contains(html, "mmm"));
    for (const char* gone : {"hhh", "navtext", "footertext", "<header", "<nav", "<footer"}) {
      EXPECT_FALSE(contains(html, gone)) << gone << " " << c.main_bytes;
    }
  }
}

// Paragraph text is 2000 + 300 + 300 = 2600 bytes and only main's 300 (11.5 %) survives, so a redo
// runs. It keeps the sidebar but still honours ".drop", and it removes the three-link list.
TEST(ProcessHtml, RedoKeepsTheCallersExcludeTagsAndRunsTheLinkListPass) {
  ScrapeOptions options = main_content();
  options.exclude_tags = {".drop"};
  std::string page = "<aside>" + paragraph('h', 2000) + "</aside><div class=\"sidebar\"><div class=\"drop\">dropped</div>" +
                     paragraph('s', 300) + "</div><main>" + paragraph('m', 300) +
                     "</main><ul id=\"list\"><li><a href=\"/1\">one</a></li><li><a href=\"/2\">two</a></li>"
                     "<li><a href=\"/3\">three</a></li></ul>";
  scrape::HtmlParts parts = process(page, options, {Format::Html});
  std::string html = parts.document["html"];
  EXPECT_TRUE(contains(html, "sss"));
  EXPECT_FALSE(contains(html, "dropped"));
  EXPECT_FALSE(contains(html, "hhh"));
  EXPECT_FALSE(contains(html, "id=\"list\""));
}

// A selector that cannot be parsed in include_tags fails the whole call with PARSE_FAILED, the
// FAILED_INCLUDE_TAGS text and status 500. The same selector in exclude_tags is tolerated and the
// page still yields "x".
TEST(ProcessHtml, FailuresArePARSE_FAILED) {
  ScrapeOptions options = main_content(true, {"p["});
  auto parts = scrape::process_html("<p>x</p>", page_url(), options, std::vector<Format>{Format::Markdown});
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(parts.error(), scrape::ScrapeError::of(scrape::PARSE_FAILED, std::string(html::FAILED_INCLUDE_TAGS)));
  EXPECT_EQ(parts.error().status, 500);

  ScrapeOptions bad_exclude = main_content();
  bad_exclude.exclude_tags = {"p["};
  EXPECT_EQ(process("<p>x</p>", bad_exclude, {}).markdown, "x");
}

TEST(ProcessHtml, DeeplyNestedPageCompletes) {
  constexpr int DEPTH = 100000;
  std::string page;
  // Each unit "<div><p>para" is 12 bytes, and the extra 100 covers the closing paragraph.
  page.reserve(DEPTH * 12 + 100);
  // Each div holds a paragraph and the next div (the div start tag closes the open paragraph).
  // Gumbo's tree building takes time in the square of the depth, so the units stay small.
  for (int i = 0; i < DEPTH; ++i) page += "<div><p>para";
  page += "<p>deepword <a href=\"/l\">l</a></p>";
  // The whole pipeline runs on a 2 MiB stack, so any recursion as deep as the page would overflow
  // it. The test passes only if the call finishes and the innermost word survives.
  testsupport::run_on_small_stack([&] {
    scrape::HtmlParts parts =
        process(page, main_content(), {Format::Links, Format::Markdown, Format::Html, Format::RawHtml});
    // Past the nesting bound the paragraph and link tags give way; their words stay.
    EXPECT_TRUE(contains(parts.markdown, "deepword"));
  }, 2 * 1024 * 1024);
}

}  // namespace
