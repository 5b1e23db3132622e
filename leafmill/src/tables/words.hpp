#pragma once
// Word splitting of cell texts at Unicode white space.
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace leafmill::tables {

// The maximal runs of characters that are not White_Space, in order.
inline std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t offset = 0;
  std::size_t start = std::string_view::npos;
  while (offset < s.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(s.substr(offset), length);
    if (text::is_white_space(c)) {
      if (start != std::string_view::npos) {
        words.push_back(s.substr(start, offset - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = offset;
    }
    offset += length;
  }
  if (start != std::string_view::npos) {
    words.push_back(s.substr(start));
  }
  return words;
}

}  // namespace leafmill::tables
