/*
 * Builds the list of URLs for a map. map parses the start URL and wraps the engine's scrape as the
 * start page's link source, then hands off to map_from. map_from gathers candidate URL texts and
 * passes them to map_keys, which filters, keys and de-duplicates them and cuts the list at the
 * limit. Candidates come in a fixed order: sitemap URLs first, then the start URL, then its page's
 * links. When the limit cuts the list, sitemap entries are therefore kept ahead of page links.
 */
#include "crawl/map.hpp"

#include <algorithm>
#include <unordered_set>

#include "crawl/robots.hpp"
#include "crawl/scope.hpp"
#include "crawl/sitemap.hpp"
#include "crawler/constants.hpp"
#include "fetch/fetch.hpp"
#include "scrape/engine.hpp"
#include "scrape/pipeline.hpp"
#include "text/text.hpp"

namespace crawl {

namespace {

constexpr std::uint64_t MAP_LIMIT_MAX = 100000;

}  // namespace

// For example, 0 becomes 1, 250000 becomes 100000, and 5000 stays 5000.
std::uint64_t effective_map_limit(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, MAP_LIMIT_MAX); }

std::vector<std::string> map_keys(const url::Url& start, const std::vector<std::string>& candidates,
                                  const MapOptions& options) {
  const std::uint64_t limit = effective_map_limit(options.limit);
  const std::string start_host = start.hostname();
  // The host and the domain are worked out once, so every candidate is compared against the same
  // values.
  const std::string host = normalise_host(start_host);
  const std::string domain = registrable_domain(start_host);
  // The search text is lowered here once, and each key is lowered below, so the match ignores
  // ASCII case. An empty search text matches every key.
  const std::optional<std::string> search =
      options.search ? std::optional<std::string>(text::ascii_lower(*options.search)) : std::nullopt;

  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const auto& candidate : candidates) {
    // The check runs before parsing, so the loop stops as soon as `limit` distinct keys are kept.
    // Skipped candidates and duplicates do not count toward it.
    if (keys.size() >= limit) break;
    const auto url = url::parse(candidate);
    if (!url || (url->scheme != "http" && url->scheme != "https")) continue;
    const std::string candidate_host = url->hostname();
    // A candidate passes when its normalised host equals the start's, or when include_subdomains
    // is set and both hosts give the same registrable domain.
    if (normalise_host(candidate_host) != host &&
        !(options.include_subdomains && registrable_domain(candidate_host) == domain)) {
      continue;
    }
    std::string key = canonical(*url);
    // The search is tested against the canonical key, not against the candidate text as it came.
    if (search && text::ascii_lower(key).find(*search) == std::string::npos) continue;
    // De-duplication uses the canonical key, so two spellings with the same key keep only the
    // first one met.
    if (seen.insert(key).second) keys.push_back(std::move(key));
  }
  return keys;
}

boost::asio::awaitable<std::vector<std::string>> map_from(fetch::Fetcher fetcher, url::Url start, MapOptions options,
                                                          StartPageLinks start_page_links) {
  const std::uint64_t limit = effective_map_limit(options.limit);
  // Map applies no robots rules; robots.txt only names sitemaps here.
  Robots robots = co_await load_robots(fetcher, start);
  std::vector<std::string> candidates;
  // "skip" leaves out the sitemaps and "only" leaves out the start page. Any other value keeps
  // both sources.
  if (options.sitemap != crawler::SITEMAP_SKIP) {
    // Asking for twice the limit leaves room for the candidates that map_keys later drops.
    candidates = co_await sitemap_urls(fetcher, start, std::move(robots.sitemaps), limit * 2);
  }
  if (options.sitemap != crawler::SITEMAP_ONLY) {
    std::string start_text = start.href();
    // When the start page's scrape fails, neither the start URL nor any of its links are added.
    if (auto links = co_await start_page_links(start_text)) {
      candidates.push_back(std::move(start_text));
      candidates.insert(candidates.end(), std::make_move_iterator(links->begin()), std::make_move_iterator(links->end()));
    }
  }
  co_return map_keys(start, candidates, options);
}

boost::asio::awaitable<std::expected<std::vector<std::string>, scrape::ScrapeError>> map(
    std::shared_ptr<scrape::Engine> engine, std::string url, MapOptions options) {
  auto start = scrape::parse_url(url);
  if (!start) co_return std::unexpected(std::move(start.error()));
  scrape::ScrapeOptions page_options = scrape::ScrapeOptions::defaults();
  page_options.formats = {nlohmann::ordered_json("links")};
  // A failed start page only makes the map shorter.
  StartPageLinks start_page_links =
      [engine, page_options](std::string text) -> boost::asio::awaitable<std::optional<std::vector<std::string>>> {
    // The lambda holds the engine through the captured shared_ptr, so the engine stays alive while
    // the start page is scraped.
    auto page = co_await engine->scrape_with_links(std::move(text), page_options);
    if (!page) co_return std::nullopt;
    co_return std::move(page->links);
  };
  co_return co_await map_from(engine->fetcher, std::move(*start), std::move(options), std::move(start_page_links));
}

}  // namespace crawl
