// Embedded font programs on arbitrary bytes: opened as a face and as a bare CFF program, read
// into the simple-font and glyph-keyed maps, tested for the Macintosh glyph order and for the
// written-glyph comparison, and read as a CIDToGIDMap.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "fonts/font_program.hpp"
#include "fonts/mac_glyph_order.hpp"
#include "../leafmill/src/tounicode/program.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill;
  const auto bytes = fuzz::bytes_of(data, size);
  if (auto simple = tounicode::build_simple_cmap_from_truetype(bytes)) {
    fuzz::require(simple->code_bytes == 1 && !simple->entries.empty(), "a simple map has one-byte codes");
  }
  auto glyphs = tounicode::build_cmap_from_truetype(bytes);
  (void)mac_glyph_order::build_cmap_from_mac_glyph_order(bytes);
  if (glyphs) (void)tounicode::program_reads_cmap_as_written(*glyphs, tounicode::ToUnicodeCMap{}, bytes);
  if (auto program = tounicode::ProgramGlyphs::open(std::string(bytes))) {
    const auto count = std::min<std::uint32_t>(program->face.glyph_count(), 64);
    for (std::uint32_t g = 0; g < count; ++g) {
      (void)program->face.outline(static_cast<std::uint16_t>(g));
      (void)program->face.advance(static_cast<std::uint16_t>(g));
      (void)program->face.cff_name(static_cast<std::uint16_t>(g));
    }
  }
  if (auto list = tounicode::parse_cid_to_gid_stream(bytes)) {
    fuzz::require(list->size() <= 65536 && list->size() == std::min<std::size_t>(size / 2, 65536), "one entry per two bytes");
  }
  return 0;
}
