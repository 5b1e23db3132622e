// The right-to-left part of the text helpers.
#include <unicode/uchar.h>

#include <cmath>

#include "leafmill/text_utils.hpp"
#include "text/text.hpp"
#include "text_utils_chars.hpp"

namespace leafmill::text_utils {
namespace {

constexpr char ESCAPE = '\x1B';

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

using chars::is_letter;

// Marks, digits and punctuation inside the right-to-left blocks are not counted as letters.
bool is_rtl_letter(char32_t c) { return is_rtl_char(c) && is_letter(c); }

// Stops as soon as enough letters are found, so the candidate and run tests below read only as far
// as their first one or two such letters.
std::size_t count_rtl_letters(std::string_view text, std::size_t enough) {
  std::size_t count = 0;
  std::size_t offset = 0;
  while (offset < text.size() && count < enough) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    offset += length;
    if (is_rtl_letter(c)) {
      ++count;
    }
  }
  return count;
}

}  // namespace

// Fixed code-point blocks that also hold non-letters, so letter counts pair this with is_letter.
bool is_rtl_char(char32_t c) {
  return in(c, 0x0590, 0x085F) || in(c, 0x08A0, 0x08FF) || in(c, 0xFB1D, 0xFDFF) || in(c, 0xFE70, 0xFEFF);
}

// Letters in these blocks are counted in neither direction by DirectionLetters.
bool is_cjk_char(char32_t c) {
  return in(c, 0x1100, 0x11FF) || in(c, 0x3000, 0x303F) || in(c, 0x3040, 0x309F) || in(c, 0x30A0, 0x30FF) ||
         in(c, 0x3130, 0x318F) || in(c, 0x4E00, 0x9FFF) || in(c, 0xAC00, 0xD7AF) || in(c, 0xF900, 0xFAFF) ||
         in(c, 0xFF00, 0xFFEF);
}

bool is_visual_rtl_candidate(std::string_view text) { return count_rtl_letters(text, 1) >= 1; }

bool is_visual_rtl_run(std::string_view text) { return count_rtl_letters(text, 2) >= 2; }

// Counts letters only, right-to-left ones in rtl and the rest in other; CJK letters, digits,
// punctuation and marks are counted in neither.
void DirectionLetters::add(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    // An ASCII byte is its own character, and its letters are A-Z and a-z, all left to right.
    if (const auto byte = static_cast<unsigned char>(text[offset]); byte < 0x80) {
      if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') ++other;
      ++offset;
      continue;
    }
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    offset += length;
    if (!is_letter(c)) {
      continue;
    }
    if (is_rtl_char(c)) {
      ++rtl;
    } else if (!is_cjk_char(c)) {
      ++other;
    }
  }
}

bool is_rtl_text(std::string_view text) {
  DirectionLetters letters;
  letters.add(text);
  return letters.is_rtl();
}

// Removes each span of escape, one- or two-character tag, escape: "a\x1Ben\x1Bb" gives "ab". An
// escape with no closing partner, or one enclosing any other length, stays in the text.
std::string strip_language_escapes(std::string text) {
  auto escape = text.find(ESCAPE);
  if (escape == std::string::npos) {
    return text;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (escape != std::string::npos) {
    out.append(text, from, escape - from);
    const auto closing = text.find(ESCAPE, escape + 1);
    if (closing == std::string::npos) {
      out.push_back(ESCAPE);
      from = escape + 1;
      break;
    }
    const auto tag_chars = text::char_count(std::string_view(text).substr(escape + 1, closing - escape - 1));
    if (tag_chars == 1 || tag_chars == 2) {
      from = closing + 1;
    } else {
      // Not a tag: the first escape stays, and the second may open the next tag.
      out.push_back(ESCAPE);
      from = escape + 1;
    }
    escape = text.find(ESCAPE, from);
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace leafmill::text_utils

namespace leafmill::text_utils::detail {

float cell_line_y(const types::TextItem& item) { return types::baseline(item); }

}  // namespace leafmill::text_utils::detail
