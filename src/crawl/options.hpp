#pragma once
// The settings of one map, as the API and the command line give them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/fwd.hpp"

namespace crawl {

struct MapOptions {
  std::optional<std::string> search;  // kept URLs contain it, ASCII case ignored
  std::uint64_t limit = 5000;         // clamped to 1..100000 by map
  bool include_subdomains = true;     // admit hosts of the start's registrable domain
  std::string sitemap = "include";    // "only", "skip", anything else is "include"

  static MapOptions defaults() { return {}; }
};

// Reads the map options from a request's JSON object, starting from the defaults;
// keys not in MapOptions are ignored. A value of the wrong type fails with the
// reader's description. Keys given twice are caught on the raw text by the caller
// (a parsed object keeps only one of them).
std::expected<MapOptions, std::string> read_map_options(const nlohmann::ordered_json& value);

}  // namespace crawl
