// robots.txt and sitemap reading against the fixture server on 127.0.0.1.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "crawl/robots.hpp"
#include "crawl/sitemap.hpp"
#include "fetch/fetch.hpp"
#include "fixture/server.hpp"

namespace {

using fixture::Response;

// Each test gets a one-worker runtime, a fetcher with the "tidewrack-test" agent and a new fixture
// server whose request log the tests read.
class CrawlFetching : public ::testing::Test {
 protected:
  std::unique_ptr<async::Runtime> runtime_ = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  fetch::Fetcher fetcher_ = fetch::Fetcher::create("tidewrack-test", true).value();
  fixture::Server server_;

  // The start URL carries a path and a query, so the tests show that robots and sitemap requests
  // depend only on the origin.
  url::Url start() const { return url::parse(server_.url("/docs/start?q=1")).value(); }

  // Targets come back in log order, so comparing the vectors checks both which requests were made
  // and their order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : server_.log()) out.push_back(request.target);
    return out;
  }
};

// A 404 or 500 answer is ignored even though its body would block everything and name a sitemap.
// The result has no sitemaps, rules or delay, and every URL is allowed. Each status gets its own
// server, so routes and logs don't carry over.
TEST_F(CrawlFetching, RobotsWithoutASuccessfulAnswerIsEmpty) {
  for (unsigned status : {404u, 500u}) {
    fixture::Server server;
    server.route("GET", "/robots.txt", Response::text("User-agent: *\nDisallow: /\nSitemap: http://h/s.xml\n",
                                                      "text/plain", status));
    auto robots = runtime_->block_on(crawl::load_robots(fetcher_, url::parse(server.url("/a")).value()));
    EXPECT_TRUE(robots.sitemaps.empty()) << status;
    EXPECT_FALSE(robots.rules.has_value()) << status;
    EXPECT_FALSE(robots.crawl_delay.has_value()) << status;
    EXPECT_TRUE(robots.allowed(server.url("/x"))) << status;
  }
}

TEST_F(CrawlFetching, RobotsIsReadFromTheStartsOrigin) {
  server_.route("GET", "/robots.txt",
                Response::text("User-agent: TidewrackLocal\nDisallow: /private\nCrawl-delay: 5\n"
                               "Sitemap: /rel.xml\nSitemap: http://h/abs.xml\n"));
  // The group naming TidewrackLocal applies. Sitemap lines are kept verbatim and in file order,
  // relative ones included.
  auto robots = runtime_->block_on(crawl::load_robots(fetcher_, start()));
  EXPECT_EQ(robots.sitemaps, (std::vector<std::string>{"/rel.xml", "http://h/abs.xml"}));
  EXPECT_EQ(robots.crawl_delay, 5.0f);
  EXPECT_FALSE(robots.allowed(server_.url("/private/a")));
  EXPECT_TRUE(robots.allowed(server_.url("/public")));
  // Only /robots.txt is requested, at the server root and not under /docs.
  EXPECT_EQ(paths(), std::vector<std::string>{"/robots.txt"});
}

TEST_F(CrawlFetching, SitemapsStopAtTheMaximum) {
  std::string pages;
  for (int i = 0; i < 10; ++i) pages += "<url><loc>" + server_.url("/p" + std::to_string(i)) + "</loc></url>";
  server_.route("GET", "/first.xml", Response::text("<urlset>" + pages + "</urlset>", "application/xml"));
  server_.route("GET", "/second.xml", Response::text("<urlset><url><loc>http://h/x</loc></url></urlset>"));
  const std::vector<std::string> robots{server_.url("/first.xml"), server_.url("/second.xml")};
  // A maximum of 3 is reached inside the first sitemap: its first three locations are kept in
  // document order, and the second sitemap is never requested.
  auto urls = runtime_->block_on(crawl::sitemap_urls(fetcher_, start(), robots, 3));
  EXPECT_EQ(urls, (std::vector<std::string>{server_.url("/p0"), server_.url("/p1"), server_.url("/p2")}));
  EXPECT_EQ(paths(), std::vector<std::string>{"/first.xml"});
}

TEST_F(CrawlFetching, SitemapsAreReadBreadthFirstOnceEach) {
  // A relative robots line is passed over without a request; the conventional
  // /sitemap.xml comes after the robots lines; an index that lists itself and a
  // repeated robots line are read once; failures only shorten the result.
  server_.route("GET", "/index.xml",
                Response::text("<sitemapindex><sitemap><loc>" + server_.url("/a.xml") + "</loc></sitemap><sitemap><loc>" +
                               server_.url("/missing.xml") + "</loc></sitemap><sitemap><loc>" +
                               server_.url("/index.xml") + "</loc></sitemap></sitemapindex>"));
  server_.route("GET", "/sitemap.xml",
                Response::text("<urlset><url><loc>" + server_.url("/s1") + "</loc></url><url><loc>" +
                               server_.url("/shared") + "</loc></url></urlset>"));
  server_.route("GET", "/a.xml",
                Response::text("<urlset><url><loc>" + server_.url("/shared") + "</loc></url><url><loc>" +
                               server_.url("/a1") + "</loc></url></urlset>"));
  // Order traced: /rel.xml is skipped, index.xml and sitemap.xml are read, and then the index's
  // children a.xml and missing.xml. index.xml is not read a second time. "/shared" keeps its first
  // place, from sitemap.xml. missing.xml has no route, so it adds nothing.
  const std::vector<std::string> robots{"/rel.xml", server_.url("/index.xml"), server_.url("/sitemap.xml")};
  auto urls = runtime_->block_on(crawl::sitemap_urls(fetcher_, start(), robots, 100));
  EXPECT_EQ(urls, (std::vector<std::string>{server_.url("/s1"), server_.url("/shared"), server_.url("/a1")}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/index.xml", "/sitemap.xml", "/a.xml", "/missing.xml"}));
}

}  // namespace
