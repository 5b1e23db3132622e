#pragma once
// Lists a site's URLs quickly: its sitemaps, then the start page and its links,
// kept to the start host (or its registrable domain), de-duplicated and cut at
// the limit.
#include <cstdint>
#include <string>
#include <vector>

#include "crawl/options.hpp"
#include "url/url.hpp"

namespace crawl {

// `limit` with 0 read as 1 and values above 100000 read as 100000.
std::uint64_t effective_map_limit(std::uint64_t limit);

// The keep-and-key step of a map over candidate URL texts, in order: absolute
// http(s) URLs on the start host (or, with include_subdomains, of the start's
// registrable domain) whose canonical key contains the search text, each key
// once, at most the effective limit of them.
std::vector<std::string> map_keys(const url::Url& start, const std::vector<std::string>& candidates,
                                  const MapOptions& options);

}  // namespace crawl
