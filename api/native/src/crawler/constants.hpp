// Fixed texts and limits of crawl and map, each once. "{}" marks where fmt fills a value in.
#pragma once

#include <cstddef>
#include <cstdint>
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

namespace crawler {

// JSON keys of CrawlOptions, in field order.
inline constexpr std::string_view KEY_MAX_DISCOVERY_DEPTH = "maxDiscoveryDepth";
inline constexpr std::string_view KEY_INCLUDE_PATHS = "includePaths";
inline constexpr std::string_view KEY_EXCLUDE_PATHS = "excludePaths";
inline constexpr std::string_view KEY_CRAWL_ENTIRE_DOMAIN = "crawlEntireDomain";
inline constexpr std::string_view KEY_ALLOW_SUBDOMAINS = "allowSubdomains";
inline constexpr std::string_view KEY_ALLOW_EXTERNAL_LINKS = "allowExternalLinks";
inline constexpr std::string_view KEY_IGNORE_ROBOTS_TXT = "ignoreRobotsTxt";
inline constexpr std::string_view KEY_MAX_CONCURRENCY = "maxConcurrency";
inline constexpr std::string_view KEY_DELAY = "delay";
inline constexpr std::string_view KEY_SCRAPE_OPTIONS = "scrapeOptions";
inline constexpr std::string_view EXPECTED_CRAWL_OPTIONS = "struct CrawlOptions";
inline constexpr std::string_view EXPECTED_U32 = "u32";

// Crawl loop settings.
inline constexpr std::uint64_t CRAWL_NO_LIMIT = (std::uint64_t{1} << 62) - 1;
inline constexpr std::uint32_t CRAWL_NO_MAX_DEPTH = 4294967295u;
inline constexpr std::uint64_t CRAWL_DEFAULT_CONCURRENCY = 8;
inline constexpr std::uint64_t CRAWL_MAX_CONCURRENCY = 64;
inline constexpr double CRAWL_MAX_ROBOTS_DELAY_SECONDS = 30.0;
inline constexpr std::uint64_t CRAWL_SITEMAP_FACTOR = 4;

// Path patterns are client input: RE2 keeps matching linear, and this bounds the
// memory one compiled pattern may take.
inline constexpr std::int64_t PATH_PATTERN_MAX_MEM = 8 << 20;

// Extensions of files a crawl never scrapes, compared lower-cased.
inline constexpr std::string_view SKIPPED_EXTENSIONS[] = {
    "png",  "jpg", "jpeg", "gif", "webp", "svg",  "ico", "bmp",  "tiff", "avif", "css", "js",   "mjs",
    "map",  "woff", "woff2", "ttf", "otf", "eot",  "mp3", "mp4",  "m4a",  "mov",  "avi", "webm", "wav",
    "ogg",  "zip", "gz",   "tar", "tgz",  "bz2",  "7z",  "rar",  "dmg",  "exe",  "msi", "pkg",  "deb",
    "rpm",  "apk", "iso",  "bin", "pdf",  "doc",  "docx", "xls", "xlsx", "ppt",  "pptx", "csv", "epub",
};

// Page files of the crawl command.
inline constexpr std::size_t PAGE_SLUG_MAX_BYTES = 120;
inline constexpr char PAGE_FILE_NAME[] = "{:04}-{}.md";
inline constexpr char PAGE_FILE_CONTENT[] = "---\nurl: {}\ntitle: {}\n---\n\n{}\n";
inline constexpr char PAGE_INDEX_LINE[] = "{}\t{}\t{}";
inline constexpr char PAGE_IO_ERROR[] = "{}: {}";
inline constexpr char PAGE_BACKGROUND_FAILED[] = "background task failed";

// The crawl command's lines: one progress line per page scraped, and the summary
// after the page files.
inline constexpr char CRAWL_PROGRESS_LINE[] = "LUMIVANE_PROGRESS {}\n";
inline constexpr char CRAWL_SUMMARY_LINE[] =
    "{} pages in {:.2f}s ({:.1f} pages/s), {} errors, {} skipped by robots.txt, saved to {}\n";

}  // namespace crawler
