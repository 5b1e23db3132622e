/*
 * Groups rectangles into clusters of ones that touch, using a union-find over their indices. Each
 * rectangle is widened by TOUCH_MARGIN and turned into a range of 64-point buckets. Small
 * rectangles are filed in every bucket they cover and compared within each bucket, while large
 * ones are walked over the filled buckets. Large ones are also filed by x bucket, y bucket or
 * coarse band and compared there, and, when few enough pairs arise, across those groups. The
 * union-find roots then give the clusters that reach min_members.
 */
#include "tables/cluster_rects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace leafmill::tables::detect_rects {

namespace {

// floor(v / size) clamped; NaN falls into bucket 0 rather than an undefined conversion.
std::int32_t band_of(float v, float size) {
  // Floor rather than truncation puts negative coordinates in negative buckets: v = -10 with size
  // 64 gives floor(-0.156) = -1, not 0. Clamping to ±BUCKET_LIMIT keeps the float inside int32
  // range before the cast.
  const float f = std::floor(v / size);
  if (std::isnan(f)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(f, static_cast<float>(-BUCKET_LIMIT), static_cast<float>(BUCKET_LIMIT)));
}
std::int32_t bucket_of(float v) { return band_of(v, BUCKET_SIZE); }

struct Span {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  std::int64_t length() const { return static_cast<std::int64_t>(hi) - lo; }
};

// Bucket range of the grown box between `a` and `b`, whichever end is smaller.
Span span_of(float a, float b) {
  const std::int32_t p = bucket_of(a);
  const std::int32_t q = bucket_of(b);
  return {std::min(p, q), std::max(p, q)};
}

// The pass of one large rectangle over the small ones, bucket by bucket through the row map.
void union_large_with_small(UnionFind& sets, std::span<const Rect> rects, std::size_t large,
                            const std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>>& grid,
                            const std::map<std::int32_t, std::vector<std::int32_t>>& rows) {
  // The walk returns as soon as sets.over_cap holds for the large rectangle, both here and after
  // each union, so no more buckets are scanned for it.
  if (sets.over_cap(large)) return;
  const Rect& r = rects[large];
  const std::int32_t bx0 = bucket_of(r.x - TOUCH_MARGIN);
  const std::int32_t bx1 = bucket_of(r.x + r.width + TOUCH_MARGIN);
  const std::int32_t by0 = bucket_of(r.y - TOUCH_MARGIN);
  const std::int32_t by1 = bucket_of(r.y + r.height + TOUCH_MARGIN);
  // A NaN end maps to bucket 0 in bucket_of, which can leave a range inverted; such a rectangle is
  // not walked.
  if (bx1 < bx0 || by1 < by0) return;
  // rows maps each y bucket to the ascending x buckets that hold entries, so only filled buckets
  // inside the rectangle's range are visited, never the empty ones a large rectangle spans.
  for (auto row = rows.lower_bound(by0); row != rows.end() && row->first <= by1; ++row) {
    const auto& columns = row->second;
    for (auto bx = std::lower_bound(columns.begin(), columns.end(), bx0); bx != columns.end() && *bx <= bx1; ++bx) {
      std::size_t tests = 0;
      // at() finds every key here, because each (x, y) pair in rows was taken from a key of grid.
      for (const std::size_t other : grid.at({*bx, row->first})) {
        if (sets.over_cap(other)) continue;
        ++tests;
        if (rects_touch(r, rects[other])) {
          sets.unite(large, other);
          if (sets.over_cap(large)) return;
        }
        // The budget counts tests per bucket, so one crowded bucket cannot make a large rectangle
        // test all of its members.
        if (tests >= TOUCH_TEST_BUDGET) break;
      }
      if (sets.over_cap(large)) return;
    }
  }
}

// Both helpers saturate at the uint64 maximum instead of wrapping, so the cross-pair count stays
// an upper bound however many large rectangles there are.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::vector<std::vector<std::size_t>> cluster_rects(std::span<const Rect> rects, std::size_t min_members) {
  const std::size_t n = rects.size();
  UnionFind sets(n);

  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> grid;
  std::vector<std::size_t> large;
  std::vector<std::pair<Span, Span>> spans(n);
  std::uint64_t filed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& r = rects[i];
    const Span xs = span_of(r.x - TOUCH_MARGIN, r.x + r.width + TOUCH_MARGIN);
    const Span ys = span_of(r.y - TOUCH_MARGIN, r.y + r.height + TOUCH_MARGIN);
    spans[i] = {xs, ys};
    // A rectangle spanning more than LARGE_BUCKET_SPAN buckets on either axis is never filed in
    // the grid; it meets small ones only through union_large_with_small and meets other large ones
    // through the band maps.
    if (xs.length() > LARGE_BUCKET_SPAN || ys.length() > LARGE_BUCKET_SPAN) {
      large.push_back(i);
      continue;
    }
    // These are the entries this rectangle would file: x buckets 2..4 and y buckets 0..1 give 3 ×
    // 2 = 6. Both lengths are at most 64 here, so the product stays below 65².
    const auto entries = static_cast<std::uint64_t>(xs.length() + 1) * static_cast<std::uint64_t>(ys.length() + 1);
    // filed never exceeds MAX_BUCKET_ENTRIES, so the subtraction cannot wrap. A rectangle that
    // does not fit is skipped, but later smaller ones may still be filed.
    if (entries > MAX_BUCKET_ENTRIES - filed) {
      continue;
    }
    filed += entries;
    for (std::int32_t bx = xs.lo; bx <= xs.hi; ++bx) {
      for (std::int32_t by = ys.lo; by <= ys.hi; ++by) grid[{bx, by}].push_back(i);
    }
  }

  std::map<std::int32_t, std::vector<std::int32_t>> rows;
  // grid iterates by x bucket first, so each row's x list is built in ascending order, which the
  // lower_bound in union_large_with_small relies on.
  for (const auto& [bucket, members] : grid) {
    union_bucket_pairs(sets, rects, members);
    rows[bucket.second].push_back(bucket.first);
  }

  if (!rows.empty()) {
    for (const std::size_t l : large) union_large_with_small(sets, rects, l, grid, rows);
  }

  BandMap tall;
  BandMap wide;
  BandMap huge;
  std::vector<std::size_t> wide_list;
  std::vector<std::size_t> huge_list;
  for (const std::size_t l : large) {
    const auto& [xs, ys] = spans[l];
    const bool long_x = xs.length() > LARGE_BUCKET_SPAN;
    const bool long_y = ys.length() > LARGE_BUCKET_SPAN;
    // Tall rectangles (long only in y) go under each x bucket they cover, and wide ones (long only
    // in x) under each y bucket. One long on both axes is huge and is filed by COARSE_BAND_SIZE
    // bands of y.
    if (long_y && !long_x) {
      for (std::int32_t bx = xs.lo; bx <= xs.hi; ++bx) tall[bx].push_back(l);
    } else if (long_x && !long_y) {
      for (std::int32_t by = ys.lo; by <= ys.hi; ++by) wide[by].push_back(l);
      wide_list.push_back(l);
    } else {
      huge_list.push_back(l);
      const Rect& r = rects[l];
      const std::int32_t c0 = band_of(r.y - TOUCH_MARGIN, COARSE_BAND_SIZE);
      const std::int32_t c1 = band_of(r.y + r.height + TOUCH_MARGIN, COARSE_BAND_SIZE);
      const std::int32_t lo = std::min(c0, c1);
      const std::int32_t hi = std::max(c0, c1);
      // A huge rectangle covering fewer than 65 coarse bands is filed in each of them. A longer
      // one goes to the single band keyed by the int32 minimum, where all such rectangles meet one
      // another.
      if (static_cast<std::int64_t>(hi) - lo < 65) {
        for (std::int32_t c = lo; c <= hi; ++c) huge[c].push_back(l);
      } else {
        huge[std::numeric_limits<std::int32_t>::min()].push_back(l);
      }
    }
  }
  for (const BandMap* bands : {&tall, &wide, &huge}) {
    for (const auto& [band, members] : *bands) union_bucket_pairs(sets, rects, members);
  }

  const std::uint64_t w = wide_list.size();
  const std::uint64_t h = huge_list.size();
  // Every large rectangle is tall, wide or huge, so the remainder is the tall count.
  const std::uint64_t t = large.size() - wide_list.size() - huge_list.size();
  // This counts the pairs the cross pass could test: wide and huge against tall, plus wide against
  // huge. With 3 wide, 1 huge and 10 tall it is 4 × 10 + 3 × 1 = 43.
  const std::uint64_t cross = saturating_add(saturating_mul(w + h, t), saturating_mul(w, h));
  // The cross pass runs only when 1 ≤ cross ≤ TOUCH_TEST_BUDGET. Beyond that it is skipped and
  // those pairs are joined only through other links.
  if (cross != 0 && cross - 1 < TOUCH_TEST_BUDGET) {
    for (const auto* list : {&wide_list, &huge_list}) {
      for (const std::size_t r : *list) {
        union_rect_against_bands(sets, rects, r, tall, bucket_of(rects[r].x - TOUCH_MARGIN),
                                 bucket_of(rects[r].x + rects[r].width + TOUCH_MARGIN));
      }
    }
    for (const std::size_t r : huge_list) {
      union_rect_against_bands(sets, rects, r, wide, bucket_of(rects[r].y - TOUCH_MARGIN),
                               bucket_of(rects[r].y + rects[r].height + TOUCH_MARGIN));
    }
  }

  std::map<std::size_t, std::vector<std::size_t>> groups;
  // An ordered map keyed by root yields clusters in ascending root order, and members come out
  // ascending because i rises.
  for (std::size_t i = 0; i < n; ++i) groups[sets.find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> clusters;
  for (auto& [root, members] : groups) {
    if (members.size() >= min_members) clusters.push_back(std::move(members));
  }
  return clusters;
}

}  // namespace leafmill::tables::detect_rects
