#pragma once
// Character classes that the text helpers share.
#include <unicode/uchar.h>

namespace leafmill::text_utils::chars {

// Alphabetic and not a combining mark: a letter for the direction tests.
inline bool is_letter(char32_t c) {
  if (c > 0x10FFFF) {
    return false;
  }
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) && (U_GET_GC_MASK(cp) & U_GC_M_MASK) == 0;
}

}  // namespace leafmill::text_utils::chars
