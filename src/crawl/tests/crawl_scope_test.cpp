/*
 * Checks crawl::Scope: the host, domain and base path it derives from a start URL, which URLs it
 * admits under each option set, how a bad path pattern makes creation fail, and that a pattern
 * with heavy backtracking still finishes on a very long path. Every case builds its own scope
 * through make, so no state passes between cases.
 */
#include <gtest/gtest.h>

#include "crawl/options.hpp"
#include "crawl/scope.hpp"

namespace {

// value() is taken without a check, so every URL string in the cases must parse.
url::Url parse(std::string_view text) { return url::parse(text).value(); }

crawl::Scope make(std::string_view start, const crawl::CrawlOptions& options = {}) {
  auto scope = crawl::Scope::create(parse(start), options);
  // EXPECT_TRUE records a failure naming the start URL but does not stop the test, so the value()
  // below is still reached.
  EXPECT_TRUE(scope.has_value()) << start;
  return std::move(scope).value();
}

TEST(CrawlScope, KeysFromTheStartUrl) {
  struct Case {
    std::string_view start, host, domain, base_path;
  };
  const Case cases[] = {
      {"https://www.Docs.Example.COM/docs/intro", "docs.example.com", "example.com", "/docs/intro/"},
      {"http://example.com/docs/page.html", "example.com", "example.com", "/docs/"},
      {"http://example.com/docs/", "example.com", "example.com", "/docs/"},
      {"http://example.com", "example.com", "example.com", "/"},
      {"http://example.com/v1.2/page", "example.com", "example.com", "/v1.2/page/"},
      {"http://127.0.0.1:8080/a/b.txt", "127.0.0.1", "127.0.0.1", "/a/"},
  };
  for (const auto& c : cases) {
    const auto scope = make(c.start);
    EXPECT_EQ(scope.host(), c.host) << c.start;
    EXPECT_EQ(scope.domain(), c.domain) << c.start;
    EXPECT_EQ(scope.base_path(), c.base_path) << c.start;
  }
}

TEST(CrawlScope, Allows) {
  crawl::CrawlOptions entire;
  entire.crawl_entire_domain = true;
  crawl::CrawlOptions subdomains;
  subdomains.allow_subdomains = true;
  crawl::CrawlOptions external;
  external.allow_external_links = true;
  external.exclude_paths = {"^/private"};
  crawl::CrawlOptions patterns;
  patterns.include_paths = {"blog"};
  patterns.exclude_paths = {"^/private"};
  const crawl::CrawlOptions plain;

  struct Case {
    std::string_view start;
    const crawl::CrawlOptions* options;
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www.Example.com/docs/intro", &plain, "https://example.com/docs/intro", true},
      {"https://www.Example.com/docs/intro", &plain, "http://EXAMPLE.com:8080/docs/intro/a", true},
      {"https://www.Example.com/docs/intro", &plain, "https://example.com/docs/other", false},
      {"https://www.Example.com/docs/intro", &entire, "https://example.com/docs/other", true},
      {"https://example.com/docs/page.html", &plain, "https://example.com/docs", true},
      {"https://example.com/docs/page.html", &plain, "https://example.com/doc", false},
      {"https://example.com/", &plain, "https://www.example.com/anything/at/all", true},
      {"https://example.com/", &plain, "https://example.com/files/Report.PDF", false},
      {"https://example.com/", &plain, "https://example.com/v1.2/page", true},
      {"https://example.com/", &plain, "https://example.com/a.", true},
      {"https://example.com/", &plain, "https://example.com/x.woff2?v=1", false},
      {"https://example.com/", &plain, "ftp://example.com/a", false},
      {"https://example.com/", &plain, "mailto:a@example.com", false},
      {"https://example.com/", &plain, "https://other.com/", false},
      {"https://example.com/docs/", &subdomains, "https://api.example.com/docs/x", true},
      {"https://example.com/docs/", &subdomains, "https://api.example.com/other", false},
      {"https://example.com/docs/", &subdomains, "https://example.org/docs/x", false},
      {"https://example.com/docs/", &plain, "https://api.example.com/docs/x", false},
      {"https://example.com/docs/", &external, "https://other.org/anything", true},
      {"https://example.com/docs/", &external, "https://other.org/private/a", false},
      {"https://example.com/docs/", &external, "https://other.org/x.png", false},
      {"https://example.com/", &patterns, "https://example.com/news/blog-post", true},
      {"https://example.com/", &patterns, "https://example.com/news/post", false},
      {"https://example.com/", &patterns, "https://example.com/private/blog", false},
      {"https://example.com/", &patterns, "https://example.com/a/private/blog", true},
      // Patterns see the path only, never the query.
      {"https://example.com/", &patterns, "https://example.com/news?blog=1", false},
  };
  for (const auto& c : cases) {
    // Each case creates a fresh scope from the options it points to.
    EXPECT_EQ(make(c.start, *c.options).allows(parse(c.url)), c.allowed) << c.start << " -> " << c.url;
  }
}

TEST(CrawlScope, TheFirstBadPatternFailsTheScope) {
  crawl::CrawlOptions options;
  // "ok" compiles, "(" does not, and include patterns are checked before exclude patterns, so "("
  // is the one reported.
  options.include_paths = {"ok", "("};
  options.exclude_paths = {"[z-a]"};
  auto scope = crawl::Scope::create(parse("http://example.com/"), options);
  ASSERT_FALSE(scope.has_value());
  EXPECT_EQ(scope.error().code, "BAD_REQUEST");
  EXPECT_EQ(scope.error().status, 400);
  EXPECT_TRUE(scope.error().message.starts_with("Invalid path pattern '(': ")) << scope.error().message;
  // After the quoted pattern, the message must carry a non-empty description from the regex
  // engine.
  EXPECT_GT(scope.error().message.size(), std::string_view("Invalid path pattern '(': ").size());

  // With "(" gone, the reversed range in the exclude list becomes the first failure.
  options.include_paths = {"ok"};
  scope = crawl::Scope::create(parse("http://example.com/"), options);
  ASSERT_FALSE(scope.has_value());
  EXPECT_TRUE(scope.error().message.starts_with("Invalid path pattern '[z-a]': ")) << scope.error().message;
}

TEST(CrawlScope, LongPathsMatchWithoutTrouble) {
  crawl::CrawlOptions options;
  // "(a|aa)*b" can split a run of a's in exponentially many ways, so a backtracking matcher could
  // stall or run out of stack on 200000 characters.
  options.include_paths = {"(a|aa)*b"};
  const auto scope = make("http://example.com/", options);
  // There is no "b", so the only include pattern fails to match and the URL is refused.
  EXPECT_FALSE(scope.allows(parse("http://example.com/" + std::string(200000, 'a'))));
  EXPECT_TRUE(scope.allows(parse("http://example.com/" + std::string(200000, 'a') + "b")));
}

}  // namespace
