/*
 * Tests html::extract_links on parsed pages. links_of parses a page into its own arena, parses the
 * page URL as the base and returns the extracted links as strings. One test traces which hrefs are
 * dropped, repaired, resolved and deduplicated. The other traces how base elements pick the URL
 * that relative hrefs resolve against.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/dom.hpp"
#include "html/links.hpp"

namespace {

std::vector<std::string> links_of(std::string_view page, std::string_view page_url = "https://example.com/dir/page") {
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(page, arena);
  auto base = url::parse(page_url);
  EXPECT_TRUE(base.has_value());
  auto links = html::extract_links(doc, *base);
  EXPECT_TRUE(links.has_value()) << page;
  return links ? *links : std::vector<std::string>{};
}

TEST(PageLinks, SkipsRepairsResolvesAndDedupesInDocumentOrder) {
  const char* page = R"html(
    <nav><a href="/nav">Home</a></nav>
    <div id="onetrust-banner-sdk"><a href="/cookies">Cookie policy</a></div>
    <a href="#top">top</a><a href="">empty</a><a href="   ">blank</a><a>no target</a>
    <a href="JavaScript:void(0)">js</a><a href=" data:text/html,x">data</a>
    <a href="mailto:Someone@Example.com">mail</a><a href="tel:+15550100">call</a>
    <a href="ftp://files.example.com/x">ftp</a>
    <a href="/a">a</a><a href=" /a ">a again</a><a href="/a#b">a with fragment</a>
    <a href="https:/docs">repaired</a><a href="http:/plain/x">repaired too</a>
    <a href="https://example.com/nav">seen</a><a href="rel">relative</a>)html";
  EXPECT_EQ(links_of(page), (std::vector<std::string>{
                                "https://example.com/nav", "https://example.com/cookies", "mailto:Someone@Example.com",
                                "tel:+15550100", "https://example.com/a", "https://example.com/a#b", "https://docs/",
                                "http://plain/x", "https://example.com/dir/rel"}));
}

TEST(PageLinks, BaseElementDecidesTheBaseUnlessItDoesNotParse) {
  struct Case {
    const char* head;
    const char* expected;
  };
  // A base that does not parse falls back to the page URL. A base without href gives way to the
  // next one that has it.
  const Case cases[] = {
      {"", "https://example.com/dir/x"},
      {R"(<base href="/sub/">)", "https://example.com/sub/x"},
      {R"(<base href="http://[">)", "https://example.com/dir/x"},
      {R"(<base target="_blank"><base href="https://other.example/b/">)", "https://other.example/b/x"},
  };
  for (const Case& c : cases) {
    std::string page = std::string("<head>") + c.head + R"(</head><body><a href="x">x</a>)";
    EXPECT_EQ(links_of(page), std::vector<std::string>{c.expected}) << c.head;
  }
}

}  // namespace
