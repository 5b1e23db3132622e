#pragma once
// The fixed word and character lists of the markdown writer's text tests, and the small text
// and number helpers they share.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/types.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::markdown::lexicon {

namespace chars = text_utils::chars;

// Bullet characters that open a list item ("- " and "* " are the ASCII forms).
inline constexpr std::array<std::string_view, 4> BULLETS = {"\u2022", "\u25CF", "\u25CB", "\u25E6"};
// The order in which a bullet is replaced by "- " in a written list item.
inline constexpr std::array<std::string_view, 4> BULLETS_WRITE_ORDER = {"\u2022", "\u25CB", "\u25CF", "\u25E6"};

inline constexpr std::array<std::string_view, 18> CAPTION_PREFIXES = {
    "Figura ", "Fig. ",  "Fig ",   "Fonte:",   "Fonte ", "Tabela ", "Source:", "Source ", "Note:",
    "Nota:",   "Chart ", "Gráfico ", "Graph ", "Diagram ", "Image ", "Imagem ", "Photo ", "Foto "};

inline constexpr std::array<std::string_view, 14> MONOSPACE_NAME_PARTS = {
    "courier",   "consolas",  "monaco",     "menlo",      "mono",        "fixed",           "terminal",
    "typewriter", "source code", "fira code", "jetbrains", "inconsolata", "dejavu sans mono", "liberation mono"};

// Words a heading of a numbered group never ends with.
inline constexpr std::array<std::string_view, 15> GROUP_TAIL_WORDS = {
    "a", "an", "as", "at", "by", "in", "of", "on", "or", "to", "and", "for", "the", "from", "with"};

// Words of running text that `is_heading_fragment` passes over.
inline constexpr std::array<std::string_view, 20> FRAGMENT_STOP_WORDS = {
    "a", "an", "of", "or", "to", "in", "on", "at", "by", "as", "is", "the", "and", "for", "are", "with", "from",
    "that", "than", "into"};

inline constexpr std::array<char32_t, 14> RELATION_CHARS = {U'<',      U'=',      U'>',      U'\u00B1', U'\u2211',
                                                            U'\u221A', U'\u221D', U'\u222B', U'\u2248', U'\u2260',
                                                            U'\u2264', U'\u2265', U'\u226A', U'\u226B'};

inline constexpr std::array<std::string_view, 5> CLAUSE_VERBS = {"satisfies", "signifies", "denotes", "implies",
                                                                 "equals"};

// Last words that keep a line from standing alone as a title.
inline constexpr std::array<std::string_view, 30> STANDALONE_TAIL_WORDS = {
    "the",  "a",  "an",   "and",  "or",    "of",  "in",  "to",   "for",  "with", "by",   "on",  "at",  "from", "as",
    "is",   "are", "was", "were", "be",    "that", "this", "their", "its", "our", "your", "has", "have", "had", "not"};

// Labels that introduce a remark (lowercased, without a trailing colon).
inline constexpr std::array<std::string_view, 8> REMARK_LABELS = {"note",    "tip",       "warning", "caution",
                                                                 "important", "attention", "danger",  "hint"};

// Closing and opening inline marks of the formatted line text.
inline constexpr std::array<std::string_view, 6> CLOSING_MARKS = {"**", "*", "</u>", "</s>", "</sup>", "</sub>"};
inline constexpr std::array<std::string_view, 10> ALL_MARKS = {"**", "*",   "<u>",   "</u>",   "<s>",
                                                               "</s>", "<sup>", "</sup>", "<sub>", "</sub>"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  for (const auto entry : list) {
    if (entry == word) return true;
  }
  return false;
}

// ---- characters (ASCII fast paths before the property look-ups)

inline bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return chars::is_alphabetic(c);
}
inline bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return chars::is_upper(c);
}
inline bool is_lower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return chars::is_lower(c);
}
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return chars::is_numeric(c);
}
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_white(char32_t c) { return text::is_white_space(c); }

// ---- texts

inline std::string_view trim(std::string_view s) { return text::trim(s); }
inline std::string_view trim_start(std::string_view s) { return text::trim_start(s); }
inline std::string_view trim_end(std::string_view s) { return text::trim_end(s); }

// The chunks of a text between runs of White_Space characters.
std::vector<std::string_view> words(std::string_view s);
std::size_t word_count(std::string_view s);
// Unicode lower case, root locale.
std::string lower(std::string_view s);
bool has_alphabetic(std::string_view s);
bool starts_lowercase(std::string_view s);
bool starts_uppercase(std::string_view s);

// The line's text without marks, trimmed.
inline std::string plain_text(const types::TextLine& line) {
  auto text = line.text_with_formatting(false, false, false);
  const auto trimmed = trim(text);
  // Most lines have nothing to trim: hand the built string back instead of copying it.
  if (trimmed.size() == text.size()) return text;
  return std::string(trimmed);
}

// ---- numbers

// Round half away from zero to i32, saturating; NaN gives 0.
inline std::int32_t round_i32(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}
// Truncate toward zero to i32, saturating; NaN gives 0.
inline std::int32_t trunc_i32(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::trunc(v);
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Character counts of the items' trimmed texts: all of them and the bold ones.
struct BoldCount {
  std::size_t total = 0;
  std::size_t bold = 0;
  // At least half of the characters are bold and there are some: `total − 1 < 2 × bold` in
  // unsigned arithmetic (a line without characters wraps to the largest value).
  bool majority() const { return total - 1 < 2 * bold; }
};
BoldCount bold_count(const types::TextLine& line);

inline bool all_bold(const types::TextLine& line) {
  if (line.items.empty()) return false;
  for (const auto& item : line.items) {
    if (!item.bold) return false;
  }
  return true;
}

}  // namespace leafmill::markdown::lexicon
