#pragma once
// Text helpers shared by the PDF stages: PDF text strings, right-to-left tests and the reading
// order of right-to-left lines and table cells.
#include <concepts>
#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>

namespace leafmill::text_utils {

// The text of a PDF text string: UTF-16BE behind an FE FF mark (an odd last byte dropped,
// unpaired surrogates as U+FFFD), otherwise one character per byte (U+0000..U+00FF).
std::string decode_text_string(std::string_view bytes);

// The right-to-left script blocks: Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic,
// Arabic Extended-A and the presentation forms (U+0860 to U+089F are not among them).
bool is_rtl_char(char32_t c);
// Hangul, CJK symbols, kana, CJK ideographs and the full-width forms.
bool is_cjk_char(char32_t c);

// At least one right-to-left letter (alphabetic, not a combining mark, in a right-to-left block).
bool is_visual_rtl_candidate(std::string_view text);
// At least two right-to-left letters, anywhere in the text.
bool is_visual_rtl_run(std::string_view text);

// Letters counted for a text's direction: right-to-left letters, and the other letters that are
// not East Asian. Page, line and cell direction tests add texts into one count.
struct DirectionLetters {
  std::size_t rtl = 0;
  std::size_t other = 0;

  void add(std::string_view text);
  // Right-to-left letters present and more of them than other letters.
  bool is_rtl() const noexcept { return rtl > 0 && rtl > other; }
};

bool is_rtl_text(std::string_view text);

template <std::ranges::input_range Texts>
  requires std::convertible_to<std::ranges::range_reference_t<const Texts&>, std::string_view>
bool is_rtl_text(const Texts& texts) {
  DirectionLetters letters;
  for (auto&& text : texts) {
    letters.add(std::string_view(text));
  }
  return letters.is_rtl();
}

// The text without the language tags of PDF text strings (U+001B, a language code of one or two
// characters, U+001B). A text without U+001B comes back as it was, moved.
std::string strip_language_escapes(std::string text);

}  // namespace leafmill::text_utils
