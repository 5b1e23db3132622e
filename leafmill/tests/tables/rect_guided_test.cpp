/*
 * Tests building a table whose columns come from rectangle left edges. The cases cover rejected
 * edge sets, a run of numbers split across columns, which items join a row by y, and label text
 * cut at a leader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_json.hpp"
#include "tables/rect_guided.hpp"

namespace {

namespace tables = leafmill::tables;
using leafmill::tables::detect_rects::Rect;
using leafmill::types::TextItem;
using Rows = std::vector<std::vector<std::string>>;

TextItem at(std::string text, float x, float y, float width = 30.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, 8).size(8);
}

// Each rectangle is 20 x 10 at y 100; the cases read only its x as a column's left edge.
std::vector<Rect> lefts(std::vector<float> xs) {
  std::vector<Rect> rects;
  for (const float x : xs) rects.push_back(Rect{x, 100, 20, 10});
  return rects;
}

// One row of numbers at y, one per column from x 100 in steps of 50.
std::vector<TextItem> numbers(std::size_t count, float y = 500) {
  std::vector<TextItem> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(at(std::to_string(10 + i), 100.0f + 50.0f * i, y));
  return items;
}

TEST(RectGuided, Boundaries) {
  // Edges 1.5 apart are refused. Given unsorted edges 400, 100, 150, 200, 250, the result sorts
  // them and adds 300 and 350 at the 50 pitch, so 7 columns come back, the last two empty.
  EXPECT_FALSE(tables::try_build_rect_guided_table(numbers(5), lefts({100, 101.5f, 150, 200, 250})));
  const auto table = tables::try_build_rect_guided_table(numbers(5), lefts({400, 100, 150, 200, 250}));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->column_positions, (std::vector<float>{100, 150, 200, 250, 300, 350, 400}));
  EXPECT_EQ(table->cells, (Rows{{"10", "11", "12", "13", "14", "", ""}}));
  EXPECT_EQ(table->row_positions, std::vector<float>{500});
  // A fifth edge at 10030 or 1e30, far past the other four, gives no table.
  for (const auto& far : {std::vector<float>{0, 10, 20, 30, 1e30f}, std::vector<float>{0, 10, 20, 30, 10030}}) {
    EXPECT_FALSE(tables::try_build_rect_guided_table(numbers(5), lefts(far))) << far.back();
  }
}

TEST(RectGuided, NumbersSplitAcrossColumns) {
  const auto rects = lefts({100, 150, 200, 250, 300, 350});
  std::vector<TextItem> items = numbers(3);
  // The item starts at 250 and spans 90, over the columns at 250, 300 and 350. It is split into
  // "2019" and "2020 Total", yet it is listed once among the item indices.
  items.push_back(at("2019 2020 Total", 250, 500, 90));
  const auto table = tables::try_build_rect_guided_table(items, rects);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells, (Rows{{"10", "11", "12", "2019", "2020 Total", ""}}));
  EXPECT_EQ(table->item_indices, (std::vector<std::size_t>{0, 1, 2, 3}));
  items.back().text = "Total 2019 2020";
  EXPECT_FALSE(tables::try_build_rect_guided_table(items, rects));
}

TEST(RectGuided, RowsAndAcceptance) {
  const auto rects = lefts({100, 150, 200, 250, 300});
  auto items = numbers(4);
  // The row is at y 500. An item at 494.9, 5.1 below it, makes the whole build fail rather than
  // start a new row.
  items.push_back(at("99", 300, 495));  // exactly 5 below joins the row
  auto table = tables::try_build_rect_guided_table(items, rects);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells.size(), 1u);
  items.back().y = 494.9f;
  EXPECT_FALSE(tables::try_build_rect_guided_table(items, rects));
  // Net sales ~~~ 12: the leader and what follows go.
  items = numbers(5, 480);
  // The five numbers at y 480 plus this label give the 6 item indices; the label becomes the first
  // cell of the row at 500.
  items.push_back(at("Net sales ~~~ 12", 100, 500));
  table = tables::try_build_rect_guided_table(items, rects);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells.front().front(), "Net sales");
  EXPECT_EQ(table->item_indices.size(), 6u);
}

}  // namespace
