// `tidewrack-local map` and POST /v2/map as a user runs them, against fixture
// sites on 127.0.0.1.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/map_site.hpp"
#include "fixture/server.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace {

using testsupport::ChildProcess;
using testsupport::EnvOverrides;
using testsupport::run_program;
using Keys = std::vector<std::string>;

// Runs `map` as a short-lived process per call and checks the JSON it prints, then starts `serve`
// as a long-lived child and posts to /v2/map with curl. The fixture sites record every request, so
// the tests also count which pages and sitemaps were fetched. string_list and object_list build
// the expected link arrays for the command and the route. Every run shares ENV, which turns the
// cloud off and points both service URLs at loopback.
const EnvOverrides ENV{{"TIDEWRACK_CLOUD", "off"}, {"TIDEWRACK_API_URL", "http://127.0.0.1:1"},
                       {"TIDEWRACK_WEB_URL", "http://127.0.0.1:1"}};

std::string string_list(const Keys& keys) {
  std::string out = "[";
  // A comma goes before every key but the first: {"a","b"} gives ["a","b"], and no keys give [].
  // Keys are not escaped.
  for (const auto& key : keys) out += (out.size() > 1 ? ",\"" : "\"") + key + "\"";
  return out + "]";
}

std::string object_list(const Keys& keys) {
  std::string out = "[";
  // Same layout with each key inside an object: {"a"} gives [{"url":"a"}].
  for (const auto& key : keys) out += (out.size() > 1 ? ",{\"url\":\"" : "{\"url\":\"") + key + "\"}";
  return out + "]";
}

int requests_for(const fixture::Server& server, std::string_view target) {
  int n = 0;
  // Counts exact matches on the request target, so a target carrying a query string would not
  // count.
  for (const auto& request : server.log()) n += request.target == target;
  return n;
}

testsupport::ProgramResult map(std::vector<std::string> args) {
  // --browser never goes before the subcommand; the caller's arguments follow map.
  std::vector<std::string> argv{TW_PROGRAM, "--browser", "never", "map"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, ENV);
}

TEST(MapCommand, SitemapsThenTheStartPage) {
  fixture::Server server;
  fixture::add_map_site(server);
  auto result = map({server.url("/")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"success\":true,\"links\":" + string_list(fixture::map_site_expected(server)) + "}\n");
  // Each sitemap and robots.txt is fetched exactly once, and the site's /rel.xml never.
  for (const auto* target : {"/robots.txt", "/index.xml", "/sitemap.xml", "/a.xml", "/b.xml"}) {
    EXPECT_EQ(requests_for(server, target), 1) << target;
  }
  EXPECT_EQ(requests_for(server, "/rel.xml"), 0);
}

TEST(MapCommand, StartPageFiltersSearchAndLimit) {
  fixture::Server server;
  fixture::add_map_page(server);
  struct Row {
    std::vector<std::string> args;
    Keys keys;
  };
  // No options give the whole page list, "about" keeps only /About, "contact" matches nothing, and
  // limit 0 still returns the start URL.
  const Row rows[] = {
      {{}, fixture::map_page_expected(server)},
      {{"--search", "about"}, {server.url("/About")}},
      {{"--search", "contact"}, {}},
      {{"--limit", "0"}, {server.url("/")}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args{server.url("/")};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto result = map(args);
    EXPECT_EQ(result.status, 0) << result.err;
    // The number of options labels a failing row.
    EXPECT_EQ(result.out, "{\"success\":true,\"links\":" + string_list(row.keys) + "}\n") << row.args.size();
  }
}

TEST(MapCommand, LongSitemapChainAndBadUrl) {
  fixture::Server server;
  // The chain holds sixty sitemaps, but only fifty .xml requests are made; a start page that is
  // missing still exits 0.
  fixture::add_sitemap_chain(server, 60);
  auto result = map({server.url("/nothing-here")});
  EXPECT_EQ(result.status, 0) << result.err;
  int sitemap_requests = 0;
  for (const auto& request : server.log()) sitemap_requests += request.target.ends_with(".xml");
  EXPECT_EQ(sitemap_requests, 50);

  // An unparseable URL gives exit 1, nothing on standard output, and the parser's reason after the
  // quoted URL.
  auto bad = map({"http://["});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("Invalid URL 'http://[': ")) << bad.err;
}

unsigned short free_port() { return testsupport::free_loopback_port(); }

class MapRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::add_map_site(site_);
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{TW_PROGRAM, "--browser", "never", "serve", "--port", std::to_string(port_),
                                 "--allow-private"},
        ENV);
    // Waiting for the listening line keeps the first curl from racing the server's start; on
    // failure, the stderr so far is shown.
    ASSERT_TRUE(server_->wait_for_stderr_line("tidewrack-local listening on ")) << server_->stderr_so_far();
  }

  // Status and body of a POST /v2/map with this JSON body.
  std::pair<std::string, std::string> post(const std::string& body) {
    // -w prints a line feed and the HTTP status after the body; -sS hides progress but keeps
    // errors.
    auto r = run_program({"curl", "-sS", "-o", "-", "-w", "\n%{http_code}", "-X", "POST", "-H",
                          "Content-Type: application/json", "--data-binary", body,
                          "http://127.0.0.1:" + std::to_string(port_) + "/v2/map"});
    // Splits at the last line feed: "{...}\n400" gives {"400", "{...}"}.
    const auto nl = r.out.rfind('\n');
    return {r.out.substr(nl + 1), r.out.substr(0, nl)};
  }

  fixture::Server site_;
  // Picked when the fixture is built, before SetUp starts serve on it.
  unsigned short port_ = free_port();
  // Declared last, so the serve process is destroyed before site_.
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(MapRoute, ListsTheSite) {
  const std::string url = site_.url("/");
  const std::string all = "{\"success\":true,\"links\":" + object_list(fixture::map_site_expected(site_)) + "}";
  EXPECT_EQ(post("{\"url\":\"" + url + "\"}"), std::make_pair(std::string("200"), all));
  // A null search, and sitemap "ONLY" in capitals, give the same full list as the plain body.
  EXPECT_EQ(post("{\"url\":\"" + url + "\",\"search\":null}"), std::make_pair(std::string("200"), all));
  EXPECT_EQ(post("{\"url\":\"" + url + "\",\"sitemap\":\"ONLY\"}"), std::make_pair(std::string("200"), all));

  // Cleared so the start-page count below sees only the sitemap-only call.
  site_.clear_log();
  const Keys expected = fixture::map_site_expected(site_);
  // Sitemap-only yields the first seven expected links and never fetches the start page.
  const Keys sitemap_pages(expected.begin(), expected.begin() + 7);
  EXPECT_EQ(post("{\"url\":\"" + url + "\",\"sitemap\":\"only\"}"),
            std::make_pair(std::string("200"), "{\"success\":true,\"links\":" + object_list(sitemap_pages) + "}"));
  EXPECT_EQ(requests_for(site_, "/"), 0);

  // With sitemaps skipped and the start URL on port 1, the answer is still 200 with an empty list.
  EXPECT_EQ(post(R"({"url":"http://127.0.0.1:1/","sitemap":"skip"})"),
            std::make_pair(std::string("200"), std::string(R"({"success":true,"links":[]})")));
}

TEST_F(MapRoute, RefusesBadBodies) {
  const std::string url = "\"url\":\"" + site_.url("/") + "\"";
  for (const std::string options :
       {R"("limit":"5")", R"("limit":3,"limit":4)", R"("url":"x","limit":3,"limit":4)", R"("limit":10.0)", R"("limit":-1)", R"("includeSubdomains":null)"}) {
    auto [status, body] = post("{" + url + "," + options + "}");
    EXPECT_EQ(status, "400") << options;
    EXPECT_TRUE(body.starts_with(R"({"success":false,"code":"BAD_REQUEST","error":"Invalid options: )")) << body;
  }
  // An empty object names the missing url field.
  EXPECT_EQ(post("{}"), std::make_pair(std::string("400"),
                                       std::string(R"({"success":false,"code":"BAD_REQUEST","error":"The 'url' field is required."})")));
  auto [status, body] = post(R"({"url":"http://["})");
  EXPECT_EQ(status, "400");
  EXPECT_TRUE(body.starts_with(R"({"success":false,"code":"BAD_REQUEST","error":"Invalid URL 'http://[': )")) << body;
  // None of the refused bodies made the server fetch from the site.
  EXPECT_TRUE(site_.log().empty());
}

}  // namespace
