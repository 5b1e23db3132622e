#include "leafmill/bidi_mirroring.hpp"

#include <unicode/uchar.h>

namespace leafmill::bidi_mirroring {

std::optional<char32_t> mirrored(char32_t c) {
  if (c > 0x10FFFF) {
    return std::nullopt;
  }
  // ICU's mirroring data is the Unicode Bidi_Mirroring_Glyph table of its version; it answers
  // the character itself when there is no mirror.
  const auto mirror = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c)));
  if (mirror == c) {
    return std::nullopt;
  }
  return mirror;
}

}  // namespace leafmill::bidi_mirroring
