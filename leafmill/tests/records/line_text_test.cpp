/*
 * Checks how a TextLine turns its items into text. It covers sup and sub tags from script offsets,
 * the slash between stacked fraction digits, when a space goes at a script edge or across a font
 * size change, and the style marks. Items come from the shared item builder at size 10 on baseline
 * 100. line_text gathers them into one line and passes a single marks flag to all three formatting
 * arguments of text_with_formatting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "item_json.hpp"
#include "leafmill/types.hpp"

namespace {

using leafmill::types::TextItem;
using leafmill::types::TextLine;
using leafmill_test::item;
namespace types = leafmill::types;

// A size-10 item on the baseline 100; a script item is moved by its offset so it keeps that
// baseline.
TextItem word(std::string text, float x, float width, float offset = 0.0f) {
  TextItem i = item(std::move(text)).box(x, 100.0f + offset, width, 10.0f).size(10.0f).script_offset(offset);
  return i;
}

// Returns the item with all four style flags set from the arguments; underline and strike stay off
// unless asked for.
TextItem styled(TextItem i, bool bold, bool italic, bool underline = false, bool strike = false) {
  i.bold = bold;
  i.italic = italic;
  i.underline = underline;
  i.strikethrough = strike;
  return i;
}

std::string line_text(std::vector<TextItem> items, bool marks) {
  // Baseline 100 and page 1 match what word() and the builder give each item.
  TextLine line{std::move(items), 100.0f, 1, 0.1f};
  return line.text_with_formatting(marks, marks, marks);
}

TEST(LineText, PushItemTextTagsScripts) {
  struct Case {
    float offset;
    const char* expected;
  };
  // A positive offset gives a sup tag and a negative one a sub tag. Zero and NaN both give plain
  // text, so NaN is not taken as a script.
  const Case cases[] = {{2.5f, "x<sup>a</sup>"}, {-1.0f, "x<sub>a</sub>"}, {0.0f, "xa"}, {std::nanf(""), "xa"}};
  for (const auto& c : cases) {
    std::string built = "x";
    types::push_item_text(built, "a", c.offset);
    EXPECT_EQ(built, c.expected) << c.offset;
  }
}

TEST(LineText, StackedFractionAndScriptEdges) {
  const TextItem one = word("1", 0, 5, 3.0f);
  const TextItem two = word("2", 1, 5, -3.0f);
  // The raised 1 spans x 0 to 5 and the lowered 2 spans x 1 to 6; they overlap across, so they
  // read as one stacked fraction joined by a slash.
  EXPECT_TRUE(types::stacked_fraction_slash(one, two));
  EXPECT_EQ(line_text({one, two}, false), "<sup>1</sup>/<sub>2</sub>");
  // Side by side, not stacked: no slash.
  EXPECT_FALSE(types::stacked_fraction_slash(one, word("2", 6, 5, -3.0f)));
  // A raised letter instead of a digit gives no slash.
  EXPECT_FALSE(types::stacked_fraction_slash(word("a", 0, 5, 3.0f), two));

  // Neither item has a script offset, so the answer stays undecided even across a gap of 45.
  EXPECT_EQ(types::script_edge_needs_space(word("a", 0, 5), word("b", 50, 5), "a", "b"), types::SCRIPT_EDGE_UNDECIDED);
  struct Case {
    const char* name;
    TextItem a;
    TextItem b;
    const char* built;
    std::uint8_t expected;
  };
  // The first case's gap is 6.25 - 5 = 1.25, which is 0.125 of the size 10. In "baselines apart",
  // the script sits at baseline 107 against 100. The bracket and comma cases give no space even
  // across a gap of 4, because of the character on that side.
  const Case cases[] = {
      {"gap of 0.12 font sizes", word("x", 0, 5), word("2", 6.25f, 3, 3.0f), "x", types::SCRIPT_EDGE_SPACE},
      {"touching", word("x", 0, 5), word("2", 5, 3, 3.0f), "x", types::SCRIPT_EDGE_NO_SPACE},
      {"baselines apart", word("x", 0, 5), item("2").box(5, 110, 3, 5).size(10).script_offset(3.0f), "x",
       types::SCRIPT_EDGE_SPACE},
      {"after an opening bracket", word("(", 0, 5), word("2", 9, 3, 3.0f), "(", types::SCRIPT_EDGE_NO_SPACE},
      {"before a comma", word("2", 0, 5, 3.0f), word(",", 9, 3), "x2", types::SCRIPT_EDGE_NO_SPACE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(types::script_edge_needs_space(c.a, c.b, c.built, c.b.text), c.expected) << c.name;
  }
}

// The 12-size item sits 3 above the small one's baseline, so no space is added despite a gap of
// 195. At 0.5 above, they count as one height and get a space.
TEST(LineText, SizeChangeOnAnotherHeightNeverSpaces) {
  TextItem small = item("a").box(0, 100, 5, 8).size(8);
  TextItem large = item("b").box(200, 103, 5, 12).size(12);
  EXPECT_FALSE(TextLine::needs_space_between(small, large, "a", 0.1f));
  large.y = 100.5f;
  EXPECT_TRUE(TextLine::needs_space_between(small, large, "a", 0.1f));
}

TEST(LineText, FormattingTable) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    bool marks;
    const char* expected;
  };
  // Adjacent bold items merge into one span with the space inside it. A plain superscript between
  // bold items stays inside the span, while an underline wraps the sup tag. A struck bold item
  // shows only the strike tag. The hyphen item joins its neighbours with no space across gaps of 5
  // and 3.
  const std::vector<Case> cases = {
      {"white space only, marks on", {word("  ", 0, 5)}, true, ""},
      {"white space only, marks off", {word("  ", 0, 5)}, false, "  "},
      {"struck bold item", {styled(word("a", 0, 5), true, false, false, true)}, true, "<s>a</s>"},
      {"bold, bold, plain",
       {styled(word("a", 0, 5), true, false), styled(word("b", 10, 5), true, false), word("c", 20, 5)},
       true,
       "**a b** c"},
      {"bold then italic", {styled(word("a", 0, 5), true, false), styled(word("b", 10, 5), false, true)}, true,
       "**a** *b*"},
      {"superscript inside a bold span",
       {styled(word("a", 0, 5), true, false), styled(word("2", 5, 3, 3.0f), false, false),
        styled(word("b", 20, 5), true, false)},
       true,
       "**a<sup>2</sup> b**"},
      {"underlined superscript outside spans", {word("a", 0, 5), styled(word("2", 5, 3, 3.0f), false, false, true)},
       true, "a<u><sup>2</sup></u>"},
      {"marks off keep scripts and spaces", {styled(word("a", 0, 5), true, false), word("b", 10, 5)}, false,
       "a b"},
      {"a leading space in the text counts as a space", {word("a", 0, 5), word(" b", 5, 5)}, true, "a b"},
      {"hyphen item joins", {word("well", 0, 20), word("-", 25, 3), word("known", 31, 20)}, false, "well-known"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_text(c.items, c.marks), c.expected) << c.name;
  }
}

}  // namespace
