/*
 * Joins touching rectangles into clusters using a disjoint-set forest whose roots carry set sizes.
 * Both union routines test candidate pairs with rects_touch and unite those that touch. They skip
 * any rectangle whose set is already over the member cap, and stop once the call has spent its
 * touch-test budget, returning the number of tests made. union_bucket_pairs covers the pairs
 * within one bucket, while union_rect_against_bands tests one rectangle against every band in a
 * range of a band map.
 */
#include "tables/rect_clusters.hpp"

#include <unordered_set>

namespace leafmill::tables::detect_rects {

// Each element starts as its own root, with rank 0 and size 1.
UnionFind::UnionFind(std::size_t n) : parent(n), rank(n, 0), size(n, 1) {
  for (std::size_t i = 0; i < n; ++i) {
    parent[i] = i;
  }
}

std::size_t UnionFind::find(std::size_t x) {
  // Two passes: the first walks up to the root, the second points every element on the path
  // straight at it, so later finds from the same place take one step.
  std::size_t root = x;
  while (parent[root] != root) {
    root = parent[root];
  }
  while (parent[x] != root) {
    const std::size_t next = parent[x];
    parent[x] = root;
    x = next;
  }
  return root;
}

void UnionFind::unite(std::size_t a, std::size_t b) {
  const std::size_t ra = find(a);
  const std::size_t rb = find(b);
  if (ra == rb) {
    return;
  }
  // The sum is taken before linking because only the surviving root's size is kept current. The
  // lower-ranked root goes under the higher one, and equal ranks raise the new root's rank by one.
  const std::size_t total = size[ra] + size[rb];
  if (rank[ra] < rank[rb]) {
    parent[ra] = rb;
    size[rb] = total;
  } else if (rank[ra] > rank[rb]) {
    parent[rb] = ra;
    size[ra] = total;
  } else {
    parent[rb] = ra;
    size[ra] = total;
    ++rank[ra];
  }
}

bool UnionFind::over_cap(std::size_t x) { return size[find(x)] > SET_CAP_MEMBERS; }

bool rects_touch(const Rect& a, const Rect& b) {
  const float m = TOUCH_MARGIN;
  // Each far edge plus the margin must reach the other's near edge less the margin on both axes.
  // With margin 3, a gap of 6 between a's right edge and b's left edge still touches, but 6.1 does
  // not.
  return a.y + a.height + m >= b.y - m && a.x + a.width + m >= b.x - m && b.x + b.width + m >= a.x - m &&
         b.y + b.height + m >= a.y - m;
}

std::size_t union_bucket_pairs(UnionFind& sets, std::span<const Rect> rects, std::span<const std::size_t> bucket) {
  std::size_t tests = 0;
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    const std::size_t a = bucket[i];
    // A rectangle whose set is already capped starts no tests.
    if (sets.over_cap(a)) {
      continue;
    }
    for (std::size_t j = i + 1; j < bucket.size(); ++j) {
      const std::size_t b = bucket[j];
      if (sets.over_cap(b)) {
        continue;
      }
      ++tests;
      if (rects_touch(rects[a], rects[b])) {
        sets.unite(a, b);
        // Once a's set is over the cap, its remaining pairs would all be skipped, so the inner
        // loop ends. The budget is checked here too because the break bypasses the check below.
        if (sets.over_cap(a)) {
          if (tests >= TOUCH_TEST_BUDGET) return tests;
          break;
        }
      }
      if (tests >= TOUCH_TEST_BUDGET) {
        return tests;
      }
    }
  }
  return tests;
}

std::size_t union_rect_against_bands(UnionFind& sets, std::span<const Rect> rects, std::size_t a, const BandMap& bands,
                                     std::int32_t first, std::int32_t last) {
  // A reversed range visits nothing: iterating from first's position to last's would run past
  // the end of the map.
  if (first > last || bands.empty() || sets.over_cap(a)) {
    return 0;
  }
  // Holds the rectangles already visited, so one filed in several bands of the range is tested
  // once.
  std::unordered_set<std::size_t> seen;
  std::size_t tests = 0;
  // lower_bound starts at the first band numbered at least first, so band numbers missing from the
  // map are simply passed over.
  for (auto band = bands.lower_bound(first); band != bands.end() && band->first <= last; ++band) {
    for (const std::size_t b : band->second) {
      if (b == a || !seen.insert(b).second) {
        continue;
      }
      if (sets.over_cap(b)) {
        continue;
      }
      // Checked before counting, so the count never exceeds the budget.
      if (tests >= TOUCH_TEST_BUDGET) {
        return tests;
      }
      ++tests;
      if (rects_touch(rects[a], rects[b])) {
        sets.unite(a, b);
        // With a's set over the cap every further test would be skipped, so the call returns.
        if (sets.over_cap(a)) {
          return tests;
        }
      }
    }
  }
  return tests;
}

}  // namespace leafmill::tables::detect_rects
