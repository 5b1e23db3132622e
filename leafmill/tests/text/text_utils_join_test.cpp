// Joining neighbouring items, page-number texts, composite-font names and ligature expansion.
#include <gtest/gtest.h>

#include <string>

#include "item_json.hpp"
#include "leafmill/text_utils.hpp"

using namespace std::string_literals;
using leafmill::text_utils::should_join_items;
using leafmill_test::item;

namespace {

constexpr float T = 10.0f;  // font size of every item below

// The item spans x to x + width, with a width taken as measured.
leafmill::types::TextItem measured(std::string text, float x, float width) {
  return item(std::move(text)).box(x, 0, width, T).size(T);
}

// Zero width with width_is_measured false, so should_join_items has to estimate where the text
// ends; the cases place the next item at multiples of 0.45 of the font size.
leafmill::types::TextItem estimated(std::string text, float x) {
  auto it = item(std::move(text)).box(x, 0, 0, T).size(T).build();
  it.width_is_measured = false;
  return it;
}

TEST(ShouldJoinItems, Rules) {
  struct Case {
    const char* what;
    leafmill::types::TextItem previous, next;
    float threshold;
    bool joined;
  };
  // Gaps in points with T = 10. "%" 1 point after "12" joins, but 3.5 points after does not. ".5"
  // joins "3" across 35 points. After a single glyph, a 2-point gap splits at threshold 0.1 and
  // joins at 0.3. A trailing space blocks joining even at a gap of 0.
  const Case cases[] = {
      {"punctuation, any gap", measured("Hello", 0, 25), measured(", world", 60, 30), 0.1f, true},
      {"colon before digit", measured("Total:", 0, 30), measured("12", 30.5f, 10), 0.1f, false},
      {"number and percent close", measured("12", 0, 10), measured("%", 10 + 0.1f * T, 5), 0.1f, true},
      {"number and percent apart", measured("12", 0, 10), measured("%", 10 + 0.35f * T, 5), 0.1f, false},
      {"decimal part", measured("3", 0, 5), measured(".5", 40, 10), 0.1f, true},
      {"single glyph, low threshold", measured("W", 0, 0.5f * T), measured("ord", 0.5f * T + 0.2f * T, 15), 0.1f,
       false},
      {"single glyph, high threshold", measured("W", 0, 0.5f * T), measured("ord", 0.5f * T + 0.2f * T, 15), 0.3f,
       true},
      {"estimated lower then upper", estimated("abc", 0), estimated("Def", 3 * 0.45f * T), 0.1f, false},
      {"estimated CJK", estimated("\xE6\xBC\xA2", 0), estimated("\xE3\x81\x82", 0.45f * T + 0.7f * 0.45f * T), 0.1f,
       true},
      {"space at the end", measured("a ", 0, 10), measured("b", 10, 5), 0.3f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_join_items(c.previous, c.next, c.threshold), c.joined) << c.what;
  }
}

// With a C2_0 font, a three-word run joins the next item at a gap of 0, but a one-word run does
// not.
TEST(ShouldJoinItems, CompositeFontRunJoinsOnlySentences) {
  auto sentence = measured("one two three", 0, 60);
  sentence.font = "C2_0";
  EXPECT_TRUE(should_join_items(sentence, measured("four", 60, 20), 0.1f));
  auto word = measured("one", 0, 15);
  word.font = "C2_0";
  EXPECT_FALSE(should_join_items(word, measured("two", 15, 15), 0.1f));
}

// mono gives 6 points per byte, so previous spans 0 to 60 and next starts at 60 plus the gap. Gaps
// of 6 and 3 split, and 2.5 joins. A next run marked not monospace joins even at 6.
TEST(ShouldJoinItems, MonospaceGapOfHalfAGlyphIsASpace) {
  // Glyphs of 6 points: "write('a'," is 10 glyphs, 60 points wide.
  auto mono = [](std::string text, float x) {
    const float width = 6.0f * static_cast<float>(text.size());
    auto it = measured(std::move(text), x, width);
    it.monospace = leafmill::types::MONOSPACE_TRUE;
    return it;
  };
  struct Case {
    const char* what;
    float gap;
    bool next_mono;
    bool joined;
  };
  for (const auto& c : {Case{"a space glyph before a quote", 6.0f, true, false},
                        Case{"half a glyph", 3.0f, true, false},
                        Case{"less than half a glyph", 2.5f, true, true},
                        Case{"next run not monospace", 6.0f, false, true}}) {
    const auto previous = mono("write('a',", 0);
    auto next = mono("'b');", 60.0f + c.gap);
    if (!c.next_mono) next.monospace = leafmill::types::MONOSPACE_FALSE;
    EXPECT_EQ(should_join_items(previous, next, 0.1f), c.joined) << c.what;
  }
}

// A NaN x makes the gap NaN, every comparison with NaN is false, and so a less-than test never
// joins.
TEST(ShouldJoinItems, NotANumberGapJoinsNothingByLessThan) {
  auto previous = measured("ab", 0, 10);
  previous.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(should_join_items(previous, measured("cd", 10, 10), 0.3f));
}

// "12" counts but "12345" does not; "3 of 10" counts but "3 of 10 pages" does not; a roman
// numeral, bare dashes and the empty string never count.
TEST(PageNumberExpression, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"12", true},         {"12345", false},        {" Page 7 ", true},      {"PAGE", true},
      {"Page of 3", true},  {"page 3 of", false},    {"3 of 10", true},       {"3 of 10 pages", false},
      {"- 12 -", true},     {"-7-", true},           {"-", false},            {"--", false},
      {"iv", false},        {"pages 2", false},      {"page 3 of 10 continued", true},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(leafmill::text_utils::is_explicit_page_number_expression(text), expected) << '"' << text << '"';
  }
}

// C2_ and C0_7 count as composite-font names but C2 does not; U+0860 and U+3100 fall outside their
// classes, U+07C0 and U+AC00 inside.
TEST(CharacterClasses, Table) {
  EXPECT_TRUE(leafmill::text_utils::is_cid_font("C2_"));
  EXPECT_TRUE(leafmill::text_utils::is_cid_font("C0_7"));
  EXPECT_FALSE(leafmill::text_utils::is_cid_font("C2"));
  EXPECT_FALSE(leafmill::text_utils::is_rtl_char(0x0860));
  EXPECT_TRUE(leafmill::text_utils::is_rtl_char(0x07C0));
  EXPECT_FALSE(leafmill::text_utils::is_cjk_char(0x3100));
  EXPECT_TRUE(leafmill::text_utils::is_cjk_char(0xAC00));
}

}  // namespace
