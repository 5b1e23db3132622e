/*
 * Finds tables on one PDF page that are drawn with horizontal rules instead of full grids. Drawn
 * lines become horizontal and vertical rule segments; horizontal ones are merged by height band,
 * grouped by shared left and right ends, and split into runs at captions or wide blank bands. Each
 * run is tested as a text-anchored table, with columns taken from the header row's item positions,
 * or as an open-edge grid, with columns taken from vertical rules that cross the whole run.
 * Candidate tables are scored and chosen so that no text item sits in two tables, then sorted top
 * first. ItemsByY and LinesByY are per-page indices that are built once and shared by every run.
 */
#include "tables/detect_lines.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "tables/cell_text.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/detect_rects.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_lines {

namespace {

using extractor::layout::total_less;
namespace chars = text_utils::chars;

constexpr float SLOPE_LIMIT = 0.03492077f;  // tan of 2 degrees
// Lines whose Euclidean length is below this, or is NaN, are never taken as rules.
constexpr float MIN_RULE_LENGTH = 20.0f;
// Rules whose positions lie within this of a band's first rule merge into that band, so a band
// spans at most this height.
constexpr float BAND_TOLERANCE = 2.0f;
// Within a band, a piece that starts no more than this past the current segment's end extends that
// segment.
constexpr float PIECE_GAP = 6.0f;
// Two rules share a span group when both their starts and their ends differ by at most this; it is
// also the grid cell size used for grouping.
constexpr float SPAN_TOLERANCE = 8.0f;
// A text item joins the current row when its y is within this of the row's first item, and
// blank-band heights this close are merged.
constexpr float ROW_TOLERANCE = 2.5f;
// Horizontal and vertical margins around a rule box within which text items still count as inside
// it.
constexpr float CAPTURE_X = 6.0f;
constexpr float CAPTURE_Y = 2.0f;

// A strict weak ordering that puts larger y first, which is top first for this code's tables, and
// is built on total_less so NaN still sorts consistently.
bool descending(float a, float b) { return total_less(b, a); }

// The page's items in ascending y (total order), so that the items between two heights are
// found by bisection rather than by a walk over the page.
class ItemsByY {
 public:
  // Only indices of items on the requested page are kept; the stable sort leaves items of equal y
  // in page order.
  ItemsByY(std::span<const types::TextItem> items, std::uint32_t page) : items_(items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].page == page) {
        order_.push_back(i);
      }
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(items_[a].y, items_[b].y); });
  }

  // The whole span, not just this page, so the indices from between() index straight into it.
  std::span<const types::TextItem> items() const { return items_; }

  // The indices of the page's items with lo <= y <= hi in the total order, ascending y. A
  // superset of those that pass the plain comparisons, which callers make themselves.
  std::span<const std::size_t> between(float lo, float hi) const {
    // The first index whose y is not below lo, and then the first whose y is above hi, both found
    // by bisection over the y order.
    const auto first = std::partition_point(order_.begin(), order_.end(),
                                            [&](std::size_t i) { return total_less(items_[i].y, lo); });
    const auto last = std::partition_point(first, order_.end(),
                                           [&](std::size_t i) { return !total_less(hi, items_[i].y); });
    return {first, last};
  }

 private:
  std::span<const types::TextItem> items_;
  std::vector<std::size_t> order_;
};

// The page's lines bucketed by height over the band that the rules occupy, for the clutter count
// of each run's box.
class LinesByY {
 public:
  // Bucket height is at least 8 pt and at least 1/4096 of the band, and the bucket count is
  // clamped to [1, 8192]. For lo = 100 and hi = 500 the cell is max(8, 0.098) = 8 and there are
  // floor(400 / 8) + 1 = 51 buckets. A band that is not finite or is inverted (an empty rule list
  // gives infinite bounds) leaves buckets_ empty, and count() then scans every line.
  LinesByY(std::span<const types::PdfLine> lines, std::uint32_t page, float lo, float hi) {
    const bool bucketed = std::isfinite(lo) && std::isfinite(hi) && lo <= hi;
    if (bucketed) {
      lo_ = lo;
      cell_ = std::fmax(8.0f, (hi - lo) / 4096.0f);
      const double count = std::floor((static_cast<double>(hi) - lo) / cell_) + 1.0;
      buckets_.resize(static_cast<std::size_t>(std::clamp(count, 1.0, 8192.0)));
    }
    for (const auto& line : lines) {
      if (line.page != page) {
        continue;
      }
      // The extent is normalised so that x0 <= x1 and y0 <= y1 whatever the direction in which the
      // line was drawn.
      const Extent e{std::fmin(line.x1, line.x2), std::fmax(line.x1, line.x2), std::fmin(line.y1, line.y2),
                     std::fmax(line.y1, line.y2)};
      if (!bucketed) {
        extents_.push_back(e);
        // In flat mode first_ is only kept the same size as extents_; count() never reads it
        // there.
        first_.push_back(0);
        continue;
      }
      // A line outside the rules' band can reach into no run's box; NaN extents reach nowhere.
      if (!(e.y1 >= lo && e.y0 <= hi)) {
        continue;
      }
      // Both ends are clamped to the band, so a line that reaches past it is filed only in buckets
      // that exist.
      const std::size_t b0 = bucket(std::fmax(e.y0, lo));
      const std::size_t b1 = bucket(std::fmin(e.y1, hi));
      // The id indexes both extents_ and first_; the line is filed in every bucket it touches,
      // from b0 to b1.
      const auto id = static_cast<std::uint32_t>(extents_.size());
      extents_.push_back(e);
      first_.push_back(b0);
      for (std::size_t b = b0; b <= b1; ++b) {
        buckets_[b].push_back(id);
      }
    }
  }

  // The number of lines whose extent reaches into [x0, x1] x [y0, y1], counted up to `cap`.
  std::size_t count(float x0, float x1, float y0, float y1, std::size_t cap) const {
    std::size_t found = 0;
    auto hit = [&](const Extent& e) { return e.x1 >= x0 && e.x0 <= x1 && e.y1 >= y0 && e.y0 <= y1; };
    // No buckets means the flat fallback: a linear scan that stops once cap hits are found.
    if (buckets_.empty()) {
      for (const auto& e : extents_) {
        if (hit(e) && ++found >= cap) {
          break;
        }
      }
      return found;
    }
    // A NaN query bound matches nothing, which also keeps NaN out of bucket().
    if (std::isnan(y0) || std::isnan(y1)) {
      return 0;
    }
    const std::size_t b0 = bucket(std::fmax(y0, lo_));
    // y1 is not clamped to the band here; bucket() clamps it to the last bucket, and the loop
    // bound also stops at the end.
    const std::size_t b1 = bucket(y1);
    for (std::size_t b = b0; b <= b1 && b < buckets_.size(); ++b) {
      for (const std::uint32_t id : buckets_[b]) {
        // Each line counts once: in the first bucket of the query that holds it.
        if (std::max(first_[id], b0) == b && hit(extents_[id]) && ++found >= cap) {
          return found;
        }
      }
    }
    return found;
  }

 private:
  struct Extent {
    float x0, x1, y0, y1;
  };

  // Maps a height to its bucket, clamped to [0, size - 1]; callers pass values that are not NaN.
  std::size_t bucket(float y) const {
    const double b = std::floor((static_cast<double>(y) - lo_) / cell_);
    return static_cast<std::size_t>(std::clamp(b, 0.0, static_cast<double>(buckets_.size() - 1)));
  }

  // lo_ and cell_ matter only when buckets_ is non-empty.
  float lo_ = 0.0f;
  float cell_ = 8.0f;
  std::vector<std::vector<std::uint32_t>> buckets_;
  std::vector<Extent> extents_;
  std::vector<std::size_t> first_;
};

using Box = RuleBox;
Box box_of(std::span<const RuleSegment> rules) { return box_of_rules(rules); }

// Collects the non-image, non-blank items inside the rule box widened by CAPTURE_X and CAPTURE_Y,
// orders them top first, and groups them into rows. No rules give no rows.
std::vector<AnchoredRow> anchored_rows(const ItemsByY& index, std::span<const RuleSegment> rules) {
  if (rules.empty()) {
    return {};
  }
  const Box box = box_of(rules);
  const float y0 = box.bottom - CAPTURE_Y;
  const float y1 = box.top + CAPTURE_Y;
  const auto items = index.items();
  std::vector<std::size_t> kept;
  for (const std::size_t i : index.between(y0, y1)) {
    const auto& item = items[i];
    // The plain y test drops the extra items that between() can return. Negative widths count as
    // zero, so such an item reaches only its own x.
    if (item.kind.is_image() || text::trim(item.text).empty() || !(y0 <= item.y && item.y <= y1) ||
        item.x > box.right + CAPTURE_X || item.x + std::fmax(item.width, 0.0f) < box.left - CAPTURE_X) {
      continue;
    }
    kept.push_back(i);
  }
  // Top first, then left to right; page order settles the rest as a stable sort would.
  std::sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
    // strong_order only tests for equality; ties fall through to x and then to item index, which
    // makes the order fully determined.
    if (std::is_neq(std::strong_order(items[a].y, items[b].y))) {
      return descending(items[a].y, items[b].y);
    }
    if (std::is_neq(std::strong_order(items[a].x, items[b].x))) {
      return total_less(items[a].x, items[b].x);
    }
    return a < b;
  });
  std::vector<AnchoredRow> rows;
  for (const std::size_t i : kept) {
    const auto& item = items[i];
    // Each item is compared with the row's first item, not the previous one, so rows do not chain.
    // Items at y 100, 98 and 96 give one row at 100 holding 98, and a new row at 96.
    if (rows.empty() || !(std::fabs(item.y - rows.back().y) <= ROW_TOLERANCE)) {
      rows.push_back({item.y, {}});
    }
    // The stored pointer points into the index's item span, so rows stay valid only while that
    // span lives.
    rows.back().items.push_back({i, &item});
  }
  for (auto& row : rows) {
    // Items in one row can differ slightly in y and so arrive out of x order; this re-sorts them
    // by x alone.
    std::stable_sort(row.items.begin(), row.items.end(),
                     [](const RegionItem& a, const RegionItem& b) { return total_less(a.item->x, b.item->x); });
  }
  return rows;
}

}  // namespace

// The rules must not be empty because front() seeds the box; fmin and fmax ignore a NaN coordinate
// whenever the other operand is a number.
RuleBox box_of_rules(std::span<const RuleSegment> rules) {
  RuleBox box{rules.front().start, rules.front().end, rules.front().position, rules.front().position};
  for (const auto& rule : rules) {
    box.left = std::fmin(box.left, rule.start);
    box.right = std::fmax(box.right, rule.end);
    box.bottom = std::fmin(box.bottom, rule.position);
    box.top = std::fmax(box.top, rule.position);
  }
  return box;
}

// Sorts this page's drawn lines into near-horizontal and near-vertical rule segments and drops the
// rest. A horizontal rule's position is its mid y and its extent its x range; vertical rules are
// the other way round.
PageRules rule_segments_of_page(std::span<const types::PdfLine> lines, std::uint32_t page) {
  PageRules out;
  for (const auto& line : lines) {
    if (line.page != page) {
      continue;
    }
    const float dx = std::fabs(line.x2 - line.x1);
    const float dy = std::fabs(line.y2 - line.y1);
    // The negated test also rejects lines whose length is NaN.
    if (!(std::sqrt(dx * dx + dy * dy) >= MIN_RULE_LENGTH)) {
      continue;
    }
    // The 0.01 guard keeps the slope division off zero. For example, dx = 100 and dy = 3 give
    // 0.03, which is within the limit, so the line is horizontal; a line that is neither flat nor
    // steep enough is dropped.
    if (dx > 0.01f && dy / dx <= SLOPE_LIMIT) {
      out.horizontal.push_back({(line.y1 + line.y2) * 0.5f, std::fmin(line.x1, line.x2), std::fmax(line.x1, line.x2)});
    } else if (dy > 0.01f && dx / dy <= SLOPE_LIMIT) {
      out.vertical.push_back({(line.x1 + line.x2) * 0.5f, std::fmin(line.y1, line.y2), std::fmax(line.y1, line.y2)});
    }
  }
  return out;
}

// Merges horizontal rules that lie at nearly the same height and overlap or nearly touch into
// single segments at the band's mean height. The output is ordered top first.
std::vector<RuleSegment> merge_horizontal_segments(std::span<const RuleSegment> rules) {
  std::vector<RuleSegment> sorted(rules.begin(), rules.end());
  const auto top_down = [](const RuleSegment& a, const RuleSegment& b) {
    if (std::is_neq(std::strong_order(a.position, b.position))) {
      return descending(a.position, b.position);
    }
    return total_less(a.start, b.start);
  };
  // Input that is already ordered top down, then by start, skips the sort.
  if (!std::is_sorted(sorted.begin(), sorted.end(), top_down)) {
    std::stable_sort(sorted.begin(), sorted.end(), top_down);
  }
  std::vector<RuleSegment> out;
  std::size_t band_start = 0;
  while (band_start < sorted.size()) {
    // The band grows while rules stay within BAND_TOLERANCE of its first rule, not of the previous
    // rule.
    std::size_t band_end = band_start + 1;
    while (band_end < sorted.size() &&
           std::fabs(sorted[band_end].position - sorted[band_start].position) <= BAND_TOLERANCE) {
      ++band_end;
    }
    float sum = 0.0f;
    for (std::size_t i = band_start; i < band_end; ++i) {
      sum += sorted[i].position;
    }
    // Every segment cut from this band gets the same mean position.
    const float mean = sum / static_cast<float>(band_end - band_start);
    // The band is ordered by start in place: later bands lie past it and are not moved.
    const std::span<RuleSegment> band(sorted.begin() + static_cast<std::ptrdiff_t>(band_start),
                                      sorted.begin() + static_cast<std::ptrdiff_t>(band_end));
    if (band.size() > 1) {
      std::stable_sort(band.begin(), band.end(),
                       [](const RuleSegment& a, const RuleSegment& b) { return total_less(a.start, b.start); });
    }
    float start = band.front().start;
    float end = band.front().end;
    for (std::size_t i = 1; i < band.size(); ++i) {
      // For example, pieces [0, 50], [54, 100] and [120, 150] give [0, 100], because 54 <= 56, and
      // then a new segment at 120, because 120 > 106.
      if (band[i].start > end + PIECE_GAP) {
        out.push_back({mean, start, end});
        start = band[i].start;
        end = band[i].end;
      } else {
        end = std::fmax(end, band[i].end);
      }
    }
    out.push_back({mean, start, end});
    band_start = band_end;
  }
  const auto by_position = [](const RuleSegment& a, const RuleSegment& b) { return descending(a.position, b.position); };
  // The bands came top down, so their merged segments usually are in order already.
  if (!std::is_sorted(out.begin(), out.end(), by_position)) {
    std::stable_sort(out.begin(), out.end(), by_position);
  }
  return out;
}

// Groups rules that share a horizontal span. Each rule joins the existing group whose first member
// is closest in start plus end distance, with ties going to the earlier group; otherwise it starts
// a new group. Groups keep the order of their first members, and each group ends up sorted top
// first.
std::vector<std::vector<RuleSegment>> group_rules_by_span(std::span<const RuleSegment> rules) {
  // Groups are found through a grid of 8-pt cells keyed by the first member's start and end: a
  // rule within 8 pt of a first member lies in one of the nine cells around its own.
  auto cell = [](float v) -> std::int64_t {
    // The clamp keeps huge finite values inside int64 range before the cast.
    return static_cast<std::int64_t>(std::clamp(std::floor(static_cast<double>(v) / SPAN_TOLERANCE), -4.0e18, 4.0e18));
  };
  auto key = [](std::int64_t s, std::int64_t e) {
    return std::pair<std::int64_t, std::int64_t>(s, e);
  };
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> by_cell;
  std::vector<std::vector<RuleSegment>> groups;
  for (const auto& rule : rules) {
    // Only groups indexed in the nine neighbouring cells are tested, and each test is against the
    // group's first member, never its later ones.
    std::optional<std::size_t> best;
    float best_sum = 0.0f;
    if (std::isfinite(rule.start) && std::isfinite(rule.end)) {
      const std::int64_t cs = cell(rule.start);
      const std::int64_t ce = cell(rule.end);
      for (std::int64_t ds = -1; ds <= 1; ++ds) {
        for (std::int64_t de = -1; de <= 1; ++de) {
          const auto found = by_cell.find(key(cs + ds, ce + de));
          if (found == by_cell.end()) {
            continue;
          }
          for (const std::size_t g : found->second) {
            const auto& first = groups[g].front();
            const float ds_abs = std::fabs(rule.start - first.start);
            const float de_abs = std::fabs(rule.end - first.end);
            if (!(ds_abs <= SPAN_TOLERANCE && de_abs <= SPAN_TOLERANCE)) {
              continue;
            }
            const float sum = ds_abs + de_abs;
            // Smallest summed distance wins; on an equal sum the lower group index wins, so the
            // result does not depend on map order.
            if (!best || sum < best_sum || (sum == best_sum && g < *best)) {
              best = g;
              best_sum = sum;
            }
          }
        }
      }
    }
    if (best) {
      groups[*best].push_back(rule);
      continue;
    }
    groups.push_back({rule});
    // A first member that is not finite is within 8 pt of nothing: it keeps a group of its own.
    if (std::isfinite(rule.start) && std::isfinite(rule.end)) {
      by_cell[key(cell(rule.start), cell(rule.end))].push_back(groups.size() - 1);
    }
  }
  // Stable sort, so rules at the same height keep their input order.
  for (auto& group : groups) {
    if (group.size() >= 2) {
      std::stable_sort(group.begin(), group.end(),
                       [](const RuleSegment& a, const RuleSegment& b) { return descending(a.position, b.position); });
    }
  }
  return groups;
}

// Builds a one-off index for this page before gathering rows.
std::vector<AnchoredRow> collect_anchored_rows(std::span<const types::TextItem> items,
                                               std::span<const RuleSegment> rules, std::uint32_t page) {
  return anchored_rows(ItemsByY(items, page), rules);
}

// Returns the index of the anchor nearest to x. Ties keep the lower index because the test is
// strict, and a NaN x returns 0. Empty anchors give nullopt.
std::optional<std::size_t> nearest_anchor_column(std::span<const float> anchors, float x) {
  if (anchors.empty()) {
    return std::nullopt;
  }
  std::size_t best = 0;
  float best_distance = std::fabs(anchors[0] - x);
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    const float distance = std::fabs(anchors[i] - x);
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

namespace {

// Only items strictly between the two heights count, so a caption on a rule line does not split
// there.
bool caption_between(const ItemsByY& index, float lo, float hi) {
  const auto items = index.items();
  for (const std::size_t i : index.between(lo, hi)) {
    const auto& item = items[i];
    if (lo < item.y && item.y < hi && is_table_caption(item.text)) {
      return true;
    }
  }
  return false;
}

// Whether the widest band free of text between two rules is wide enough to part two tables.
bool blank_band_between(const ItemsByY& index, const RuleSegment& a, const RuleSegment& b) {
  const float lo = std::fmin(a.position, b.position);
  const float hi = std::fmax(a.position, b.position);
  const float gap = hi - lo;
  // Gaps under 36 pt never part two tables; the negated test also rejects a NaN gap.
  if (!(gap >= 36.0f)) {
    return false;
  }
  const float start = std::fmin(a.start, b.start);
  const float end = std::fmax(a.end, b.end);
  const auto items = index.items();
  std::vector<float> ys;
  for (const std::size_t i : index.between(lo, hi)) {
    const auto& item = items[i];
    if (item.kind.is_image() || text::trim(item.text).empty() || !(lo < item.y && item.y < hi) ||
        !(item.x <= end + CAPTURE_X && item.x + std::fmax(item.width, 0.0f) >= start - CAPTURE_X)) {
      continue;
    }
    ys.push_back(item.y);
  }
  // The two rule heights are added as endpoints, so blank space between a rule and the nearest
  // text is measured too.
  ys.push_back(lo);
  ys.push_back(hi);
  std::stable_sort(ys.begin(), ys.end(), total_less);
  std::vector<float> kept;
  for (const float y : ys) {
    // Heights within ROW_TOLERANCE of the last kept height are merged into it.
    if (kept.empty() || !(std::fabs(y - kept.back()) <= ROW_TOLERANCE)) {
      kept.push_back(y);
    }
  }
  float widest = 0.0f;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    widest = std::fmax(widest, kept[i] - kept[i - 1]);
  }
  // For example, lo = 0, hi = 100 and item heights 10, 12 and 60 give kept heights 0, 10, 60 and
  // 100 (12 merges into 10). The widest gap is 50, which is at least max(45, 36), so the band
  // parts the tables.
  return widest >= std::fmax(0.45f * gap, 36.0f);
}

// Cuts a group's ordered rules into runs wherever a caption lies between neighbours, or a wide
// blank band does. Empty input gives no runs, and every run holds at least one rule.
std::vector<std::vector<RuleSegment>> split_runs(const ItemsByY& index, std::span<const RuleSegment> rules) {
  std::vector<std::vector<RuleSegment>> runs;
  if (rules.empty()) {
    return runs;
  }
  runs.push_back({rules.front()});
  for (std::size_t i = 0; i + 1 < rules.size(); ++i) {
    const float lo = std::fmin(rules[i].position, rules[i + 1].position);
    const float hi = std::fmax(rules[i].position, rules[i + 1].position);
    bool split = caption_between(index, lo, hi);
    // The blank-band test skips the first and last gaps, so those are split only by a caption.
    if (!split && i >= 1 && i + 2 < rules.size()) {
      split = blank_band_between(index, rules[i], rules[i + 1]);
    }
    if (split) {
      runs.emplace_back();
    }
    runs.back().push_back(rules[i + 1]);
  }
  return runs;
}

std::vector<std::vector<RuleSegment>> run_stream(const ItemsByY& index,
                                                 std::span<const std::vector<RuleSegment>> groups) {
  std::vector<std::vector<RuleSegment>> stream;
  for (const auto& group : groups) {
    for (auto& run : split_runs(index, group)) {
      // Runs with fewer than three rules are dropped from the stream.
      if (run.size() >= 3) {
        stream.push_back(std::move(run));
      }
    }
  }
  return stream;
}

// The smallest and largest position of the rules, for the clutter index.
std::pair<float, float> position_range(std::span<const RuleSegment> rules) {
  // An empty span gives infinite bounds, which LinesByY treats as unbucketed.
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (const auto& rule : rules) {
    lo = std::fmin(lo, rule.position);
    hi = std::fmax(hi, rule.position);
  }
  return {lo - CAPTURE_Y, hi + CAPTURE_Y};
}

// Whether a run's rules are spaced so evenly that they rule paper or a form, not a table.
bool evenly_spaced(std::span<const RuleSegment> run) {
  std::vector<float> positions;
  for (const auto& rule : run) {
    positions.push_back(rule.position);
  }
  return gaps_evenly_spaced(neighbour_gaps(positions));
}

// Counts the words that hold at least one alphabetic character.
std::size_t count_alphabetic_words(std::string_view text) {
  std::size_t count = 0;
  for (const auto word : chars::split_words(text)) {
    count += chars::any_char(word, chars::is_alphabetic) ? 1 : 0;
  }
  return count;
}

// Reads a three-rule run whose rows are all a single item at the header's x as a one-row,
// two-column table: the header text, then the body items joined by spaces. At least three quarters
// of the body rows must be a single word containing '_' or ':'. With 8 body rows, 6 must qualify,
// since 24 > 20 rejects 5.
std::optional<TextAnchorTable> single_column_table(std::span<const RuleSegment> run,
                                                   const std::vector<AnchoredRow>& rows, const Box& box) {
  if (run.size() != 3 || rows.size() < 5) {
    return std::nullopt;
  }
  // anchored_rows never makes an empty row, so front() is valid here.
  const float header_x = rows.front().items.front().item->x;
  std::size_t qualifying = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (row.items.size() != 1 || !(std::fabs(row.items.front().item->x - header_x) <= 6.0f)) {
      return std::nullopt;
    }
    if (r > 0) {
      const auto words = chars::split_words(row.items.front().item->text);
      qualifying += words.size() == 1 && words.front().find_first_of("_:") != std::string_view::npos ? 1 : 0;
    }
  }
  if (3 * (rows.size() - 1) > 4 * qualifying) {
    return std::nullopt;
  }
  const auto& header = *rows.front().items.front().item;
  std::string head;
  types::push_item_text(head, text::trim(header.text), header.script_offset);
  std::string body;
  std::vector<std::size_t> indices = {rows.front().items.front().index};
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& member = rows[r].items.front();
    if (!body.empty()) {
      body += ' ';
    }
    types::push_item_text(body, text::trim(member.item->text), member.item->script_offset);
    indices.push_back(member.index);
  }
  // The same item can appear twice, so indices are sorted and deduplicated.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  const float l = box.left;
  const float r = box.right;
  // Column edges are the box's left edge, a point 35% of the way across, and its right edge; the
  // single row sits at the header's y.
  Table table({l, l + 0.35f * (r - l), r}, {rows.front().y}, {{std::move(head), std::move(body)}}, std::move(indices));
  return TextAnchorTable{std::move(table), box.left, box.right, box.bottom, box.top};
}

std::optional<TextAnchorTable> text_anchor_table(std::span<const RuleSegment> run, const ItemsByY& index,
                                                 std::span<const RuleSegment> vertical, const LinesByY& lines) {
  // The tests are independent refusals, so the cheap ones go first.
  if (run.size() < 2) {
    return std::nullopt;
  }
  const Box box = box_of(run);
  const auto [L, Rt, B, T] = box;
  // 200 or more drawn lines reaching into the widened box mean clutter, and the count stops at
  // 200.
  if (lines.count(L - CAPTURE_X, Rt + CAPTURE_X, B - CAPTURE_Y, T + CAPTURE_Y, 200) >= 200) {
    return std::nullopt;
  }
  std::vector<float> full_height;
  std::vector<float> inside;
  for (const auto& v : vertical) {
    // inside collects vertical rules that lie within the widened box and overlap its height;
    // full_height keeps only those that run its whole height to within 2 pt.
    if (L - 6.0f <= v.position && v.position <= Rt + 6.0f && v.end >= B - 2.0f && v.start <= T + 2.0f) {
      inside.push_back(v.position);
      if (v.start <= B + 2.0f && v.end >= T - 2.0f) {
        full_height.push_back(v.position);
      }
    }
  }
  // After snapping positions within 3 pt, more than two full-height or more than five inside
  // vertical rules reject the run.
  if (detect_rects::snap_edges(full_height, 3.0f).size() > 2 || detect_rects::snap_edges(inside, 3.0f).size() > 5) {
    return std::nullopt;
  }
  if (run.size() >= 5 && evenly_spaced(run)) {
    return std::nullopt;
  }
  const auto rows = anchored_rows(index, run);
  if (rows.size() < 2) {
    return std::nullopt;
  }
  const auto& header = rows.front().items;
  // Header items are x-sorted, and a new anchor starts whenever an item lies more than 6 pt right
  // of the last anchor.
  std::vector<float> anchors;
  for (const auto& member : header) {
    if (anchors.empty() || std::fabs(member.item->x - anchors.back()) > 6.0f) {
      anchors.push_back(member.item->x);
    }
  }
  const std::size_t n = anchors.size();
  if (n == 1) {
    return single_column_table(run, rows, box);
  }
  // More than 25 columns, or anchors spanning less than 30 pt, reject the run.
  if (n > 25 || !(anchors.back() - anchors.front() >= 30.0f)) {
    return std::nullopt;
  }
  std::size_t numeric_headers = 0;
  bool alphabetic_header = false;
  for (const auto& member : header) {
    const std::string_view t = text::trim(member.item->text);
    const bool alpha = chars::any_char(t, chars::is_alphabetic);
    const bool digit = t.find_first_of("0123456789") != std::string_view::npos;
    alphabetic_header = alphabetic_header || alpha;
    numeric_headers += digit && !alpha ? 1 : 0;
  }
  // The header needs at least one alphabetic item, and items that hold digits but no letters may
  // be at most half of the header.
  if (!alphabetic_header || header.size() < 2 * numeric_headers) {
    return std::nullopt;
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (const auto& member : rows[r].items) {
      // Any body item that starts more than 6 pt left of the first anchor rejects the run.
      if (!(member.item->x >= anchors.front() - 6.0f)) {
        return std::nullopt;
      }
    }
  }
  // Rule-count cases: with two rules there must be at most four columns and at least five rows,
  // and every body row must hold fewer items than columns, each at the first anchor and of at most
  // four words. Three rules need at least three columns, four rules always reject, and five or
  // more need exactly two columns and at most rules + 2 rows.
  const std::size_t rules = run.size();
  if (rules == 2) {
    if (n > 4 || rows.size() < 5) {
      return std::nullopt;
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const auto& items = rows[r].items;
      if (items.empty() || items.size() >= n) {
        return std::nullopt;
      }
      for (const auto& member : items) {
        if (chars::split_words(member.item->text).size() > 4 ||
            !(std::fabs(member.item->x - anchors.front()) <= 6.0f)) {
          return std::nullopt;
        }
      }
    }
  } else if (rules == 3) {
    if (n < 3) {
      return std::nullopt;
    }
  } else if (rules == 4) {
    return std::nullopt;
  } else if (n != 2 || rows.size() > rules + 2) {
    return std::nullopt;
  }
  // The box is widened to take in the outer anchors and must then be at least 50 pt wide.
  const float left = std::fmin(L, anchors.front());
  const float right = std::fmax(Rt, anchors.back());
  if (!(right - left >= 50.0f)) {
    return std::nullopt;
  }
  // Boundaries are left, the midpoint between each pair of neighbouring anchors, and right, giving
  // n + 1 edges for n columns.
  std::vector<float> boundaries = {left};
  push_anchor_midpoints(boundaries, anchors);
  boundaries.push_back(right);
  Cells cells(rows.size(), std::vector<std::string>(n));
  // One slot per cell holds the last item pushed into that cell, which push_cell_item uses when it
  // joins text.
  std::vector<const types::TextItem*> last(rows.size() * n, nullptr);
  std::vector<std::size_t> consumed;
  std::size_t sized = 0;
  std::size_t wide = 0;
  const auto ys = row_y_values(rows);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& member : rows[r].items) {
      const auto& item = *member.item;
      // Items that crosses_other_rows flags are left out of both the cells and the consumed
      // indices.
      if (crosses_other_rows(item, ys, r)) {
        continue;
      }
      // anchors is non-empty here, so the optional always holds a value.
      const std::size_t c = *nearest_anchor_column(anchors, item.x);
      const float column_width = boundaries[c + 1] - boundaries[c];
      if (column_width > 0.0f) {
        ++sized;
        // An item wider than 72% of its column counts as wide.
        wide += std::fmax(item.width, 0.0f) > 0.72f * column_width ? 1 : 0;
      }
      cell_text::push_cell_item(cells[r][c], last[r * n + c], item, text::trim(item.text));
      consumed.push_back(member.index);
    }
  }
  std::sort(consumed.begin(), consumed.end());
  consumed.erase(std::unique(consumed.begin(), consumed.end()), consumed.end());
  if (count_non_empty_columns(cells, 0, n) < 2 || count_content_rows(cells) < 2) {
    return std::nullopt;
  }
  std::size_t body_filled = 0;
  std::size_t prose = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (const auto& cell : cells[r]) {
      if (cell.empty()) {
        continue;
      }
      ++body_filled;
      // A prose cell has more than 11 characters and more than two alphabetic words.
      prose += text::char_count(cell) > 11 && count_alphabetic_words(cell) > 2 ? 1 : 0;
    }
  }
  // With at most four rules and more than 2 * rules + 2 rows, mostly prose rejects. For example, 3
  // rules, 9 rows, 10 filled body cells and 5 prose cells give 9 < 10, so the run is rejected.
  if (rules <= 4 && rows.size() > 2 * rules + 2 &&
      static_cast<std::int64_t>(body_filled) - 1 < 2 * static_cast<std::int64_t>(prose)) {
    return std::nullopt;
  }
  // With three or more columns and four or more rows, wide items making up a third or more of the
  // sized items reject the run.
  if (n >= 3 && rows.size() >= 4 && sized > 0 && 3 * wide >= sized) {
    return std::nullopt;
  }
  std::size_t filled = 0;
  std::size_t long_cells = 0;
  for (const auto& row : cells) {
    for (const auto& cell : row) {
      if (cell.empty()) {
        continue;
      }
      ++filled;
      const std::size_t length = text::char_count(cell);
      // Any cell over 240 characters rejects the run; cells over 100 count as long.
      if (length > 240) {
        return std::nullopt;
      }
      long_cells += length > 100 ? 1 : 0;
    }
  }
  // More than one long cell, making up at least a fifth of the filled cells, rejects the run.
  if (long_cells > 1 && 5 * long_cells >= filled) {
    return std::nullopt;
  }
  // Row positions are each row's y, with the header row first.
  Table table(std::move(boundaries), ys, std::move(cells), std::move(consumed));
  return TextAnchorTable{std::move(table), L, Rt, B, T};
}

}  // namespace

// Builds a fresh index for this page on each call; the detect functions build theirs once and
// reuse it.
std::vector<std::vector<RuleSegment>> split_independent_rule_runs(std::span<const RuleSegment> rules,
                                                                  std::span<const types::TextItem> items,
                                                                  std::uint32_t page) {
  return split_runs(ItemsByY(items, page), rules);
}

std::vector<std::vector<RuleSegment>> rule_run_stream(std::span<const std::vector<RuleSegment>> groups,
                                                      std::span<const types::TextItem> items, std::uint32_t page) {
  return run_stream(ItemsByY(items, page), groups);
}

std::optional<TextAnchorTable> build_text_anchor_table(std::span<const RuleSegment> run,
                                                       std::span<const types::TextItem> items,
                                                       std::span<const RuleSegment> vertical,
                                                       std::span<const types::PdfLine> lines, std::uint32_t page) {
  // An empty run returns before any index is built.
  if (run.empty()) {
    return std::nullopt;
  }
  const auto [lo, hi] = position_range(run);
  return text_anchor_table(run, ItemsByY(items, page), vertical, LinesByY(lines, page, lo, hi));
}

std::vector<TextAnchorTable> detect_text_anchor_rule_tables(std::span<const types::TextItem> items,
                                                            std::span<const RuleSegment> horizontal,
                                                            std::span<const RuleSegment> vertical,
                                                            std::span<const types::PdfLine> lines, std::uint32_t page) {
  // Pages with no merged rules, or with more merged or vertical rules than MAX_RULES_PER_PAGE,
  // yield nothing.
  const auto merged = merge_horizontal_segments(horizontal);
  if (merged.empty() || merged.size() > MAX_RULES_PER_PAGE || vertical.size() > MAX_RULES_PER_PAGE) {
    return {};
  }
  const ItemsByY index(items, page);
  const auto [lo, hi] = position_range(merged);
  const LinesByY page_lines(lines, page, lo, hi);
  std::vector<TextAnchorTable> found;
  // Every run from split_runs is tried, including runs of two rules, which run_stream would drop.
  for (const auto& group : group_rules_by_span(merged)) {
    for (const auto& run : split_runs(index, group)) {
      if (auto table = text_anchor_table(run, index, vertical, page_lines)) {
        found.push_back(std::move(*table));
      }
    }
  }
  // A table's top is its first row position, or 0 when it has none; the stable sort keeps
  // detection order for equal tops.
  auto top_key = [](const TextAnchorTable& t) {
    return t.table.row_positions.empty() ? 0.0f : t.table.row_positions.front();
  };
  std::stable_sort(found.begin(), found.end(), [&](const TextAnchorTable& a, const TextAnchorTable& b) {
    return descending(top_key(a), top_key(b));
  });
  return found;
}

namespace {

// Builds a grid from a run of at least three distinct rule heights and from vertical rules that
// cross the whole run. The header comes from text in a 30 pt band above the top rule and is kept
// only when every column after the first gets header text.
std::optional<Table> open_edge_table(std::span<const RuleSegment> run, const ItemsByY& index,
                                     std::span<const RuleSegment> merged_rules, std::span<const RuleSegment> vertical,
                                     std::uint32_t page) {
  if (run.empty()) {
    return std::nullopt;
  }
  const Box box = box_of(run);
  const auto [L, Rt, B, T] = box;
  if (!(Rt - L >= 100.0f) || !(T - B >= 20.0f)) {
    return std::nullopt;
  }
  std::vector<float> column_rules;
  for (const auto& v : vertical) {
    // A column rule lies more than 6 pt inside the box, reaches both the top and bottom rules
    // within 2 pt, and is at least 80% of the box's height long.
    if (L + 6.0f < v.position && v.position < Rt - 6.0f && v.start <= B + 2.0f && v.end >= T - 2.0f &&
        v.end - v.start >= 0.8f * (T - B)) {
      column_rules.push_back(v.position);
    }
  }
  const auto snapped = detect_rects::snap_edges(column_rules, 3.0f);
  if (snapped.empty() || snapped.size() > 24) {
    return std::nullopt;
  }
  std::vector<float> column_edges = {L};
  column_edges.insert(column_edges.end(), snapped.begin(), snapped.end());
  column_edges.push_back(Rt);
  std::vector<float> positions;
  for (const auto& rule : run) {
    positions.push_back(rule.position);
  }
  // Rule heights are snapped within 3 pt and the order is reversed; three distinct heights, which
  // make two grid rows, are the minimum.
  auto row_edges = detect_rects::snap_edges(positions, 3.0f);
  std::reverse(row_edges.begin(), row_edges.end());
  if (row_edges.size() < 3) {
    return std::nullopt;
  }
  const auto items = index.items();
  auto [grid, grid_indices] = detect_rects::assign_items_to_grid(items, column_edges, row_edges, page);
  const std::size_t columns = column_edges.size() - 1;
  // There must be at least two content rows, and every column must hold text somewhere in the
  // grid.
  if (count_content_rows(grid) < 2 || count_non_empty_columns(grid, 0, columns) < columns) {
    return std::nullopt;
  }
  // A synthetic two-rule band from T + 2 to T + 30; with CAPTURE_Y, anchored_rows then takes items
  // from T up to T + 32 above the top rule.
  const std::vector<RuleSegment> band = {{T + 30.0f, L, Rt}, {T + 2.0f, L, Rt}};
  const auto header_rows = anchored_rows(index, band);
  if (header_rows.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> header(columns);
  std::vector<const types::TextItem*> last(columns, nullptr);
  std::vector<std::size_t> indices = std::move(grid_indices);
  for (const auto& row : header_rows) {
    for (const auto& member : row.items) {
      const auto& item = *member.item;
      // Each header item goes to the column that holds its horizontal centre; a centre outside
      // every column rejects the table.
      const float centre = item.x + 0.5f * item.width;
      std::optional<std::size_t> column;
      for (std::size_t c = 0; c < columns && !column; ++c) {
        if (column_edges[c] <= centre && centre <= column_edges[c + 1]) {
          column = c;
        }
      }
      if (!column) {
        return std::nullopt;
      }
      // A header cell stays between its column's rules; a line that runs across one is the
      // prose above the table.
      for (std::size_t c = 1; c < columns; ++c) {
        if (item.x < column_edges[c] - 1.0f && item.x + item.width > column_edges[c] + 1.0f) {
          return std::nullopt;
        }
      }
      cell_text::push_cell_item(header[*column], last[*column], item, text::trim(item.text));
      indices.push_back(member.index);
    }
  }
  // Every column but the first needs header text; the first may be empty.
  for (std::size_t c = 1; c < columns; ++c) {
    if (header[c].empty()) {
      return std::nullopt;
    }
  }
  if (!header[0].empty()) {
    // A filled first header cell is a row of some other table when another rule runs through
    // the box.
    for (const auto& rule : merged_rules) {
      // Membership in the run is tested with RuleSegment equality.
      const bool own = std::find(run.begin(), run.end(), rule) != run.end();
      if (!own && B - 2.0f <= rule.position && rule.position <= T + 2.0f && rule.end >= L - 6.0f &&
          rule.start <= Rt + 6.0f) {
        return std::nullopt;
      }
    }
  }
  Cells cells;
  cells.reserve(grid.size() + 1);
  cells.push_back(std::move(header));
  for (auto& row : grid) {
    cells.push_back(std::move(row));
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  // Row positions are the header's y followed by every row edge except the last, one per grid row.
  std::vector<float> row_positions = {header_rows.front().y};
  row_positions.insert(row_positions.end(), row_edges.begin(), row_edges.end() - 1);
  return Table(std::move(column_edges), std::move(row_positions), std::move(cells), std::move(indices));
}

float top_key(const Table& table) { return table.row_positions.empty() ? 0.0f : table.row_positions.front(); }

// Stable, so tables with equal tops keep their order.
void sort_top_first(std::vector<Table>& tables) {
  std::stable_sort(tables.begin(), tables.end(),
                   [](const Table& a, const Table& b) { return descending(top_key(a), top_key(b)); });
}

}  // namespace

std::optional<Table> build_open_edge_grid_table_for_rules(std::span<const RuleSegment> run,
                                                          std::span<const types::TextItem> items,
                                                          std::span<const RuleSegment> merged_rules,
                                                          std::span<const RuleSegment> vertical, std::uint32_t page) {
  return open_edge_table(run, ItemsByY(items, page), merged_rules, vertical, page);
}

std::vector<Table> build_open_edge_grid_tables(std::span<const std::vector<RuleSegment>> groups,
                                               std::span<const types::TextItem> items,
                                               std::span<const RuleSegment> merged_rules,
                                               std::span<const RuleSegment> vertical, std::uint32_t page) {
  // Too many rules on the page yield no tables; only runs of three or more rules from run_stream
  // are tried.
  if (merged_rules.size() > MAX_RULES_PER_PAGE || vertical.size() > MAX_RULES_PER_PAGE) {
    return {};
  }
  const ItemsByY index(items, page);
  std::vector<Table> found;
  for (const auto& run : run_stream(index, groups)) {
    if (auto table = open_edge_table(run, index, merged_rules, vertical, page)) {
      found.push_back(std::move(*table));
    }
  }
  return found;
}

// Scores a table by what it holds: 25 per filled cell, 20 per content row, 60 per filled column
// and 100 per item, minus 4 per empty cell, floored at zero. For example, 3 x 4 cells with 9
// filled, 3 rows, 4 columns and 12 items give 1725 - 12 = 1713. The width is taken from the first
// row, and a table with no cells scores 100 per item.
std::uint64_t table_evidence_score(const Table& table) {
  const std::uint64_t items = table.item_indices.size();
  if (table.cells.empty()) {
    return 100 * items;
  }
  const std::size_t width = table.cells.front().size();
  const std::uint64_t filled = count_non_empty_cells(table.cells);
  const std::uint64_t rows = count_content_rows(table.cells);
  const std::uint64_t columns = count_non_empty_columns(table.cells, 0, width);
  const std::uint64_t all = static_cast<std::uint64_t>(table.cells.size()) * width;
  const std::uint64_t empty = all > filled ? all - filled : 0;
  const std::uint64_t gain = 25 * filled + 20 * rows + 60 * columns + 100 * items;
  const std::uint64_t loss = 4 * empty;
  return gain > loss ? gain - loss : 0;
}

// Greedily keeps tables in order of score, then item count, and drops any table that shares an
// item with one already kept. The result is sorted top first.
std::vector<Table> select_non_overlapping_hypotheses(std::vector<Table> tables) {
  std::vector<std::pair<std::uint64_t, Table>> scored;
  scored.reserve(tables.size());
  for (auto& table : tables) {
    const std::uint64_t score = table_evidence_score(table);
    scored.emplace_back(score, std::move(table));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) {
      return a.first > b.first;
    }
    return a.second.item_indices.size() > b.second.item_indices.size();
  });
  std::unordered_set<std::size_t> claimed;
  std::vector<Table> kept;
  for (auto& [score, table] : scored) {
    const bool clash = std::any_of(table.item_indices.begin(), table.item_indices.end(),
                                   [&](std::size_t i) { return claimed.contains(i); });
    if (clash) {
      continue;
    }
    claimed.insert(table.item_indices.begin(), table.item_indices.end());
    kept.push_back(std::move(table));
  }
  sort_top_first(kept);
  return kept;
}

// No candidates returns chosen unchanged, without selection or sorting; otherwise the union of
// both lists goes through selection.
std::vector<Table> select_table_hypothesis(std::vector<Table> chosen, std::vector<Table> candidates) {
  if (candidates.empty()) {
    return chosen;
  }
  if (chosen.empty()) {
    return select_non_overlapping_hypotheses(std::move(candidates));
  }
  for (auto& table : candidates) {
    chosen.push_back(std::move(table));
  }
  return select_non_overlapping_hypotheses(std::move(chosen));
}

// Keeps every base table and adds each extra table that shares no item with the base. claimed is
// not extended with extras, so extras are checked only against the base.
std::vector<Table> combine_non_overlapping_tables(std::vector<Table> base, std::vector<Table> extra) {
  std::unordered_set<std::size_t> claimed;
  for (const auto& table : base) {
    claimed.insert(table.item_indices.begin(), table.item_indices.end());
  }
  for (auto& table : extra) {
    const bool clash = std::any_of(table.item_indices.begin(), table.item_indices.end(),
                                   [&](std::size_t i) { return claimed.contains(i); });
    if (!clash) {
      base.push_back(std::move(table));
    }
  }
  sort_top_first(base);
  return base;
}

// True once at least two tables each hold one of the given indices; empty indices give false.
bool overlaps_multiple_tables(std::span<const std::size_t> indices, std::span<const Table> tables) {
  if (indices.empty()) {
    return false;
  }
  const std::unordered_set<std::size_t> wanted(indices.begin(), indices.end());
  std::size_t holding = 0;
  for (const auto& table : tables) {
    const bool holds = std::any_of(table.item_indices.begin(), table.item_indices.end(),
                                   [&](std::size_t i) { return wanted.contains(i); });
    if (holds && ++holding >= 2) {
      return true;
    }
  }
  return false;
}

// Rounds a height to tenths of a point, so 712.34 becomes 7123. NaN maps to 0, and out-of-range
// values are clamped to int32.
std::int32_t rule_height_key(float y) {
  const float v = y * 10.0f;
  if (std::isnan(v)) {
    return 0;
  }
  const double r = std::round(static_cast<double>(v));
  return static_cast<std::int32_t>(std::clamp(r, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// Gaps are even when their population standard deviation is under 2% of a mean above 0.1. For
// example, 20, 20.2 and 19.8 have mean 20 and deviation of about 0.163, a ratio of 0.008, so they
// are even. No gaps give false.
bool gaps_evenly_spaced(std::span<const float> gaps) {
  if (gaps.empty()) {
    return false;
  }
  float sum = 0.0f;
  for (const float g : gaps) {
    sum += g;
  }
  const float mean = sum / static_cast<float>(gaps.size());
  float squares = 0.0f;
  for (const float g : gaps) {
    squares += (g - mean) * (g - mean);
  }
  const float deviation = std::sqrt(squares / static_cast<float>(gaps.size()));
  return mean > 0.1f && deviation / mean < 0.02f;
}

// Counts the distinct heights, in tenth-point keys, of rules that start or end within 5 pt of x,
// returning true as soon as threshold is reached; a threshold of 0 is always met.
bool column_has_rule_support(float x, std::span<const RuleSegment> horizontal, std::size_t threshold) {
  std::set<std::int32_t> heights;
  for (const auto& rule : horizontal) {
    if (std::fabs(rule.start - x) < 5.0f || std::fabs(rule.end - x) < 5.0f) {
      heights.insert(rule_height_key(rule.position));
      if (heights.size() >= threshold) {
        return true;
      }
    }
  }
  return heights.size() >= threshold;
}

std::size_t count_content_rows(const Cells& cells) {
  return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](const auto& row) {
    return std::any_of(row.begin(), row.end(), [](const std::string& cell) { return !cell.empty(); });
  }));
}

std::size_t count_non_empty_cells(const Cells& cells) {
  std::size_t count = 0;
  for (const auto& row : cells) {
    count += static_cast<std::size_t>(
        std::count_if(row.begin(), row.end(), [](const std::string& cell) { return !cell.empty(); }));
  }
  return count;
}

// Counts the columns in [first, end) that have a non-empty cell in any row; rows too short to
// reach a column count as empty there.
std::size_t count_non_empty_columns(const Cells& cells, std::size_t first, std::size_t end) {
  std::size_t count = 0;
  for (std::size_t c = first; c < end; ++c) {
    const bool filled =
        std::any_of(cells.begin(), cells.end(), [&](const auto& row) { return c < row.size() && !row[c].empty(); });
    count += filled ? 1 : 0;
  }
  return count;
}

// Absolute differences between neighbours, so fewer than two positions give no gaps.
std::vector<float> neighbour_gaps(std::span<const float> positions) {
  std::vector<float> gaps;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    gaps.push_back(std::fabs(positions[i] - positions[i - 1]));
  }
  return gaps;
}

// Clusters a row's items by their horizontal spans: a span that starts more than 6 pt past the
// running end starts a new anchor. Spans [10, 40], [44, 60] and [80, 90] give anchors 10 and 80.
std::vector<float> logical_row_anchors(std::span<const RegionItem> items) {
  std::vector<std::pair<float, float>> spans;
  spans.reserve(items.size());
  for (const auto& member : items) {
    spans.emplace_back(member.item->x, member.item->x + std::fmax(member.item->width, 0.0f));
  }
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::vector<float> anchors;
  float end = 0.0f;
  for (const auto& [start, span_end] : spans) {
    if (anchors.empty() || start > end + 6.0f) {
      anchors.push_back(start);
      end = span_end;
    } else {
      end = std::fmax(end, span_end);
    }
  }
  return anchors;
}

// The row with the most anchors wins, with ties going to the later row; no rows give nullopt.
std::optional<std::vector<float>> pattern_row_anchors(std::span<const AnchoredRow> rows) {
  std::optional<std::vector<float>> best;
  for (const auto& row : rows) {
    auto anchors = logical_row_anchors(row.items);
    if (!best || anchors.size() >= best->size()) {
      best = std::move(anchors);
    }
  }
  return best;
}

// Counts the distinct nearest anchors that a row's items map to; empty anchors add none.
bool row_covers_anchors(const AnchoredRow& row, std::span<const float> anchors, std::size_t minimum) {
  std::set<std::size_t> columns;
  for (const auto& member : row.items) {
    if (const auto column = nearest_anchor_column(anchors, member.item->x)) {
      columns.insert(*column);
    }
  }
  return columns.size() >= minimum;
}

// n anchors append n - 1 midpoints, which the caller frames with the outer edges.
void push_anchor_midpoints(std::vector<float>& boundaries, std::span<const float> anchors) {
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    boundaries.push_back((anchors[i - 1] + anchors[i]) * 0.5f);
  }
}

// A cell counts as numeric when it holds any ASCII digit.
std::size_t numeric_cell_count(const Cells& cells) {
  std::size_t count = 0;
  for (const auto& row : cells) {
    for (const auto& cell : row) {
      count += cell.find_first_of("0123456789") != std::string::npos ? 1 : 0;
    }
  }
  return count;
}

std::vector<float> row_y_values(std::span<const AnchoredRow> rows) {
  std::vector<float> ys;
  ys.reserve(rows.size());
  for (const auto& row : rows) {
    ys.push_back(row.y);
  }
  return ys;
}

}  // namespace leafmill::tables::detect_lines
