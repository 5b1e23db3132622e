/*
 * Decodes a PDF text string into UTF-8. Bytes that start with FE FF are read as UTF-16BE, and any
 * other bytes map each byte to the code point of the same value.
 */
#include "leafmill/text_utils.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace leafmill::text_utils {

std::string decode_text_string(std::string_view bytes) {
  std::string out;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    // An odd trailing byte is dropped.
    const std::size_t units = (bytes.size() - 2) / 2;
    auto unit = [&](std::size_t i) -> char32_t {
      return (static_cast<unsigned char>(bytes[2 + 2 * i]) << 8) | static_cast<unsigned char>(bytes[3 + 2 * i]);
    };
    for (std::size_t i = 0; i < units; ++i) {
      const char32_t u = unit(i);
      // A high surrogate combines with a following low one: D83D DE00 gives 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        const char32_t low = unit(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      // An unpaired surrogate becomes the replacement character.
      text::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? text::REPLACEMENT_CHARACTER : u);
    }
    return out;
  }
  // A byte such as 0xE9 becomes U+00E9, which is two UTF-8 bytes.
  for (unsigned char c : bytes) text::append_utf8(out, c);
  return out;
}

}  // namespace leafmill::text_utils
