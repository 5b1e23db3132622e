// The map over a fixture site, with the start page's links given by a fake scrape.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "crawl/map.hpp"
#include "fetch/fetch.hpp"
#include "fixture/map_site.hpp"
#include "fixture/server.hpp"

namespace {

using Keys = std::vector<std::string>;

// scrapes_ counts calls to the fake start-page link source and is never reset, so it adds up over
// every run in one test.
class MapFrom : public ::testing::Test {
 protected:
  std::unique_ptr<async::Runtime> runtime_ = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  fetch::Fetcher fetcher_ = fetch::Fetcher::create("tidewrack-test", true).value();
  fixture::Server server_;
  int scrapes_ = 0;

  // What the engine gives for the fixture's start page: absolute links in page order.
  crawl::StartPageLinks page_links() {
    return [this](std::string url) -> boost::asio::awaitable<std::optional<Keys>> {
      ++scrapes_;
      // Any URL other than the server root gets no links, so a map started elsewhere finds no page
      // links.
      if (url != server_.url("/")) co_return std::nullopt;
      const std::string port = std::to_string(server_.port());
      // The list mixes in a repeat, a fragment, non-http schemes, an image and a localhost link on
      // the same port, so the map must filter and deduplicate them.
      co_return Keys{server_.url("/docs/"),      server_.url("/docs"),     server_.url("/About#team"),
                     "mailto:a@example.com",     "javascript:void(0)",     "ftp://127.0.0.1/f",
                     server_.url("/logo.png"),   "http://localhost:" + port + "/x", server_.url("/s1")};
    };
  }

  Keys run(crawl::MapOptions options = {}, std::string start = "/") {
    // Each run gets a fresh link source, but that source shares this fixture's counter.
    return runtime_->block_on(crawl::map_from(fetcher_, url::parse(server_.url(start)).value(), options, page_links()));
  }

  int requests_for(std::string_view path) const {
    int n = 0;
    // Only exact target matches count, so a query or a different path is not counted.
    for (const auto& request : server_.log()) n += request.target == path;
    return n;
  }
};

TEST_F(MapFrom, SitemapsFirstThenTheStartPage) {
  fixture::add_map_site(server_);
  EXPECT_EQ(run(), fixture::map_site_expected(server_));
  // Every sitemap in the site is fetched exactly once, the relative robots entry /rel.xml never
  // is, and the start page is scraped once.
  for (const auto* path : {"/robots.txt", "/index.xml", "/sitemap.xml", "/a.xml", "/b.xml", "/feed.xml"}) {
    EXPECT_EQ(requests_for(path), 1) << path;
  }
  EXPECT_EQ(requests_for("/rel.xml"), 0);
  EXPECT_EQ(scrapes_, 1);
}

TEST_F(MapFrom, SitemapOption) {
  fixture::add_map_site(server_);
  crawl::MapOptions only;
  only.sitemap = "only";
  const Keys all = fixture::map_site_expected(server_);
  // The first seven expected keys come from sitemaps, so sitemap keys come before page keys.
  // "only" returns just those keys and never scrapes.
  const Keys sitemap_pages(all.begin(), all.begin() + 7);
  EXPECT_EQ(run(only), sitemap_pages);
  EXPECT_EQ(scrapes_, 0);

  // The log is cleared so the counts below cover the skip run alone.
  server_.clear_log();
  crawl::MapOptions skip;
  skip.sitemap = "skip";
  EXPECT_EQ(run(skip), fixture::map_page_expected(server_));
  EXPECT_EQ(requests_for("/sitemap.xml"), 0);
  // Skipping sitemaps still reads robots.txt.
  EXPECT_EQ(requests_for("/robots.txt"), 1);

  crawl::MapOptions capitals;
  // "ONLY" in capitals is not taken as "only": the result is the full sitemap-plus-page list.
  capitals.sitemap = "ONLY";
  EXPECT_EQ(run(capitals), fixture::map_site_expected(server_));
}

TEST_F(MapFrom, LimitAndSearch) {
  fixture::add_map_site(server_);
  crawl::MapOptions two;
  two.limit = 2;
  // The limit keeps the first keys in result order.
  EXPECT_EQ(run(two), (Keys{server_.url("/s1"), server_.url("/s2")}));
  crawl::MapOptions about;
  about.search = "ABOUT";
  // The search is case-insensitive, so "ABOUT" matches "/About".
  EXPECT_EQ(run(about), Keys{server_.url("/About")});
}

TEST_F(MapFrom, SitemapVisitsStopAtFifty) {
  fixture::add_sitemap_chain(server_, 60);
  crawl::MapOptions skip_page;
  skip_page.sitemap = "only";
  // Reading stops at 50 sitemap requests in a chain of 60, and the map comes back empty.
  EXPECT_EQ(run(skip_page), Keys{});
  int sitemap_requests = 0;
  for (const auto& request : server_.log()) sitemap_requests += request.target.ends_with(".xml");
  EXPECT_EQ(sitemap_requests, 50);
}

TEST_F(MapFrom, NothingReachableGivesAnEmptyList) {
  crawl::MapOptions skip;
  skip.sitemap = "skip";
  // The fetches to this address fail and the start page gives no links, so the result is an empty
  // list and not an error.
  auto keys = runtime_->block_on(
      crawl::map_from(fetcher_, url::parse("http://127.0.0.1:1/").value(), skip, [](std::string) -> boost::asio::awaitable<std::optional<Keys>> {
        co_return std::nullopt;
      }));
  EXPECT_EQ(keys, Keys{});
}

}  // namespace
