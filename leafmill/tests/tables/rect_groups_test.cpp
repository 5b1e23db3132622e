/*
 * Tests table detection from rectangle groups in three forms: one group of touching cells with an
 * enclosing frame, chart subgroups offered as tables, and several clusters pooled into one table.
 * The helpers build grids of numbered cells and strips of rectangles beside columns of text. Each
 * case checks whether a table comes back and, for those that do, its row or column count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_json.hpp"
#include "tables/rect_tables.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using dr::Rect;
using leafmill::types::TextItem;

// An item 8 tall with font size 8, so its box height matches its size.
TextItem at(std::string text, float x, float y, float width = 15.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, 8).size(8);
}

struct Group {
  std::vector<Rect> rects;
  std::vector<TextItem> items;
};

// Touching cells, `rows` x `columns`, 100 x 20, from (x0, y0) upward, each with a number.
Group cells(std::size_t rows, std::size_t columns, float x0 = 50, float y0 = 50) {
  Group g;
  for (std::size_t r = 0; r < rows; ++r) {
    // Row 0 gets the highest y, so it is the top row. Each cell's text is r * 10 + c; for example,
    // row 1, column 2 reads "12". The text sits 10 in from the cell's left and 6 up from its
    // bottom.
    const float y = y0 + 20.0f * static_cast<float>(rows - 1 - r);
    for (std::size_t c = 0; c < columns; ++c) {
      const float x = x0 + 100.0f * static_cast<float>(c);
      g.rects.push_back(Rect{x, y, 100, 20});
      g.items.push_back(at(std::to_string(r * 10 + c), x + 10, y + 6));
    }
  }
  return g;
}

TEST(RectGroups, FrameRetry) {
  struct Case {
    const char* name;
    std::size_t rows;
    Rect frame;
    bool table;
  };
  // The frame spans every row, so the first attempt merges each column into its top cell.
  const std::vector<Case> cases = {
      {"origin frame", 11, Rect{0, 0, 400, 300}, true},
      {"frame 10 pt from the origin", 11, Rect{10, 10, 390, 290}, false},
      {"six row edges", 5, Rect{0, 0, 400, 200}, false},
  };
  for (const auto& c : cases) {
    auto g = cells(c.rows, 3);
    g.rects.push_back(c.frame);
    const auto table = dr::detect_table_from_rect_group(g.items, g.rects, 1);
    EXPECT_EQ(table.has_value(), c.table) << c.name;
    if (table) {
      EXPECT_EQ(table->cells.size(), c.rows + 2) << c.name;  // the frame's own bands stay as empty rows
    }
  }
  // Without a frame the grid is built at once.
  const auto g = cells(4, 3);
  const auto table = dr::detect_table_from_rect_group(g.items, g.rects, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells.size(), 4u);
}

TEST(RectGroups, ChartSubgroups) {
  auto indices = [](std::size_t from, std::size_t count) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(from + i);
    return out;
  };
  // 7 x 3 gives 21 cells and no table; 8 x 3 gives 24 cells and one.
  for (const auto& [rows, kept] : {std::pair{7u, false}, std::pair{8u, true}}) {
    const auto g = cells(rows, 3);
    EXPECT_EQ(dr::detect_chart_subgroup_table(g.rects, g.items, 1, indices(0, g.rects.size())).has_value(), kept)
        << rows;
  }
  // 8 x 3 and 12 x 2 cells: the later of two equal tables.
  auto a = cells(8, 3);
  auto b = cells(12, 2, 500, 50);
  std::vector<Rect> rects = a.rects;
  rects.insert(rects.end(), b.rects.begin(), b.rects.end());
  std::vector<TextItem> items = a.items;
  items.insert(items.end(), b.items.begin(), b.items.end());
  // Both subgroups hold 24 cells. The result follows their order in the list, not their row count:
  // 12 rows when the 12 x 2 group comes second, and 8 when the 8 x 3 group does.
  const std::vector<std::vector<std::size_t>> subgroups = {indices(0, 24), indices(24, 24)};
  auto best = dr::best_chart_subgroup_table(rects, items, 1, subgroups);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->cells.size(), 12u);
  const std::vector<std::vector<std::size_t>> reversed = {indices(24, 24), indices(0, 24)};
  best = dr::best_chart_subgroup_table(rects, items, 1, reversed);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->cells.size(), 8u);
}

// `groups` vertical strips of `per_group` touching 30 x 20 rects, 20 rows, strips 70 apart, and
// five text columns at x 110 + 45 c holding `filled` items.
struct Pool {
  std::vector<Rect> rects;
  std::vector<std::vector<std::size_t>> groups;
  std::vector<TextItem> items;
};
// Strip g sits at x 100 + 100 * (g % 3), and member i at row i % 20. A strip of 40 therefore
// stacks twice on the same 20 positions between y 200 and 600. Item k goes to column k % 5 and row
// k / 5, 6 above the bottom of the rectangles in that row.
Pool pool(std::size_t groups, std::size_t per_group, std::size_t filled) {
  Pool p;
  for (std::size_t g = 0; g < groups; ++g) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < per_group; ++i) {
      members.push_back(p.rects.size());
      p.rects.push_back(Rect{100.0f + 100.0f * static_cast<float>(g % 3), 600.0f - 20.0f * static_cast<float>(i % 20 + 1),
                             30, 20});
    }
    p.groups.push_back(std::move(members));
  }
  for (std::size_t k = 0; k < filled; ++k) {
    const std::size_t column = k % 5;
    const std::size_t row = k / 5;
    p.items.push_back(at(std::to_string(k), 110.0f + 45.0f * static_cast<float>(column),
                         586.0f - 20.0f * static_cast<float>(row)));
  }
  return p;
}

TEST(RectGroups, PooledClusters) {
  struct Case {
    const char* name;
    std::size_t groups, per_group, filled;
    bool table;
  };
  // The accepted table has 20 rows of 5 columns, 100 slots. 40 items fill 40 of them, while 39
  // items fill 39%, which is rejected. Groups of 40 or 16 rectangles also give no table.
  const std::vector<Case> cases = {
      {"3 groups of 20", 3, 20, 40, true},
      {"2 groups of 40", 2, 40, 40, false},
      {"3 groups of 16", 3, 16, 40, false},
      {"39 % filled", 3, 20, 39, false},
  };
  for (const auto& c : cases) {
    const auto p = pool(c.groups, c.per_group, c.filled);
    const auto table = dr::detect_merged_cluster_table(p.items, p.rects, p.groups, 1);
    EXPECT_EQ(table.has_value(), c.table) << c.name;
    if (table) {
      EXPECT_EQ(table->cells.size(), 20u);
      EXPECT_EQ(table->cells.front().size(), 5u);
    }
  }
}

}  // namespace
