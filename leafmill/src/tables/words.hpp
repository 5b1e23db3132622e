#pragma once
// Small text helpers shared by the table tests and the table writer.
#include <cstddef>
#include <string_view>

#include "text/text_utils_chars.hpp"

namespace leafmill::tables {

using text_utils::chars::split_words;

// A letter of the table tests: an ASCII letter, or an alphabetic character from U+00AA on.
inline bool is_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xAA && text_utils::chars::is_alphabetic(c));
}

// The text without its leading run of spaces, full stops and ellipses (U+2026): a dot leader.
inline std::string_view strip_leading_leaders(std::string_view s) {
  while (!s.empty()) {
    if (s.front() == ' ' || s.front() == '.') {
      s.remove_prefix(1);
    } else if (s.starts_with("\u2026")) {
      s.remove_prefix(3);
    } else {
      break;
    }
  }
  return s;
}

// Whether the word splits at every "." into min_parts to max_parts groups of one to three ASCII
// digits, such as "2.1" or "3.4.1".
inline bool is_dotted_number(std::string_view word, std::size_t min_parts, std::size_t max_parts) {
  std::size_t parts = 0;
  while (true) {
    const auto at = word.find('.');
    const std::string_view part = word.substr(0, at);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    ++parts;
    if (at == std::string_view::npos) {
      break;
    }
    word.remove_prefix(at + 1);
  }
  return parts >= min_parts && parts <= max_parts;
}

}  // namespace leafmill::tables
