/*
 * Checks crawl::read_crawl_options on JSON bodies: the defaults when no option field is given,
 * every field read as written, null accepted where a field is optional, and the exact error text
 * for wrong types and out-of-range numbers. Each body is parsed to JSON first, then handed to the
 * reader.
 */
#include <gtest/gtest.h>

#include "crawl/options.hpp"
#include "json/json.hpp"

namespace {

// Records a failed read through EXPECT and returns the defaults, so the test's later checks still
// run.
crawl::CrawlOptions read(std::string_view text) {
  auto options = crawl::read_crawl_options(json::parse(text).value());
  EXPECT_TRUE(options.has_value()) << text << ": " << (options ? "" : options.error());
  return options.value_or(crawl::CrawlOptions{});
}

TEST(CrawlOptionsReader, EmptyObjectGivesTheDefaults) {
  // The body has url and webhook keys but no option field, and the read still succeeds with every
  // default.
  const auto o = read(R"({"url":"http://x/","webhook":{"url":"http://y/"}})");
  EXPECT_EQ(o.limit, 100u);
  EXPECT_EQ(o.max_discovery_depth, std::nullopt);
  EXPECT_TRUE(o.include_paths.empty());
  EXPECT_TRUE(o.exclude_paths.empty());
  EXPECT_FALSE(o.crawl_entire_domain || o.allow_subdomains || o.allow_external_links || o.ignore_robots_txt);
  EXPECT_EQ(o.sitemap, "include");
  EXPECT_EQ(o.max_concurrency, std::nullopt);
  EXPECT_EQ(o.delay, std::nullopt);
  EXPECT_EQ(o.scrape_options.formats, scrape::ScrapeOptions{}.formats);
  EXPECT_TRUE(o.scrape_options.only_main_content);
}

TEST(CrawlOptionsReader, ReadsEveryField) {
  // 4294967295 is the largest u32, so it is accepted here, and "ONLY" is kept exactly as written
  // rather than lower-cased.
  const auto o = read(R"({"limit":0,"maxDiscoveryDepth":4294967295,"includePaths":["^/a"],"excludePaths":["b","c"],
    "crawlEntireDomain":true,"allowSubdomains":true,"allowExternalLinks":true,"sitemap":"ONLY",
    "ignoreRobotsTxt":true,"maxConcurrency":500,"delay":0,"scrapeOptions":{"formats":["links"],"onlyMainContent":false}})");
  EXPECT_EQ(o.limit, 0u);
  EXPECT_EQ(o.max_discovery_depth, 4294967295u);
  EXPECT_EQ(o.include_paths, (std::vector<std::string>{"^/a"}));
  EXPECT_EQ(o.exclude_paths, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(o.crawl_entire_domain && o.allow_subdomains && o.allow_external_links && o.ignore_robots_txt);
  EXPECT_EQ(o.sitemap, "ONLY");
  EXPECT_EQ(o.max_concurrency, 500u);
  EXPECT_EQ(o.delay, 0u);
  EXPECT_EQ(o.scrape_options.formats.at(0), "links");
  EXPECT_FALSE(o.scrape_options.only_main_content);

  // null gives nullopt for these three fields, unlike limit, where null is refused in the cases
  // below.
  const auto nulls = read(R"({"maxDiscoveryDepth":null,"maxConcurrency":null,"delay":null})");
  EXPECT_EQ(nulls.max_discovery_depth, std::nullopt);
  EXPECT_EQ(nulls.max_concurrency, std::nullopt);
  EXPECT_EQ(nulls.delay, std::nullopt);
}

TEST(CrawlOptionsReader, RefusesWrongValues) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  // Each message must match exactly. -1 and 10.0 are refused as u64, 4294967296 is one past the
  // u32 maximum, and a top-level array is not an object.
  const Case cases[] = {
      {R"({"allowSubdomains":null})", "invalid type: null, expected a boolean"},
      {R"({"limit":null})", "invalid type: null, expected u64"},
      {R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u64"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"maxDiscoveryDepth":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"maxDiscoveryDepth":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"includePaths":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"excludePaths":null})", "invalid type: null, expected a sequence"},
      {R"({"sitemap":null})", "invalid type: null, expected a string"},
      {R"({"scrapeOptions":{"timeout":"5"}})", "invalid type: string \"5\", expected u64"},
      {R"({"delay":true})", "invalid type: boolean `true`, expected u64"},
      {R"([])", "invalid type: sequence, expected struct CrawlOptions"},
  };
  for (const auto& c : cases) {
    // Reads directly rather than through the read helper, because a failure is expected here.
    auto options = crawl::read_crawl_options(json::parse(c.body).value());
    ASSERT_FALSE(options.has_value()) << c.body;
    EXPECT_EQ(options.error(), c.error) << c.body;
  }
}

}  // namespace
