/*
 * Tests the bidirectional text helpers. `visual_to_logical` turns glyphs in display order into
 * reading order, and `display_order` maps the reading order back, so most cases check the round
 * trip. Each `BidiChar` carries an optional source index, and the checks require every source to
 * appear exactly once. `resolved_levels` and the mirroring table are each tested on their own. The
 * helpers give each glyph its display position as its source, drop the sources for comparison, and
 * print code points so that mismatches between right-to-left letters stay readable.
 */
#include "leafmill/bidi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leafmill/bidi_mirroring.hpp"

namespace {

using leafmill::bidi::BidiChar;
using leafmill::bidi::display_order;
using leafmill::bidi::visual_to_logical;

// Source i is the glyph's own display position, so later checks can map each output entry back to
// the glyph drawn there.
std::vector<BidiChar> glyphs_of(const std::u32string& chars) {
  std::vector<BidiChar> glyphs;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    glyphs.push_back(BidiChar{i, chars[i]});
  }
  return glyphs;
}

std::u32string chars_of(const std::vector<BidiChar>& glyphs) {
  std::u32string out;
  for (const auto& g : glyphs) {
    out.push_back(g.ch);
  }
  return out;
}

// Prints each character as U+ and at least four hex digits, space separated, so a failed
// comparison shows code points rather than raw right-to-left text.
std::string codes(const std::u32string& chars) {
  std::string out;
  for (const char32_t c : chars) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

TEST(VisualToLogical, ReadingOrderOfDisplaySequences) {
  struct Case {
    const char* what;
    std::u32string display;
    bool rtl;
    std::u32string reading;
  };
  // Each case gives the display sequence, the paragraph direction and the expected reading order;
  // the empty case must stay empty both ways.
  const Case cases[] = {
      {"Hebrew letters reversed", U"\u05D0\u05D1\u05D2\u05D3", true, U"\u05D3\u05D2\u05D1\u05D0"},
      {"Latin letters unchanged", U"abc def", true, U"abc def"},
      {"digits before Hebrew", U"123 \u05D0\u05D1\u05D2", true, U"\u05D2\u05D1\u05D0 123"},
      {"dash between digits keeps one number", U"\u05D1 10\u201320 \u05D0", true, U"\u05D0 10\u201320 \u05D1"},
      {"brackets around Hebrew", U"(\u05D0\u05D1\u05D2)", true, U"(\u05D2\u05D1\u05D0)"},
      {"glued ligature stays together", U"\u0628\u0644\uFFFE\u0627", true, U"\u0644\uFFFE\u0627\u0628"},
      {"point stays after its letter", U"\u05D0\u05D1\u05B8", true, U"\u05D1\u05B8\u05D0"},
      {"lone closing bracket is not paired", U"\u05D0)\u05D1", true, U"\u05D1(\u05D0"},
      {"left-to-right paragraph of Latin text", U"a (b) 12, c", false, U"a (b) 12, c"},
      {"empty", U"", true, U""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto glyphs = glyphs_of(c.display);
    const auto result = visual_to_logical(glyphs, c.rtl);
    EXPECT_EQ(codes(chars_of(result)), codes(c.reading));
    // The reading order displays as the input again.
    const auto reading = chars_of(result);
    const auto shown = display_order(std::vector<char32_t>(reading.begin(), reading.end()), c.rtl);
    EXPECT_EQ(codes(std::u32string(shown.begin(), shown.end())), codes(c.display));
    // Every output entry names the glyph it stands for.
    ASSERT_EQ(result.size(), glyphs.size());
    std::vector<bool> seen(glyphs.size(), false);
    for (const auto& entry : result) {
      ASSERT_TRUE(entry.source.has_value());
      ASSERT_LT(*entry.source, glyphs.size());
      EXPECT_FALSE(seen[*entry.source]);
      seen[*entry.source] = true;
      const char32_t shown_glyph = glyphs[*entry.source].ch;
      EXPECT_TRUE(entry.ch == shown_glyph || leafmill::bidi_mirroring::mirrored(entry.ch) == shown_glyph);
    }
  }
}

TEST(VisualToLogical, BracketsAreMirrorsOfTheGlyphsAtTheOtherEnd) {
  const auto result = visual_to_logical(glyphs_of(U"(\u05D0\u05D1\u05D2)"), true);
  // Source 4 is the ")" drawn at the right end; in reading order it opens the text as "(", its
  // mirror.
  ASSERT_EQ(result.size(), 5u);
  // The reading-order "(" is the glyph drawn as ")" at the right end, and the other way round.
  EXPECT_EQ(result.front().source, std::optional<std::size_t>(4));
  EXPECT_EQ(result.back().source, std::optional<std::size_t>(0));
}

TEST(VisualToLogical, InsertedCharactersKeepNoSource) {
  // The space has no source, being inserted rather than drawn; it stays in the middle with a null
  // source while the two letters swap ends.
  std::vector<BidiChar> glyphs{{0, U'\u05D0'}, {std::nullopt, U' '}, {1, U'\u05D1'}};
  const auto result = visual_to_logical(glyphs, true);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], (BidiChar{1, U'\u05D1'}));
  EXPECT_EQ(result[1], (BidiChar{std::nullopt, U' '}));
  EXPECT_EQ(result[2], (BidiChar{0, U'\u05D0'}));
}

TEST(VisualToLogical, ManyAmbiguousPairsStillGiveEveryGlyphOnce) {
  // Five bracket pairs around Latin words in a right-to-left paragraph: only the default
  // directions are tried, and the result is a permutation of the input whatever it is.
  std::u32string display;
  for (int i = 0; i < 5; ++i) {
    display += U"\u05D0 (ab) ";
  }
  const auto result = visual_to_logical(glyphs_of(display), true);
  ASSERT_EQ(result.size(), display.size());
  std::vector<bool> seen(display.size(), false);
  for (const auto& entry : result) {
    ASSERT_TRUE(entry.source.has_value());
    EXPECT_FALSE(seen[*entry.source]);
    seen[*entry.source] = true;
  }
}

TEST(VisualToLogical, LongBracketRunsStayLinear) {
  // 100,000 opening and 100,000 closing brackets of another kind: nothing pairs.
  std::vector<BidiChar> glyphs;
  for (std::size_t i = 0; i < 200000; ++i) {
    glyphs.push_back(BidiChar{i, i < 100000 ? U'(' : U']'});
  }
  // Only the size is checked: none of the 100,000 "(" has a "]" partner to pair with.
  const auto result = visual_to_logical(glyphs, true);
  EXPECT_EQ(result.size(), glyphs.size());
}

TEST(DisplayOrder, LeftToRightTextIsUnchangedAndEmptyStaysEmpty) {
  const std::u32string latin = U"Total (net): 12.5%";
  const auto shown = display_order(std::vector<char32_t>(latin.begin(), latin.end()), false);
  EXPECT_EQ(std::u32string(shown.begin(), shown.end()), latin);
  EXPECT_TRUE(display_order({}, true).empty());
  // `logical_to_visual` works on UTF-8 strings: the two letters are reversed, and the bracketed
  // number ends up on the left.
  EXPECT_EQ(leafmill::bidi::logical_to_visual("", true), "");
  EXPECT_EQ(leafmill::bidi::logical_to_visual("\u05D0\u05D1 (1)", true), "(1) \u05D1\u05D0");
}

TEST(ResolvedLevels, LevelsBySourceAndOutOfRangeSourcesSkipped) {
  // Latin letters in a right-to-left paragraph sit at level 2.
  const std::vector<BidiChar> latin{{0, U'a'}, {1, U'b'}};
  EXPECT_EQ(leafmill::bidi::resolved_levels(latin, true, 2), (std::vector<leafmill::bidi::Level>{2, 2}));
  // A source equal to count is skipped; the other entries are written, the unnamed one keeps
  // the paragraph level.
  const std::vector<BidiChar> chars{{0, U'a'}, {3, U'b'}, {2, U'c'}, {std::nullopt, U' '}};
  // With count 3, source 3 is out of range and skipped, and the entry with no source writes
  // nothing; index 0 and index 2 get level 2, and index 1, named by no entry, stays at the
  // right-to-left paragraph level 1.
  EXPECT_EQ(leafmill::bidi::resolved_levels(chars, true, 3), (std::vector<leafmill::bidi::Level>{2, 1, 2}));
}

TEST(Mirroring, PairsAndCharactersWithoutMirror) {
  EXPECT_EQ(leafmill::bidi_mirroring::mirrored(U'('), std::optional<char32_t>(U')'));
  EXPECT_EQ(leafmill::bidi_mirroring::mirrored(U'\u00AB'), std::optional<char32_t>(U'\u00BB'));
  EXPECT_EQ(leafmill::bidi_mirroring::mirrored(U'A'), std::nullopt);
  // 0x110000 is just past the last Unicode code point and has no mirror.
  EXPECT_EQ(leafmill::bidi_mirroring::mirrored(0x110000), std::nullopt);
}

}  // namespace
