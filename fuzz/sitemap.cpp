// The sitemap reader: the nesting depth scan on its own, then the whole reading
// (which scans first) of arbitrary bytes as a sitemap document.
// fuzz-link: tw_api
#include <cstddef>
#include <cstdint>

#include "crawler/sitemap.hpp"
#include "fuzz.hpp"
#include "xml/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::bytes_of(data, size);
  xml::exceeds_element_depth(text, 1);
  xml::exceeds_element_depth(text, 10);
  auto result = crawler::process_sitemap_sync(text);
  if (result) {
    for (const auto& i : result->instructions) {
      fuzz::require(i.action == "recurse" || i.action == "process", "known instruction");
    }
  }
  return 0;
}
