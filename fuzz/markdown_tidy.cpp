// scrape::tidy_markdown on arbitrary joined markdown.
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "scrape/process_html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only crashes or hangs show here: the tidied text is dropped unchecked.
  scrape::tidy_markdown(fuzz::bytes_of(data, size));
  return 0;
}
