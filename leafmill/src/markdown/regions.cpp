/*
 * Divides one page into regions that are read separately. page_regions counts columns after
 * dropping the text inside chart boxes; with exactly one chart it also looks for two prose columns
 * beside it. It then tries a split at a single clear gutter in the items' left edges. It falls
 * back to a split between paired clusters of drawn rectangles when no gutter is found or the
 * gutter cuts through a rectangle grid whose rows go on past it. Each range gets copies of its
 * items with their page indices, the rectangles mostly inside its band and the lines crossing it.
 */
#include "markdown/regions.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "markdown/lexicon.hpp"
#include "tables/cluster_rects.hpp"
#include "tables/detect_rects.hpp"
#include "text/text.hpp"

namespace leafmill::markdown {

namespace lx = lexicon;
namespace dr = tables::detect_rects;
using types::PdfRect;
using types::TextItem;

namespace {

// Prose beside a chart: long lines of words.
constexpr std::size_t MIN_PROSE_ITEMS = 12;
constexpr std::size_t MIN_PROSE_COLUMN_ITEMS = 6;
constexpr float PROSE_EDGE_TOLERANCE = 12.0f;
constexpr float MIN_PROSE_COLUMN_DISTANCE = 120.0f;
constexpr float MIN_PROSE_COLUMN_SPAN = 60.0f;
// Side by side: enough text on each side of a clear gutter.
constexpr std::size_t MIN_SIDE_BY_SIDE_ITEMS = 40;
constexpr std::size_t MIN_SIDE_VALUES = 20;
// MIN_GUTTER is the least gap between neighbouring left edges. SAME_GUTTER is how far balanced
// candidates may lie from each other and still count as one gutter.
constexpr float MIN_GUTTER = 30.0f;
constexpr float SAME_GUTTER = 50.0f;
// Hint regions: pages drawn with many rectangles in large clusters.
constexpr std::size_t MIN_HINT_RECTS = 60;
constexpr std::size_t MIN_HINT_CLUSTERS = 4;
constexpr std::size_t MIN_HINT_BOX_RECTS = 30;
constexpr std::size_t MIN_HINT_PAIRS = 3;
// The least size of a rectangle cluster, both in the hint search and in the grid check that tests
// a side-by-side split.
constexpr std::size_t MIN_CLUSTER_MEMBERS = 6;

using extractor::layout::total_less;

// An item is prose with at least four words, at least 80 of width (a NaN width fails) and letters
// making up at least half its characters.
bool is_prose_item(const TextItem& item) {
  if (lx::word_count(item.text) < 4 || !(item.width >= 80.0f)) return false;
  std::size_t letters = 0;
  std::size_t chars = 0;
  text_utils::chars::for_each_char(item.text, [&](char32_t c) {
    ++chars;
    if (lx::is_alphabetic(c)) ++letters;
  });
  return letters * 2 >= std::max<std::size_t>(chars, 1);
}

// At least 60% of the trimmed characters must be digits, separators, signs, percent, currency
// marks or parentheses. "(1,234)" scores 7 of 7. "12 kg" scores 2 of 5, which is 0.4 and not
// numeric.
bool is_numeric_item(const TextItem& item) {
  const auto text = lx::trim(item.text);
  if (text.empty()) return false;
  std::size_t numeric = 0;
  std::size_t chars = 0;
  text_utils::chars::for_each_char(text, [&](char32_t c) {
    ++chars;
    const bool figure = (c >= '0' && c <= '9') || c == ',' || c == '.' || c == '-' || c == '+' || c == '%' ||
                        c == U'\u20AC' || c == '$' || c == U'\u00A3' || c == U'\u00A5' || c == '(' || c == ')';
    if (figure) ++numeric;
  });
  return static_cast<float>(numeric) / static_cast<float>(chars) >= 0.6f;
}

float centre(const TextItem& item) { return item.x + item.width / 2.0f; }

// The values, NaN left out (it matches nothing), sorted for the look-ups below.
std::vector<float> sorted_values(std::vector<float> values) {
  std::erase_if(values, [](float v) { return std::isnan(v); });
  std::sort(values.begin(), values.end());
  return values;
}

// Number of sorted values below v.
std::size_t count_below(const std::vector<float>& sorted, float v) {
  // lower_bound stops at the first value equal to v, so equal values are not counted as below.
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
}

// Whether some sorted value s has s - v within [-reach, reach] (`inclusive`) or (-reach, reach).
// The differences grow with s, so the first value past the lower bound decides.
bool any_within(const std::vector<float>& sorted, float v, float reach, bool inclusive) {
  // Take sorted values 10 and 15, with v 13 and reach 2. The value 10 lies 3 below and is skipped,
  // and 15 lies 2 above. So the inclusive test is true and the exclusive test false.
  const auto first = std::partition_point(sorted.begin(), sorted.end(), [&](float s) {
    return inclusive ? s - v < -reach : s - v <= -reach;
  });
  if (first == sorted.end()) return false;
  const float d = *first - v;
  return inclusive ? d <= reach : d < reach;
}

// Whether a row of `rows` lies within 2 of y. Rows are more than 2 apart, so only the few in a
// window of 6 around y need the exact test.
bool row_within(const std::set<float>& rows, float y) {
  for (auto it = rows.lower_bound(y - 3.0f); it != rows.end() && *it <= y + 3.0f; ++it) {
    if (std::fabs(y - *it) <= 2.0f) return true;
  }
  return false;
}

// Bounds of a group of rectangles.
struct Bounds {
  float left = std::numeric_limits<float>::infinity();
  float bottom = std::numeric_limits<float>::infinity();
  float right = -std::numeric_limits<float>::infinity();
  float top = -std::numeric_limits<float>::infinity();
};

// fmin and fmax keep the other value when a coordinate is NaN. With no members the bounds stay at
// the inverted infinities.
Bounds bounds_of(std::span<const dr::Rect> rects, std::span<const std::size_t> members) {
  Bounds b;
  for (const auto i : members) {
    const auto& r = rects[i];
    b.left = std::fmin(b.left, r.x);
    b.bottom = std::fmin(b.bottom, r.y);
    b.right = std::fmax(b.right, r.x + r.width);
    b.top = std::fmax(b.top, r.y + r.height);
  }
  return b;
}

// Whether a rectangle grid cut by the boundary x goes on to the right of it, holding most of the
// text there: then the split would cut a table in two.
bool table_crosses_boundary(float x, std::span<const TextItem> items, const std::vector<Bounds>& clusters) {
  // Heights of the short items right of the boundary, which continue a row.
  std::vector<float> short_right;
  for (const auto& item : items) {
    // Only items at most 150 wide count, so a wide line of prose right of x is not taken as a
    // continued table row.
    if (item.width <= 150.0f && centre(item) > x) short_right.push_back(item.y);
  }
  const auto right_rows = sorted_values(std::move(short_right));
  std::vector<std::pair<float, float>> extents;
  for (const auto& c : clusters) {
    // A cluster matters when its right edge is from 60 left to 10 right of x and its left edge is
    // at or left of x, or when it reaches more than 20 past x on both sides.
    const bool ends_at = c.right >= x - 60.0f && c.right <= x + 10.0f && c.left <= x;
    const bool straddles = c.left < x - 20.0f && c.right > x + 20.0f;
    if (!ends_at && !straddles) continue;
    std::vector<float> rows;
    std::set<float> found;  // the rows without NaN
    bool nan_row = false;
    for (const auto& item : items) {
      const float mid = centre(item);
      // An item belongs to the cluster when its centre lies strictly inside the cluster's width
      // and its y is within 2 of the cluster's height.
      if (!(mid > c.left && mid < c.right) || item.y < c.bottom - 2.0f || item.y > c.top + 2.0f) continue;
      // New when more than 2 from every row found so far (a NaN height is that from nothing,
      // and once a row, nothing is that far from it).
      if (nan_row) break;
      if (std::isnan(item.y)) {
        nan_row = rows.empty();
        if (nan_row) rows.push_back(item.y);
      } else if (!row_within(found, item.y)) {
        rows.push_back(item.y);
        found.insert(item.y);
      }
    }
    if (rows.size() < 2) continue;
    std::size_t continued = 0;
    for (const float row : rows) {
      if (any_within(right_rows, row, 2.0f, true)) ++continued;
    }
    // Take a cluster with 5 rows, 3 of them matched within 2 by a short item right of x: 6 >= 5
    // and 3 >= 2, so its vertical extent is kept.
    if (2 * continued >= rows.size() && continued >= 2) extents.emplace_back(c.bottom, c.top);
  }
  if (extents.empty()) return false;
  std::size_t right = 0;
  std::size_t inside = 0;
  for (const auto& item : items) {
    if (!(centre(item) > x)) continue;
    ++right;
    const bool in = std::any_of(extents.begin(), extents.end(), [&](const auto& e) {
      return item.y >= e.first - 2.0f && item.y <= e.second + 2.0f;
    });
    if (in) ++inside;
  }
  // True when at least 60% of all items right of x lie within 2 of a kept extent: 6 of 10 passes.
  return right > 0 && 10 * inside >= 6 * right;
}

bool side_by_side_split_holds(const std::vector<SplitRange>& ranges, std::span<const TextItem> items,
                              std::span<const PdfRect> page_rects) {
  std::vector<dr::Rect> rects;
  rects.reserve(page_rects.size());
  for (const auto& r : page_rects) rects.push_back(dr::normalized_rect(r));
  // With fewer rectangles than one cluster needs, there is no grid to cut and the split stands.
  if (rects.size() < MIN_CLUSTER_MEMBERS) return true;
  std::vector<Bounds> clusters;
  for (const auto& members : dr::cluster_rects(rects, MIN_CLUSTER_MEMBERS)) clusters.push_back(bounds_of(rects, members));
  // Only inner boundaries are tested: the right edge of every range but the last.
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    if (table_crosses_boundary(ranges[i].right, items, clusters)) return false;
  }
  return true;
}

}  // namespace

std::vector<TextItem> items_outside_chart_regions(std::span<const TextItem> items, const std::vector<ChartBox>& boxes) {
  std::vector<TextItem> out;
  for (const auto& item : items) {
    if (!item_is_in_chart_region(item, boxes)) out.push_back(item);
  }
  return out;
}

std::optional<float> chart_page_prose_column_split(std::span<const TextItem> items) {
  std::vector<const TextItem*> prose;
  for (const auto& item : items) {
    if (is_prose_item(item)) prose.push_back(&item);
  }
  if (prose.size() < MIN_PROSE_ITEMS) return std::nullopt;
  // Items are sorted by x under a total order, so the open-cluster pruning below sees each x in
  // rising order.
  std::stable_sort(prose.begin(), prose.end(), [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });

  struct Cluster {
    float sum = 0.0f;
    float mean = 0.0f;
    std::size_t count = 0;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
  };
  std::vector<Cluster> clusters;
  // Clusters that can still take items, in order of creation. The items come by ascending x
  // and a cluster's mean moves only when it takes one, so a mean more than 12 left of the
  // current x (or NaN) is out of reach for good: dropping it keeps the scan short.
  std::vector<std::size_t> open;
  // Each item joins the first open cluster whose running mean of x is within 12 of it, or starts a
  // new cluster. Every cluster also tracks the lowest and highest y of its items.
  for (const auto* item : prose) {
    const float x = item->x;
    std::optional<std::size_t> found;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < open.size(); ++k) {
      const auto& c = clusters[open[k]];
      // A found cluster is never dead here, since its mean lies within 12 of x.
      if (!found && std::fabs(c.mean - x) <= PROSE_EDGE_TOLERANCE) found = open[k];
      const bool dead = std::isnan(c.mean) || x - c.mean > PROSE_EDGE_TOLERANCE;
      if (!dead) open[kept++] = open[k];
      if (found) {
        // The rest stay as they are.
        for (++k; k < open.size(); ++k) open[kept++] = open[k];
      }
    }
    open.resize(kept);
    if (!found) {
      found = clusters.size();
      clusters.emplace_back();
      open.push_back(*found);
    }
    auto& c = clusters[*found];
    c.sum += x;
    ++c.count;
    c.mean = c.sum / static_cast<float>(c.count);
    c.low = std::fmin(c.low, item->y);
    c.high = std::fmax(c.high, item->y);
  }
  std::erase_if(clusters, [](const Cluster& c) { return c.count < MIN_PROSE_COLUMN_ITEMS; });
  // The page needs exactly two clusters of six or more prose items; one or three give no split.
  if (clusters.size() != 2) return std::nullopt;
  auto left = clusters[0];
  auto right = clusters[1];
  if (right.mean < left.mean) std::swap(left, right);
  if (!(right.mean - left.mean >= MIN_PROSE_COLUMN_DISTANCE)) return std::nullopt;
  const float left_span = left.high - left.low;
  const float right_span = right.high - right.low;
  if (!(left_span >= MIN_PROSE_COLUMN_SPAN) || !(right_span >= MIN_PROSE_COLUMN_SPAN)) return std::nullopt;
  const float overlap = std::max(0.0f, std::min(left.high, right.high) - std::max(left.low, right.low));
  if (!(overlap >= 0.4f * std::min(left_span, right_span))) return std::nullopt;
  // Means 72 and 310 lie 238 apart. With spans of 400 and 300 that overlap by 250, and 250 >= 120,
  // the split falls at 191.
  return (left.mean + right.mean) / 2.0f;
}

std::vector<SplitRange> split_side_by_side(std::span<const TextItem> items) {
  const std::size_t n = items.size();
  if (n < MIN_SIDE_BY_SIDE_ITEMS) return {};
  std::vector<float> xs;
  xs.reserve(n);
  for (const auto& item : items) xs.push_back(item.x);
  std::sort(xs.begin(), xs.end(), total_less);
  const float lo = xs.front();
  const float hi = xs.back();
  // The middle 60% of the left-edge range: edges from 0 to 500 give a window from 100 to 400.
  const float window_lo = lo + 0.2f * (hi - lo);
  const float window_hi = lo + 0.8f * (hi - lo);

  std::vector<float> candidates;
  // A candidate is a gap of at least 30 between neighbouring sorted left edges, with at least 20
  // edges on each side. The index starts at 19 and stops once fewer than 20 would follow.
  for (std::size_t i = MIN_SIDE_VALUES - 1; i + MIN_SIDE_VALUES < n; ++i) {
    if (!(xs[i + 1] - xs[i] >= MIN_GUTTER)) continue;
    const float mid = (xs[i] + xs[i + 1]) / 2.0f;
    if (mid >= window_lo && mid <= window_hi) candidates.push_back(mid);
  }
  if (candidates.empty()) return {};

  // Counts per candidate by binary search: centres left of it, and items across it (left edge
  // before it, right edge after it; only items extending rightwards can be across).
  std::vector<float> centres;
  std::vector<float> starts;
  std::vector<float> ends;
  for (const auto& item : items) {
    centres.push_back(centre(item));
    const float end = item.x + item.width;
    // Only items whose end lies past their start can straddle, so NaN and zero widths are left
    // out. Each kept item that ends at or before c also starts before c, so the subtraction below
    // cannot go under zero.
    if (item.x < end) {
      starts.push_back(item.x);
      ends.push_back(end);
    }
  }
  centres = sorted_values(std::move(centres));
  starts = sorted_values(std::move(starts));
  ends = sorted_values(std::move(ends));
  std::vector<float> balanced;
  std::optional<float> winner;
  std::size_t fewest = 0;
  for (const float c : candidates) {
    const std::size_t left = count_below(centres, c);
    // At least a fifth of the centres must lie on each side. With n at 40 or more, that also
    // leaves both sides non-empty for numeric_share.
    if (std::min(left, n - left) < n / 5) continue;
    balanced.push_back(c);
    const std::size_t not_past = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), c) - ends.begin());
    const std::size_t straddling = count_below(starts, c) - not_past;
    // Candidates rise in x, so a tie keeps the earlier, leftmost candidate.
    if (!winner || straddling < fewest) {
      winner = c;
      fewest = straddling;
    }
  }
  // The straddling allowed is n/20 items, but at least 2: 100 items allow 5.
  if (!winner || fewest > std::max<std::size_t>(n / 20, 2)) return {};
  // Balanced candidates more than 50 from the last kept one count as further gutters, and then the
  // page is not split.
  if (balanced.size() >= 2) {
    std::sort(balanced.begin(), balanced.end(), total_less);
    std::size_t gutters = 1;
    float kept = balanced.front();
    for (std::size_t i = 1; i < balanced.size(); ++i) {
      if (balanced[i] - kept <= SAME_GUTTER) continue;
      kept = balanced[i];
      ++gutters;
    }
    if (gutters > 1) return {};
  }

  std::vector<const TextItem*> left;
  std::vector<const TextItem*> right;
  for (const auto& item : items) (centre(item) < *winner ? left : right).push_back(&item);
  const auto numeric_share = [](const std::vector<const TextItem*>& side) {
    const auto numeric = std::count_if(side.begin(), side.end(), [](const TextItem* item) { return is_numeric_item(*item); });
    return static_cast<float>(numeric) / static_cast<float>(side.size());
  };
  if (numeric_share(left) < 0.3f && numeric_share(right) >= 0.7f) {
    // Labels beside their amounts, row by row, are one list, not two bodies.
    std::vector<float> left_ys;
    for (const auto* l : left) left_ys.push_back(l->y);
    left_ys = sorted_values(std::move(left_ys));
    const auto paired = std::count_if(right.begin(), right.end(),
                                      [&](const TextItem* r) { return any_within(left_ys, r->y, 5.0f, false); });
    // Take 20 figures on the right, 12 of them within 5 vertically of a left item: 24 >= 20, so
    // there is no split.
    if (2 * static_cast<std::size_t>(paired) >= right.size()) return {};
  }
  return {{lo, *winner}, {*winner, hi}};
}

// Keeps the rectangles on the page that overlap the band. A rectangle stays when it is narrower
// than 70% of the band, or when 70% or more of its own width lies inside the band. In a band from
// 0 to 300, a rectangle from 100 to 500 spans 400 >= 210 and overlaps by 200 < 280, so it is
// dropped. A negative width is swapped first.
std::vector<PdfRect> filter_rects_to_band(std::span<const PdfRect> rects, std::uint32_t page, float a, float b) {
  std::vector<PdfRect> out;
  for (const auto& r : rects) {
    if (r.page != page) continue;
    float start = r.x;
    float end = r.x + r.width;
    if (r.width < 0.0f) std::swap(start, end);
    const float span = end - start;
    const float overlap = std::min(end, b) - std::max(start, a);
    if (!(overlap > 0.0f)) continue;
    if (span < 0.7f * (b - a) || overlap >= 0.7f * span) out.push_back(r);
  }
  return out;
}

std::vector<SplitRange> split_from_hint_regions(std::span<const TextItem> items, std::span<const PdfRect> page_rects) {
  std::vector<dr::Rect> rects;
  for (const auto& r : page_rects) {
    const auto n = dr::normalized_rect(r);
    // Rectangles under 5 in width or height are not counted.
    if (n.width >= 5.0f && n.height >= 5.0f) rects.push_back(n);
  }
  if (rects.size() < MIN_HINT_RECTS) return {};
  std::vector<float> widths;
  widths.reserve(rects.size());
  for (const auto& r : rects) widths.push_back(r.width);
  std::sort(widths.begin(), widths.end(), total_less);
  // This is the upper median width. Rectangles wider than ten times it are dropped before
  // clustering.
  const float median = widths[widths.size() / 2];
  std::erase_if(rects, [&](const dr::Rect& r) { return r.width > 10.0f * median; });

  const auto clusters = dr::cluster_rects(rects, MIN_CLUSTER_MEMBERS);
  if (clusters.size() < MIN_HINT_CLUSTERS) return {};
  std::vector<Bounds> boxes;
  for (const auto& members : clusters) {
    // Only clusters of 30 or more rectangles become boxes, and at least four boxes are needed.
    if (members.size() >= MIN_HINT_BOX_RECTS) boxes.push_back(bounds_of(rects, members));
  }
  if (boxes.size() < MIN_HINT_CLUSTERS) return {};

  float text_left = 0.0f;
  // With no items the text range defaults to 0 to 800.
  float text_right = 800.0f;
  if (!items.empty()) {
    text_left = std::numeric_limits<float>::infinity();
    text_right = -std::numeric_limits<float>::infinity();
    for (const auto& item : items) {
      text_left = std::fmin(text_left, item.x);
      text_right = std::fmax(text_right, item.x + item.width);
    }
  }
  const float mid = (text_left + text_right) / 2.0f;
  const auto box_centre = [](const Bounds& b) { return (b.left + b.right) / 2.0f; };

  std::size_t pairs = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const auto& p = boxes[i];
      const auto& q = boxes[j];
      const float overlap = std::min(p.top, q.top) - std::max(p.bottom, q.bottom);
      const bool beside = (box_centre(p) < mid) != (box_centre(q) < mid);
      // Two boxes pair up when their centres fall on opposite sides of the text's middle and they
      // overlap vertically by more than half the shorter box's height.
      if (overlap > 0.5f * std::min(p.top - p.bottom, q.top - q.bottom) && beside) ++pairs;
    }
  }
  if (pairs < MIN_HINT_PAIRS) return {};
  std::optional<float> left_edge;
  std::optional<float> right_edge;
  for (const auto& b : boxes) {
    if (box_centre(b) < mid) {
      left_edge = left_edge ? std::max(*left_edge, b.right) : b.right;
    } else {
      right_edge = right_edge ? std::min(*right_edge, b.left) : b.left;
    }
  }
  if (!left_edge || !right_edge) return {};
  // The split falls halfway between the rightmost right edge of the left boxes and the leftmost
  // left edge of the right boxes: 280 and 320 give 300.
  const float x = (*left_edge + *right_edge) / 2.0f;
  return {{text_left, x}, {x, text_right}};
}

PageRegions page_regions(std::uint32_t page, std::span<const TextItem> items, std::span<const PdfRect> rects,
                         std::span<const types::PdfLine> lines, const std::vector<ChartBox>& chart_boxes) {
  PageRegions out;
  std::vector<TextItem> outside_copy;
  std::span<const TextItem> outside = items;
  if (!chart_boxes.empty()) {
    outside_copy = items_outside_chart_regions(items, chart_boxes);
    outside = outside_copy;
  }
  out.column_count = extractor::layout::detect_columns(outside, page, false).size();

  if (chart_boxes.size() == 1) {
    const auto& box = chart_boxes.front();
    const auto split = chart_page_prose_column_split(outside);
    // The prose split is used only when it lies at least 40 inside both horizontal edges of the
    // chart box, in either order of x0 and x1.
    if (split && *split - std::min(box.x0, box.x1) >= 40.0f && std::max(box.x0, box.x1) - *split >= 40.0f) {
      out.chart_prose_split = split;
      out.band = convert::BlockBand{box.x0, box.y0, box.x1, box.y1, *split};
    }
  }

  // The gutter search runs on all items, chart text included.
  auto ranges = split_side_by_side(items);
  // A split of two or more ranges must pass the grid check. When there is no split, or the check
  // fails, the split comes from the hint regions instead.
  if (ranges.empty() || (ranges.size() >= 2 && !side_by_side_split_holds(ranges, items, rects))) {
    ranges = split_from_hint_regions(items, rects);
  }
  out.split_ranges = ranges;

  if (ranges.empty()) {
    PageRegion whole;
    whole.text.items = items;
    for (std::size_t i = 0; i < items.size(); ++i) whole.text.page_indices.push_back(i);
    whole.rects.assign(rects.begin(), rects.end());
    whole.lines.assign(lines.begin(), lines.end());
    out.regions.push_back(std::move(whole));
    return out;
  }
  for (const auto& [a, b] : ranges) {
    PageRegion region;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A range takes items by left edge, allowing 2 past either bound. An item with x within 2 of
      // a boundary therefore goes into both ranges.
      if (items[i].x >= a - 2.0f && items[i].x < b + 2.0f) {
        region.text.copies.push_back(items[i]);
        region.text.page_indices.push_back(i);
      }
    }
    // items is set from copies only once copies is complete, so it covers every copied item.
    region.text.items = region.text.copies;
    region.rects = filter_rects_to_band(rects, page, a, b);
    for (const auto& line : lines) {
      // A line is kept when its horizontal extent overlaps the open band (a, b), with either
      // endpoint first.
      if (std::max(line.x1, line.x2) > a && std::min(line.x1, line.x2) < b) region.lines.push_back(line);
    }
    out.regions.push_back(std::move(region));
  }
  out.split = ranges.size() >= 2;
  // A split page also keeps every item in page order with its own index, beside the regions.
  if (out.split) {
    IndexedItems whole;
    whole.items = items;
    for (std::size_t i = 0; i < items.size(); ++i) whole.page_indices.push_back(i);
    out.whole_page = std::move(whole);
  }
  return out;
}

}  // namespace leafmill::markdown
