/*
 * Finds dense line charts on a page from its vector strokes, so they are not taken for ruled
 * tables. Long near-vertical strokes are bucketed by their bottom and top, and each bucket gathers
 * a family of equally tall strokes from its neighbours. The family's x positions form a comb;
 * near-horizontal strokes crossing at least 27 comb positions give runs, and a run crossed at
 * three or more heights becomes a candidate box. Candidates are deduplicated smallest first, then
 * each is swapped for an enclosing frame rect or widened, and finally sorted and pruned of
 * near-equal boxes. One WorkBudget is shared by every stage, and exhausting it at any point
 * returns no boxes.
 */
#include "tables/line_charts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "tables/work_budget.hpp"
#include "tables/detect_rects.hpp"

namespace leafmill::tables::detect_lines {

namespace {

using extractor::layout::total_less;
using detect_rects::snap_edges;

// Fewest comb positions a family, and each run within it, must cover; also the fewest long
// verticals a page needs before any bucketing starts.
constexpr std::size_t COMB_MIN_STROKES = 27;
constexpr float MIN_STROKE_LENGTH = 40.0f;
// Largest run/rise ratio, about two degrees, for a stroke to count as vertical, and rise/run for
// horizontal; strokes between the two are dropped.
constexpr float MAX_TILT = 0.035f;
// Bucket width for the bottom and top keys. A family then takes strokes within FAMILY_TOLERANCE of
// the bucket's mean ends, searched over neighbouring buckets so ends that fall either side of a
// bucket edge still meet.
constexpr float BUCKET_SIZE = 6.0f;
constexpr float FAMILY_TOLERANCE = 6.0f;
constexpr float MIN_RUN_SPAN = 120.0f;
// Margin added on each side of a chart box that no frame rect encloses.
constexpr float WIDEN = 20.0f;

// A near-vertical stroke reduced to its middle x and its lower and upper y.
struct Vertical {
  float x, bottom, top;
};
struct Horizontal {
  float y, left, right;
};

// round(value / 6) with halves away from zero, saturated to the i32 range; NaN gives 0.
std::int32_t bucket_key(float value) {
  const double v = std::round(value / BUCKET_SIZE);
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

using Key = std::pair<std::int32_t, std::int32_t>;

float area(const ChartBox& b) { return (b[2] - b[0]) * (b[3] - b[1]); }

float intersection_area(const ChartBox& a, const ChartBox& b) {
  const float w = std::max(0.0f, std::min(a[2], b[2]) - std::max(a[0], b[0]));
  const float h = std::max(0.0f, std::min(a[3], b[3]) - std::max(a[1], b[1]));
  return w * h;
}

// The run keys (start, end) of one horizontal stroke over the comb positions xs.
void runs_of_stroke(const std::vector<float>& xs, const Horizontal& h, std::map<std::pair<std::size_t, std::size_t>,
                    std::vector<float>>& runs) {
  // xs must be ascending for these partition points; [lo, hi) are the comb positions within 6 of
  // the stroke's horizontal extent.
  const auto lo = static_cast<std::size_t>(std::partition_point(xs.begin(), xs.end(), [&](float x) { return x < h.left - 6.0f; }) - xs.begin());
  const auto hi = static_cast<std::size_t>(std::partition_point(xs.begin(), xs.end(), [&](float x) { return x <= h.right + 6.0f; }) - xs.begin());
  // Fewer than 27 positions under the stroke can hold no run.
  if (hi < lo || hi - lo < COMB_MIN_STROKES) {
    return;
  }
  const std::size_t n = hi - lo;
  std::vector<float> gaps;
  for (std::size_t i = lo + 1; i < hi; ++i) gaps.push_back(xs[i] - xs[i - 1]);
  std::vector<float> sorted = gaps;
  std::stable_sort(sorted.begin(), sorted.end(), total_less);
  // q is the lower-quartile gap among the n - 1 gaps; e.g. n = 29 gives 28 gaps and index 7. Gaps
  // up to tol count as regular, and any gap above cut splits the stroke into pieces; with q = 5,
  // tol = 7.5 and cut = 15.
  const float q = sorted[(n - 1) / 4];
  const float tol = std::max(1.5f * q, 6.0f);
  const float cut = std::max(3.0f * q, 12.0f);
  const auto regular = static_cast<std::size_t>(std::count_if(gaps.begin(), gaps.end(), [&](float g) { return g <= tol; }));
  bool any_piece = false;
  std::size_t s = lo;
  for (std::size_t i = lo + 1; i <= hi; ++i) {
    if (i == hi || xs[i] - xs[i - 1] > cut) {
      // A piece becomes a run, keyed by its start and end indices into xs, when it holds at least
      // 27 positions spanning at least 120. The stroke's y is recorded under that key, so later
      // strokes over the same piece add heights to it.
      if (i - s >= COMB_MIN_STROKES && xs[i - 1] - xs[s] >= MIN_RUN_SPAN) {
        runs[{s, i}].push_back(h.y);
        any_piece = true;
      }
      s = i;
    }
  }
  // When splitting left no qualifying piece, the whole covered range still counts if it is close
  // to evenly spaced: its span is at most 1.35 times q per gap, it reaches 120, and at most two
  // gaps exceed tol.
  if (!any_piece) {
    const float span = xs[hi - 1] - xs[lo];
    if (span <= 1.35f * q * static_cast<float>(n - 1) && span >= MIN_RUN_SPAN && (n - 1) - regular < 3) {
      runs[{lo, hi}].push_back(h.y);
    }
  }
}

struct Rect4 {
  float x0, y0, x1, y1;
};

// The frame rect that the box is drawn in, when one qualifies: the largest by area.
std::optional<ChartBox> frame_of(const ChartBox& box, const std::vector<ChartBox>& others,
                                 std::span<const types::PdfRect> rects, WorkBudget& budget, bool& spent) {
  std::optional<ChartBox> best;
  float best_score = 0.0f;
  for (const auto& pdf_rect : rects) {
    // Each rect costs one step per other box plus one; on exhaustion spent tells the caller to
    // give up on the whole page.
    if (!budget.take(others.size() + 1)) {
      spent = true;
      return std::nullopt;
    }
    const auto n = pdf_rect.normalized();
    const Rect4 r{n.min_x, n.min_y, n.max_x, n.max_y};
    const float rw = r.x1 - r.x0;
    const float rh = r.y1 - r.y0;
    std::vector<const ChartBox*> contained;
    // Boxes lying inside the rect, with 6 units of slack on every side.
    for (const auto& o : others) {
      if (r.x0 <= o[0] + 6.0f && r.x1 >= o[2] - 6.0f && r.y0 <= o[1] + 6.0f && r.y1 >= o[3] - 6.0f) {
        contained.push_back(&o);
      }
    }
    // A rect holding no box, or more than four, is not taken as a frame.
    if (contained.empty() || contained.size() > 4) {
      continue;
    }
    // Every contained box other than this one must line up with it: side by side, with vertical
    // overlap of at least half the smaller height and a horizontal gap of at most half the smaller
    // width, or the same rule stacked vertically. Comparing by value finds the box itself, because
    // others holds the boxes as they stood before any was replaced.
    const bool in_line = std::all_of(contained.begin(), contained.end(), [&](const ChartBox* o) {
      if (*o == box) return true;
      const float hw = 0.5f * std::min(box[2] - box[0], (*o)[2] - (*o)[0]);
      const float hh = 0.5f * std::min(box[3] - box[1], (*o)[3] - (*o)[1]);
      const float ix = std::max(0.0f, std::min(box[2], (*o)[2]) - std::max(box[0], (*o)[0]));
      const float iy = std::max(0.0f, std::min(box[3], (*o)[3]) - std::max(box[1], (*o)[1]));
      const float gx = std::max(0.0f, std::max(box[0], (*o)[0]) - std::min(box[2], (*o)[2]));
      const float gy = std::max(0.0f, std::max(box[1], (*o)[1]) - std::min(box[3], (*o)[3]));
      return (iy >= hh && gx <= hw) || (ix >= hw && gy <= hh);
    });
    if (!in_line) {
      continue;
    }
    // The rect must also enclose this box, so a rect framing only its neighbours is skipped.
    if (!(r.x0 <= box[0] + 6.0f && r.x1 >= box[2] - 6.0f && r.y0 <= box[1] + 6.0f && r.y1 >= box[3] - 6.0f)) {
      continue;
    }
    ChartBox joined = *contained.front();
    for (const ChartBox* o : contained) {
      joined = {std::min(joined[0], (*o)[0]), std::min(joined[1], (*o)[1]), std::max(joined[2], (*o)[2]),
                std::max(joined[3], (*o)[3])};
    }
    // A frame may be at most twice as wide and four times as tall as the union of the boxes it
    // holds.
    if (!(rw <= 2.0f * (joined[2] - joined[0]) && rh <= 4.0f * (joined[3] - joined[1]))) {
      continue;
    }
    // Rects starting within 5 units of the origin in both x and y are skipped.
    if (r.x0 < 5.0f && r.y0 < 5.0f) {
      continue;
    }
    const float score = rw * rh;
    // The largest area wins; on equal areas the earlier rect stays.
    if (!best || total_less(best_score, score)) {
      best = ChartBox{r.x0, r.y0, r.x1, r.y1};
      best_score = score;
    }
  }
  return best;
}

}  // namespace

// Copies this page's lines and rects and hands them to the per-page overload.
std::vector<ChartBox> detect_dense_line_chart_regions(std::span<const types::PdfLine> lines,
                                                      std::span<const types::PdfRect> rects, std::uint32_t page) {
  std::vector<types::PdfLine> page_lines;
  std::vector<types::PdfRect> page_rects;
  for (const auto& line : lines) {
    if (line.page == page) page_lines.push_back(line);
  }
  for (const auto& rect : rects) {
    if (rect.page == page) page_rects.push_back(rect);
  }
  return detect_dense_line_chart_regions(page_lines, page_rects);
}

std::vector<ChartBox> detect_dense_line_chart_regions(std::span<const types::PdfLine> page_lines,
                                                      std::span<const types::PdfRect> page_rects) {
  std::vector<Vertical> verticals;
  std::vector<Horizontal> horizontals;
  for (const auto& line : page_lines) {
    const float dx = std::fabs(line.x2 - line.x1);
    const float dy = std::fabs(line.y2 - line.y1);
    // Written as a negated test so that a NaN length is dropped too.
    if (!(std::hypot(dx, dy) >= MIN_STROKE_LENGTH)) {
      continue;
    }
    if (dy > 0.01f && dx / dy <= MAX_TILT) {
      verticals.push_back({(line.x1 + line.x2) / 2.0f, std::min(line.y1, line.y2), std::max(line.y1, line.y2)});
    } else if (dx > 0.01f && dy / dx <= MAX_TILT) {
      horizontals.push_back({(line.y1 + line.y2) / 2.0f, std::min(line.x1, line.x2), std::max(line.x1, line.x2)});
    }
  }
  // Without 27 long verticals no comb can form, and a run needs three horizontal heights.
  if (verticals.size() < COMB_MIN_STROKES || horizontals.size() < 3) {
    return {};
  }
  // Keys and runs are walked in ascending order so that equal-area candidates keep one order.
  std::map<Key, std::vector<Vertical>> buckets;
  for (const auto& v : verticals) {
    buckets[{bucket_key(v.bottom), bucket_key(v.top)}].push_back(v);
  }
  WorkBudget budget{LINE_CHART_BUDGET};
  std::vector<ChartBox> candidates;
  for (const auto& [key, bucket] : buckets) {
    float sum_bottom = 0.0f;
    float sum_top = 0.0f;
    for (const auto& v : bucket) {
      sum_bottom += v.bottom;
      sum_top += v.top;
    }
    const auto mean_bottom = sum_bottom / static_cast<float>(bucket.size());
    const auto mean_top = sum_top / static_cast<float>(bucket.size());
    std::vector<const Vertical*> family;
    // Visits the 3 by 3 neighbouring keys, skipping any step outside the i32 range that bucket_key
    // saturates to. Neighbouring buckets gather overlapping families, so one comb can yield
    // several candidates, which the area pass below merges.
    for (std::int64_t db = -1; db <= 1; ++db) {
      for (std::int64_t dt = -1; dt <= 1; ++dt) {
        const std::int64_t b = std::int64_t{key.first} + db;
        const std::int64_t t = std::int64_t{key.second} + dt;
        if (b < std::numeric_limits<std::int32_t>::min() || b > std::numeric_limits<std::int32_t>::max() ||
            t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max()) {
          continue;
        }
        const auto near = buckets.find({static_cast<std::int32_t>(b), static_cast<std::int32_t>(t)});
        if (near == buckets.end()) continue;
        if (!budget.take(near->second.size())) return {};
        for (const auto& v : near->second) {
          if (std::fabs(v.bottom - mean_bottom) <= FAMILY_TOLERANCE && std::fabs(v.top - mean_top) <= FAMILY_TOLERANCE) {
            family.push_back(&v);
          }
        }
      }
    }
    std::vector<float> family_xs;
    float m0_sum = 0.0f;
    float m1_sum = 0.0f;
    for (const Vertical* v : family) {
      family_xs.push_back(v->x);
      m0_sum += v->bottom;
      m1_sum += v->top;
    }
    // The distinct x positions that snap_edges gives at 3 units are what is counted here and
    // walked in order by runs_of_stroke.
    const std::vector<float> xs = snap_edges(family_xs, 3.0f);
    if (xs.size() < COMB_MIN_STROKES) {
      continue;
    }
    const auto m0 = m0_sum / static_cast<float>(family.size());
    const auto m1 = m1_sum / static_cast<float>(family.size());
    // Families shorter than 60 units are not charts; the negated test also rejects NaN.
    if (!(m1 - m0 >= 60.0f)) {
      continue;
    }
    std::map<std::pair<std::size_t, std::size_t>, std::vector<float>> runs;
    for (const auto& h : horizontals) {
      // Only horizontals within 6 of the family's height range can cross it.
      if (!(h.y >= m0 - 6.0f && h.y <= m1 + 6.0f)) {
        continue;
      }
      if (!budget.take(xs.size())) return {};
      runs_of_stroke(xs, h, runs);
    }
    for (const auto& [run, ys] : runs) {
      // A run needs strokes at three or more distinct heights; its box spans the run's first to
      // last comb position and the family's mean bottom to mean top.
      if (snap_edges(ys, 3.0f).size() >= 3) {
        candidates.push_back({xs[run.first], m0, xs[run.second - 1], m1});
      }
    }
  }
  // Smallest first, so a small candidate is kept and a larger one overlapping it by 80% of the
  // smaller area is dropped; e.g. 100 by 60 inside 120 by 60 overlaps 6000, above 0.8 times 6000,
  // so the larger goes.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ChartBox& a, const ChartBox& b) { return total_less(area(a), area(b)); });
  std::vector<ChartBox> kept;
  for (const auto& c : candidates) {
    if (!budget.take(kept.size() + 1)) return {};
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const ChartBox& k) {
      return intersection_area(c, k) >= 0.8f * std::min(area(c), area(k));
    });
    if (!duplicate) kept.push_back(c);
  }
  // Frame tests read this snapshot, so each box is compared with unwidened boxes even after
  // earlier entries of kept were replaced.
  const std::vector<ChartBox> others = kept;
  for (auto& box : kept) {
    bool spent = false;
    const auto frame = frame_of(box, others, page_rects, budget, spent);
    if (spent) return {};
    box = frame ? *frame : ChartBox{box[0] - WIDEN, box[1] - WIDEN, box[2] + WIDEN, box[3] + WIDEN};
  }
  if (kept.size() < 2) {
    return kept;
  }
  // Sorting by x0 then y0 puts near-equal boxes side by side; each box is compared only with the
  // previous result box and dropped when all four coordinates are within 6.
  std::stable_sort(kept.begin(), kept.end(), [](const ChartBox& a, const ChartBox& b) {
    if (total_less(a[0], b[0])) return true;
    if (total_less(b[0], a[0])) return false;
    return total_less(a[1], b[1]);
  });
  std::vector<ChartBox> result;
  for (const auto& box : kept) {
    if (!result.empty()) {
      const auto& last = result.back();
      bool same = true;
      for (std::size_t i = 0; i < 4; ++i) same = same && std::fabs(box[i] - last[i]) <= 6.0f;
      if (same) continue;
    }
    result.push_back(box);
  }
  return result;
}

}  // namespace leafmill::tables::detect_lines
