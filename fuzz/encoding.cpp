// Every decoder on arbitrary bytes: the output is always valid UTF-8. The label
// lookup gets the first line.
// fuzz-link: tw_platform
#include <cstddef>
#include <cstdint>

#include "encoding/encoding.hpp"
#include "fuzz.hpp"
#include "text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytes_of(data, size);
  encoding::for_label(fuzz::Input(bytes).line());
  encoding::sniff_bom(bytes);
  for (std::size_t i = 0; i < encoding::ENCODING_COUNT; ++i) {
    const auto enc = static_cast<encoding::Encoding>(i);
    fuzz::require(text::is_valid_utf8(encoding::decode(bytes, enc)), "decode gives UTF-8");
    fuzz::require(text::is_valid_utf8(encoding::decode_without_bom(bytes, enc)), "decode_without_bom gives UTF-8");
  }
  return 0;
}
