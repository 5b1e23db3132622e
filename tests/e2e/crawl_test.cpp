// `tidewrack-local crawl` as a user runs it, against fixture sites on 127.0.0.1.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "fixture/server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::EnvOverrides;
using testsupport::run_program;
using Json = nlohmann::ordered_json;

// Cloud off and both cloud URLs on port 1 of loopback, so the crawl reaches no real service.
const EnvOverrides ENV{{"TIDEWRACK_CLOUD", "off"}, {"TIDEWRACK_API_URL", "http://127.0.0.1:1"},
                       {"TIDEWRACK_WEB_URL", "http://127.0.0.1:1"}};

// Every crawl runs with the browser mode fixed to never; the caller's arguments follow the crawl
// subcommand.
std::vector<std::string> crawl_argv(std::vector<std::string> args) {
  std::vector<std::string> argv{TW_PROGRAM, "--browser", "never", "crawl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

testsupport::ProgramResult crawl(std::vector<std::string> args) { return run_program(crawl_argv(args), ENV); }

// Builds a page whose title, heading and paragraph all carry the title unescaped, then one list
// item per link with the link as both href and text: page("A", {"/x"}) ends in <li><a
// href="/x">/x</a></li></ul></body></html>. The paragraph "Some words about A." gives tests a
// phrase to look for.
std::string page(std::string_view title, const std::vector<std::string>& links) {
  std::string html = "<html><head><title>" + std::string(title) + "</title></head><body><h1>" + std::string(title) +
                     "</h1><p>Some words about " + std::string(title) + ".</p><ul>";
  for (const auto& link : links) html += "<li><a href=\"" + link + "\">" + link + "</a></li>";
  return html + "</ul></body></html>";
}

fixture::Response html(std::string body) {
  return fixture::Response::text(std::move(body), "text/html; charset=utf-8");
}

struct SiteSettings {
  std::string robots;                      // none: 404
  std::vector<std::string> sitemap_paths;  // a urlset of these at /sitemap.xml; none: 404
};

// About twelve pages under /docs/. The start page links first to a page the
// engine does not parse, then to pages in every spelling the crawl must fold,
// a private part, a file by extension and a page outside /docs/.
void add_docs_site(fixture::Server& server, const SiteSettings& settings = {}) {
  // robots.txt is routed only when given, so an empty robots field leaves it unrouted.
  if (!settings.robots.empty()) server.route("GET", "/robots.txt", fixture::Response::text(settings.robots));
  if (!settings.sitemap_paths.empty()) {
    // Sitemap locations are absolute URLs on this same server.
    std::string xml = R"(<?xml version="1.0"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
    for (const auto& path : settings.sitemap_paths) xml += "<url><loc>" + server.url(path) + "</loc></url>";
    server.route("GET", "/sitemap.xml", fixture::Response::text(xml + "</urlset>", "application/xml"));
  }
  fixture::Response zip;
  zip.headers = {{"Content-Type", "application/zip"}};
  // A body that starts like a ZIP archive, served as application/zip.
  zip.body = std::string("PK\x03\x04", 4) + "zipped";
  server.route("GET", "/docs/archive", zip);
  // /docs/a is linked as /docs/a, /docs/a/ and /docs/a#x, which the crawl must treat as one page;
  // /docs/files/Report.PDF has no route and must never be requested.
  server.route("GET", "/docs/",
               html(page("Docs", {"/docs/archive", "/docs/a", "/docs/a/", "/docs/a#x", "/docs/b", "/docs/private",
                                  "/docs/private/a", "/docs/files/Report.PDF", "/other", "/docs/c"})));
  server.route("GET", "/docs/a", html(page("A", {"/docs/a/private", "/docs/private", "/docs/d"})));
  server.route("GET", "/docs/b", html(page("B", {"/docs/e", "/docs/f"})));
  server.route("GET", "/docs/c", html(page("C", {"/docs/g"})));
  server.route("GET", "/docs/d", html(page("D", {"/docs/h"})));
  // Leaf pages have no links; /docs/sitemapped is reachable only through the sitemap.
  for (const auto* leaf : {"/docs/e", "/docs/f", "/docs/g", "/docs/h", "/docs/a/private", "/docs/private",
                           "/docs/private/a", "/docs/sitemapped"}) {
    server.route("GET", leaf, html(page(leaf, {})));
  }
  server.route("GET", "/other", html(page("Other", {})));
}

// Counts logged requests whose path equals the given one exactly, so /docs/a and /docs/a/ are
// counted apart.
int requests_for(const fixture::Server& server, std::string_view path) {
  const auto log = server.log();
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.path() == path; }));
}

// Splits on newlines with no empty entry for a trailing one: "a\nb\n" and "a\nb" both give {"a",
// "b"}, "a\n\nb" gives {"a", "", "b"} and "" gives nothing.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The archive, linked first from the start page, fails with UNSUPPORTED_CONTENT_TYPE, yet --limit
// 3 still yields three successful pages, three progress lines and one error.
TEST(CrawlCommand, LimitCountsSuccessfulPagesOnly) {
  fixture::Server server;
  add_docs_site(server);
  auto result = crawl({"--limit", "3", server.url("/docs/")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "LUMIVANE_PROGRESS 1\nLUMIVANE_PROGRESS 2\nLUMIVANE_PROGRESS 3\n");
  // Exactly one newline: the whole result is a single JSON line.
  ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  const Json out = Json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  // ordered_json keeps keys in the order they were printed, so this fixes the output's key order.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "status", "total", "completed", "creditsUsed",
                                            "elapsedSeconds", "errors", "robotsBlocked", "data"}));
  EXPECT_EQ(out["success"], true);
  EXPECT_EQ(out["status"], "completed");
  EXPECT_EQ(out["total"], 3);
  EXPECT_EQ(out["completed"], 3);
  EXPECT_EQ(out["creditsUsed"], 0);
  EXPECT_TRUE(out["elapsedSeconds"].is_number_float());
  EXPECT_EQ(out["data"].size(), 3u);
  ASSERT_EQ(out["errors"].size(), 1u);
  const Json& error = out["errors"][0];
  // Comparing dumps fixes the error's key order as url, code, error; the error text is copied from
  // the output itself, so any message passes.
  EXPECT_EQ(error.dump(), Json({{"url", server.url("/docs/archive")},
                                {"code", "UNSUPPORTED_CONTENT_TYPE"},
                                {"error", error["error"]}})
                              .dump());
  EXPECT_EQ(out["robotsBlocked"], Json::array());
}

TEST(CrawlCommand, ScopeAndRobots) {
  struct Row {
    std::string name;
    SiteSettings site;
    std::vector<std::string> args;
    std::vector<std::string> fetched;
    std::vector<std::string> never;
    std::vector<std::string> blocked;  // "robotsBlocked" paths
  };
  // Disallow works as a path prefix: /docs/private and /docs/private/a are refused while
  // /docs/a/private is not.
  const std::string robots = "User-agent: tidewracklocal\nDisallow: /docs/private\n";
  // Robots.txt blocks the private part and both pages are reported; --ignore-robots fetches them
  // and never requests robots.txt; --entire-domain reaches /other; --max-depth 0 fetches the start
  // page and the sitemap pages, /docs/b among them, but no linked page; an --exclude anchored with
  // ^ drops /docs/private and /docs/private/a only.
  const Row rows[] = {
      {"robots.txt refuses the private part",
       {robots, {}},
       {},
       {"/robots.txt", "/docs/", "/docs/a", "/docs/a/private", "/docs/h"},
       {"/docs/private", "/docs/private/a", "/other", "/docs/files/Report.PDF", "/docs/a/"},
       {"/docs/private", "/docs/private/a"}},
      {"--ignore-robots never asks for robots.txt",
       {robots, {}},
       {"--ignore-robots"},
       {"/docs/private", "/docs/private/a"},
       {"/robots.txt", "/other"},
       {}},
      {"--entire-domain leaves the start directory", {}, {"--entire-domain"}, {"/other"}, {}, {}},
      {"--max-depth 0: the start page and sitemap pages only",
       {"", {"/docs/sitemapped", "/docs/b"}},
       {"--max-depth", "0"},
       {"/docs/", "/docs/sitemapped", "/docs/b"},
       {"/docs/a", "/docs/e"},
       {}},
      {"--exclude reads the path from its start",
       {robots, {}},
       {"--ignore-robots", "--exclude", "^/docs/private"},
       {"/docs/a/private"},
       {"/docs/private", "/docs/private/a"},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fixture::Server server;
    add_docs_site(server, row.site);
    // The start URL goes last, after the row's flags.
    std::vector<std::string> args = row.args;
    args.push_back(server.url("/docs/"));
    auto result = crawl(args);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& path : row.fetched) EXPECT_GE(requests_for(server, path), 1) << path;
    for (const auto& path : row.never) EXPECT_EQ(requests_for(server, path), 0) << path;
    // Every spelling of /docs/a is one page.
    EXPECT_EQ(requests_for(server, "/docs/a") + requests_for(server, "/docs/a/"), row.name.starts_with("--max") ? 0 : 1);
    EXPECT_EQ(requests_for(server, "/docs/files/Report.PDF"), 0);
    Json blocked = Json::array();
    for (const auto& path : row.blocked) blocked.push_back(server.url(path));
    // robotsBlocked holds absolute URLs in the row's order, and an empty array when nothing was
    // blocked.
    EXPECT_EQ(Json::parse(result.out)["robotsBlocked"], blocked);
  }
}

// An invalid --include pattern "(" fails with status 1 and a one-line message before even
// robots.txt is requested.
TEST(CrawlCommand, ABadPatternFailsBeforeAnyRequest) {
  fixture::Server server;
  add_docs_site(server);
  auto result = crawl({"--include", "(", server.url("/docs/")});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Invalid path pattern '(': ")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(server.log().empty());
}

// The fixture's peak of open requests must stay within the limit each row expects.
TEST(CrawlCommand, PagesInFlightStayWithinTheConcurrency) {
  struct Row {
    std::vector<std::string> args;
    std::string robots;
    std::size_t at_most;
  };
  // Expected peaks: -c 2 gives 2, the default gives 8, -c 0 is held to 1, and a robots.txt with a
  // Crawl-delay, even 0, brings the default down to 1.
  const Row rows[] = {
      {{"-c", "2"}, "", 2},
      {{}, "", 8},
      {{"-c", "0"}, "", 1},
      {{}, "User-agent: *\nCrawl-delay: 0\n", 1},
  };
  for (const auto& row : rows) {
    fixture::Server server;
    if (!row.robots.empty()) server.route("GET", "/robots.txt", fixture::Response::text(row.robots));
    std::vector<std::string> links;
    // Twenty links give the start page plus twenty leaves, 21 pages in all, more than any of these
    // limits.
    for (int i = 0; i < 20; ++i) links.push_back("/slow/" + std::to_string(i));
    server.route("GET", "/slow/", html(page("Slow", links)));
    server.route_prefix("GET", "/slow/", [](fixture::Request request) -> boost::asio::awaitable<fixture::Response> {
      auto response = html(page(request.path(), {}));
      response.delay = 100ms;  // long enough for scrapes to overlap
      co_return response;
    });
    std::vector<std::string> args = row.args;
    args.push_back(server.url("/slow/"));
    auto result = crawl(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Json::parse(result.out)["total"], 21);
    // The argument count and the robots text tell the rows apart in a failure message.
    EXPECT_LE(server.max_open_requests(), row.at_most) << row.args.size() << " " << row.robots;
  }
}

TEST(CrawlCommand, OutWritesPageFilesAndAnIndex) {
  fixture::Server server;
  server.route("GET", "/docs/a", html(page("Line\nbreak \"q\"", {"/docs/a/next", "/docs/archive"})));
  server.route("GET", "/docs/a/next", html(page("Next", {})));
  fixture::Response zip;
  zip.headers = {{"Content-Type", "application/zip"}};
  zip.body = "PK";
  server.route("GET", "/docs/archive", zip);
  testsupport::TempDir dir;
  const std::string out = (dir / "pages").string();
  // The query string in the start URL shows up in the first file's name as _b_1.
  const std::string start = server.url("/docs/a?b=1");
  auto result = crawl({"-o", out, "--entire-domain", start});
  ASSERT_EQ(result.status, 0) << result.err;

  const std::string first = "0001-127.0.0.1_" + std::to_string(server.port()) + "_docs_a_b_1.md";
  const std::string content = testsupport::read_file(dir / "pages" / first);
  // The front matter quotes the title, escapes its quotes and turns its newline into a space.
  const std::string head = "---\nurl: \"" + start + "\"\ntitle: \"Line break \\\"q\\\"\"\n---\n\n";
  EXPECT_TRUE(content.starts_with(head)) << content;
  EXPECT_TRUE(content.ends_with("\n")) << content;
  EXPECT_NE(content.find("Some words about"), std::string::npos) << content;

  const auto index = lines_of(result.out);
  ASSERT_EQ(index.size(), 2u) << result.out;
  // Standard output is the index, one line per saved page: file name, URL and title separated by
  // tabs, the title without escapes.
  EXPECT_EQ(index[0], first + "\t" + start + "\tLine break \"q\"");
  EXPECT_EQ(index[1], "0002-127.0.0.1_" + std::to_string(server.port()) + "_docs_a_next.md\t" +
                          server.url("/docs/a/next") + "\tNext");

  const auto err = lines_of(result.err);
  ASSERT_FALSE(err.empty());
  // Every line of standard error but the last is a progress line, one per saved page.
  EXPECT_EQ(std::vector<std::string>(err.begin(), err.end() - 1),
            (std::vector<std::string>{"LUMIVANE_PROGRESS 1", "LUMIVANE_PROGRESS 2"}));
  // The last line is the summary: pages, seconds to two places, pages per second to one place, the
  // archive's one error, robots skips and the folder.
  EXPECT_TRUE(RE2::FullMatch(err.back(), R"(2 pages in [0-9]+\.[0-9]{2}s \([0-9]+\.[0-9] pages/s\), 1 errors, )"
                                         R"(0 skipped by robots\.txt, saved to )" +
                                             RE2::QuoteMeta(out)))
      << err.back();
}

// The folder is checked before the crawl starts: nothing is fetched for nothing.
TEST(CrawlCommand, OutOntoAFileFailsBeforeAnyRequest) {
  fixture::Server server;
  server.route("GET", "/", html(page("Home", {})));
  testsupport::TempDir dir;
  // A plain file stands where the folder should go.
  testsupport::write_file(dir / "taken", "x");
  const std::string out = (dir / "taken").string();
  auto result = crawl({"-o", out, server.url("/")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, out + ": Not a directory\n");
  EXPECT_TRUE(server.log().empty());
}

// Output that cannot be written is an error, not a silent success; a reader that
// has gone (a closed pipe) is no reason for a message.
TEST(CrawlCommand, OutputThatCannotBeWritten) {
  fixture::Server server;
  server.route("GET", "/", html(page("Home", {})));
  for (const char* command : {"scrape", "map", "crawl"}) {
    // sh runs the program with its arguments ($0 and "$@") and sends standard output to /dev/full,
    // where every write fails with ENOSPC; each of the three commands must report that and exit 1.
    auto full = run_program({"sh", "-c", "\"$0\" \"$@\" > /dev/full", TW_PROGRAM, "--browser", "never", command,
                             server.url("/")},
                            ENV);
    EXPECT_EQ(full.status, 1) << command << ": " << full.err;
    EXPECT_TRUE(full.err.ends_with("could not write the output: No space left on device\n")) << command << ": " << full.err;
  }
  // head quits after ten bytes and closes the pipe, so later writes fail; the program must not
  // report that, and its status is not checked.
  auto piped = run_program({"sh", "-c", "\"$0\" \"$@\" | head -c 10", TW_PROGRAM, "--browser", "never", "crawl",
                            server.url("/")},
                           ENV);
  EXPECT_EQ(piped.out.size(), 10u);
  EXPECT_EQ(piped.err.find("could not write"), std::string::npos) << piped.err;
}

TEST(CrawlCommand, CtrlCCancelsTheCrawl) {
  fixture::Server server;
  fixture::Response hold;
  // Hold keeps the request open without an answer, so the crawl stays in the middle of a fetch.
  hold.action = fixture::Response::Action::Hold;
  server.route("GET", "/held/", hold);
  ChildProcess child(crawl_argv({server.url("/held/")}), ENV);
  // SIGINT is sent only once the server holds one open request, so it lands during the crawl.
  ASSERT_TRUE(server.wait_for_held_open(1));
  child.signal(SIGINT);
  auto result = child.wait();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "Crawl cancelled\n");
  EXPECT_EQ(result.out, "");
  // The held request must be released once the program has ended.
  EXPECT_TRUE(server.wait_for_held_open(0));
}

}  // namespace
