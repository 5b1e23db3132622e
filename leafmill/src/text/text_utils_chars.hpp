#pragma once
// Character classes that the text helpers share.
#include <unicode/uchar.h>

#include <optional>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace leafmill::text_utils::chars {

inline bool valid_scalar(char32_t c) { return c <= 0x10FFFF; }

inline bool is_alphabetic(char32_t c) { return valid_scalar(c) && u_isUAlphabetic(static_cast<UChar32>(c)); }
inline bool is_numeric(char32_t c) {
  return valid_scalar(c) && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
inline bool is_lower(char32_t c) { return valid_scalar(c) && u_isULowercase(static_cast<UChar32>(c)); }
inline bool is_upper(char32_t c) { return valid_scalar(c) && u_isUUppercase(static_cast<UChar32>(c)); }

inline std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  std::size_t length = 0;
  return text::decode_one(s, length);
}

// The last character: step back over UTF-8 continuation bytes (at most three of them).
inline std::optional<char32_t> last_char(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t length = 0;
  const char32_t c = text::decode_one(s.substr(start), length);
  if (start + length != s.size()) {
    // The tail was not one well-formed character: its last byte stands alone.
    return text::decode_one(s.substr(s.size() - 1), length);
  }
  return c;
}

// Alphabetic and not a combining mark: a letter for the direction tests.
inline bool is_letter(char32_t c) {
  return is_alphabetic(c) && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) == 0;
}

// General Category M.
inline bool is_mark(char32_t c) { return c <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

// A letter or a number: what words are made of.
inline bool is_word_char(char32_t c) {
  if (c < 0x80) return ((c | 0x20) >= U'a' && (c | 0x20) <= U'z') || (c >= U'0' && c <= U'9');
  return is_alphabetic(c) || is_numeric(c);
}

// The last character of a word (a letter with its accent) or of a name in brackets or quotes: a
// table cell may end in it.
inline bool ends_word_or_name(char32_t c) {
  return is_word_char(c) || is_mark(c) || std::u32string_view(U")_`'\"\u2019\u201D").find(c) != std::u32string_view::npos;
}

// A combining mark, or a character with a non-zero canonical combining class.
inline bool is_combining(char32_t c) { return is_mark(c) || (c <= 0x10FFFF && u_getCombiningClass(static_cast<UChar32>(c)) != 0); }

// Calls visit with every character of a UTF-8 text.
template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    offset += length;
    visit(c);
  }
}

// Words separated by White_Space.
inline std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t offset = 0;
  std::size_t word_start = std::string_view::npos;
  while (offset < s.size()) {
    // An ASCII byte is its own character: White_Space there is TAB..CR and the space.
    const auto byte = static_cast<unsigned char>(s[offset]);
    std::size_t length = 1;
    const bool white = byte < 0x80 ? (byte >= 0x09 && byte <= 0x0D) || byte == 0x20
                                   : text::is_white_space(text::decode_one(s.substr(offset), length));
    if (white) {
      if (word_start != std::string_view::npos) {
        words.push_back(s.substr(word_start, offset - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = offset;
    }
    offset += length;
  }
  if (word_start != std::string_view::npos) {
    words.push_back(s.substr(word_start));
  }
  return words;
}

// Both stop decoding at the first character that settles the answer.
template <class Pred>
bool all_chars(std::string_view text, Pred pred) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    offset += length;
    if (!pred(c)) return false;
  }
  return true;
}

template <class Pred>
bool any_char(std::string_view text, Pred pred) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    offset += length;
    if (pred(c)) return true;
  }
  return false;
}

}  // namespace leafmill::text_utils::chars
