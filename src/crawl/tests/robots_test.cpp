/*
 * Checks RobotsRules as parsed for the agent TidewrackLocal: which group applies, longest-match
 * precedence between Allow and Disallow, wildcards and end anchors, percent-escape comparison,
 * crawl-delay reading, sitemap lines, line endings and a leading BOM. It also checks robots_url.
 */
#include "crawl/robots.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using crawl::RobotsRules;

// Every case parses for the same agent name, so group selection always depends on TidewrackLocal.
RobotsRules rules_of(std::string_view body) { return RobotsRules::parse(body, "TidewrackLocal"); }

TEST(RobotsRules, GroupSelection) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view path;
    bool allowed;
  };
  // Agent names match in any letter case and ignore a "/version" suffix, but a shorter name is not
  // a match. Once any group names us, the "*" group is ignored entirely, so "/b" passes though "*"
  // disallows "/". Two groups naming us merge.
  const Case cases[] = {
      // Our groups (any letter case, two of them merged) win over "*".
      {"own group", "User-agent: *\nDisallow: /\n\nuser-AGENT: tidewracklocal/1.0\nDisallow: /a\n", "/b", true},
      {"own group rule", "User-agent: *\nDisallow: /\n\nUser-agent: TidewrackLocal\nDisallow: /a\n", "/a", false},
      {"second own group merged",
       "User-agent: TidewrackLocal\nDisallow: /a\n\nUser-agent: *\nDisallow: /c\n\nUser-agent: TIDEWRACKLOCAL\nDisallow: /b\n",
       "/b", false},
      {"star group when none names us", "User-agent: other\nDisallow: /\n\nUser-agent: *\nDisallow: /s\n", "/s", false},
      {"other agent's rules never apply", "User-agent: other\nDisallow: /\n", "/x", true},
      {"agent lines share a group", "User-agent: other\nUser-agent: TidewrackLocal\nDisallow: /p\n", "/p/q", false},
      {"rules before any agent are ignored", "Disallow: /\nUser-agent: *\nAllow: /\n", "/x", true},
      {"a prefix of our name is not our name", "User-agent: Tidewrack\nDisallow: /\n", "/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules_of(c.body).allowed(std::string("http://h") + std::string(c.path)), c.allowed) << c.name;
  }
}

TEST(RobotsRules, Matching) {
  struct Case {
    std::string_view rules;
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"Disallow: /a\nAllow: /a/b", "http://h/a/b/c", true},   // longest match
      {"Disallow: /a/b\nAllow: /a", "http://h/a/b/c", false},  // longest match, whatever the order
      {"Disallow: /a\nAllow: /a", "http://h/a", true},          // Allow wins a tie
      {"Allow: /a\nDisallow: /a", "http://h/a", true},
      {"Disallow: /*.php", "http://h/x/y.php?z=1", false},
      {"Disallow: /*.php$", "http://h/x/y.php?z=1", true},
      {"Disallow: /*.php$", "http://h/x/y.php", false},
      {"Disallow: /a$", "http://h/a/", true},
      {"Disallow: /a*b$", "http://h/a/x/b", false},
      {"Disallow: /search?q=", "http://h/search?q=x", false},  // query is part of the match
      {"Disallow: /search?q=", "http://h/search", true},
      {"Disallow:", "http://h/a", true},  // an empty Disallow is no rule
      {"Disallow: /", "http://h/robots.txt", true},
      {"Disallow: /%7Euser", "http://h/~user/a", false},  // escapes of unreserved characters count as the character
      {"Disallow: /~user", "http://h/%7euser/a", false},
      {"Disallow: /%2F", "http://h/%2f", false},  // other escapes compare in one case
      {"Disallow: /caf\xC3\xA9", "http://h/caf%C3%A9", false},
      {"Disallow: private", "http://h/private/a", false},
      {"Disallow: /a # comment", "http://h/a", false},
      {"Disallow: /a # comment", "http://h/b", true},
  };
  for (const auto& c : cases) {
    // Each rule is placed under "User-agent: *", so only matching is being tested here.
    const std::string body = "User-agent: *\n" + std::string(c.rules) + "\n";
    EXPECT_EQ(rules_of(body).allowed(c.url), c.allowed) << c.rules << " / " << c.url;
  }
}

TEST(RobotsRules, CrawlDelay) {
  struct Case {
    std::string_view body;
    std::optional<float> delay;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Only our group, or "*" when no group names us, supplies the delay, and the first value wins:
  // 2.5 and not 9. A delay in another agent's group is ignored. Negative, nan and non-numeric
  // values give no delay, while 0 and inf are kept.
  const Case cases[] = {
      {"User-agent: TidewrackLocal\nCrawl-delay: 5\n", 5.0f},
      {"User-agent: *\nCrawl-delay: 2.5\nCrawl-delay: 9\n", 2.5f},
      {"User-agent: other\nCrawl-delay: 5\n", std::nullopt},
      {"User-agent: other\nCrawl-delay: 5\nUser-agent: *\nDisallow: /x\n", std::nullopt},
      {"User-agent: TidewrackLocal\nCrawl-delay: -1\n", std::nullopt},
      {"User-agent: TidewrackLocal\nCrawl-delay: nan\n", std::nullopt},
      {"User-agent: TidewrackLocal\nCrawl-delay: inf\n", inf},
      {"User-agent: TidewrackLocal\nCrawl-delay: 0\n", 0.0f},
      {"User-agent: TidewrackLocal\nCrawl-delay: soon\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_of(c.body).crawl_delay(), c.delay) << c.body;
}

TEST(RobotsRules, SitemapsLineEndsAndBom) {
  // The BOM is dropped before the first line, and lines may end in "\r\n", "\r" or "\n". Sitemap
  // lines count in any letter case, in any group or before any group, with spaces and comments
  // removed.
  const auto rules = rules_of(
      "\xEF\xBB\xBFSitemap: /first.xml\r\n"
      "User-agent: *\r"
      "Disallow: /cr\r"
      "SITEMAP:   http://h/second.xml  \n"
      "User-agent: other\r\n"
      "sitemap: http://h/third.xml # note\n"
      "Disallow: /other");
  EXPECT_EQ(rules.sitemaps(), (std::vector<std::string>{"/first.xml", "http://h/second.xml", "http://h/third.xml"}));
  EXPECT_FALSE(rules.allowed("http://h/cr/x"));
  // "/other" is disallowed only in the other agent's group, so it stays allowed.
  EXPECT_TRUE(rules.allowed("http://h/other"));
}

TEST(RobotsRules, RobotsUrlKeepsSchemeHostAndPort) {
  // Only scheme, host and a non-default port are kept. Path, query and fragment are replaced by
  // /robots.txt.
  EXPECT_EQ(crawl::robots_url(url::parse("https://h:8443/docs/a?q=1#f").value())->href(), "https://h:8443/robots.txt");
  EXPECT_EQ(crawl::robots_url(url::parse("http://h/").value())->href(), "http://h/robots.txt");
}

}  // namespace
