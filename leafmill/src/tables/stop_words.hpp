#pragma once
// Stop-word tests of the rectangle table builders: a cell holding one of these words reads as
// running text. Words are runs of ASCII letters and "'" after lowering A-Z; every other
// character, a typographic apostrophe or a non-ASCII letter included, separates words.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace leafmill::tables::detect_rects {

// The builders of cell-rectangle tables compare with this list.
inline constexpr std::array<std::string_view, 51> CELL_STOP_WORDS = {
    "a",    "an",   "the",   "of",      "to",   "is",   "was",   "are",   "were",  "be",    "been",
    "in",   "on",   "at",    "with",    "for",  "by",   "as",    "and",   "or",    "but",   "this",
    "that", "these", "those", "from",   "into", "has",  "have",  "had",   "not",   "don't", "doesn't",
    "it's", "its",  "it",    "i",       "me",   "my",   "we",    "our",   "us",    "you",   "your",
    "they", "them", "their", "he",      "she",  "his",  "her"};

// The stacked-box builder compares with this shorter list.
inline constexpr std::array<std::string_view, 37> BOX_STOP_WORDS = {
    "a",    "an",    "the",   "of",   "to",   "is",   "was",   "are", "were", "be",   "been", "in", "on",
    "at",   "with",  "for",   "by",   "as",   "and",  "or",    "but", "this", "that", "these", "those",
    "from", "into",  "has",   "have", "had",  "not",  "it",    "its", "their", "such", "shall", "which"};

template <std::size_t N>
bool has_stop_word(std::string_view text, const std::array<std::string_view, N>& list) {
  std::string word;
  auto check = [&] {
    const bool found = !word.empty() && std::find(list.begin(), list.end(), word) != list.end();
    word.clear();
    return found;
  };
  for (const char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '\'') {
      word.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    } else if (check()) {
      return true;
    }
  }
  return check();
}

}  // namespace leafmill::tables::detect_rects
