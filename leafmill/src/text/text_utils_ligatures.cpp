// Cleaning of decoded font text: ligatures spelt out, controls and invisible characters dropped.
#include <string>
#include <string_view>

#include "leafmill/text_utils.hpp"
#include "text/text.hpp"

namespace leafmill::text_utils {
namespace {

bool is_dropped_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// What a character becomes; none when it is copied unchanged.
const char* replacement(char32_t c) {
  switch (c) {
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05:
    case 0xFB06: return "st";
    case 0x00AD:
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF: return "";
    default: break;
  }
  if (c >= 0x2000 && c <= 0x200A) {
    return " ";
  }
  return nullptr;
}

}  // namespace

std::string expand_ligatures(std::string_view text) {
  std::string kept;
  bool has_control = false;
  for (const char c : text) {
    if (is_dropped_control(static_cast<unsigned char>(c))) {
      has_control = true;
      break;
    }
  }
  if (has_control) {
    kept.reserve(text.size());
    for (const char c : text) {
      if (!is_dropped_control(static_cast<unsigned char>(c))) {
        kept.push_back(c);
      }
    }
    text = kept;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    if (length == 0) length = 1;  // never stall on an empty read
    if (const char* with = replacement(c)) {
      out += with;
    } else {
      // Copied as bytes, so an ill-formed sequence stays as it came.
      out.append(text.substr(offset, length));
    }
    offset += length;
  }
  return out;
}

}  // namespace leafmill::text_utils
