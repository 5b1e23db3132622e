/*
 * Implements the lexicon text helpers: word splitting, Unicode lower case through ICU,
 * first-letter case tests and per-line bold character counts.
 */
#include "markdown/lexicon.hpp"

#include <unicode/ustring.h>

namespace leafmill::markdown::lexicon {

std::vector<std::string_view> words(std::string_view s) { return chars::split_words(s); }

std::size_t word_count(std::string_view s) { return words(s).size(); }

std::string lower(std::string_view s) {
  bool ascii = true;
  for (const char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII skips the UTF-16 round trip.
  if (ascii) return text::ascii_lower(s);
  std::u16string wide;
  chars::for_each_char(s, [&](char32_t c) {
    // The UTF-8 text is converted by hand to UTF-16. Code points above U+FFFF become surrogate
    // pairs, and values beyond U+10FFFF become U+FFFD.
    if (c <= 0xFFFF) {
      wide.push_back(static_cast<char16_t>(c));
    } else if (c <= 0x10FFFF) {
      c -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      wide.push_back(u'\uFFFD');
    }
  });
  // Lower-casing can lengthen a text, so the buffer holds twice the input plus four units. If the
  // result does not fit, the status fails and the input comes back unchanged.
  std::u16string lowered(wide.size() * 2 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                                 reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), "",
                                 &status);
  if (U_FAILURE(status) || n < 0) return std::string(s);
  lowered.resize(static_cast<std::size_t>(n));
  std::string out;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    char32_t c = lowered[i];
    // A high surrogate with a following unit is joined back into one code point before it is
    // appended as UTF-8.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < lowered.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (lowered[i + 1] - 0xDC00);
      ++i;
    }
    text::append_utf8(out, c);
  }
  return out;
}

bool has_alphabetic(std::string_view s) { return chars::any_char(s, [](char32_t c) { return is_alphabetic(c); }); }

bool starts_lowercase(std::string_view s) {
  const auto c = chars::first_char(s);
  return c && is_lower(*c);
}
bool starts_uppercase(std::string_view s) {
  const auto c = chars::first_char(s);
  return c && is_upper(*c);
}

BoldCount bold_count(const types::TextLine& line) {
  BoldCount count;
  for (const auto& item : line.items) {
    // Items are trimmed before counting, so white-space-only items add nothing to either total.
    const std::size_t n = text::char_count(trim(item.text));
    count.total += n;
    if (item.bold) count.bold += n;
  }
  return count;
}

}  // namespace leafmill::markdown::lexicon
