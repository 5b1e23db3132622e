/*
 * Checks process_sitemap_sync against table cases: which locations recurse, which are processed or
 * dropped, how loc text is read, and which documents are refused with which exact error text. A
 * last test runs process_sitemap on a one-thread runtime to show that the blocking-pool path gives
 * the same kind of result. It also pins the size of FILE_EXT_SET.
 */
#include "crawler/sitemap.hpp"

#include <string>

#include <gtest/gtest.h>

#include "async/runtime.hpp"

namespace {

using crawler::SitemapInstruction;
using crawler::SitemapProcessingResult;

// Wraps url elements in a urlset root with the sitemap namespace and an XML declaration, so cases
// list only their bodies.
std::string urlset(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">" +
         std::string(body) + "</urlset>";
}

// Fills in count and total_count the same way add_instruction does, so expected results list only
// actions and URLs. For example, recurse of 2 URLs and process of 3 give total_count 5.
SitemapProcessingResult result_of(std::vector<SitemapInstruction> instructions) {
  SitemapProcessingResult out;
  for (auto& i : instructions) {
    i.count = static_cast<std::int32_t>(i.urls.size());
    out.total_count += i.count;
  }
  out.instructions = std::move(instructions);
  return out;
}

TEST(ProcessSitemap, SortsLocations) {
  struct Case {
    std::string name;
    std::string text;
    SitemapProcessingResult expected;
  };
  // In the first case, report.pdf is processed because ".pdf" is not in FILE_EXT_SET, and "not a
  // url" is dropped because it has no extension and so can only fail URL parsing.
  const Case cases[] = {
      {"pages, nested sitemaps and dropped files",
       urlset("<url><loc>http://h/a</loc></url>"
              "<url><loc>http://h/feed.xml</loc></url>"
              "<url><loc>http://h/logo.PNG</loc></url>"
              "<url><loc>http://h/report.pdf</loc></url>"
              "<url><loc>http://h/old.XML.GZ</loc></url>"
              "<url><loc>http://h/v1.2/page</loc></url>"
              "<url><loc>not a url</loc></url>"),
       result_of({{"recurse", {"http://h/feed.xml", "http://h/old.XML.GZ"}},
                  {"process", {"http://h/a", "http://h/report.pdf", "http://h/v1.2/page"}}})},
      {"loc text: trimmed, CDATA read, a comment first yields nothing, first loc decides",
       urlset("<url>\n  <loc>\n   http://h/spaced \n </loc>\n</url>"
              "<url><loc><![CDATA[http://h/cdata]]></loc></url>"
              "<url><loc>\n <![CDATA[http://h/mixed]]>\n</loc></url>"
              "<url><loc><!-- c -->http://h/commented</loc></url>"
              "<url><loc><?pi x?>http://h/pi</loc></url>"
              "<url><lastmod>2024</lastmod><loc>http://h/first</loc><loc>http://h/second</loc></url>"
              "<url><loc/></url>"
              "<url><priority>1</priority></url>"),
       result_of({{"process", {"http://h/spaced", "http://h/cdata", "http://h/mixed", "http://h/first"}}})},
      {"prefixed names and another namespace are matched by local name",
       "<s:urlset xmlns:s=\"urn:x\"><s:url><s:loc>http://h/p</s:loc></s:url></s:urlset>",
       result_of({{"process", {"http://h/p"}}})},
      {"an index recurses into every entry, whatever its ending",
       "<sitemapindex><sitemap><loc> http://h/a.xml </loc></sitemap><sitemap><loc>http://h/b</loc></sitemap>"
       "<sitemap><loc><!-- x --></loc></sitemap><url><loc>http://h/ignored</loc></url></sitemapindex>",
       result_of({{"recurse", {"http://h/a.xml", "http://h/b"}}})},
      {"a document without usable locations", urlset("<url></url>"), SitemapProcessingResult{}},
      {"a doctype without entities is accepted", "<!DOCTYPE urlset><urlset><url><loc>http://h/d</loc></url></urlset>",
       result_of({{"process", {"http://h/d"}}})},
  };
  // ASSERT stops at the first refused document and prints the case name with the error text,
  // before the result comparison runs.
  for (const auto& c : cases) {
    auto got = crawler::process_sitemap_sync(c.text);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(ProcessSitemap, RefusesDocuments) {
  std::string deep = "<urlset>";
  // 32 nested x elements inside urlset make 33 levels, one past SITEMAP_MAX_DEPTH.
  for (int i = 0; i < 32; ++i) deep += "<x>";
  struct Case {
    std::string text;
    std::string error;
  };
  // Each error must match exactly: either a constant's text, or pugixml's description after the
  // "XML parsing error: " prefix. Gzip bytes are not decompressed, so they fail as a document with
  // no element.
  const Case cases[] = {
      {"<rss><channel/></rss>", "Invalid sitemap format: root element must be 'sitemapindex' or 'urlset'"},
      {deep, "XML parsing error: elements nested deeper than 32 levels"},
      {"<!DOCTYPE u [<!ENTITY e \"x\">]><urlset/>", "XML parsing error: entity declarations are not supported"},
      {"\x1f\x8b\x08\x00 gzip bytes", "XML parsing error: No document element found"},
      {"<urlset><url></urlset>", "XML parsing error: Start-end tags mismatch"},
  };
  for (const auto& c : cases) {
    auto got = crawler::process_sitemap_sync(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  // 32 levels in all still pass.
  std::string ok = "<urlset>";
  // 31 x elements plus urlset reach exactly SITEMAP_MAX_DEPTH.
  for (int i = 0; i < 31; ++i) ok += "<x>";
  for (int i = 0; i < 31; ++i) ok += "</x>";
  // The document has no url elements, so it succeeds with an empty result.
  EXPECT_TRUE(crawler::process_sitemap_sync(ok + "</urlset>").has_value());
}

TEST(ProcessSitemap, RunsOnTheBlockingPool) {
  // block_on waits on the coroutine, which hands the parse to the single blocking thread and
  // resumes when it finishes.
  auto runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 1}).value();
  auto got = runtime->block_on(crawler::process_sitemap(urlset("<url><loc>http://h/a</loc></url>")));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->total_count, 1);
  // Both initializer rows hold 12 extensions, so adding or removing one shows up here.
  EXPECT_EQ(crawler::FILE_EXT_SET().size(), 24u);
}

}  // namespace
