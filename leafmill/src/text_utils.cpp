/*
 * Turns raw text strings into UTF-8 and tidies decoded text. A string opening with the bytes FE FF
 * is read as big-endian UTF-16, any other byte by byte, each byte taken as the code point of the
 * same value. Cleaning drops control bytes other than tab, newline and carriage return, spells out
 * ligature characters, removes invisible ones and turns a block of space characters into plain
 * spaces.
 */
#include "leafmill/text_utils.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace leafmill::text_utils {

std::string decode_text_string(std::string_view bytes) {
  std::string out;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    // A trailing odd byte is ignored.
    const std::size_t units = (bytes.size() - 2) / 2;
    auto unit = [&](std::size_t i) -> char32_t {
      return (static_cast<unsigned char>(bytes[2 + 2 * i]) << 8) | static_cast<unsigned char>(bytes[3 + 2 * i]);
    };
    for (std::size_t i = 0; i < units; ++i) {
      const char32_t u = unit(i);
      // A high surrogate followed by a low one makes one code point: D83D DE00 gives U+1F600; any
      // surrogate left unpaired becomes the replacement character.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        const char32_t low = unit(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      text::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? text::REPLACEMENT_CHARACTER : u);
    }
    return out;
  }
  // Bytes of 0x80 and above become two-byte UTF-8 sequences.
  for (unsigned char c : bytes) text::append_utf8(out, c);
  return out;
}

}  // namespace leafmill::text_utils

namespace leafmill::text_utils {

std::string expand_ligatures(std::string_view text) {
  const auto dropped_control = [](unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
  // Controls are single bytes in UTF-8, so they are found and dropped without decoding.
  std::string input;
  if (std::any_of(text.begin(), text.end(), [&](char c) { return dropped_control(static_cast<unsigned char>(c)); })) {
    input.reserve(text.size());
    for (char c : text) {
      if (!dropped_control(static_cast<unsigned char>(c))) input.push_back(c);
    }
    text = input;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII bytes are copied straight through; only multibyte sequences are decoded.
    if (byte < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(i), length);
    // A zero-length read would loop for ever; stepping one byte keeps the scan moving.
    if (length == 0) length = 1;
    switch (c) {
      case 0xFB00: out += "ff"; break;
      case 0xFB01: out += "fi"; break;
      case 0xFB02: out += "fl"; break;
      case 0xFB03: out += "ffi"; break;
      case 0xFB04: out += "ffl"; break;
      case 0xFB05:
      case 0xFB06: out += "st"; break;
      case 0x00AD:
      case 0x200B:
      case 0x200C:
      case 0x200D:
      case 0x2060:
      case 0xFEFF: break;
      default:
        // Each code point in this block becomes one ASCII space.
        if (c >= 0x2000 && c <= 0x200A) {
          out.push_back(' ');
        } else {
          // The source bytes are appended as they were, so an ill-formed sequence passes through
          // unchanged.
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  return out;
}

}  // namespace leafmill::text_utils
