#pragma once
// The rectangle record of the rectangle detectors and the disjoint-set routines that join
// touching rectangles into clusters. A cap on the size of a set and a budget of touch tests per
// call keep pages with thousands of drawn rectangles from turning clustering quadratic.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "tables/detect_rects.hpp"

namespace leafmill::tables::detect_rects {

// Rectangles this far apart on every side (twice the margin between them) still touch.
inline constexpr float TOUCH_MARGIN = 3.0f;
// A set with more members than this takes no further part in touch tests.
inline constexpr std::size_t SET_CAP_MEMBERS = 1999;
// Touch tests one call of either union routine may make.
inline constexpr std::size_t TOUCH_TEST_BUDGET = 16384;

struct UnionFind {
  std::vector<std::size_t> parent;
  std::vector<std::size_t> rank;
  std::vector<std::size_t> size;  // kept up to date at roots only

  explicit UnionFind(std::size_t n);
  // The root of x's set; every element on the way is re-parented to the root.
  std::size_t find(std::size_t x);
  // Joins the sets of a and b; on equal ranks a's root becomes the root.
  void unite(std::size_t a, std::size_t b);
  // Whether x's set has grown past the cap.
  bool over_cap(std::size_t x);
};

// Whether the two rectangles, each grown by the touch margin, meet (equality touches).
bool rects_touch(const Rect& a, const Rect& b);

// Band map: band number -> indices of the rectangles filed under it, in filing order.
using BandMap = std::map<std::int32_t, std::vector<std::size_t>>;

// Tests the pairs of one bucket in bucket order, (0,1), (0,2), ... (1,2), ..., and unites the
// touching ones. Returns the number of touch tests made (for tests).
std::size_t union_bucket_pairs(UnionFind& sets, std::span<const Rect> rects, std::span<const std::size_t> bucket);

// Tests rectangle a against every rectangle filed in the bands first..last (a rectangle filed in
// several bands once) and unites the touching ones. A range with first > last is empty. Returns
// the number of touch tests made (for tests).
std::size_t union_rect_against_bands(UnionFind& sets, std::span<const Rect> rects, std::size_t a, const BandMap& bands,
                                     std::int32_t first, std::int32_t last);

}  // namespace leafmill::tables::detect_rects
