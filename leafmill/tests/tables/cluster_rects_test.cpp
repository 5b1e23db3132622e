#include <gtest/gtest.h>

#include <vector>

#include "tables/cluster_rects.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using dr::Rect;
using Clusters = std::vector<std::vector<std::size_t>>;

TEST(ClusterRects, Neighbours) {
  EXPECT_TRUE(dr::cluster_rects({}, 0).empty());
  struct Case {
    const char* name;
    std::vector<Rect> rects;
    bool joined;
  };
  const std::vector<Case> cases = {
      {"6 apart in x", {{10, 10, 20, 20}, {36, 10, 20, 20}}, true},
      {"6.5 apart in x", {{10, 10, 20, 20}, {36.5f, 10, 20, 20}}, false},
      {"6 apart in y", {{10, 10, 20, 20}, {10, 36, 20, 20}}, true},
      {"6.5 apart in y", {{10, 10, 20, 20}, {10, 36.5f, 20, 20}}, false},
      {"across a bucket boundary", {{40, 10, 23, 20}, {66, 10, 20, 20}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dr::cluster_rects(c.rects, 2).size(), c.joined ? 1u : 0u) << c.name;
  }
}

TEST(ClusterRects, GridAndMinimum) {
  std::vector<Rect> grid;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) grid.push_back({100.0f + 50.0f * col, 300.0f + 20.0f * row, 50, 20});
  }
  EXPECT_EQ(dr::cluster_rects(grid, 6), (Clusters{{0, 1, 2, 3, 4, 5, 6, 7, 8}}));
  grid.resize(5);
  EXPECT_TRUE(dr::cluster_rects(grid, 6).empty());
}

TEST(ClusterRects, PageBackgroundJoinsWhatItOverlaps) {
  const std::vector<Rect> rects = {{0, 0, 612, 792}, {100, 100, 10, 10}, {500, 700, 10, 10}, {900, 900, 10, 10}};
  EXPECT_EQ(dr::cluster_rects(rects, 2), (Clusters{{0, 1, 2}}));
}

TEST(ClusterRects, VeryLongRectanglesMeetSmallOnes) {
  // 5000 points wide: compared with the small rectangles through the occupied rows, not filed
  // in thousands of buckets.
  const std::vector<Rect> rects = {{0, 100, 5000, 10}, {2500, 112, 10, 10}, {2500, 400, 10, 10}, {4900, 0, 10, 97}};
  EXPECT_EQ(dr::cluster_rects(rects, 2), (Clusters{{0, 1, 3}}));
  // Two very long ones, one across and one up, meet through the band indexes.
  const std::vector<Rect> cross = {{0, 100, 5000, 10}, {2000, 0, 10, 5000}};
  EXPECT_EQ(dr::cluster_rects(cross, 2), (Clusters{{0, 1}}));
}

TEST(ClusterRects, OrderFollowsRepresentatives) {
  // 3 and 4 meet first in bucket 0, so 3 represents them; 0 joins them under 3 in bucket 1;
  // 1 and 2 (bucket 15) are represented by 1 and come first.
  const std::vector<Rect> rects = {{100, 10, 20, 10}, {1000, 10, 10, 10}, {1012, 10, 10, 10}, {10, 10, 20, 10},
                                   {34, 10, 64, 10}};
  EXPECT_EQ(dr::cluster_rects(rects, 2), (Clusters{{1, 2}, {0, 3, 4}}));
}

}  // namespace
