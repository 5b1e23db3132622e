/*
 * Reads the crawl and map options from a request's JSON object. Each reader starts from default
 * options and walks the object's keys in document order. For every known key it runs a field
 * reader, whose expected result assign either stores in the field or passes on as an error. The
 * first error ends the read and is returned as text; unknown keys are skipped.
 */
#include "crawl/options.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crawler/constants.hpp"
#include "scrape/reader.hpp"
#include "scrape/constants.hpp"

namespace crawl {

namespace {

// Works for any field and reader result. On success it moves the value into the field; on failure
// it leaves the field as it was and returns the reader's error text.
auto assign = [](auto& field, auto&& result) -> std::expected<void, std::string> {
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
};

// null is none; a non-negative integer that fits 32 bits.
std::expected<std::optional<std::uint32_t>, std::string> read_optional_u32(const nlohmann::ordered_json& value) {
  // null gives an empty optional, which stays distinct from 0.
  if (value.is_null()) return std::optional<std::uint32_t>{};
  // Non-integers such as 1.5, strings or booleans fail with the type message rather than the range
  // message.
  if (!value.is_number_integer()) return scrape::invalid_type(value, crawler::EXPECTED_U32);
  // The JSON library keeps unsigned and signed integers apart, so each kind gets its own range
  // test. For example, -1 (signed) fails, and 4294967296 fails by exceeding UINT32_MAX.
  const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= UINT32_MAX
                                               : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= UINT32_MAX;
  if (!fits)
    return std::unexpected(fmt::format(scrape::INVALID_VALUE_TEXT, scrape::describe(value), crawler::EXPECTED_U32));
  // After the range test, the conversion to 32 bits keeps the value unchanged.
  return std::optional<std::uint32_t>{value.get<std::uint32_t>()};
}

}  // namespace

std::expected<CrawlOptions, std::string> read_crawl_options(const nlohmann::ordered_json& value) {
  // A non-object, such as an array or null, fails before any field is read.
  if (!value.is_object()) return scrape::invalid_type(value, crawler::EXPECTED_CRAWL_OPTIONS);
  CrawlOptions options;
  // Document order, so the first bad key in the request is the one reported.
  for (const auto& [key, item] : value.items()) {
    // A default-constructed expected<void> holds success, so a key that matches no branch leaves
    // `read` successful and is ignored.
    std::expected<void, std::string> read;
    if (key == crawler::KEY_LIMIT) {
      read = assign(options.limit, scrape::read_u64(item));
    } else if (key == crawler::KEY_MAX_DISCOVERY_DEPTH) {
      read = assign(options.max_discovery_depth, read_optional_u32(item));
    } else if (key == crawler::KEY_INCLUDE_PATHS) {
      read = assign(options.include_paths, scrape::read_strings(item));
    } else if (key == crawler::KEY_EXCLUDE_PATHS) {
      read = assign(options.exclude_paths, scrape::read_strings(item));
    } else if (key == crawler::KEY_CRAWL_ENTIRE_DOMAIN) {
      read = assign(options.crawl_entire_domain, scrape::read_bool(item));
    } else if (key == crawler::KEY_ALLOW_SUBDOMAINS) {
      read = assign(options.allow_subdomains, scrape::read_bool(item));
    } else if (key == crawler::KEY_ALLOW_EXTERNAL_LINKS) {
      read = assign(options.allow_external_links, scrape::read_bool(item));
    } else if (key == crawler::KEY_SITEMAP) {
      read = assign(options.sitemap, scrape::read_string(item));
    } else if (key == crawler::KEY_IGNORE_ROBOTS_TXT) {
      read = assign(options.ignore_robots_txt, scrape::read_bool(item));
    } else if (key == crawler::KEY_MAX_CONCURRENCY) {
      read = assign(options.max_concurrency, scrape::read_optional_u64(item));
    } else if (key == crawler::KEY_DELAY) {
      read = assign(options.delay, scrape::read_optional_u64(item));
    } else if (key == crawler::KEY_SCRAPE_OPTIONS) {
      read = assign(options.scrape_options, scrape::read_options(item));
    }
    // The fields read before the bad key are dropped along with `options`; only the error text is
    // returned.
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return options;
}

std::expected<MapOptions, std::string> read_map_options(const nlohmann::ordered_json& value) {
  // A non-object fails here with the map-specific expectation text.
  if (!value.is_object()) return scrape::invalid_type(value, crawler::EXPECTED_MAP_OPTIONS);
  MapOptions options;
  // Document order, so the first bad key in the request is the one reported.
  for (const auto& [key, item] : value.items()) {
    // As in the crawl reader, an unmatched key leaves this success in place.
    std::expected<void, std::string> read;
    if (key == crawler::KEY_SEARCH) {
      // search goes through the optional-string reader, unlike sitemap, which needs a plain
      // string.
      read = assign(options.search, scrape::read_optional_string(item));
    } else if (key == crawler::KEY_LIMIT) {
      read = assign(options.limit, scrape::read_u64(item));
    } else if (key == crawler::KEY_INCLUDE_SUBDOMAINS) {
      read = assign(options.include_subdomains, scrape::read_bool(item));
    } else if (key == crawler::KEY_SITEMAP) {
      read = assign(options.sitemap, scrape::read_string(item));
    }
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return options;
}

}  // namespace crawl
