/*
 * Tests read_options, which reads a JSON object by key or a JSON array by position into
 * ScrapeOptions, or returns an error text naming the bad value and the expected type. It also
 * tests resolved_formats, which turns the raw format entries into Format values plus a list of
 * names it does not support.
 */
#include <gtest/gtest.h>

#include "scrape/options.hpp"

namespace {

using nlohmann::ordered_json;
using scrape::Format;
using scrape::read_options;
using scrape::ScrapeOptions;

// The defaults: formats ["markdown"], main-content mode on, no tags, headers, timeout or wait.
void expect_defaults(const ScrapeOptions& options) {
  EXPECT_EQ(options.formats, std::vector<ordered_json>{"markdown"});
  EXPECT_TRUE(options.only_main_content);
  EXPECT_TRUE(options.include_tags.empty());
  EXPECT_TRUE(options.exclude_tags.empty());
  EXPECT_FALSE(options.timeout.has_value());
  EXPECT_TRUE(options.headers.empty());
  EXPECT_FALSE(options.wait_for.has_value());
}

// Unknown keys are ignored, and null for timeout or waitFor counts as absent.
TEST(ScrapeOptionsRead, DefaultsForEmptyAndForeignKeys) {
  expect_defaults(ScrapeOptions::defaults());
  for (const char* body : {R"({})", R"({"url":"u","origin":"o"})", R"({"timeout":null,"waitFor":null})"}) {
    SCOPED_TRACE(body);
    auto options = read_options(ordered_json::parse(body));
    ASSERT_TRUE(options.has_value()) << options.error();
    expect_defaults(*options);
  }
}

TEST(ScrapeOptionsRead, ErrorTexts) {
  struct Row {
    const char* body;
    const char* error;
  };
  const Row rows[] = {
      {R"({"onlyMainContent":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"waitFor":-9223372036854775808})", "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"({"timeout":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"timeout":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"timeout":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"formats":null})", "invalid type: null, expected a sequence"},
      {R"({"formats":{}})", "invalid type: map, expected a sequence"},
      {R"({"headers":{"X":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"headers":{"X":null}})", "invalid type: null, expected a string"},
      {R"({"includeTags":true})", "invalid type: boolean `true`, expected a sequence"},
      {R"({"excludeTags":["p",["q"]]})", "invalid type: sequence, expected a string"},
      {R"({"headers":[]})", "invalid type: sequence, expected a map"},
      {R"({"onlyMainContent":null})", "invalid type: null, expected a boolean"},
      // the first bad key in document order is the one reported
      {R"({"waitFor":-2,"onlyMainContent":"x"})", "invalid value: integer `-2`, expected u64"},
      {R"(7)", "invalid type: integer `7`, expected struct ScrapeOptions"},
      {R"("x")", "invalid type: string \"x\", expected struct ScrapeOptions"},
      {R"("a\"b\\c\nd\u0001")", "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected struct ScrapeOptions"},
      {R"(null)", "invalid type: null, expected struct ScrapeOptions"},
      {R"(false)", "invalid type: boolean `false`, expected struct ScrapeOptions"},
      {R"(-0.25)", "invalid type: floating point `-0.25`, expected struct ScrapeOptions"},
      {R"([[],true,[],[],null,{},null,null])", "invalid length 8, expected fewer elements in array"},
      // elements are judged before the length
      {R"([[],1,[],[],null,{},null,null])", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto options = read_options(ordered_json::parse(row.body));
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error(), row.error);
  }
}

// Floats are named by their shortest digits, written out without an exponent.
TEST(ScrapeOptionsRead, FloatTexts) {
  // 2^64 prints as 18446744073709552000.0, its shortest round-trip digits padded with zeros.
  // Negative zero keeps its sign.
  const std::pair<double, std::string> rows[] = {
      {1e300, "1" + std::string(300, '0') + ".0"},
      {1e-7, "0.0000001"},
      {123.456, "123.456"},
      {-2.5e-3, "-0.0025"},
      {18446744073709551616.0, "18446744073709552000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},
  };
  for (const auto& [number, text] : rows) {
    SCOPED_TRACE(text);
    auto options = read_options(ordered_json{{"waitFor", number}});
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error(), "invalid type: floating point `" + text + "`, expected u64");
  }
}

TEST(ScrapeOptionsRead, ValuesByKeyAndByPosition) {
  // timeout accepts the largest u64. Format entries are kept as raw JSON, objects included.
  // Unknown keys such as "other" are skipped.
  auto by_key = read_options(ordered_json::parse(
      R"({"formats":["html",{"type":"links"}],"onlyMainContent":false,"includeTags":["main"],"excludeTags":["nav","#ad"],)"
      R"("timeout":18446744073709551615,"headers":{"X-A":"1","Cookie":""},"waitFor":0,"other":[1,2]})"));
  ASSERT_TRUE(by_key.has_value()) << by_key.error();
  EXPECT_EQ(by_key->formats, (std::vector<ordered_json>{"html", ordered_json::parse(R"({"type":"links"})")}));
  EXPECT_FALSE(by_key->only_main_content);
  EXPECT_EQ(by_key->include_tags, std::vector<std::string>{"main"});
  EXPECT_EQ(by_key->exclude_tags, (std::vector<std::string>{"nav", "#ad"}));
  EXPECT_EQ(by_key->timeout, 18446744073709551615ULL);
  EXPECT_EQ(by_key->headers, (std::map<std::string, std::string>{{"X-A", "1"}, {"Cookie", ""}}));
  EXPECT_EQ(by_key->wait_for, 0U);

  auto by_position = read_options(ordered_json::parse(R"([["html"],false])"));
  ASSERT_TRUE(by_position.has_value()) << by_position.error();
  EXPECT_EQ(by_position->formats, std::vector<ordered_json>{"html"});
  EXPECT_FALSE(by_position->only_main_content);
  EXPECT_FALSE(by_position->timeout.has_value());

  // The positional order is formats, onlyMainContent, includeTags, excludeTags, timeout, headers,
  // waitFor. A shorter array leaves the remaining fields at their defaults, so an empty array
  // gives all defaults.
  auto full = read_options(ordered_json::parse(R"([[],true,["a"],["b"],5,{"H":"v"},7])"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_TRUE(full->formats.empty());
  EXPECT_EQ(full->include_tags, std::vector<std::string>{"a"});
  EXPECT_EQ(full->exclude_tags, std::vector<std::string>{"b"});
  EXPECT_EQ(full->timeout, 5U);
  EXPECT_EQ(full->headers.at("H"), "v");
  EXPECT_EQ(full->wait_for, 7U);

  auto empty_array = read_options(ordered_json::array());
  ASSERT_TRUE(empty_array.has_value());
  expect_defaults(*empty_array);
}

// An entry counts if it is a string or a {"type": string} object. Names are case-sensitive, though
// "raw_html" and "rawhtml" also mean RawHtml. Resolved formats keep first-seen order with repeats
// merged, while unsupported names keep their repeats. Non-string, empty or shapeless entries are
// skipped without a report. Markdown is used only when nothing was named at all, so a list of only
// unsupported names resolves to nothing.
TEST(ScrapeFormats, Resolved) {
  struct Row {
    const char* formats;
    std::vector<Format> resolved;
    std::vector<std::string> unsupported;
  };
  const Row rows[] = {
      {R"(["html",{"type":"markdown"},"html","RAW_HTML",3,{"type":7},"","summary","summary"])",
       {Format::Html, Format::Markdown},
       {"RAW_HTML", "summary", "summary"}},
      {R"([])", {Format::Markdown}, {}},
      {R"([null,""])", {Format::Markdown}, {}},
      {R"([true,[],{},{"type":""},{"name":"html"}])", {Format::Markdown}, {}},
      {R"(["summary"])", {}, {"summary"}},
      {R"(["screenshot@fullPage","screenshot"])", {Format::Screenshot}, {}},
      {R"(["screenshot@fullpage"])", {}, {"screenshot@fullpage"}},
      {R"(["Markdown","HTML","RAWHTML"])", {}, {"Markdown", "HTML", "RAWHTML"}},
      {R"(["links","raw_html","rawhtml","rawHtml","markdown"])", {Format::Links, Format::RawHtml, Format::Markdown}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.formats);
    ScrapeOptions options;
    options.formats = ordered_json::parse(row.formats).get<std::vector<ordered_json>>();
    const auto resolved = options.resolved_formats();
    EXPECT_EQ(resolved.formats, row.resolved);
    EXPECT_EQ(resolved.unsupported, row.unsupported);
  }
  EXPECT_EQ(ScrapeOptions::defaults().resolved_formats().formats, std::vector<Format>{Format::Markdown});
  // Screenshot's numeric value is pinned at 4.
  EXPECT_EQ(static_cast<int>(Format::Screenshot), 4);
}

}  // namespace
