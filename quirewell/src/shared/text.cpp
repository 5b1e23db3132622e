/*
 * Cleans and normalizes text one decoded code point at a time, re-encoding every kept code point
 * with append_utf8. clean_text keeps tabs, turns line breaks and no-break spaces into plain
 * spaces, and drops control and invisible characters. collapse_ws folds each run of white space
 * into one space.
 */
#include "quirewell/shared/text.hpp"

#include "text/text.hpp"

namespace quirewell::shared::text {

std::string clean_text(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t length = 0;
    // decode_one reports in length how many bytes it consumed. i moves past them before the
    // branches, so the CR case can look at the byte that follows.
    const char32_t cp = ::text::decode_one(input.substr(i), length);
    i += length;
    if (cp == U'\t') {
      out.push_back('\t');
    } else if (cp == U'\n' || cp == U'\u00A0') {
      out.push_back(' ');
    } else if (cp == U'\r') {
      // A CRLF pair gives one space, not two, because the LF right after the CR is skipped. A lone
      // CR also gives one space.
      if (i < input.size() && input[i] == '\n') ++i;
      out.push_back(' ');
    } else if (cp == U'\u00AD' || cp == U'\u200B' || cp == U'\uFEFF' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // invisible: dropped
    } else {
      ::text::append_utf8(out, cp);  // also repairs stray bytes
    }
  }
  return out;
}

std::string collapse_ws(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  // in_space stays true for the rest of a white-space run, so only its first code point emits the
  // space. Leading and trailing runs still leave one space, since nothing is trimmed.
  bool in_space = false;
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t length = 0;
    const char32_t cp = ::text::decode_one(input.substr(i), length);
    if (::text::is_white_space(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      ::text::append_utf8(out, cp);
      in_space = false;
    }
    i += length;
  }
  return out;
}

}  // namespace quirewell::shared::text
