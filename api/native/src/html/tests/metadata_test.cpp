/*
 * Tests html::extract_metadata_from_document. Each page is parsed into a fresh arena, and the
 * resulting map, dumped as JSON, must equal the expected JSON dumped the same way, so key order
 * counts. A second test checks that extraction leaves the parsed document as it was.
 */
#include <gtest/gtest.h>

#include "dom/dom.hpp"
#include "html/metadata.hpp"
#include "json/json.hpp"

namespace {

struct Case {
  const char* html;
  const char* expected;  // the whole map as JSON, in the order the keys were set
};

// The cases show the following. Title text is kept untrimmed, and an empty title still wins over
// og:title, while og:title fills a missing one. Repeated keywords become a list, but repeated
// descriptions join with ", ". A name="title" meta never replaces the title element. The first
// icon link decides even without an href. name wins over property, and property over itemprop. An
// empty name is still a key, and metas without content or without a key are skipped. html lang and
// a language meta combine into a list.
TEST(PageMetadata, MapsOfEdgeCases) {
  const Case cases[] = {
      {"<title>  Hi  </title>", R"({"title":"  Hi  "})"},
      {R"(<title></title><meta property="og:title" content="T">)", R"({"title":"","ogTitle":"T","og:title":"T"})"},
      {R"(<head><meta property="og:title" content="T"></head>)", R"({"ogTitle":"T","og:title":"T","title":"T"})"},
      {R"(<head></head><body><meta property="og:title" content="A"><meta property="og:title" content="B">)"
       R"(<meta name="twitter:title" content="W">)",
       R"({"og:title":["A","B"],"twitter:title":"W"})"},
      {R"(<meta name="keywords" content="a"><meta name="keywords" content="b"><meta name="keywords" content="c">)",
       R"({"keywords":["a","b","c"]})"},
      {R"(<meta name="description" content="x"><meta name="description" content="y">)", R"({"description":"x, y"})"},
      {R"(<title>Real</title><meta name="title" content="Other">)", R"({"title":"Real"})"},
      {R"(<link rel="apple-touch-icon" href="/touch icon.png">)", R"({"favicon":"/touch icon.png"})"},
      {R"(<link rel="icon"><link rel="icon" href="/f.ico">)", R"({})"},
      {R"(<link rel="icon" href=""><link rel="shortcut icon" href="/f.ico">)", R"({"favicon":""})"},
      {R"(<meta property="og:image" content="1.png"><meta property="og:image" content="2.png">)",
       R"({"ogImage":"1.png","og:image":["1.png","2.png"]})"},
      {R"(<meta name="n" property="p" itemprop="i" content="v"><meta property="p2" itemprop="i2" content="w">)"
       R"(<meta itemprop="i3" content="x"><meta name="" content="e"><meta name="nocontent"><meta content="nokey">)",
       R"({"n":"v","p2":"w","i3":"x","":"e"})"},
      {R"(<body><p>text</p><meta property="og:site_name" content="S"><meta property="og:title" content="T">)",
       R"({"ogSiteName":"S","og:site_name":"S","og:title":"T","title":"T"})"},
      {R"(<html lang="de"><meta name="language" content="en">)", R"({"language":["de","en"]})"},
      {R"(<html lang=""><title>t</title>)", R"({"title":"t","language":""})"},
      {R"(<meta property="og:description"><meta property="og:description" content="D">)",
       R"({"og:description":"D"})"},
      {R"(<meta property="og:locale" content="en_US"><meta property="og:locale:alternate" content="de_DE">)"
       R"(<meta property="og:locale:alternate"><meta property="og:locale:alternate" content="fr_FR">)",
       R"({"ogLocale":"en_US","ogLocaleAlternate":["de_DE","fr_FR"],"og:locale":"en_US",)"
       R"("og:locale:alternate":["de_DE","fr_FR"]})"},
      {R"(<meta name="dc.date" content=" 2020 "><meta name="twitter:card" content="summary">)"
       R"(<meta property="article:published_time" content="2021">)",
       R"({"publishedTime":"2021","dcDate":" 2020 ","dc.date":" 2020 ","twitter:card":"summary",)"
       R"("article:published_time":"2021"})"},
      // The first fallback key present decides, even when its value is empty.
      {R"(<body><p>x</p><meta property="og:title" content=""><meta name="twitter:title" content="W">)",
       R"({"og:title":"","twitter:title":"W"})"},
  };
  for (const Case& c : cases) {
    dom::Arena arena;
    auto result = html::extract_metadata_from_document(dom::parse_html(c.html, arena));
    // ASSERT ends the whole test at the first failed extraction, so the cases after it are not
    // run.
    ASSERT_TRUE(result.has_value()) << c.html;
    // Both sides go through json::dump, so only content and key order can differ, not formatting.
    EXPECT_EQ(json::dump(*result), json::dump(*json::parse(c.expected))) << c.html;
  }
}

TEST(PageMetadata, LeavesTheDocumentUnchanged) {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(R"(<html lang=en><title>T</title><meta name=a content=b><p>x</p>)", arena);
  // The serialization taken before extraction is the reference: any node, attribute or text the
  // extractor changed would show in the second one.
  std::string before = dom::serialize_html(doc);
  ASSERT_TRUE(html::extract_metadata_from_document(doc).has_value());
  EXPECT_EQ(dom::serialize_html(doc), before);
}

}  // namespace
