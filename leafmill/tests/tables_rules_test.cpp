#include <gtest/gtest.h>

#include <vector>

#include "item_json.hpp"
#include "tables/detect_lines.hpp"
#include "tables/tables.hpp"

namespace {

namespace tables = leafmill::tables;
namespace lines = leafmill::tables::detect_lines;
using leafmill::types::PdfLine;
using leafmill::types::TextItem;
using leafmill_test::item;
using lines::RuleSegment;
using Rules = std::vector<RuleSegment>;
using Cells = std::vector<std::vector<std::string>>;

leafmill_test::ItemBuilder word(std::string text, float x, float y, float width = 20.0f) {
  return item(std::move(text)).box(x, y, width, 10.0f).size(10.0f);
}

TEST(CrossesOtherRows, OnlyVerticalTextOverTwoOtherRows) {
  // A label from y 100 to 160; rows at 150, 130, 110 and 90 (the item's own row is index 3).
  const std::vector<float> two_inside = {150.0f, 130.0f, 110.0f, 90.0f};
  const std::vector<float> one_inside = {170.0f, 130.0f, 90.0f};
  struct Case {
    float rotation;
    bool two;
    bool one;
  };
  const Case cases[] = {
      {90.0f, true, false},  {270.0f, true, false}, {-90.0f, true, false}, {0.0f, false, false},
      {45.0f, false, false}, {135.0f, false, false}, {180.0f, false, false}, {225.0f, false, false},
      {315.0f, false, false},
  };
  for (const auto& c : cases) {
    const leafmill::types::TextItem label = item("Region").box(100.0f, 100.0f, 10.0f, 60.0f).rotation(c.rotation);
    EXPECT_EQ(tables::crosses_other_rows(label, two_inside, 3), c.two) << c.rotation;
    EXPECT_EQ(tables::crosses_other_rows(label, one_inside, 2), c.one) << c.rotation;
  }
  const leafmill::types::TextItem label = item("Region").box(100.0f, 100.0f, 10.0f, 60.0f).rotation(90.0f);
  // The item's own row never counts; neither do rows at the very ends of its box.
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{150.0f, 130.0f}, 0));
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{158.0f, 102.0f, 130.0f}, 2));
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{}, 0));
}


TEST(RuleSegmentsOfPage, LongStraightLinesOfThePage) {
  const std::vector<PdfLine> page_lines = {
      {100.0f, 500.0f, 300.0f, 503.0f, 1},   // slope 0.015: horizontal at 501.5
      {100.0f, 500.0f, 300.0f, 510.0f, 1},   // slope 0.05: neither
      {100.0f, 400.0f, 119.9f, 400.0f, 1},   // 19.9 long: dropped
      {100.0f, 400.0f, 120.0f, 400.0f, 1},   // exactly 20: kept
      {50.0f, 700.0f, 50.5f, 600.0f, 1},     // vertical at 50.25
      {100.0f, 300.0f, 300.0f, 300.0f, 2},   // another page
  };
  const auto rules = lines::rule_segments_of_page(page_lines, 1);
  EXPECT_EQ(rules.horizontal, (Rules{{501.5f, 100.0f, 300.0f}, {400.0f, 100.0f, 120.0f}}));
  EXPECT_EQ(rules.vertical, (Rules{{50.25f, 600.0f, 700.0f}}));
}

TEST(MergeHorizontalSegments, PiecesAndBands) {
  // Pieces 6.0 apart join; 6.5 apart stay two runs of the same band.
  EXPECT_EQ(lines::merge_horizontal_segments(Rules{{500.0f, 100.0f, 200.0f}, {501.5f, 206.0f, 300.0f}}),
            (Rules{{500.75f, 100.0f, 300.0f}}));
  EXPECT_EQ(lines::merge_horizontal_segments(Rules{{500.0f, 100.0f, 200.0f}, {501.5f, 206.5f, 300.0f}}),
            (Rules{{500.75f, 100.0f, 200.0f}, {500.75f, 206.5f, 300.0f}}));
  // A band is measured from its top rule: 497 is 3 below 500 although only 1.5 below 498.5.
  EXPECT_EQ(lines::merge_horizontal_segments(
                Rules{{497.0f, 100.0f, 300.0f}, {500.0f, 100.0f, 300.0f}, {498.5f, 100.0f, 300.0f}}),
            (Rules{{499.25f, 100.0f, 300.0f}, {497.0f, 100.0f, 300.0f}}));
  EXPECT_TRUE(lines::merge_horizontal_segments(Rules{}).empty());
}

TEST(GroupRulesBySpan, EightPointsOfStartAndEnd) {
  const auto groups = lines::group_rules_by_span(Rules{
      {400.0f, 100.0f, 300.0f}, {500.0f, 108.0f, 308.0f}, {450.0f, 108.01f, 300.0f}, {300.0f, 92.0f, 292.0f}});
  ASSERT_EQ(groups.size(), 2u);
  // Top of the page first within a group.
  EXPECT_EQ(groups[0], (Rules{{500.0f, 108.0f, 308.0f}, {400.0f, 100.0f, 300.0f}, {300.0f, 92.0f, 292.0f}}));
  EXPECT_EQ(groups[1], (Rules{{450.0f, 108.01f, 300.0f}}));
  // The closest group wins, the earlier one on a tie.
  const auto closest = lines::group_rules_by_span(
      Rules{{400.0f, 100.0f, 300.0f}, {380.0f, 110.0f, 300.0f}, {360.0f, 106.0f, 300.0f}, {340.0f, 105.0f, 300.0f}});
  ASSERT_EQ(closest.size(), 2u);
  EXPECT_EQ(closest[0], (Rules{{400.0f, 100.0f, 300.0f}, {340.0f, 105.0f, 300.0f}}));
  EXPECT_EQ(closest[1], (Rules{{380.0f, 110.0f, 300.0f}, {360.0f, 106.0f, 300.0f}}));
}

std::vector<std::vector<std::string>> row_texts(const std::vector<lines::AnchoredRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (const auto& member : row.items) {
      out.back().push_back(member.item->text);
    }
  }
  return out;
}

TEST(CollectAnchoredRows, CaptureWindowAndRows) {
  const Rules rules = {{500.0f, 100.0f, 300.0f}, {400.0f, 100.0f, 300.0f}};
  const std::vector<TextItem> items = {
      word("in306", 306.0f, 480.0f),   word("out306.5", 306.5f, 480.0f),
      word("in94", 84.0f, 460.0f, 10.0f), word("out93.9", 83.9f, 460.0f, 10.0f),
      item("negative").box(95.0f, 440.0f, -10.0f, 10.0f),  // tested with its x alone
      word("top", 150.0f, 502.0f),      word("above", 150.0f, 502.5f),
      word("other", 150.0f, 450.0f).page(2), word("  ", 150.0f, 450.0f),
  };
  EXPECT_EQ(row_texts(lines::collect_anchored_rows(items, rules, 1)),
            (std::vector<std::vector<std::string>>{{"top"}, {"in306"}, {"in94"}, {"negative"}}));
  EXPECT_TRUE(lines::collect_anchored_rows(items, Rules{}, 1).empty());
  // A row is measured from its first item: 696 is 4 below 700 although only 2 below 698.
  const std::vector<TextItem> stacked = {word("c", 150.0f, 696.0f), word("a", 150.0f, 700.0f),
                                         word("b", 160.0f, 698.0f)};
  const auto rows = lines::collect_anchored_rows(stacked, Rules{{710.0f, 100.0f, 300.0f}, {690.0f, 100.0f, 300.0f}}, 1);
  EXPECT_EQ(row_texts(rows), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  EXPECT_EQ(rows[0].y, 700.0f);
  EXPECT_EQ(rows[0].items[1].index, 2u);
}

TEST(NearestAnchorColumn, FirstOnATie) {
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{10.0f, 30.0f}, 20.0f), 0u);
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{10.0f, 30.0f}, 21.0f), 1u);
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{10.0f}, 900.0f), 0u);
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{}, 20.0f), std::nullopt);
}

}  // namespace
