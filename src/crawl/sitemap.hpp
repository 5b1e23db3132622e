#pragma once
// Page URLs from a site's sitemaps: the robots.txt Sitemap lines and /sitemap.xml,
// with indexes and nested sitemaps followed breadth-first.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "url/url.hpp"

namespace fetch {
class Fetcher;
}

namespace crawl {

// At most `max` page URLs, without repeats, in discovery order. Reads at most 50
// distinct sitemap URLs, one at a time; every fault only shortens the result.
boost::asio::awaitable<std::vector<std::string>> sitemap_urls(fetch::Fetcher fetcher, url::Url start,
                                                              std::vector<std::string> robots_sitemaps,
                                                              std::uint64_t max);

}  // namespace crawl
