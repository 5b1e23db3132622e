// Glyph names and the name inside a bare CFF program, on arbitrary bytes: the input is the
// glyph name, the base font name and the program at once; the same bytes as a font name
// for the weight, bold and italic tests.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>

#include "../leafmill/src/extractor/cff.hpp"
#include "fuzz.hpp"
#include "leafmill/glyph_names.hpp"
#include "leafmill/text_utils.hpp"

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
  if (auto weight = text_utils::font_weight_from_name(bytes)) {
    fuzz::require(*weight >= 100 && *weight <= 900 && *weight % 100 == 0, "a name weight is a multiple of 100");
  }
  (void)text_utils::is_bold_font(bytes);
  (void)text_utils::is_italic_font(bytes);
  return 0;
}
