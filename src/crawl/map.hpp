#pragma once
// Lists a site's URLs quickly: its sitemaps, then the start page and its links,
// kept to the start host (or its registrable domain), de-duplicated and cut at
// the limit.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crawl/options.hpp"
#include "scrape/errors.hpp"
#include "url/url.hpp"

namespace fetch {
class Fetcher;
}

namespace scrape {
class Engine;
}

namespace crawl {

// The links of the start page (absolute URL texts in page order), or none when
// its scrape failed.
using StartPageLinks =
    std::function<boost::asio::awaitable<std::optional<std::vector<std::string>>>(std::string url)>;

// The map of a parsed start URL: robots.txt Sitemap lines, the sitemaps (unless
// sitemap is "skip"), then the start URL and its page's links (unless "only"),
// through map_keys. Never fails; faults only shorten the list.
boost::asio::awaitable<std::vector<std::string>> map_from(fetch::Fetcher fetcher, url::Url start, MapOptions options,
                                                          StartPageLinks start_page_links);

// `limit` with 0 read as 1 and values above 100000 read as 100000.
std::uint64_t effective_map_limit(std::uint64_t limit);

// The keep-and-key step of a map over candidate URL texts, in order: absolute
// http(s) URLs on the start host (or, with include_subdomains, of the start's
// registrable domain) whose canonical key contains the search text, each key
// once, at most the effective limit of them.
std::vector<std::string> map_keys(const url::Url& start, const std::vector<std::string>& candidates,
                                  const MapOptions& options);

// The map of a start URL as typed: canonical URL keys, or BAD_REQUEST when the
// start URL does not parse (then nothing is fetched). The start page goes through
// the engine's scrape with the default options and the format "links".
boost::asio::awaitable<std::expected<std::vector<std::string>, scrape::ScrapeError>> map(
    std::shared_ptr<scrape::Engine> engine, std::string url, MapOptions options);

}  // namespace crawl
