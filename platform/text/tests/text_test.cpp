/*
 * Unit tests for the UTF-8 helpers: lossy decoding with one U+FFFD per ill-formed maximal subpart,
 * validity, code point and character counts, the White_Space set and trims, cuts that keep
 * characters whole, and ASCII-only case folding. Each test calls the free functions directly and
 * shares no state.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

namespace {

// Builds n copies of the bytes that append_utf8 writes for REPLACEMENT_CHARACTER, the expected
// output for n replaced subparts; n of zero gives an empty string.
std::string repeat_fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
  return out;
}

TEST(TextLossy, OneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\xC0\x80", repeat_fffd(2)},                 // overlong lead is never valid
      {"\xED\xA0\x80", repeat_fffd(3)},             // surrogate: ED then two lone continuations
      {"\xF4\x90\x80\x80", repeat_fffd(4)},         // past U+10FFFF
      {"\xF0\x9F\x98", repeat_fffd(1)},             // truncated at the end
      {"a\xF0\x9F\x98z", "a" + repeat_fffd(1) + "z"},
      {"\xE2\x82\xAC \xFF", "\xE2\x82\xAC " + repeat_fffd(1)},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80\x80", repeat_fffd(2)},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // Well-formed input must come back byte for byte from the lossy decoder, so validity is
    // expected exactly when input equals expected output; the empty row therefore counts as valid.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(TextLossy, CodePointsAndCounts) {
  EXPECT_EQ(text::code_points("a\xC3\xA9\xFF"), (std::vector<char32_t>{U'a', U'\u00E9', U'\uFFFD'}));
  EXPECT_EQ(text::char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(text::encode_utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(text::encode_utf8(0x1F600), "\xF0\x9F\x98\x80");
}

TEST(TextWhiteSpace, TheTwentyFiveCodePoints) {
  int count = 0;
  // Walks every code point from 0 to U+10FFFF, about 1.1 million calls, so the count must match
  // the 25 cases in is_white_space.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += text::is_white_space(cp) ? 1 : 0;
  EXPECT_EQ(count, 25);
  for (char32_t cp : {U'\u0085', U'\u00A0', U'\u1680', U'\u2007', U'\u202F', U'\u3000', U'\u000B'})
    EXPECT_TRUE(text::is_white_space(cp)) << static_cast<unsigned>(cp);
  // Often confused with white space, but not White_Space.
  for (char32_t cp : {U'\u200B', U'\uFEFF', U'\u180E', U'\u001C'})
    EXPECT_FALSE(text::is_white_space(cp)) << static_cast<unsigned>(cp);
}

TEST(TextWhiteSpace, Trims) {
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80";
  EXPECT_EQ(text::trim(nbsp + " a b\t" + ideo), "a b");
  EXPECT_EQ(text::trim_start(ideo + "x "), "x ");
  EXPECT_EQ(text::trim_end(" x" + nbsp + "\n"), " x");
  EXPECT_EQ(text::trim(" \t\n"), "");
  // A zero-width space stays; a stray continuation byte is not white space.
  EXPECT_EQ(text::trim("\xE2\x80\x8B" " "), "\xE2\x80\x8B");
  // The trailing 0xA0 is a continuation byte without a lead, so trim_end's decode does not end at
  // the string's end and nothing is trimmed.
  EXPECT_EQ(text::trim_end("x\xA0"), "x\xA0");
  EXPECT_EQ(text::visible_char_count(" a\xC3\xA9 " + ideo + "b"), 3u);
}

TEST(TextCut, NeverSplitsACharacter) {
  const std::string s = "ab\xC3\xA9\xF0\x9F\x98\x80";  // a b é 😀 = 2+2+4 bytes
  EXPECT_EQ(text::prefix_bytes(s, 3), "ab");
  EXPECT_EQ(text::prefix_bytes(s, 4), "ab\xC3\xA9");
  // Seven bytes leave no room for the final four-byte character, so the cut falls after byte four.
  EXPECT_EQ(text::prefix_bytes(s, 7), "ab\xC3\xA9");
  EXPECT_EQ(text::prefix_bytes(s, 8), s);
  EXPECT_EQ(text::prefix_bytes(s, 100), s);
  EXPECT_EQ(text::prefix_chars(s, 3), "ab\xC3\xA9");
  EXPECT_EQ(text::prefix_chars(s, 0), "");
  EXPECT_EQ(text::prefix_chars(s, 9), s);
}

TEST(TextAscii, CaseOnlyForAscii) {
  EXPECT_EQ(text::ascii_lower("AlWays \xC3\x89"), "always \xC3\x89");
  EXPECT_TRUE(text::equals_ascii_ci("Never", "nEVER"));
  EXPECT_FALSE(text::equals_ascii_ci("never", "neve"));
}

}  // namespace
