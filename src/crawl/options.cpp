#include "crawl/options.hpp"

#include <nlohmann/json.hpp>

#include "crawler/constants.hpp"
#include "scrape/reader.hpp"

namespace crawl {

std::expected<MapOptions, std::string> read_map_options(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return scrape::invalid_type(value, crawler::EXPECTED_MAP_OPTIONS);
  MapOptions options;
  auto assign = [](auto& field, auto&& result) -> std::expected<void, std::string> {
    if (!result) return std::unexpected(std::move(result.error()));
    field = std::move(*result);
    return {};
  };
  // Document order, so the first bad key in the request is the one reported.
  for (const auto& [key, item] : value.items()) {
    std::expected<void, std::string> read;
    if (key == crawler::KEY_SEARCH) {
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
