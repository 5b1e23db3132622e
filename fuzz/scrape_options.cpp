// The strict JSON readers of scrape, map and crawl options on an arbitrary request
// body, parsed as the server parses it.
#include <cstddef>
#include <cstdint>

#include "crawl/options.hpp"
#include "fuzz.hpp"
#include "json/json.hpp"
#include "scrape/options.hpp"
#include "serve/answers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::bytes_of(data, size);
  serve::repeated_members(body);
  auto parsed = json::parse(body);
  if (!parsed) return 0;
  if (auto options = scrape::read_options(*parsed)) options->resolved_formats();
  crawl::read_map_options(*parsed);
  crawl::read_crawl_options(*parsed);
  return 0;
}
