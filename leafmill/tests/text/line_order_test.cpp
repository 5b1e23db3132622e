/*
 * Tests sort_line_items, which reorders one line's items in place given whether the page reads
 * right to left. The at and image_at helpers put every item on the baseline y 100 with height 10,
 * so only text, x, width, rotation, size and kind vary between cases, and texts joins the sorted
 * result with bars for comparison. The table covers upside-down lines, right-to-left words, digit
 * runs, NaN widths and sizes, combining marks and empty items. Two more tests check a single item,
 * NaN and signed-zero keys, and long random lines against a stable sort on the same keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <random>
#include <string>
#include <vector>

#include "item_json.hpp"
#include "leafmill/text_utils.hpp"

namespace {

namespace tu = leafmill::text_utils;
using leafmill::types::TextItem;
using leafmill::types::TextItemKind;
using leafmill_test::item;

// Rotation defaults to upright; the cases use 180 and -180 to mark an item upside down.
TextItem at(std::string text, float x, float width, float rotation = 0.0f) {
  return item(std::move(text)).box(x, 100.0f, width, 10.0f).size(10.0f).rotation(rotation);
}

// An image item carries the label text seen in the expected strings; the table shows that images
// take no part in choosing the upside-down order.
TextItem image_at(float x, float width) {
  return item("[Image: Im1]").box(x, 100.0f, width, 10.0f).kind(TextItemKind::image());
}

// An empty item shows as an empty slot between bars, e.g. "|b" for an empty item followed by b.
std::string texts(const std::vector<TextItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : "|") + items[i].text;
  }
  return out;
}

TEST(SortLineItems, ReadingOrderTable) {
  const std::string alef = "\u05D0\u05D1\u05D2";  // a Hebrew word
  const std::string bet = "\u05D3\u05D4";
  const std::string gimel = "\u05D5\u05D6\u05D7";
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    bool page_rtl;
    std::string expected;
  };
  // Upside down, the key is the right edge descending: c ends at 310, a at 100+150=250, b at 210,
  // giving c|a|b although a starts leftmost. For digits, "12" ends at 10, so "34" at 12 leaves a
  // gap of 2 and stays one number after the Hebrew word, while at 14 the gap of 4 splits and
  // reverses them. A NaN width makes "12" end at 0, a gap of 5. With a NaN size counted as 1, a
  // gap of only 0.5 already splits, where a gap of 2 joined at size 10.
  const std::vector<Case> cases = {
      {"x order", {at("c", 300, 10), at("a", 100, 10), at("b", 200, 10)}, false, "a|b|c"},
      {"all upside down: right edge descending",
       {at("c", 300, 10, 180), at("a", 100, 150, 180), at("b", 200, 10, 180)},
       false,
       "c|a|b"},
      {"one upside down, one upright: x order", {at("b", 200, 10, 180), at("a", 100, 10)}, false, "a|b"},
      {"negative rotation reduced", {at("a", 100, 10, -180), at("b", 200, 10, -180)}, false, "b|a"},
      {"an image does not vote against upside-down text",
       {at("a", 100, 10, 180), image_at(150, 10), at("b", 200, 10, 180)},
       false,
       "b|[Image: Im1]|a"},
      {"images only: x order", {image_at(200, 10), image_at(100, 10)}, false, "[Image: Im1]|[Image: Im1]"},
      {"Hebrew drawn right to left: rightmost first",
       {at(gimel, 0, 30), at(bet, 40, 20), at(alef, 70, 30)},
       false,
       alef + "|" + bet + "|" + gimel},
      {"English line with one Hebrew word keeps x order",
       {at("one", 0, 30), at(alef, 40, 30), at("two", 80, 30), at("three", 120, 50)},
       false,
       "one|" + alef + "|two|three"},
      {"mostly English on a Hebrew page, leftmost begins Hebrew: right to left",
       {at(alef + "x", 0, 40), at("one", 50, 30), at("two", 90, 30)},
       true,
       "one|two|" + alef + "x"},
      {"same line, page not right to left: left to right",
       {at(alef + "x", 0, 40), at("one", 50, 30), at("two", 90, 30)},
       false,
       alef + "x|one|two"},
      {"digits 2 apart read as one number", {at("12", 0, 10), at("34", 12, 10), at(alef, 40, 30)}, false,
       alef + "|12|34"},
      {"digits 4 apart read as two", {at("12", 0, 10), at("34", 14, 10), at(alef, 40, 30)}, false,
       alef + "|34|12"},
      {"a width that is not a number counts as 0",
       {at("12", 0, std::nanf("")), at("34", 5, 5), at(alef, 40, 30)},
       false,
       alef + "|34|12"},
      {"a font size that is not a number counts as 1",
       {at("12", 0, 4), item("34").box(4.5f, 100, 5, 10).size(std::nanf("")), at(alef, 40, 30)},
       false,
       alef + "|34|12"},
      {"combining mark inside the previous anchored item follows it",
       {at(gimel, 0, 30), at(alef, 50, 30), at("\u05B8", 60, 5)},
       false,
       alef + "|\u05B8|" + gimel},
      {"empty item last on a right-to-left line", {at("", 0, 5), at(bet, 10, 20), at(alef, 40, 30)}, false,
       alef + "|" + bet + "|"},
      {"empty item in x order otherwise", {at("b", 10, 5), at("", 0, 5)}, false, "|b"},
      {"Arabic comma only, right-to-left page: reverse x order",
       {at("\u060C", 0, 5), at("\u060C.", 10, 5), at("\u060C,", 20, 5)},
       true,
       "\u060C,|\u060C.|\u060C"},
      {"Arabic comma only, left-to-right page: x order",
       {at("\u060C,", 20, 5), at("\u060C", 0, 5), at("\u060C.", 10, 5)},
       false,
       "\u060C|\u060C.|\u060C,"},
  };
  // Each case sorts its own copy, so the shared table stays untouched between rows.
  for (const auto& c : cases) {
    auto items = c.items;
    tu::sort_line_items(items, c.page_rtl);
    EXPECT_EQ(texts(items), c.expected) << c.name;
  }
}

// A line of one item comes back unchanged even when it is upside down.
TEST(SortLineItems, FewerThanTwoItemsAndNanKeysStayDefined) {
  std::vector<TextItem> one{at("b", 5, 1, 180)};
  tu::sort_line_items(one, false);
  EXPECT_EQ(texts(one), "b");
  // NaN sorts after every number in the total order, -0 before +0.
  std::vector<TextItem> items{at("nan", std::nanf(""), 1), at("pos", 0.0f, 1), at("neg", -0.0f, 1), at("a", -5, 1)};
  tu::sort_line_items(items, false);
  EXPECT_EQ(texts(items), "a|neg|pos|nan");
}

// Long lines with many equal keys, NaNs and signed zeros, in and out of order: the order is the
// stable order of the left ends (right ends, descending, when upside down).
TEST(SortLineItems, LongLinesKeepTheStableOrderOfTheirKeys) {
  // The constant seed 7 makes all 200 rounds repeatable.
  std::mt19937 random(7);
  // The repeated 2.5, both zeros and a NaN make ties and total-order edge cases common.
  const std::vector<float> xs{-0.0f, 0.0f, 1.0f, 2.5f, 2.5f, 3.0f, std::nanf(""), -4.0f, 100.0f};
  for (int round = 0; round < 200; ++round) {
    // Rounds 3, 7, 11, ... turn every item of the line upside down.
    const bool upside_down = round % 4 == 3;
    std::vector<TextItem> items;
    // Between 2 and 61 items, so each line has something to order.
    const std::size_t size = 2 + random() % 60;
    for (std::size_t i = 0; i < size; ++i) {
      // The text is the creation index, so any move shows in the joined string; widths come from
      // xs[2..4], that is 1, 2.5 or 2.5.
      items.push_back(at(std::to_string(i), xs[random() % xs.size()], xs[random() % 3 + 2], upside_down ? 180.0f : 0.0f));
    }
    // Every fifth round starts already sorted by x, so ties must also keep an order that is
    // already right.
    if (round % 5 == 0) {
      std::ranges::stable_sort(items, [](const TextItem& a, const TextItem& b) { return std::is_lt(std::strong_order(a.x, b.x)); });
    }
    auto expected = items;
    // The reference order uses strong_order on x, or on the negated right edge when upside down,
    // so it sorts descending right edges, and stable_sort keeps ties in input order.
    std::ranges::stable_sort(expected, [&](const TextItem& a, const TextItem& b) {
      return upside_down ? std::is_lt(std::strong_order(-(a.x + a.width), -(b.x + b.width)))
                         : std::is_lt(std::strong_order(a.x, b.x));
    });
    // No item holds right-to-left text and the page flag is false, so only the geometric keys
    // decide.
    tu::sort_line_items(items, false);
    EXPECT_EQ(texts(items), texts(expected)) << "round " << round;
  }
}

}  // namespace
