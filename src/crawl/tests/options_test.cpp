/*
 * Checks read_map_options, which reads a parsed JSON body into MapOptions. Unknown members such as
 * url and webhook are ignored, and absent ones take defaults. A wrong type fails with an error
 * string whose exact wording the cases fix.
 */
#include "crawl/options.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace {

// On failure the error text is reported and the defaults are returned, so one bad case doesn't
// stop the rest.
crawl::MapOptions read(std::string_view text) {
  auto options = crawl::read_map_options(json::parse(text).value());
  EXPECT_TRUE(options.has_value()) << text << ": " << (options ? "" : options.error());
  return options.value_or(crawl::MapOptions{});
}

TEST(MapOptionsReader, DefaultsAndValues) {
  const auto defaults = read(R"({"url":"http://x/","webhook":{"a":1}})");
  EXPECT_EQ(defaults.search, std::nullopt);
  EXPECT_EQ(defaults.limit, 5000u);
  EXPECT_TRUE(defaults.include_subdomains);
  EXPECT_EQ(defaults.sitemap, "include");

  // sitemap is kept exactly as sent, capitals included, and a limit of 0 is accepted here.
  const auto set = read(R"({"search":"Docs","limit":0,"includeSubdomains":false,"sitemap":"ONLY"})");
  EXPECT_EQ(set.search, "Docs");
  EXPECT_EQ(set.limit, 0u);
  EXPECT_FALSE(set.include_subdomains);
  EXPECT_EQ(set.sitemap, "ONLY");

  // A null search counts as absent. Null for any other member is an error.
  EXPECT_EQ(read(R"({"search":null})").search, std::nullopt);
  // The full unsigned 64-bit maximum is read without loss.
  EXPECT_EQ(read(R"({"limit":18446744073709551615})").limit, 18446744073709551615u);
}

TEST(MapOptionsReader, RefusesWrongTypes) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  // Floats are refused even when integral: 10.0 fails, and 1e2 is reported as `100.0`.
  const Case cases[] = {
      {R"({"limit":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u64"},
      {R"({"limit":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"limit":10.5})", "invalid type: floating point `10.5`, expected u64"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"limit":null})", "invalid type: null, expected u64"},
      {R"({"includeSubdomains":null})", "invalid type: null, expected a boolean"},
      {R"({"sitemap":null})", "invalid type: null, expected a string"},
      {R"({"search":5})", "invalid type: integer `5`, expected a string"},
      // The first bad member in the request is the one reported.
      {R"({"sitemap":1,"limit":"x"})", "invalid type: integer `1`, expected a string"},
      {R"([1])", "invalid type: sequence, expected struct MapOptions"},
  };
  for (const auto& c : cases) {
    auto options = crawl::read_map_options(json::parse(c.body).value());
    ASSERT_FALSE(options.has_value()) << c.body;
    EXPECT_EQ(options.error(), c.error) << c.body;
  }
}

}  // namespace
