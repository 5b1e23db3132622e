// Joining neighbouring items of a line, composite-font names and page-number texts.
#include <unicode/uchar.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/text_utils.hpp"
#include "text/text.hpp"
#include "text_utils_chars.hpp"

namespace leafmill::text_utils {
namespace {

using namespace chars;

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// An absent character is not CJK.
bool is_cjk(std::optional<char32_t> c) { return c && is_cjk_char(*c); }


// ASCII digits only; an empty string is not a number.
bool is_digits(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// fmod keeps the sign, so negative angles are moved into 0-360: -30 becomes 330 and counts as
// horizontal. A NaN rotation fails both tests.
bool is_horizontal(float rotation) {
  float r = std::fmod(rotation, 360.0f);
  if (r < 0.0f) {
    r += 360.0f;
  }
  return r <= 45.0f || r >= 315.0f;
}

// g is the space between the two boxes whichever comes first, negative when they overlap; t is the
// previous item's font size and x a threshold in font sizes.
bool measured_pair_joins(const types::TextItem& p, const types::TextItem& n, float x, std::optional<char32_t> a,
                         std::optional<char32_t> b) {
  const float t = p.font_size;
  const float g = p.x <= n.x ? n.x - (p.x + p.width) : p.x - (n.x + n.width);
  if (g > 3.0f * t || g < -t) {
    return false;
  }
  const std::size_t m = text::char_count(text::trim(p.text));
  const std::size_t count_n = text::char_count(text::trim(n.text));
  // Non-CJK runs of a CID font that touch within a hundredth of a font size join only when the
  // previous item already holds three or more words.
  if (!is_cjk(a) && !is_cjk(b) && g >= 0.0f && g < 0.01f * t && is_cid_font(p.font)) {
    return split_words(p.text).size() >= 3;
  }
  // Digits, a percent sign after a digit, comma or point, and a digit after a sign join when the
  // gap lies strictly between minus one and 0.3 font sizes: at size 10, "12," and "5" two units
  // apart join.
  if (a && b) {
    const bool number_gap = -t < g && g < 0.3f * t;
    if ((is_ascii_digit(*b) || *b == U'%') && (is_ascii_digit(*a) || *a == U',' || *a == U'.')) {
      return number_gap;
    }
    if (is_ascii_digit(*b) && (*a == U'+' || *a == U'-')) {
      return number_gap;
    }
  }
  // A threshold above 0.2 lets a single-character item allow 1.25 of its width, and a
  // single-character follower 1.25 of the previous average character width: "abcd" 20 units wide
  // allows a gap under 6.25.
  if (x > 0.2f) {
    if (m == 1) {
      return g < 1.25f * p.width;
    }
    if (count_n == 1) {
      return g < (p.width / static_cast<float>(m)) * 1.25f;
    }
    return g < x * t;
  }
  // When exactly one side is a single character, a fixed 0.2 font sizes applies and the threshold
  // is ignored.
  if ((m == 1) != (count_n == 1)) {
    return g < 0.2f * t;
  }
  if (m == 1 && count_n == 1) {
    const bool a_numeric = a && (is_ascii_digit(*a) || std::u32string_view(U"%+,-.").find(*a) != std::u32string_view::npos);
    const bool b_numeric = b && (is_ascii_digit(*b) || *b == U'%');
    return a_numeric && b_numeric ? g < 0.25f * t : g < x * t;
  }
  if (m > 1 && count_n > 1 && a && b && is_lower(*a) && is_lower(*b)) {
    return g < 0.18f * t;
  }
  return g < 0.15f * t;
}

// The previous width is guessed as 0.45 font sizes per character and e measured from that end
// towards n, taken to lie to the right. At size 10, "abc" ends 13.5 units on; n at 16 leaves e =
// 2.5, under the 3.6 allowed between lower-case letters.
bool estimated_pair_joins(const types::TextItem& p, const types::TextItem& n, std::optional<char32_t> a,
                          std::optional<char32_t> b) {
  const float h = 0.45f * p.font_size;
  const auto k = static_cast<float>(text::char_count(p.text));
  const float e = n.x - (p.x + h * k);
  if (e > 6.0f * h) {
    return false;
  }
  if (is_cjk(a) || is_cjk(b)) {
    return e < 0.8f * h;
  }
  if (!a || !b) {
    return e < 0.5f * h;
  }
  if (is_alphabetic(*a) && is_alphabetic(*b)) {
    const bool a_lower = is_lower(*a);
    const bool b_lower = is_lower(*b);
    const bool a_upper = is_upper(*a);
    const bool b_upper = is_upper(*b);
    if ((a_upper && b_upper) || (a_lower && b_lower)) {
      return e < 0.8f * h;
    }
    // Lower case followed by upper case never joins; upper then lower, or uncased letters, need
    // less than 0.3 of the estimate.
    if (a_lower && b_upper) {
      return false;
    }
    return e < 0.3f * h;
  }
  return e < 0.5f * h;
}

}  // namespace

// In a monospace font every glyph takes the same advance, so a gap of half an advance or more
// between two runs of it is a space glyph left out of the text, before a quote, a bracket or a
// hyphen as much as before a letter: code keeps the spaces its glyph positions show.
bool monospace_gap_is_a_space(const types::TextItem& p, const types::TextItem& n) {
  if (p.monospace != types::MONOSPACE_TRUE || n.monospace != types::MONOSPACE_TRUE || !p.width_is_measured ||
      !(p.width > 0.0f) || !is_horizontal(p.rotation) || !is_horizontal(n.rotation) || !(n.x >= p.x)) {
    return false;
  }
  const std::size_t glyphs = text::char_count(p.text);
  if (glyphs == 0) {
    return false;
  }
  const float advance = p.width / static_cast<float>(glyphs);
  const float gap = n.x - (p.x + p.width);
  return gap >= 0.5f * advance;
}

bool should_join_items(const types::TextItem& previous, const types::TextItem& next, float threshold) {
  // An explicit space at either edge keeps the items apart before any geometry is read.
  if ((!previous.text.empty() && previous.text.back() == ' ') || (!next.text.empty() && next.text.front() == ' ')) {
    return false;
  }
  const auto a = last_char(text::trim_end(previous.text));
  const auto b = first_char(text::trim_start(next.text));
  if (monospace_gap_is_a_space(previous, next)) {
    return false;
  }
  // Closing punctuation attaches whatever the distance, but only after the monospace test, so a
  // space shown by glyph positions still separates it.
  if (b && std::u32string_view(U"!'),.;?]}").find(*b) != std::u32string_view::npos) {
    return true;
  }
  if (a && b && *a == U':' && (is_alphabetic(*b) || is_numeric(*b))) {
    return false;
  }
  // Measured geometry needs a positive measured width and both items horizontal; otherwise the
  // character-count estimate decides.
  if (previous.width > 0.0f && previous.width_is_measured && is_horizontal(previous.rotation) &&
      is_horizontal(next.rotation)) {
    return measured_pair_joins(previous, next, threshold, a, b);
  }
  return estimated_pair_joins(previous, next, a, b);
}

bool is_cid_font(std::string_view font_name) {
  return font_name.starts_with("C2_") || font_name.starts_with("C0_");
}

// Accepts up to four digits, a number between hyphens such as "- 12 -", and "page", "page 3",
// "page of 5", "page 3 of 5" or "3 of 5" in any case; "page" only has to start the text, so
// "page3" passes and "pages" fails.
bool is_explicit_page_number_expression(std::string_view text) {
  const std::string_view s = text::trim(text);
  if (s.empty()) {
    return false;
  }
  // size counts bytes, so "12345" is not taken.
  if (s.size() < 5 && is_digits(s)) {
    return true;
  }
  if (s.size() >= 3 && s.front() == '-' && s.back() == '-' && is_digits(text::trim(s.substr(1, s.size() - 2)))) {
    return true;
  }
  const std::string l = text::ascii_lower(s);
  const std::string_view lower = l;
  if (lower.starts_with("page")) {
    const auto w = split_words(lower.substr(4));
    return w.empty() || (w.size() == 1 && (w[0] == "of" || is_digits(w[0]))) ||
           (w.size() >= 2 && w[0] == "of" && is_digits(w[1])) ||
           (w.size() >= 3 && is_digits(w[0]) && w[1] == "of" && is_digits(w[2]));
  }
  const auto w = split_words(lower);
  return w.size() == 3 && is_digits(w[0]) && w[1] == "of" && is_digits(w[2]);
}

}  // namespace leafmill::text_utils
