// Content streams on arbitrary bytes: the operator scan and the parser under a small bound.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>

#include "../leafmill/src/extractor/content_decode.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill::extractor::content_decode;
  const auto bytes = fuzz::bytes_of(data, size);
  constexpr std::size_t BOUND = 4096;
  const std::size_t counted = count_operators(bytes, BOUND);
  fuzz::require(counted <= BOUND + 1, "the scan stops just past the bound");
  const auto result = decode_content_bounded(bytes, BOUND);
  if (result && *result) {
    fuzz::require((*result)->size() <= counted, "the parser finds no more operators than the scan");
  }
  return 0;
}
