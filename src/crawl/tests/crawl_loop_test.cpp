/*
 * Drives crawl::crawl_with against an in-memory FakeSite whose services record every call, so each
 * test can check which pages were scraped, how many ran at once, which sleeps were asked for, how
 * often robots.txt was loaded and what sitemap maximum was passed. Every run builds its own
 * io_context and runs it to completion. Each fake scrape yields to the executor twice before it
 * ends, so other scrapes can start meanwhile and peak measures real concurrency. The tests cover
 * plain walks, failures, a table of option variants, the effective settings and cancellation.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "crawl/crawl.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Page = crawl::CrawlServices::Page;
using Json = nlohmann::ordered_json;

// A site served from memory; every call the loop makes is recorded.
struct FakeSite {
  // Maps a page URL to the links its scrape returns; a page absent from the map returns no links.
  std::map<std::string, std::vector<std::string>> links;
  // Scrapes of these URLs return a FETCH_FAILED error with status 502.
  std::set<std::string> failing;
  crawl::Robots robots;
  std::vector<std::string> sitemap;

  int robots_loads = 0;
  int sitemap_calls = 0;
  std::uint64_t sitemap_max = 0;
  std::vector<std::string> scraped;  // in the order the scrapes started
  // Each duration the loop asks the sleep service for; nothing actually waits.
  std::vector<std::chrono::nanoseconds> sleeps;
  // Counts scrapes that have started but not ended, and peak keeps its highest value.
  int in_flight = 0;
  int peak = 0;
};

// The URL is taken by value, so the coroutine frame owns its own copy across the suspensions.
asio::awaitable<std::expected<Page, scrape::ScrapeError>> fake_scrape(std::shared_ptr<FakeSite> site,
                                                                      std::string url) {
  site->scraped.push_back(url);
  site->peak = std::max(site->peak, ++site->in_flight);
  // Let other scrapes start before this one ends.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  --site->in_flight;
  // The failure is returned after in_flight is decremented, so a failed page also frees its
  // concurrency slot.
  if (site->failing.contains(url)) co_return std::unexpected(scrape::ScrapeError{"down", "FETCH_FAILED", 502});
  Page page;
  // The page's metadata.url is what CrawlRun::page_urls reads back.
  page.document = {{"markdown", "# " + url}, {"metadata", {{"url", url}}}};
  if (auto found = site->links.find(url); found != site->links.end()) page.links = found->second;
  co_return page;
}

crawl::CrawlServices services_of(std::shared_ptr<FakeSite> site) {
  crawl::CrawlServices services;
  // Returns the configured Robots; the default one has no rules, so it allows every URL.
  services.load_robots = [site](url::Url) -> asio::awaitable<crawl::Robots> {
    ++site->robots_loads;
    co_return site->robots;
  };
  services.sitemap_urls = [site](url::Url, std::vector<std::string>,
                                 std::uint64_t max) -> asio::awaitable<std::vector<std::string>> {
    ++site->sitemap_calls;
    // Keeps the last maximum, so tests can check how the loop scales it from the limit.
    site->sitemap_max = max;
    co_return site->sitemap;
  };
  services.scrape_with_links = [site](std::string url, scrape::ScrapeOptions) { return fake_scrape(site, url); };
  // Records the requested duration and returns at once, so the delay tests take no time.
  services.sleep = [site](std::chrono::nanoseconds d) -> asio::awaitable<void> {
    site->sleeps.push_back(d);
    co_return;
  };
  return services;
}

struct CrawlRun {
  std::expected<crawl::CrawlOutcome, scrape::ScrapeError> result;
  std::vector<crawl::PageDocument> reported;

  std::vector<std::string> page_urls() const {
    std::vector<std::string> urls;
    // Assumes the crawl succeeded, since it dereferences result.
    for (const auto& page : result->pages) urls.push_back((*page)["metadata"]["url"].get<std::string>());
    return urls;
  }
};

CrawlRun run(const std::shared_ptr<FakeSite>& site, std::string start, crawl::CrawlOptions options) {
  asio::io_context io;
  // Starts as an error, so a crawl that never finishes still shows up as a failure.
  CrawlRun out{std::unexpected(scrape::ScrapeError{}), {}};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Named first: g++ 12 destroys temporaries in a co_await's arguments twice.
        auto services = services_of(site);
        // Captures out by reference; this is valid because io.run() returns before out does.
        crawl::OnPage on_page = [&](const crawl::PageDocument& page) { out.reported.push_back(page); };
        out.result = co_await crawl::crawl_with(std::move(services), start, options, std::move(on_page));
      },
      asio::detached);
  // Returns only once the spawned crawl and every scrape it started have no work left.
  io.run();
  return out;
}

const std::string S = "http://s.test";

// /docs/ links to a, b, a again in other spellings, a private page and a page
// outside the start directory; a and b link one level further.
std::shared_ptr<FakeSite> docs_site() {
  auto site = std::make_shared<FakeSite>();
  // The "#x" and trailing-slash spellings are expected to be scraped only once, as /docs/a.
  // Neither /other, the relative link, the mailto link nor x.png is among the expected scrapes in
  // any row.
  site->links[S + "/docs/"] = {S + "/docs/a",       S + "/docs/b",      S + "/docs/a#x", S + "/docs/a/",
                               S + "/docs/private", S + "/other",       "relative/link", "mailto:x@s.test",
                               S + "/docs/x.png"};
  site->links[S + "/docs/a"] = {S + "/docs/a1", S + "/docs/private"};
  site->links[S + "/docs/b"] = {S + "/docs/b1"};
  site->links[S + "/docs/a1"] = {S + "/docs/a2"};
  return site;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(CrawlLoop, WalksTheScopeOnceAndReportsEveryPage) {
  auto site = docs_site();
  // /docs/private is linked from both /docs/ and /docs/a, yet it must appear in robots_blocked
  // just once.
  site->robots.rules = crawl::RobotsRules::parse("User-agent: *\nDisallow: /docs/private\n", "TidewrackLocal");
  auto r = run(site, S + "/docs/", {});
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(sorted(site->scraped),
            sorted({S + "/docs/", S + "/docs/a", S + "/docs/b", S + "/docs/a1", S + "/docs/b1", S + "/docs/a2"}));
  EXPECT_EQ(r.result->robots_blocked, (std::vector<std::string>{S + "/docs/private"}));
  EXPECT_TRUE(r.result->errors.empty());
  // The callback saw each page, the same document the outcome keeps, in the same order.
  EXPECT_EQ(r.reported, r.result->pages);
  EXPECT_EQ(site->robots_loads, 1);
  // Once the start page is done, only a and b are in scope and allowed, so at most two scrapes
  // overlap.
  EXPECT_EQ(site->peak, 2);  // never more than the pages available at once
}

TEST(CrawlLoop, AFailedPageFreesItsPlace) {
  auto site = std::make_shared<FakeSite>();
  std::vector<std::string> links;
  for (int i = 0; i < 10; ++i) links.push_back(S + "/p" + std::to_string(i));
  site->links[S + "/"] = links;
  site->failing = {S + "/p0"};
  crawl::CrawlOptions options;
  // With limit 3 and concurrency 1, the scrapes run in order /, p0 (fails), p1, p2. That keeps 3
  // pages from 4 scrapes, because the failure does not count toward the limit.
  options.limit = 3;
  options.max_concurrency = 1;
  auto r = run(site, S + "/", options);
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(r.page_urls(), (std::vector<std::string>{S + "/", S + "/p1", S + "/p2"}));
  ASSERT_EQ(r.result->errors.size(), 1u);
  // The error object keeps the key order url, code, error, since the documents are ordered_json.
  EXPECT_EQ(r.result->errors[0].dump(), R"({"url":")" + S + R"(/p0","code":"FETCH_FAILED","error":"down"})");
  EXPECT_EQ(site->scraped.size(), 4u);
}

TEST(CrawlLoop, Table) {
  static constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::string name;
    std::function<void(FakeSite&, crawl::CrawlOptions&)> set_up;
    std::function<void(const FakeSite&, const CrawlRun&)> check;
    std::string start = S + "/docs/";
  };
  // Builds a Robots that allows everything but carries the given Crawl-delay.
  auto crawl_delay = [](float seconds) {
    crawl::Robots robots;
    robots.rules = crawl::RobotsRules::parse("User-agent: *\nAllow: /\n", "TidewrackLocal");
    robots.crawl_delay = seconds;
    return robots;
  };
  // Checks one sleep per scrape, each equal to d, and a peak of 1, because any delay forces the
  // crawl to run one page at a time.
  auto every_sleep = [](const FakeSite& site, std::chrono::nanoseconds d) {
    EXPECT_EQ(site.sleeps.size(), site.scraped.size());
    for (auto s : site.sleeps) EXPECT_EQ(s, d);
    EXPECT_EQ(site.peak, 1);
  };
  const Row rows[] = {
      {"delay before every page, the first included", [](FakeSite&, crawl::CrawlOptions& o) { o.delay = 1500; },
       [&](const FakeSite& site, const CrawlRun&) { every_sleep(site, 1500ms); }},
      {"robots Crawl-delay clamped to 30 s", [&](FakeSite& s, crawl::CrawlOptions&) { s.robots = crawl_delay(120); },
       [&](const FakeSite& site, const CrawlRun&) { every_sleep(site, 30s); }},
      {"an infinite Crawl-delay is 30 s",
       [&](FakeSite& s, crawl::CrawlOptions&) { s.robots = crawl_delay(std::numeric_limits<float>::infinity()); },
       [&](const FakeSite& site, const CrawlRun&) { every_sleep(site, 30s); }},
      {"the delay option wins over Crawl-delay",
       [&](FakeSite& s, crawl::CrawlOptions& o) {
         s.robots = crawl_delay(120);
         o.delay = 200;
       },
       [&](const FakeSite& site, const CrawlRun&) { every_sleep(site, 200ms); }},
      {"Crawl-delay 0 makes the crawl sequential without waiting",
       [&](FakeSite& s, crawl::CrawlOptions&) { s.robots = crawl_delay(0); },
       [&](const FakeSite& site, const CrawlRun&) { every_sleep(site, 0s); }},
      {"ignoreRobotsTxt: no robots.txt, no wait",
       [&](FakeSite& s, crawl::CrawlOptions& o) {
         s.robots = crawl_delay(120);
         o.ignore_robots_txt = true;
       },
       [](const FakeSite& site, const CrawlRun&) {
         EXPECT_EQ(site.robots_loads, 0);
         EXPECT_TRUE(site.sleeps.empty());
         // With robots.txt ignored, private is no longer blocked, so three pages run together.
         EXPECT_EQ(site.peak, 3);  // a, b and private at once
       }},
      {"a huge delay saturates", [](FakeSite&, crawl::CrawlOptions& o) { o.delay = MAX; },
       [](const FakeSite& site, const CrawlRun&) {
         ASSERT_FALSE(site.sleeps.empty());
         // MAX milliseconds would overflow nanoseconds, so the sleep saturates at nanoseconds::max
         // instead.
         EXPECT_EQ(site.sleeps[0], std::chrono::nanoseconds::max());
       }},
      {"sitemap maximum saturates", [](FakeSite&, crawl::CrawlOptions& o) { o.limit = std::uint64_t{1} << 63; },
       [&](const FakeSite& site, const CrawlRun&) { EXPECT_EQ(site.sitemap_max, MAX); }},
      {"sitemap maximum is four times the limit", [](FakeSite&, crawl::CrawlOptions& o) { o.limit = 5; },
       [&](const FakeSite& site, const CrawlRun&) { EXPECT_EQ(site.sitemap_max, 20u); }},
      {"limit 0 runs until the queue is empty",
       [](FakeSite& s, crawl::CrawlOptions& o) {
         o.limit = 0;
         for (int i = 0; i < 150; ++i) s.links[S + "/docs/"].push_back(S + "/docs/n" + std::to_string(i));
       },
       [](const FakeSite& site, const CrawlRun& r) {
         // 157 pages: /docs/, a, b, private, a1, b1 and a2 make 7, since no robots rules are set,
         // plus the 150 added links.
         EXPECT_EQ(r.result->pages.size(), 157u);
         // Limit 0 becomes 2^62 - 1, and the sitemap maximum is four times that.
         EXPECT_EQ(site.sitemap_max, 4 * ((std::uint64_t{1} << 62) - 1));
       }},
      {"depth 1 follows the start page's links only",
       [](FakeSite&, crawl::CrawlOptions& o) { o.max_discovery_depth = 1; },
       [](const FakeSite& site, const CrawlRun&) {
         // Depth 1 keeps the start page's in-scope links but follows none of theirs.
         EXPECT_EQ(sorted(site.scraped), sorted({S + "/docs/", S + "/docs/a", S + "/docs/b", S + "/docs/private"}));
       }},
      {"depth 0 scrapes the start and sitemap pages only",
       [](FakeSite& s, crawl::CrawlOptions& o) {
         o.max_discovery_depth = 0;
         // Only /docs/a is expected to be scraped: /elsewhere lies outside the start directory and
         // "not a url" does not parse.
         s.sitemap = {S + "/docs/a", S + "/elsewhere", "not a url"};
       },
       [](const FakeSite& site, const CrawlRun&) {
         EXPECT_EQ(sorted(site.scraped), sorted({S + "/docs/", S + "/docs/a"}));
       }},
      {"sitemap only: no start page unless listed, no links",
       [](FakeSite& s, crawl::CrawlOptions& o) {
         o.sitemap = "only";
         s.sitemap = {S + "/docs/b"};
       },
       [](const FakeSite& site, const CrawlRun&) { EXPECT_EQ(site.scraped, (std::vector<std::string>{S + "/docs/b"})); }},
      {"sitemap only with the start page listed",
       [](FakeSite& s, crawl::CrawlOptions& o) {
         o.sitemap = "only";
         s.sitemap = {S + "/docs/"};
       },
       [](const FakeSite& site, const CrawlRun&) { EXPECT_EQ(site.scraped, (std::vector<std::string>{S + "/docs/"})); }},
      {"sitemap skip: no sitemap read",
       [](FakeSite& s, crawl::CrawlOptions& o) {
         o.sitemap = "skip";
         s.sitemap = {S + "/docs/z"};
       },
       [](const FakeSite& site, const CrawlRun&) {
         EXPECT_EQ(site.sitemap_calls, 0);
         EXPECT_EQ(std::count(site.scraped.begin(), site.scraped.end(), S + "/docs/z"), 0);
       }},
      {"a start page robots.txt refuses is not scraped; sitemap pages still are",
       [](FakeSite& s, crawl::CrawlOptions&) {
         // The "$" anchors the rule at the end, so only "/docs/" itself is refused, and b1 is
         // still reached through the sitemap page b.
         s.robots.rules = crawl::RobotsRules::parse("User-agent: *\nDisallow: /docs/$\n", "TidewrackLocal");
         s.sitemap = {S + "/docs/b"};
       },
       [](const FakeSite& site, const CrawlRun& r) {
         EXPECT_EQ(sorted(site.scraped), sorted({S + "/docs/b", S + "/docs/b1"}));
         EXPECT_EQ(r.result->robots_blocked, (std::vector<std::string>{S + "/docs/"}));
       }},
      {"a bad start URL fails before any call", [](FakeSite&, crawl::CrawlOptions&) {},
       [](const FakeSite& site, const CrawlRun& r) {
         ASSERT_FALSE(r.result.has_value());
         EXPECT_EQ(r.result.error().code, "BAD_REQUEST");
         // The start URL does not parse, so the error comes before robots.txt, the sitemap or any
         // scrape is touched.
         EXPECT_TRUE(r.result.error().message.starts_with("Invalid URL 'http://[': ")) << r.result.error().message;
         EXPECT_EQ(site.robots_loads + site.sitemap_calls, 0);
         EXPECT_TRUE(site.scraped.empty());
       },
       "http://["},
      {"a bad pattern fails before any call", [](FakeSite&, crawl::CrawlOptions& o) { o.exclude_paths = {"a", "("}; },
       [](const FakeSite& site, const CrawlRun& r) {
         ASSERT_FALSE(r.result.has_value());
         EXPECT_TRUE(r.result.error().message.starts_with("Invalid path pattern '(': "));
         EXPECT_EQ(site.robots_loads + site.sitemap_calls, 0);
       }},
      {"concurrency 0 is 1", [](FakeSite&, crawl::CrawlOptions& o) { o.max_concurrency = 0; },
       [](const FakeSite& site, const CrawlRun&) { EXPECT_EQ(site.peak, 1); }},
  };
  // Every row gets a fresh site and fresh options, so no row's state leaks into the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto site = docs_site();
    crawl::CrawlOptions options;
    row.set_up(*site, options);
    auto r = run(site, row.start, options);
    // Rows without a check only need the run to complete.
    if (row.check) row.check(*site, r);
  }
}

TEST(CrawlLoop, EffectiveSettings) {
  // The default gives 8, 0 becomes 1 and 500 is capped at 64. With the second argument true, every
  // row gives 1.
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> concurrency[] = {
      {std::nullopt, 8}, {0, 1}, {2, 2}, {64, 64}, {500, 64}};
  for (auto [given, used] : concurrency) {
    crawl::CrawlOptions options;
    options.max_concurrency = given;
    EXPECT_EQ(crawl::effective_concurrency(options, false), used);
    EXPECT_EQ(crawl::effective_concurrency(options, true), 1u);
  }
  // A limit of 0 becomes 2^62 - 1, and any other limit is kept as given.
  EXPECT_EQ(crawl::effective_limit(0), (std::uint64_t{1} << 62) - 1);
  EXPECT_EQ(crawl::effective_limit(7), 7u);
}

TEST(CrawlLoop, ManyPagesAtOnceStayWithinTheConcurrency) {
  auto site = std::make_shared<FakeSite>();
  // One hundred links from the start page keep enough pages queued for the peak to reach the
  // configured concurrency.
  for (int i = 0; i < 100; ++i) site->links[S + "/"].push_back(S + "/p" + std::to_string(i));
  const std::pair<std::optional<std::uint64_t>, int> rows[] = {{std::nullopt, 8}, {2, 2}, {500, 64}};
  for (auto [given, peak] : rows) {
    // The same site serves every row, so the counters are reset while its links are kept.
    site->peak = 0;
    site->scraped.clear();
    crawl::CrawlOptions options;
    options.limit = 0;
    options.max_concurrency = given;
    auto r = run(site, S + "/", options);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->pages.size(), 101u);
    EXPECT_EQ(site->peak, peak);
  }
}

struct ScrapeCounts {
  int started = 0;
  int unwound = 0;
};

// The destructor runs when a scrape's coroutine frame is destroyed, which counts scrapes that were
// unwound by cancellation.
struct Unwind {
  std::shared_ptr<ScrapeCounts> counts;
  ~Unwind() { ++counts->unwound; }
};

// The start page answers; every other page waits for ever.
asio::awaitable<std::expected<Page, scrape::ScrapeError>> start_then_forever(std::shared_ptr<FakeSite> site,
                                                                             std::shared_ptr<ScrapeCounts> counts,
                                                                             std::string url) {
  // The start page answers at once with its links, so a, b and private are queued; with no robots
  // rules, private is allowed.
  if (url == S + "/docs/") co_return Page{Json{{"metadata", {{"url", url}}}}, site->links[url]};
  Unwind unwind{counts};
  ++counts->started;
  // A timer at time_point::max never fires, so only cancellation ends this wait.
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::clock_type::time_point::max());
  co_await forever.async_wait(asio::use_awaitable);
  co_return Page{};
}

TEST(CrawlLoop, CancellingTheCrawlEndsThePageScrapesInFlightFirst) {
  asio::io_context io;
  auto counts = std::make_shared<ScrapeCounts>();
  auto site = docs_site();
  auto services = services_of(site);
  services.scrape_with_links = [site, counts](std::string url, scrape::ScrapeOptions) {
    return start_then_forever(site, counts, std::move(url));
  };
  asio::cancellation_signal cancel;
  bool aborted = false;
  int unwound_when_crawl_ended = -1;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          (void)co_await crawl::crawl_with(services, S + "/docs/", crawl::CrawlOptions::defaults(), crawl::OnPage());
        } catch (const boost::system::system_error& e) {
          // aborted is set only when the crawl ends with operation_aborted; any other outcome
          // leaves it false.
          aborted = e.code() == asio::error::operation_aborted;
        }
        // Read after crawl_with returns or throws, to show that the scrapes were unwound before
        // the crawl ended.
        unwound_when_crawl_ended = counts->unwound;
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  // Runs one handler at a time until the three endless scrapes have started, or until no work is
  // left.
  while (counts->started < 3 && io.run_one() > 0) {
  }
  ASSERT_EQ(counts->started, 3);  // a, b and private
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(aborted);
  // All three suspended scrapes must have been destroyed before crawl_with gave control back.
  EXPECT_EQ(unwound_when_crawl_ended, 3);
}

}  // namespace
