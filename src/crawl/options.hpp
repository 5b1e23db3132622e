#pragma once
// The settings of one crawl and of one map, as the API and the command line give
// them. Limits and clamps apply where the values are used, not here.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/fwd.hpp"
#include "scrape/options.hpp"

namespace crawl {

struct MapOptions {
  std::optional<std::string> search;  // kept URLs contain it, ASCII case ignored
  std::uint64_t limit = 5000;         // clamped to 1..100000 by map
  bool include_subdomains = true;     // admit hosts of the start's registrable domain
  std::string sitemap = "include";    // "only", "skip", anything else is "include"

  static MapOptions defaults() { return {}; }
};

struct CrawlOptions {
  std::uint64_t limit = 100;                        // successful pages; 0 is no limit
  std::optional<std::uint32_t> max_discovery_depth;  // links followed from pages below it
  std::vector<std::string> include_paths;           // path patterns, one must match when any
  std::vector<std::string> exclude_paths;           // path patterns, none may match
  bool crawl_entire_domain = false;                 // drop the start-directory rule
  bool allow_subdomains = false;                    // admit hosts of the registrable domain
  bool allow_external_links = false;                // admit any other host
  std::string sitemap = "include";                  // "only", "skip", anything else is "include"
  bool ignore_robots_txt = false;                   // no robots.txt fetch at all
  std::optional<std::uint64_t> max_concurrency;     // none is the loop's default
  std::optional<std::uint64_t> delay;               // milliseconds before every page
  scrape::ScrapeOptions scrape_options;

  static CrawlOptions defaults() { return {}; }
};

// Reads the crawl options from a request's JSON object, starting from the
// defaults; keys not in CrawlOptions are ignored (the caller maps maxDepth to
// maxDiscoveryDepth first). null is absent only for maxDiscoveryDepth,
// maxConcurrency and delay; scrapeOptions goes through the scrape options reader.
std::expected<CrawlOptions, std::string> read_crawl_options(const nlohmann::ordered_json& value);

// Reads the map options from a request's JSON object, starting from the defaults;
// keys not in MapOptions are ignored. A value of the wrong type fails with the
// reader's description. Keys given twice are caught on the raw text by the caller
// (a parsed object keeps only one of them).
std::expected<MapOptions, std::string> read_map_options(const nlohmann::ordered_json& value);

}  // namespace crawl
