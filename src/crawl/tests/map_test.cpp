/*
 * Checks crawl::map_keys, which turns candidate link strings into map keys for a start URL, and
 * the clamp in effective_map_limit. Keys keep candidate order. Unparseable, relative and non-http
 * candidates and repeats are dropped, and fragments and trailing slashes are removed before
 * comparing. The options decide the host rule, the search filter and the cap.
 */
#include "crawl/map.hpp"

#include <gtest/gtest.h>

namespace {

using Keys = std::vector<std::string>;

// Options left at their defaults include subdomains.
Keys keys_for(std::string_view start, const Keys& candidates, crawl::MapOptions options = {}) {
  return crawl::map_keys(url::parse(start).value(), candidates, options);
}

TEST(MapKeys, HostsAndDomains) {
  const Keys candidates{
      "http://www.example.com/a",  "https://EXAMPLE.com/b",     "http://docs.example.com/c",
      "http://example.net/d",      "http://www.example.co.uk/e", "http://example.com:8080/f",
  };
  crawl::MapOptions with_subdomains;
  // With subdomains, any host under example.com is kept whatever its scheme or port. example.co.uk
  // and example.net are other domains.
  EXPECT_EQ(keys_for("http://www.example.com/", candidates, with_subdomains),
            (Keys{"http://www.example.com/a", "https://example.com/b", "http://docs.example.com/c",
                  "http://example.com:8080/f"}));
  crawl::MapOptions same_host_only;
  same_host_only.include_subdomains = false;
  EXPECT_EQ(keys_for("http://www.example.com/", candidates, same_host_only),
            (Keys{"http://www.example.com/a", "https://example.com/b", "http://example.com:8080/f"}));
  // IP hosts and single labels are their own domain.
  EXPECT_EQ(keys_for("http://127.0.0.1:9/", {"http://127.0.0.1:7/x", "http://localhost:9/y", "http://127.0.0.2/z"}),
            (Keys{"http://127.0.0.1:7/x"}));
}

TEST(MapKeys, FiltersKeysAndRepeats) {
  const Keys candidates{
      "http://h.test/",
      "http://h.test/docs/",
      "mailto:a@h.test",
      "javascript:void(0)",
      "ftp://h.test/file",
      "not a url",
      "/relative",
      "http://h.test/About#team",
      "http://h.test/docs",
      "http://h.test/logo.png",
      "http://h.test/#top",
  };
  // "/docs/" and "/docs" merge into "/docs", and "/#top" is a repeat of the root. The image is
  // kept, because map keys apply no asset filter.
  EXPECT_EQ(keys_for("http://h.test/", candidates),
            (Keys{"http://h.test/", "http://h.test/docs", "http://h.test/About", "http://h.test/logo.png"}));
  crawl::MapOptions about;
  about.search = "about";
  EXPECT_EQ(keys_for("http://h.test/", candidates, about), Keys{"http://h.test/About"});
  crawl::MapOptions contact;
  contact.search = "contact";
  EXPECT_EQ(keys_for("http://h.test/", candidates, contact), Keys{});
  crawl::MapOptions empty_search;
  empty_search.search = "";
  // An empty search filters nothing and leaves the same 4 keys.
  EXPECT_EQ(keys_for("http://h.test/", candidates, empty_search).size(), 4u);
  crawl::MapOptions one;
  one.limit = 0;
  // A limit of 0 still gives one key.
  EXPECT_EQ(keys_for("http://h.test/", candidates, one), Keys{"http://h.test/"});
}

TEST(MapKeys, EffectiveLimit) {
  // The limit is clamped to the range 1 to 100000.
  EXPECT_EQ(crawl::effective_map_limit(0), 1u);
  EXPECT_EQ(crawl::effective_map_limit(7), 7u);
  EXPECT_EQ(crawl::effective_map_limit(250000), 100000u);
}

}  // namespace
