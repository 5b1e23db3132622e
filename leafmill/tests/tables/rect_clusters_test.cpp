/*
 * Tests the rectangle-clustering primitives: the touch test with its margin, the union-find sets,
 * and the two ways of uniting candidates, pairwise within one bucket or one rectangle against
 * banded indexes. Each case builds rectangles and sets by hand, then checks the returned count of
 * touch tests and which indices end up in one set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tables/rect_clusters.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using dr::Rect;

// A 10-wide rectangle at x 0 ends at 10, so a neighbour starting at 16 is 6 apart and touches,
// while one at 16.01 does not: the margin is 6 points, inclusive. The last y case puts the
// neighbour's top at -6.01.
TEST(RectClusters, TouchMargin) {
  const Rect a{0, 0, 10, 10};
  EXPECT_TRUE(dr::rects_touch(a, Rect{16.0f, 0, 10, 10}));
  EXPECT_FALSE(dr::rects_touch(a, Rect{16.01f, 0, 10, 10}));
  EXPECT_TRUE(dr::rects_touch(a, Rect{0, 16.0f, 10, 10}));
  EXPECT_FALSE(dr::rects_touch(a, Rect{0, -6.01f - 10.0f, 10, 10}));
  // Zero-size rectangles touch like any other.
  EXPECT_TRUE(dr::rects_touch(Rect{0, 0, 0, 0}, Rect{6, 6, 0, 0}));
  EXPECT_FALSE(dr::rects_touch(Rect{0, 0, 0, 0}, Rect{6.01f, 0, 0, 0}));
}

// unite(2, 3) makes 2 the root, with rank 1 and size 2. unite(0, 1) does the same for 0. unite(1,
// 3) then meets roots 0 and 2 at rank 1, so the rank of 0 grows to 2 and its size to 4.
TEST(RectClusters, UnionByRankAndPathCompression) {
  dr::UnionFind sets(4);
  sets.unite(2, 3);
  EXPECT_EQ(sets.find(3), 2u);
  EXPECT_EQ(sets.rank[2], 1u);
  EXPECT_EQ(sets.size[2], 2u);
  sets.unite(0, 1);
  sets.unite(1, 3);  // equal ranks: the root of the first argument wins
  EXPECT_EQ(sets.find(3), 0u);
  EXPECT_EQ(sets.rank[0], 2u);
  EXPECT_EQ(sets.size[0], 4u);
  EXPECT_EQ(sets.parent[3], 0u);  // compressed on the way
}

// Rectangles 100 apart and 10 wide leave gaps of 90, so no pair touches.
std::vector<Rect> far_apart(std::size_t n) {
  std::vector<Rect> rects;
  for (std::size_t i = 0; i < n; ++i) rects.push_back(Rect{static_cast<float>(i) * 100.0f, 0, 10, 10});
  return rects;
}

// A bucket of all 200 indices gives 200 * 199 / 2 = 19,900 pairs. The call returns exactly the
// budget and leaves the last pair apart, so the budget runs out before that pair. The second block
// shows that an early pair is still joined.
TEST(RectClusters, BucketBudget) {
  std::vector<std::size_t> bucket(200);
  for (std::size_t i = 0; i < bucket.size(); ++i) bucket[i] = i;
  {
    auto rects = far_apart(200);
    rects[199].x = rects[198].x + 12.0f;  // only the last pair touches: pair 19,900
    dr::UnionFind sets(rects.size());
    EXPECT_EQ(dr::union_bucket_pairs(sets, rects, bucket), dr::TOUCH_TEST_BUDGET);
    EXPECT_NE(sets.find(198), sets.find(199));
  }
  {
    auto rects = far_apart(200);
    rects[1].x = 12.0f;
    dr::UnionFind sets(rects.size());
    dr::union_bucket_pairs(sets, rects, bucket);
    EXPECT_EQ(sets.find(0), sets.find(1));
  }
}

// All 3001 rectangles overlap, but 3000 of them already form one set. Neither bucket order nor the
// band path makes a touch test or joins rectangle 3000 to that set.
TEST(RectClusters, SetCap) {
  std::vector<Rect> rects(3001, Rect{0, 0, 10, 10});
  dr::UnionFind sets(rects.size());
  for (std::size_t i = 1; i < 1500; ++i) sets.unite(0, i);
  for (std::size_t i = 1501; i < 3000; ++i) sets.unite(1500, i);
  sets.unite(0, 1500);
  ASSERT_EQ(sets.size[sets.find(0)], 3000u);
  const std::vector<std::size_t> bucket = {0, 3000};
  EXPECT_EQ(dr::union_bucket_pairs(sets, rects, bucket), 0u);
  const std::vector<std::size_t> reversed = {3000, 0};
  EXPECT_EQ(dr::union_bucket_pairs(sets, rects, reversed), 0u);
  dr::BandMap bands{{0, {0, 1, 2}}};
  EXPECT_EQ(dr::union_rect_against_bands(sets, rects, 3000, bands, 0, 0), 0u);
  EXPECT_NE(sets.find(3000), sets.find(0));
}

TEST(RectClusters, Bands) {
  const std::vector<Rect> rects = {{0, 0, 10, 10}, {12, 0, 10, 10}, {500, 0, 10, 10}};
  // Bands map a band number to the rectangle indices filed in it; band 1 also lists the queried
  // rectangle 0 itself.
  dr::BandMap bands{{1, {1, 0}}, {2, {1}}, {3, {1, 2}}};
  struct Case {
    std::int32_t first, last;
    std::size_t tests;
    bool joined;
  };
  // Band 5..9 and -4..0 hold nothing; 3..1 is reversed; rect 1 is filed in three bands.
  for (const auto& c : {Case{5, 9, 0, false}, Case{3, 1, 0, false}, Case{-4, 0, 0, false}, Case{1, 3, 2, true},
                        Case{3, 3, 2, true}}) {
    dr::UnionFind sets(rects.size());
    EXPECT_EQ(dr::union_rect_against_bands(sets, rects, 0, bands, c.first, c.last), c.tests)
        << c.first << ".." << c.last;
    EXPECT_EQ(sets.find(0) == sets.find(1), c.joined);
  }
  dr::UnionFind sets(rects.size());
  EXPECT_EQ(dr::union_rect_against_bands(sets, rects, 0, dr::BandMap{}, 0, 10), 0u);
}

}  // namespace
