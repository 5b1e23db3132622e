/*
 * Tests the right-to-left helpers. These cover letter-based text classification, removal of
 * language-tag escapes, bidi::logical_line_order on one line's items, sort_rtl_cell_items on a
 * cell of two lines, and reorder_bidi_line on a Latin line. line_order adapts TextItem to
 * logical_line_order by passing accessors for x, width and font size, plus text converted to
 * display order with logical_to_visual. positions keeps just the item indices of that result. The
 * cell tests share one shuffled set of four Hebrew words and its expected reading order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "item_json.hpp"
#include "leafmill/text_utils.hpp"
#include "text/text.hpp"

namespace {

namespace tu = leafmill::text_utils;
using leafmill::types::TextItem;
using leafmill_test::item;

TEST(RtlLetters, VisualTests) {
  struct Case {
    const char* text;
    bool candidate;
    bool run;
  };
  // A Hebrew letter between Latin words makes a candidate but not a run, while Hebrew letters
  // opening and closing the text make both.
  const Case cases[] = {
      {"Version 2 of 10 pages", false, false},
      {"alpha \u05D0 beta", true, false},
      {"\u05D0 alpha beta \u05D1", true, true},
      {"\u064B", false, false},                       // a lone Arabic mark is no letter
      {"\u0660\u0661\u0662\u0669", false, false},     // Arabic-Indic digits are no letters
      {"\u0710\u0712", true, true},                   // Syriac counts
      {"\u0860\u0861", false, false},                 // Syriac Supplement does not
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tu::is_visual_rtl_candidate(c.text), c.candidate) << c.text;
    EXPECT_EQ(tu::is_visual_rtl_run(c.text), c.run) << c.text;
  }
}

TEST(RtlLetters, RtlTextCountsAgainstNonEastAsianLetters) {
  // Three Arabic letters beat two Latin ones, but two against two is a tie and fails.
  EXPECT_TRUE(tu::is_rtl_text("\u0627\u0628\u062A ab"));
  EXPECT_FALSE(tu::is_rtl_text("\u0627\u0628 ab"));
  // Han, kana and Hangul count on neither side, so a single Arabic letter wins; with no
  // right-to-left letter at all the answer is false.
  EXPECT_TRUE(tu::is_rtl_text("\u0627 \u4E2D\u6587\u5B57\u3042\uAC00"));
  EXPECT_FALSE(tu::is_rtl_text("\u4E2D\u6587"));
  // ASCII digits and the signs beside the letter ranges are no letters; the letters are.
  EXPECT_TRUE(tu::is_rtl_text("\u05D0 09 @[`{^_ \x01"));
  // One Hebrew letter against the two Latin letters A and z fails, and a one-to-one tie with Z
  // fails too.
  EXPECT_FALSE(tu::is_rtl_text("\u05D0 Az"));
  EXPECT_FALSE(tu::is_rtl_text("\u05D0 Z"));
  // Over several texts the letters of all of them count together.
  const std::vector<std::string> texts{"\u05D0\u05D1", "a", "\u05D2"};
  // Three Hebrew letters against one Latin across the three texts wins; 553 below has one against
  // two and fails.
  EXPECT_TRUE(tu::is_rtl_text(texts));
  const std::vector<std::string_view> latin{"\u05D0", "ab"};
  EXPECT_FALSE(tu::is_rtl_text(latin));
}

TEST(LanguageEscapes, TagsOfOneOrTwoCharactersGo) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Tag length counts characters, so the one three-byte character goes while the three-letter tag
  // abc stays. In the fourth row the middle escape closes abc and also opens de, so only "de" and
  // its escapes are removed. An escape with nothing after it, or two escapes side by side, stay.
  const Case cases[] = {
      {"\x1B\u656E\x1BTitle", "Title"},
      {"\x1B" "en" "\x1B" "Title", "Title"},
      {"\x1B" "abc" "\x1B" "Title", "\x1B" "abc" "\x1B" "Title"},
      {"\x1B" "abc" "\x1B" "de" "\x1B" "Title", "\x1B" "abcTitle"},  // the second escape opens a tag
      {"Title\x1B", "Title\x1B"},
      {"\x1B\x1BTitle", "\x1B\x1BTitle"},
      {"A\x1B" "fr\x1B" " B", "A B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tu::strip_language_escapes(c.in), c.out);
  }
  // With no escape byte, the moved-in buffer itself comes back, and comparing data() pointers
  // detects a copy.
  std::string plain(64, 'x');
  const char* before = plain.data();
  const auto same = tu::strip_language_escapes(std::move(plain));
  EXPECT_EQ(same, std::string(64, 'x'));
  EXPECT_EQ(same.data(), before);  // handed back, not copied
}

// The line's items in reading order (positions into the given list), with their dealt texts.
std::vector<std::pair<std::size_t, std::string>> line_order(const std::vector<TextItem>& items, bool rtl) {
  // The third argument is nullopt, and each item's text is put into display order before the line
  // is ordered, so the dealt texts come back in reading order.
  return leafmill::bidi::logical_line_order(
      items, rtl, std::nullopt, [&](const TextItem& i) { return leafmill::bidi::logical_to_visual(i.text, rtl); },
      [](const TextItem& i) { return i.x; }, [](const TextItem& i) { return i.width; },
      [](const TextItem& i) { return i.font_size; });
}

std::vector<std::size_t> positions(const std::vector<std::pair<std::size_t, std::string>>& order) {
  std::vector<std::size_t> out;
  for (const auto& entry : order) {
    out.push_back(entry.first);
  }
  return out;
}

TEST(LogicalLineOrder, ItemsOfALineInReadingOrder) {
  struct Case {
    const char* what;
    std::vector<TextItem> items;  // left to right, font size 10
    bool rtl;
    std::vector<std::size_t> order;
  };
  // Items are listed left to right. On a right-to-left line, reading starts from the rightmost
  // item, and a full stop at the far left comes last. A vowel mark drawn inside its left
  // neighbour's box follows that neighbour, and an empty item goes last. Digit runs 2 points apart
  // keep left-to-right order, while 4 points apart they reverse.
  const Case cases[] = {
      {"left item displays the second word",
       {item("\u05E2\u05D5\u05DC\u05DD").box(0, 700, 20, 10).size(10),
        item("\u05E9\u05DC\u05D5\u05DD").box(25, 700, 20, 10).size(10)},
       true,
       {1, 0}},
      {"full stop at the far left ends the line",
       {item(".").box(0, 700, 2, 10).size(10), item("\u05E2\u05D5\u05DC\u05DD").box(3, 700, 20, 10).size(10),
        item("\u05E9\u05DC\u05D5\u05DD").box(25, 700, 20, 10).size(10)},
       true,
       {2, 1, 0}},
      {"a mark under the item on its left follows it",
       {item("\u05D0\u05D1").box(0, 700, 20, 10).size(10), item("\u05B8").box(5, 700, 2, 10).size(10),
        item("\u05D2\u05D3").box(30, 700, 20, 10).size(10)},
       true,
       {2, 0, 1}},
      {"punctuation right to left",
       {item(".").box(0, 700, 2, 10).size(10), item(",").box(5, 700, 2, 10).size(10),
        item("!").box(10, 700, 2, 10).size(10)},
       true,
       {2, 1, 0}},
      {"punctuation left to right",
       {item(".").box(0, 700, 2, 10).size(10), item(",").box(5, 700, 2, 10).size(10),
        item("!").box(10, 700, 2, 10).size(10)},
       false,
       {0, 1, 2}},
      {"an empty item comes last",
       {item("\u05E9\u05DC\u05D5\u05DD").box(0, 700, 20, 10).size(10), item("").box(25, 700, 0, 10).size(10),
        item("\u05E2\u05D5\u05DC\u05DD").box(30, 700, 20, 10).size(10)},
       true,
       {2, 0, 1}},
      {"digits 2 pt apart are one number",
       {item("12").box(0, 700, 10, 10).size(10), item("34").box(12, 700, 10, 10).size(10)},
       true,
       {0, 1}},
      {"digits 4 pt apart are two numbers",
       {item("12").box(0, 700, 10, 10).size(10), item("34").box(14, 700, 10, 10).size(10)},
       true,
       {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto order = line_order(c.items, c.rtl);
    EXPECT_EQ(positions(order), c.order);
    // Each item is dealt exactly as many characters as its own text holds.
    for (const auto& [position, dealt] : order) {
      EXPECT_EQ(text::char_count(dealt), text::char_count(c.items[position].text)) << position;
    }
  }
}

// The items get back their own logical texts, and the empty item an empty string, rather than any
// characters added by the reordering.
TEST(LogicalLineOrder, ItemsAreDealtTheirOwnCharactersNeverInsertedOnes) {
  const std::vector<TextItem> items{item("\u05D0\u05D1\u05D2").box(0, 700, 15, 10).size(10),
                                    item("\u05D3\u05D4\u05D5").box(30, 700, 15, 10).size(10),
                                    item("").box(50, 700, 0, 10).size(10)};
  const auto order = line_order(items, true);
  const std::vector<std::pair<std::size_t, std::string>> expected{
      {1, "\u05D3\u05D4\u05D5"}, {0, "\u05D0\u05D1\u05D2"}, {2, ""}};
  EXPECT_EQ(order, expected);
  // An empty span of LineItem gives an empty result even with the right-to-left flag set.
  EXPECT_TRUE(leafmill::bidi::logical_line_order(std::span<const leafmill::bidi::LineItem>(), true).empty());
}

// Four Hebrew words of one cell on two visual lines, handed over shuffled.
std::vector<TextItem> shuffled_cell() {
  return {item("\u05D9\u05D5\u05DD").box(0, 688, 20, 10).size(10),           // line 2, left
          item("\u05E9\u05DC\u05D5\u05DD").box(50, 700, 20, 10).size(10),    // line 1, right
          item("\u05D8\u05D5\u05D1").box(50, 688, 20, 10).size(10),          // line 2, right
          item("\u05E2\u05D5\u05DC\u05DD").box(0, 698.5f, 20, 10).size(10)}; // line 1, left, 1.5 lower
}

// Upper line right then left, then lower line right then left.
const std::vector<std::string> CELL_READING{"\u05E9\u05DC\u05D5\u05DD", "\u05E2\u05D5\u05DC\u05DD",
                                            "\u05D8\u05D5\u05D1", "\u05D9\u05D5\u05DD"};

TEST(SortRtlCellItems, UpperLineFirstEachLineFromTheRight) {
  auto items = shuffled_cell();
  tu::sort_rtl_cell_items(items);
  std::vector<std::string> texts;
  for (const auto& i : items) {
    texts.push_back(i.text);
  }
  EXPECT_EQ(texts, CELL_READING);
}

// Pairs of index and item, and reference wrappers, are moved whole, so each index still names the
// same item of cell after sorting.
TEST(SortRtlCellItems, IndexPairsAndReferencesKeepTheirItems) {
  const auto cell = shuffled_cell();
  std::vector<std::pair<std::size_t, TextItem>> pairs;
  std::vector<std::reference_wrapper<const TextItem>> references;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    pairs.emplace_back(i, cell[i]);
    references.emplace_back(cell[i]);
  }
  tu::sort_rtl_cell_items(pairs);
  tu::sort_rtl_cell_items(references);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(pairs[k].second.text, CELL_READING[k]);
    EXPECT_EQ(cell[pairs[k].first].text, pairs[k].second.text);
    EXPECT_EQ(references[k].get().text, CELL_READING[k]);
  }
}

// At 700 - 697.9 = 2.1 points lower the right item starts a line of its own, whereas 1.5 lower
// stayed on the line in shuffled_cell.
TEST(SortRtlCellItems, AnItemMoreThanTwoPointsLowerStartsANewLine) {
  std::vector<TextItem> items{item("\u05D0").box(0, 700, 10, 10).size(10),
                              item("\u05D1").box(50, 697.9f, 10, 10).size(10)};
  tu::sort_rtl_cell_items(items);
  EXPECT_EQ(items[0].text, "\u05D0");  // the upper line first, although it is on the left
}

// Two Latin words stay in place whether the right-to-left flag is off or on.
TEST(ReorderBidiLine, LeftToRightLineKeepsDisplayOrder) {
  std::vector<TextItem> items{item("Hello").box(0, 700, 25, 10).size(10), item("world").box(30, 700, 25, 10).size(10)};
  tu::reorder_bidi_line(items, false);
  EXPECT_EQ(items[0].text, "Hello");
  tu::reorder_bidi_line(items, true);
  EXPECT_EQ(items[0].text, "Hello");  // Latin words read left to right in a right-to-left line too
}

}  // namespace
