#pragma once
// What a caller asks of one scrape, and the outputs the local engine can produce.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace scrape {

// One requested output. The numbering is fixed: callers store and compare it.
enum class Format : std::uint8_t {
  Markdown = 0,
  Html = 1,
  RawHtml = 2,
  Links = 3,
  Screenshot = 4,
};

// The format a requested name selects; names are compared exactly, letter case included.
std::optional<Format> format_from_name(std::string_view name);

struct ResolvedFormats {
  std::vector<Format> formats;           // no value twice, in order of first request
  std::vector<std::string> unsupported;  // names the local engine does not produce, repeats kept
};

struct ScrapeOptions {
  std::vector<nlohmann::ordered_json> formats{nlohmann::ordered_json("markdown")};
  bool only_main_content = true;
  std::vector<std::string> include_tags;
  std::vector<std::string> exclude_tags;
  std::optional<std::uint64_t> timeout;  // milliseconds; none means the pipeline's default
  std::map<std::string, std::string> headers;
  std::optional<std::uint64_t> wait_for;  // milliseconds

  static ScrapeOptions defaults() { return {}; }

  ResolvedFormats resolved_formats() const;
};

// Reads options from a request's JSON: an object by key (other keys ignored) or an
// array by position. The first problem ends the reading; its text is returned.
std::expected<ScrapeOptions, std::string> read_options(const nlohmann::ordered_json& value);

}  // namespace scrape
