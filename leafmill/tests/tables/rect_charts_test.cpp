#include <gtest/gtest.h>

#include <vector>

#include "item_json.hpp"
#include "tables/rect_charts.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using dr::Rect;
using leafmill::types::TextItem;

TextItem at(std::string text, float x, float y, float width, float height = 8.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, height).size(height);
}

std::vector<Rect> bars(std::vector<float> heights, float pitch = 20.0f) {
  std::vector<Rect> rects;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    rects.push_back(Rect{100.0f + pitch * static_cast<float>(i), 100.0f, 10.0f, heights[i]});
  }
  return rects;
}

TEST(BarCharts, ColumnBars) {
  EXPECT_TRUE(dr::is_chart_bar_cluster({}, bars({20, 35, 50, 65, 80}), 1));
  EXPECT_FALSE(dr::is_chart_bar_cluster({}, bars({50, 50, 50, 50, 50}), 1));
  // Less than half a bar width between neighbours.
  EXPECT_FALSE(dr::has_chart_bar_signature({}, bars({20, 35, 50, 65, 80}, 14.0f), 1, dr::BarOrientation::Columns));
  // The same bars lying on their side.
  std::vector<Rect> rows;
  for (const auto& r : bars({20, 35, 50, 65, 80})) rows.push_back(Rect{r.y, r.x, r.height, r.width});
  EXPECT_FALSE(dr::has_chart_bar_signature({}, rows, 1, dr::BarOrientation::Columns));
  EXPECT_TRUE(dr::has_chart_bar_signature({}, rows, 1, dr::BarOrientation::Rows));
}

TEST(BarCharts, TextInsideBars) {
  const auto rects = bars({20, 35, 50, 65, 80});
  struct Case {
    std::vector<std::pair<std::size_t, std::string>> labels;
    bool chart;
  };
  const std::vector<Case> cases = {
      {{{0, "12.5%"}, {1, "-3,000"}, {2, "7"}}, true},
      {{{0, "Total sales"}}, true},
      {{{0, "Total sales"}, {3, "of the year"}}, false},  // 3 clean of 5: less than two thirds
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items;
    for (const auto& [bar, text] : c.labels) items.push_back(at(text, rects[bar].x, rects[bar].y + 5.0f, 10.0f));
    EXPECT_EQ(dr::is_chart_bar_cluster(items, rects, 1), c.chart) << c.labels.size();
    // Items of another page are not looked at.
    for (auto& item : items) item.page = 2;
    EXPECT_TRUE(dr::is_chart_bar_cluster(items, rects, 1));
  }
}

// Four horizontal bars of abutting segments, bottom to top: the three upper bars split at
// different places, the top bar into nine equal cells whose edges all the others share.
std::vector<Rect> stacked_bars() {
  const std::vector<std::vector<float>> edges = {
      {0, 20, 50, 90}, {0, 30, 60, 90}, {0, 40, 70, 90}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}};
  std::vector<Rect> rects;
  for (std::size_t row = 0; row < edges.size(); ++row) {
    const float y = 100.0f + 30.0f * static_cast<float>(row);
    for (std::size_t i = 0; i + 1 < edges[row].size(); ++i) {
      rects.push_back(Rect{100.0f + edges[row][i], y, edges[row][i + 1] - edges[row][i], 12.0f});
    }
  }
  return rects;
}

TEST(BarCharts, LabelledStackedBarsBeatTheGridVeto) {
  const auto rects = stacked_bars();
  ASSERT_TRUE(dr::has_chart_bar_signature({}, rects, 1, dr::BarOrientation::Rows));
  ASSERT_TRUE(dr::is_repeated_cell_grid(rects));
  const auto geometry = dr::segmented_stacked_bar_geometry(rects);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->bands.size(), 4u);
  EXPECT_EQ(geometry->left, 100.0f);
  EXPECT_EQ(geometry->right, 190.0f);
  // Unlabelled, the cell grid wins.
  EXPECT_FALSE(dr::is_chart_bar_cluster({}, rects, 1));
  const std::vector<TextItem> one_label = {at("North", 80, 103, 20)};
  EXPECT_FALSE(dr::is_chart_bar_cluster(one_label, rects, 1));
  const std::vector<TextItem> labels = {at("North", 80, 103, 20), at("South", 80, 133, 20)};
  EXPECT_TRUE(dr::is_chart_bar_cluster(labels, rects, 1));
  // A label right of the bars counts too.
  const std::vector<TextItem> right = {at("North", 185, 103, 20), at("South", 185, 133, 20)};
  EXPECT_TRUE(dr::is_chart_bar_cluster(right, rects, 1));
}

TEST(BarCharts, EqualCellGridIsNoChart) {
  std::vector<Rect> rects;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) rects.push_back(Rect{100.0f + 50.0f * col, 100.0f + 20.0f * row, 50, 20});
  }
  EXPECT_TRUE(dr::is_repeated_cell_grid(rects));
  EXPECT_FALSE(dr::is_chart_bar_cluster({}, rects, 1));
}

TEST(BarCharts, WorkBudget) {
  // Flat distractors of distinct thickness (each an anchor that gathers no group) ahead of a real
  // chart: the search reaches the chart behind 500 of them, not behind 4,000.
  for (const auto& [distractors, chart] : {std::pair{500u, true}, std::pair{4000u, false}}) {
    std::vector<Rect> rects;
    for (std::size_t i = 0; i < distractors; ++i) {
      const float w = 30.0f + 0.01f * static_cast<float>(i);
      rects.push_back(Rect{1000.0f + 50.0f * static_cast<float>(i), 100.0f, w, 0.0f});
    }
    for (const auto& bar : bars({20, 35, 50, 65, 80})) rects.push_back(bar);
    EXPECT_EQ(dr::is_chart_bar_cluster({}, rects, 1), chart) << distractors;
  }
}

TEST(BarCharts, PageBackgrounds) {
  auto page_rects = [](std::size_t backgrounds, std::size_t others) {
    std::vector<Rect> rects;
    for (std::size_t i = 0; i < others; ++i) rects.push_back(Rect{100.0f + 20.0f * i, 100, 10, 10});
    for (std::size_t i = 0; i < backgrounds; ++i) rects.push_back(Rect{0, 0, 612, 792});
    return rects;
  };
  struct Case {
    std::size_t backgrounds, others;
    bool flag;
    std::size_t kept;
  };
  for (const auto& c : {Case{7, 2, false, 9}, Case{8, 2, false, 2}, Case{8, 4, true, 12}, Case{8, 2, true, 2},
                        Case{0, 0, false, 0}}) {
    EXPECT_EQ(dr::without_page_backgrounds(page_rects(c.backgrounds, c.others), c.flag).size(), c.kept)
        << c.backgrounds << " " << c.others << " " << c.flag;
  }
  // Order of the rest is kept.
  const auto kept = dr::without_page_backgrounds(page_rects(8, 3), false);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].x, 140.0f);
}

}  // namespace
