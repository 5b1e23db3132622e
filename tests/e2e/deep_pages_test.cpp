// Hostile nesting through `tidewrack-local scrape`: each page succeeds with its innermost text,
// never-shown content past the parser's depth bound stays out, and the cleaned HTML the engine
// returns is no deeper than that bound plus the wrapper elements.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dom/dom.hpp"
#include "fixture/server.hpp"
#include "support/deep_html.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;

using testsupport::repeat;
using testsupport::tree_depth;

// document > html > body, and table > tbody > tr > td around the cell's content.
constexpr std::size_t WRAPPERS = 7;

TEST(DeepPages, HostileNestingScrapesWithItsText) {
  struct Row {
    const char* path;
    std::string html;
  };
  const std::vector<Row> rows = {
      {"/div", repeat("<div>", 100000) + "innermost words"},
      {"/list", repeat("<ul><li>", 30000) + "innermost words"},
      {"/blockquote", repeat("<blockquote>", 50000) + "innermost words"},
      {"/table", "<table><tr><td>" + repeat("<div>", 100000) + "innermost words"},
      {"/script", repeat("<div>", 100000) +
                      "<script>var SECRET = 1;</script><style>.hidden-style-rule{color:red}</style>innermost words"},
  };
  fixture::Server site;
  for (const Row& row : rows) site.route("GET", row.path, fixture::Response::text(row.html, "text/html; charset=utf-8"));
  testsupport::TempDir dir;
  for (const Row& row : rows) {
    testsupport::EnvOverrides env;
    env.emplace("TIDEWRACK_CLOUD", "off");
    env.emplace("TIDEWRACK_LOCAL_HOME", (dir / "local").string());
    env.emplace("HOME", dir.path().string());
    auto r = testsupport::run_program({TW_PROGRAM, "--browser", "never", "scrape", "-f", "markdown,html", site.url(row.path)},
                                      env);
    ASSERT_EQ(r.status, 0) << row.path << ": " << r.err;
    json record = json::parse(r.out);
    ASSERT_EQ(record["success"], true) << row.path << ": " << r.out.substr(0, 300);
    const std::string markdown = record["data"]["markdown"];
    EXPECT_NE(markdown.find("innermost words"), std::string::npos) << row.path;
    EXPECT_EQ(markdown.find("SECRET"), std::string::npos) << row.path;
    EXPECT_EQ(markdown.find("hidden-style-rule"), std::string::npos) << row.path;
    dom::Arena arena;
    dom::Node* cleaned = dom::parse_html_unbounded(record["data"]["html"].get<std::string>(), arena);
    EXPECT_LE(tree_depth(cleaned), dom::PARSE_MAX_DEPTH + WRAPPERS) << row.path;
  }
}

}  // namespace
