// Fixed texts and limits of crawl and map, each once. "{}" marks where fmt fills a value in.
#pragma once

#include <cstddef>
#include <string_view>

namespace crawler {

// The product token robots.txt groups are matched against.
inline constexpr std::string_view ROBOTS_AGENT = "TidewrackLocal";

// Sitemap reading.
inline constexpr std::size_t SITEMAP_MAX_DEPTH = 32;
inline constexpr char SITEMAP_TOO_DEEP[] = "XML parsing error: elements nested deeper than {} levels";
inline constexpr std::string_view SITEMAP_ENTITY_MARK = "<!ENTITY";
inline constexpr char SITEMAP_ENTITIES[] = "XML parsing error: entity declarations are not supported";
inline constexpr char SITEMAP_XML_ERROR[] = "XML parsing error: {}";
inline constexpr char SITEMAP_BAD_ROOT[] = "Invalid sitemap format: root element must be 'sitemapindex' or 'urlset'";
inline constexpr char SITEMAP_JOIN_ERROR[] = "process_sitemap join error: {}";
inline constexpr std::string_view ACTION_RECURSE = "recurse";
inline constexpr std::string_view ACTION_PROCESS = "process";

}  // namespace crawler

namespace crawler {

// JSON keys of MapOptions, in field order.
inline constexpr std::string_view KEY_SEARCH = "search";
inline constexpr std::string_view KEY_LIMIT = "limit";
inline constexpr std::string_view KEY_INCLUDE_SUBDOMAINS = "includeSubdomains";
inline constexpr std::string_view KEY_SITEMAP = "sitemap";
inline constexpr std::string_view EXPECTED_MAP_OPTIONS = "struct MapOptions";

// Values of the sitemap option; any other text behaves as "include".
inline constexpr std::string_view SITEMAP_INCLUDE = "include";
inline constexpr std::string_view SITEMAP_ONLY = "only";
inline constexpr std::string_view SITEMAP_SKIP = "skip";

}  // namespace crawler

namespace crawler {

// robots.txt reading.
inline constexpr std::size_t ROBOTS_MAX_BYTES = 500 * 1024;
inline constexpr std::string_view ROBOTS_PATH = "/robots.txt";
inline constexpr unsigned ROBOTS_TIMEOUT_MS = 10000;

// Sitemap collection.
inline constexpr std::string_view SITEMAP_DEFAULT_PATH = "/sitemap.xml";
inline constexpr std::size_t SITEMAP_MAX_VISITS = 50;
inline constexpr unsigned SITEMAP_TIMEOUT_MS = 15000;

}  // namespace crawler
