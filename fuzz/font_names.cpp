// Glyph names and the name inside a bare CFF program, on arbitrary bytes: the input is the
// glyph name, the base font name and the program at once.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>

#include "../leafmill/src/extractor/cff.hpp"
#include "fuzz.hpp"
#include "leafmill/glyph_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill;
  const auto bytes = fuzz::bytes_of(data, size);
  if (auto text = glyph_names::glyph_name_to_string(bytes)) fuzz::require(!text->empty(), "a reading is never empty");
  (void)glyph_names::numbered_glyph_name(bytes);
  (void)glyph_names::private_glyph_to_char(bytes, bytes);
  (void)glyph_names::glyph_to_unicode(bytes);
  if (auto name = extractor::fonts::cff_font_name(std::span<const std::uint8_t>(data, size))) {
    fuzz::require(name->size() <= size * 3, "the name comes from inside the program");
  }
  return 0;
}
