// Column detection. The histogram counts, per bin of at least 2 points, the narrow items that
// cover it; gutters are runs of nearly empty bins. Wide items (headings, rules) are left out so
// that they cannot fill a gutter.
#include "extractor/layout/columns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "extractor/layout/geometry.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::layout {
namespace {

using types::TextItem;

// A page or band narrower than 200 points is never split; both detect_columns and try_xy_cut_split
// give it a single range.
constexpr float MIN_SPAN = 200.0f;
// Pages with fewer than 20 candidate items on the page are kept as one column, whatever their
// histogram looks like.
constexpr std::size_t MIN_CANDIDATES = 20;
// When the histogram has no empty gutter, a page of at most 29 items skips the valley search and
// falls through to the x-y cut; only larger pages try find_relative_valleys.
constexpr std::size_t GAP_SEARCH_MAX_CANDIDATES = 29;
// Items wider than 60% of the span are left out of the histogram and of the narrow-item height
// used in validation.
constexpr float WIDE_ITEM_RATIO = 0.6f;
// The bin width never drops below 2 points, so a 600-point span uses 300 bins rather than
// MAX_COLUMN_BINS.
constexpr float MIN_BIN_WIDTH = 2.0f;
// A run of low bins narrower than 8 points is not taken as a gutter.
constexpr float MIN_GAP_WIDTH = 8.0f;
// Gutters and valleys whose centre lies within 5% of the span from either edge are margins, not
// column breaks.
constexpr float EDGE_MARGIN_RATIO = 0.05f;
constexpr float INF = std::numeric_limits<float>::infinity();

// A float bin position as an index in [0, bins]: NaN and negatives give 0.
std::size_t to_bin(float position, std::size_t bins) {
  if (!(position > 0.0f)) {
    return 0;
  }
  // Positions at or past `bins` clamp to `bins` itself, one past the last bin; that is valid as
  // the end of a half-open range and as an index into the bins+1 difference array.
  if (position >= static_cast<float>(bins)) {
    return bins;
  }
  return static_cast<std::size_t>(position);
}

// True only when the trimmed text is exactly one code point and that code point is in BULLETS.
// decode_one's byte length must equal the whole trimmed length, so longer text fails, and an empty
// string (length 0) fails too.
bool is_bullet(std::string_view text) {
  static constexpr std::u32string_view BULLETS = U"\u2022\u25A0\u25A1\u25AA\u25AB\u25C6\u25C7\u25CB\u25CF\u25E6";
  const std::string_view t = text::trim(text);
  std::size_t length = 0;
  const char32_t c = text::decode_one(t, length);
  return length != 0 && length == t.size() && BULLETS.find(c) != std::u32string_view::npos;
}

// Counts and the y range of the first k (prefix) or last k (suffix) items of a sorted order.
struct SideStats {
  std::size_t count = 0;
  std::size_t bullets = 0;
  // min_y starts above max_y, so an empty side has an inverted range, and y_overlap clamps it to
  // 0. fmin/fmax skip NaN y values.
  float min_y = INF;
  float max_y = -INF;

  void add(const TextItem& item, bool bullet) {
    ++count;
    bullets += bullet ? 1 : 0;
    min_y = std::fmin(min_y, item.y);
    max_y = std::fmax(max_y, item.y);
  }
};

// The items sorted once by one key, with the stats of every prefix and suffix, so that each gap
// reads its sides in logarithmic time.
class SortedSides {
 public:
  // keys_ ends up ascending. prefix_[k] holds the stats of the first k sorted items and suffix_[k]
  // those of items k..end, so prefix_[0] and suffix_[size] are empty. Example: keys 10, 20, 30
  // with x = 20 give at_most → prefix_[2] (10 and 20), above → suffix_[2] (30), and at_least →
  // suffix_[1] (20 and 30).
  template <class Key>
  SortedSides(const ItemRefs& items, const std::vector<std::uint8_t>& bullets, Key key) {
    std::vector<std::pair<float, std::size_t>> keyed;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float k = key(*items[i]);
      if (!std::isnan(k)) {  // a NaN key is on neither side of any gap
        keyed.emplace_back(k, i);
      }
    }
    // Items often come in the order of the key already (x on a line of text).
    if (!std::ranges::is_sorted(keyed, {}, &std::pair<float, std::size_t>::first)) {
      // A stable sort keeps items with equal keys in input order, so prefix and suffix stats do
      // not depend on how the sort breaks ties.
      std::ranges::stable_sort(keyed, {}, &std::pair<float, std::size_t>::first);
    }
    keys_.reserve(keyed.size());
    prefix_.resize(keyed.size() + 1);
    suffix_.resize(keyed.size() + 1);
    for (std::size_t k = 0; k < keyed.size(); ++k) {
      keys_.push_back(keyed[k].first);
      prefix_[k + 1] = prefix_[k];
      prefix_[k + 1].add(*items[keyed[k].second], bullets[keyed[k].second]);
    }
    // Runs from the last sorted item down to the first, so each suffix is built from the one after
    // it.
    for (std::size_t k = keyed.size(); k-- > 0;) {
      suffix_[k] = suffix_[k + 1];
      suffix_[k].add(*items[keyed[k].second], bullets[keyed[k].second]);
    }
  }
  // Items whose key is at most x.
  const SideStats& at_most(float x) const {
    return prefix_[static_cast<std::size_t>(std::ranges::upper_bound(keys_, x) - keys_.begin())];
  }
  // Items whose key is above x, or at least x.
  const SideStats& above(float x) const {
    return suffix_[static_cast<std::size_t>(std::ranges::upper_bound(keys_, x) - keys_.begin())];
  }
  const SideStats& at_least(float x) const {
    return suffix_[static_cast<std::size_t>(std::ranges::lower_bound(keys_, x) - keys_.begin())];
  }

 private:
  std::vector<float> keys_;
  std::vector<SideStats> prefix_;
  std::vector<SideStats> suffix_;
};

// Whether the items left of x are a column of row labels rather than a column of text: at
// least three, standing in a strip at most a quarter of the items' width, mostly one or two
// words each, and nearly every one on the baseline of a line right of x. A table of names and
// descriptions read column by column would put all the names before all the descriptions.
bool is_label_strip(const ItemRefs& items, float x, bool use_centres, float lo, float hi) {
  // Items whose left-side key is at most x are labels, and items whose left edge (or centre) is at
  // least x are on the right. Without centres, an item that starts left of x and ends right of it
  // counts on neither side.
  std::vector<const TextItem*> left;
  std::vector<float> right_ys;
  for (const auto* item : items) {
    const float key = use_centres ? centre_x(*item) : right_edge(*item);
    if (key <= x) {
      left.push_back(item);
    } else if ((use_centres ? centre_x(*item) : item->x) >= x) {
      right_ys.push_back(item->y);
    }
  }
  // There must be at least three labels and at least as many items on the right as labels, so each
  // label can have a line beside it.
  if (left.size() < 3 || right_ys.size() < left.size()) return false;
  float strip_lo = INF;
  float strip_hi = -INF;
  std::size_t short_labels = 0;
  for (const auto* item : left) {
    strip_lo = std::fmin(strip_lo, item->x);
    strip_hi = std::fmax(strip_hi, right_edge(*item));
    std::size_t words = 0;
    bool in_word = false;
    // Words are runs of characters other than space and tab. Other white space counts as part of a
    // word.
    for (const char c : item->text) {
      const bool space = c == ' ' || c == '\t';
      if (!space && !in_word) ++words;
      in_word = !space;
    }
    if (words <= 2) ++short_labels;
  }
  // The labels must fit in a quarter of the items' full width and at least 4 in 5 must be one or
  // two words. The negated comparison makes a NaN width fail.
  if (!(strip_hi - strip_lo <= 0.25f * (hi - lo)) || 5 * short_labels < 4 * left.size()) return false;
  std::sort(right_ys.begin(), right_ys.end(), total_less);
  std::size_t beside = 0;
  for (const auto* item : left) {
    // right_ys is sorted, so lower_bound finds the first y at or above label.y − 1. The label has
    // a line beside it when that y is also within label.y + 1.
    const auto at = std::lower_bound(right_ys.begin(), right_ys.end(), item->y - 1.0f, total_less);
    if (at != right_ys.end() && *at <= item->y + 1.0f) ++beside;
  }
  // At least 90% of labels must have a line beside them; for example, 9 of 10 passes, since 90 ≥
  // 90.
  return 10 * beside >= 9 * left.size();
}

// Returns the midpoint of the half-open bin range, in points. Example: bins [40, 50) with width 2
// and min_x 30 give 30 + 45 × 2 = 120.
float bin_centre_x(const BinRange& range, float min_x, float bin_width) {
  return min_x + static_cast<float>(range.start + range.end) / 2.0f * bin_width;
}

// Returns the length of the shared part of the two sides' y ranges, or 0 when they are disjoint or
// either side is empty.
float y_overlap(const SideStats& a, const SideStats& b) {
  return std::max(0.0f, std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y));
}

}  // namespace

// With use_centres, each item falls on the side its centre is on. Otherwise the left side is the
// items ending at or before the gap and the right side is the items starting at or after it, so
// items crossing the gap count on neither side.
std::vector<ColumnRange> validate_and_build_columns(std::span<const BinRange> gaps, const ItemRefs& items, float min_x,
                                                    float bin_width, float max_x, bool use_centres,
                                                    bool rows_across_labels) {
  float lo = INF;
  float hi = -INF;
  for (const auto* item : items) {
    lo = std::fmin(lo, item->x);
    hi = std::fmax(hi, right_edge(*item));
  }
  // `lo` and `hi` cover every item, including wide ones; only the height measure below is limited
  // to narrow items.
  const float wide_limit = WIDE_ITEM_RATIO * (hi - lo);
  std::optional<float> height;
  {
    float y_lo = INF;
    float y_hi = -INF;
    bool any = false;
    for (const auto* item : items) {
      if (effective_width(*item) <= wide_limit) {
        any = true;
        y_lo = std::fmin(y_lo, item->y);
        y_hi = std::fmax(y_hi, item->y);
      }
    }
    if (any) {
      height = y_hi - y_lo;
    }
  }
  std::vector<std::uint8_t> bullets(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    bullets[i] = is_bullet(items[i]->text);
  }
  std::optional<SortedSides> by_centre;
  std::optional<SortedSides> by_right;
  std::optional<SortedSides> by_x;
  if (use_centres) {
    by_centre.emplace(items, bullets, [](const TextItem& item) { return centre_x(item); });
  } else {
    by_right.emplace(items, bullets, [](const TextItem& item) { return right_edge(item); });
    by_x.emplace(items, bullets, [](const TextItem& item) { return item.x; });
  }

  struct Accepted {
    BinRange range;
    std::size_t smaller;
  };
  std::vector<Accepted> accepted;
  for (const auto& gap : gaps) {
    const float gap_x = bin_centre_x(gap, min_x, bin_width);
    const SideStats& left = use_centres ? by_centre->at_most(gap_x) : by_right->at_most(gap_x);
    const SideStats& right = use_centres ? by_centre->above(gap_x) : by_x->at_least(gap_x);
    // The smaller side is the one with fewer items; on a tie the left side is taken.
    const SideStats& small = right.count < left.count ? right : left;
    const std::size_t larger = std::max(left.count, right.count);
    // A gap needs at least 3 items on its smaller side and 10 on its larger side.
    if (small.count < 3 || larger < 10) {
      continue;
    }
    if (static_cast<float>(small.bullets) >= 0.8f * static_cast<float>(small.count)) {
      continue;  // a strip of list bullets, not a column
    }
    // Skips the gap when the two sides share less than 30% of the narrow items' y range. A zero or
    // absent height skips this test.
    if (height && *height > 0.0f && y_overlap(left, right) / *height < 0.3f) {
      continue;  // blocks side by side at different heights
    }
    // The label-strip test only runs when the left side is the smaller one.
    if (rows_across_labels && left.count < right.count && is_label_strip(items, gap_x, use_centres, lo, hi)) {
      continue;
    }
    accepted.push_back({gap, small.count});
  }
  // Without an accepted gap, the result is a single range over [min_x, max_x], and callers read
  // that as one column.
  if (accepted.empty()) {
    return {{min_x, max_x}};
  }
  // With more than three accepted gaps, only the three with the largest width in bins ×
  // smaller-side count are kept, so there are at most four columns. Sorting back by start restores
  // left-to-right order.
  if (accepted.size() > 3) {
    auto score = [&](const Accepted& a) {
      return static_cast<float>(a.range.end - a.range.start) * static_cast<float>(a.smaller);
    };
    std::ranges::stable_sort(accepted, [&](const Accepted& a, const Accepted& b) { return score(a) > score(b); });
    accepted.resize(3);
    std::ranges::stable_sort(accepted, {}, [](const Accepted& a) { return a.range.start; });
  }
  // Boundaries sit at gap centres and neighbouring ranges share them. Gaps are taken in the order
  // given, which detect_columns produces left to right.
  std::vector<ColumnRange> columns;
  float left = min_x;
  for (const auto& a : accepted) {
    const float boundary = bin_centre_x(a.range, min_x, bin_width);
    columns.push_back({left, boundary});
    left = boundary;
  }
  columns.push_back({left, max_x});
  return columns;
}

std::optional<BinRange> find_relative_valleys(std::span<const std::uint32_t> histogram, float bin_width, float span,
                                              float margin) {
  const std::size_t n = histogram.size();
  // Fewer than 10 bins give no valley.
  if (n < 10) {
    return std::nullopt;
  }
  std::vector<float> smooth(n);
  // Each bin is averaged with up to two bins on each side, clipped at the ends; for example, bin 0
  // averages bins 0 to 2.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = i >= 2 ? i - 2 : 0;
    const std::size_t to = std::min(i + 2, n - 1);
    float sum = 0.0f;
    for (std::size_t j = from; j <= to; ++j) {
      sum += static_cast<float>(histogram[j]);
    }
    smooth[i] = sum / static_cast<float>(to - from + 1);
  }
  struct Valley {
    std::size_t bin;
    float depth;
  };
  std::vector<Valley> valleys;
  // Only bins at least 25 from both ends are examined, and only when there are more than 50 bins.
  // That guard also keeps n − 25 from wrapping.
  for (std::size_t i = 25; n > 50 && i < n - 25; ++i) {
    const float s = smooth[i];
    // Bins averaging under one item (or NaN) are not valleys; empty runs are found as gutters
    // instead.
    if (!(s >= 1.0f)) {
      continue;
    }
    // No bin within 3 on either side may lie more than 0.5 below this one, so the bin sits at or
    // near the floor of its dip.
    bool flat = true;
    for (std::size_t j = i - 3; j <= i + 3 && flat; ++j) {
      flat = smooth[j] >= s - 0.5f;
    }
    if (!flat) {
      continue;
    }
    float left = 0.0f;
    float right = 0.0f;
    // Each side needs a peak of at least 20 items within 25 bins.
    for (std::size_t j = i - 25; j < i; ++j) left = std::max(left, smooth[j]);
    for (std::size_t j = i + 1; j <= i + 25; ++j) right = std::max(right, smooth[j]);
    if (left < 20.0f || right < 20.0f) {
      continue;
    }
    const float shoulder = std::min(left, right);
    // The lower shoulder must reach at least 40% of the higher one, so a dip at the foot of one
    // tall block is not a valley.
    if (shoulder / std::max(left, right) < 0.4f) {
      continue;
    }
    // Depth is the bin's value relative to the lower shoulder. Example: 6 between shoulders of 30
    // and 20 gives 0.3, which passes the 0.6 limit.
    const float depth = s / shoulder;
    if (!(depth < 0.6f)) {
      continue;
    }
    // The position is measured from bin 0, that is from min_x, the same way as the margin.
    const float position = static_cast<float>(i) * bin_width;
    if (!(position > margin && position < span - margin)) {
      continue;
    }
    valleys.push_back({i, depth});
  }
  if (valleys.empty()) {
    return std::nullopt;
  }
  // Valleys come in increasing bin order. Consecutive ones less than 6 bins apart form one
  // cluster, and each cluster becomes the range [bin − 2, bin + 3) around its deepest bin, clipped
  // at 0 and n.
  std::vector<BinRange> clusters;
  std::size_t best = 0;
  for (std::size_t k = 0; k < valleys.size(); ++k) {
    const bool joins = k > 0 && valleys[k].bin - valleys[k - 1].bin < 6;
    if (!joins) {
      if (k > 0) {
        clusters.push_back({valleys[best].bin >= 2 ? valleys[best].bin - 2 : 0, std::min(valleys[best].bin + 3, n)});
      }
      best = k;
    } else if (valleys[k].depth < valleys[best].depth) {
      best = k;
    }
  }
  clusters.push_back({valleys[best].bin >= 2 ? valleys[best].bin - 2 : 0, std::min(valleys[best].bin + 3, n)});
  if (clusters.size() == 1) {
    return clusters[0];
  }
  // Picks the cluster whose nearby valleys (within 5 bins of its centre) include the lowest depth.
  // The strict < keeps the earlier cluster on ties, and `!chosen` makes sure the first cluster is
  // taken even with an infinite score.
  std::optional<BinRange> chosen;
  float chosen_score = INF;
  for (const auto& range : clusters) {
    const std::size_t centre = (range.start + range.end) / 2;
    float score = INF;
    for (const auto& v : valleys) {
      const std::size_t distance = v.bin > centre ? v.bin - centre : centre - v.bin;
      if (distance <= 5) {
        score = std::min(score, v.depth);
      }
    }
    if (!chosen || score < chosen_score) {
      chosen = range;
      chosen_score = score;
    }
  }
  return chosen;
}

std::optional<std::vector<ColumnRange>> try_xy_cut_split(const ItemRefs& items, float min_x, float max_x,
                                                         bool rows_across_labels) {
  const float span = max_x - min_x;
  if (!(span >= MIN_SPAN)) {
    return std::nullopt;
  }
  // Each pair holds an item's left and right edge.
  std::vector<std::pair<float, float>> extents;
  extents.reserve(items.size());
  for (const auto* item : items) {
    extents.emplace_back(item->x, right_edge(*item));
  }
  std::ranges::stable_sort(extents, total_less, &std::pair<float, float>::first);
  // `reach` is the furthest right edge seen so far. The gap before the next item is its left edge
  // minus reach, negative when they overlap. `widest` starts at 0, so only positive gaps can set a
  // split. Example: [0,100], [50,140], [170,300] give a gap of 30 and a split at 155.
  float reach = -INF;
  float widest = 0.0f;
  std::optional<float> split;
  for (std::size_t k = 0; k < extents.size(); ++k) {
    if (k > 0) {
      const float gap = extents[k].first - reach;
      if (gap > widest) {
        widest = gap;
        split = (reach + extents[k].first) / 2.0f;
      }
    }
    reach = std::fmax(reach, extents[k].second);
  }
  // The gap must be at least 15 points wide and leave at least 10% of the span on each side.
  if (!split || widest < 15.0f || !(*split - min_x >= 0.1f * span) || !(max_x - *split >= 0.1f * span)) {
    return std::nullopt;
  }
  SideStats left;
  SideStats right;
  // Items are sided by centre here. Bullets play no part, so each is added as a non-bullet.
  for (const auto* item : items) {
    (centre_x(*item) <= *split ? left : right).add(*item, false);
  }
  if (std::max(left.count, right.count) < 10 || std::min(left.count, right.count) < 3) {
    return std::nullopt;
  }
  if (rows_across_labels && left.count < right.count && is_label_strip(items, *split, true, min_x, max_x)) {
    return std::nullopt;
  }
  const float overlap = y_overlap(left, right);
  // The union is at least 1 point, so a single-height page cannot divide by zero. The two sides
  // must share at least 20% of it.
  const float y_union = std::max(1.0f, std::max(left.max_y, right.max_y) - std::min(left.min_y, right.min_y));
  if (overlap / y_union < 0.2f) {
    return std::nullopt;
  }
  return std::vector<ColumnRange>{{min_x, *split}, {*split, max_x}};
}

void ProseLineStats::flush_line(std::span<const TextItem* const> line, float column_left, float column_right,
                                float column_width) {
  if (line.empty()) {
    return;
  }
  ++lines;
  // Line height is at least 1. Rotated items are measured by font size rather than height.
  float line_height = 1.0f;
  float line_left = INF;
  float line_right = -INF;
  for (const auto* item : line) {
    baseline_items += item->script_offset == 0.0f ? 1 : 0;
    line_height = std::max(line_height, item->rotation == 0.0f ? item->height : item->font_size);
    // Line extents are clipped to the column, so text spilling over a bound does not make a line
    // wide.
    line_left = std::min(line_left, std::max(item->x, column_left));
    line_right = std::max(line_right, std::min(right_edge(*item), column_right));
  }
  // A line's y is the baseline of its first item.
  const float line_y = baseline(*line.front());
  // A jump larger than 2.5× the taller of the two line heights, such as a paragraph gap or another
  // block, ends the current run of wide lines.
  if (last_line_y && std::fabs(*last_line_y - line_y) > 2.5f * std::max(last_line_height, line_height)) {
    wide_run = 0;
  }
  last_line_y = line_y;
  last_line_height = line_height;
  const float extent = std::max(0.0f, line_right - line_left);
  // A line is wide when it covers at least 45% of the column. In a 200-point column, 90 points is
  // wide and 80 is not.
  if (extent >= 0.45f * column_width) {
    ++wide_lines;
    ++wide_run;
    longest_wide_run = std::max(longest_wide_run, wide_run);
  } else {
    wide_run = 0;
  }
}

bool columns_have_prose(std::span<const ColumnRange> columns, const ItemRefs& items) {
  ItemRefs members;
  for (const auto& column : columns) {
    const float width = column.right - column.left;
    // Any column narrower than 120 points fails the whole test.
    if (width < 120.0f) {
      return false;
    }
    members.clear();
    for (const auto* item : items) {
      const float c = centre_x(*item);
      // Membership uses inclusive bounds on the centre, so an item exactly on a shared bound
      // counts in both columns.
      if (c >= column.left && c <= column.right) {
        members.push_back(item);
      }
    }
    if (members.size() < 8) {
      return false;
    }
    // Members are sorted by baseline, largest first.
    std::ranges::stable_sort(members, [](const TextItem* a, const TextItem* b) {
      return total_less(baseline(*b), baseline(*a));
    });
    ProseLineStats stats;
    std::size_t start = 0;
    // A line is a run of consecutive members whose baselines lie within 3 points of the line's
    // first member. The extra k == size step flushes the last line.
    for (std::size_t k = 1; k <= members.size(); ++k) {
      if (k == members.size() || !(std::fabs(baseline(*members[k]) - baseline(*members[start])) < 3.0f)) {
        stats.flush_line(std::span(members).subspan(start, k - start), column.left, column.right, width);
        start = k;
      }
    }
    const auto lines = static_cast<float>(stats.lines);
    // The column fails with fewer than 8 lines, with neither a run of 6 wide lines nor 40% wide
    // lines, or with more than 3.5 baseline items per line on average.
    if (stats.lines < 8 || (stats.longest_wide_run < 6 && static_cast<float>(stats.wide_lines) / lines < 0.4f) ||
        static_cast<float>(stats.baseline_items) / lines > 3.5f) {
      return false;
    }
  }
  return true;
}

bool columns_have_prose(std::span<const ColumnRange> columns, std::span<const TextItem> items) {
  ItemRefs refs;
  refs.reserve(items.size());
  for (const auto& item : items) refs.push_back(&item);
  return columns_have_prose(columns, refs);
}

// The pointers refer into `items`, which must outlive the call.
std::vector<ColumnRange> detect_columns(std::span<const TextItem> items, std::uint32_t page, bool skip_xy_cut,
                                        bool rows_across_labels) {
  ItemRefs refs;
  refs.reserve(items.size());
  for (const auto& item : items) refs.push_back(&item);
  return detect_columns(refs, page, skip_xy_cut, rows_across_labels);
}

std::vector<ColumnRange> detect_columns(const ItemRefs& items, std::uint32_t page, bool skip_xy_cut,
                                        bool rows_across_labels) {
  ItemRefs candidates;
  for (const auto* item : items) {
    // Only items on `page` that are not images count.
    if (item->page == page && !item->kind.is_image()) {
      candidates.push_back(item);
    }
  }
  if (candidates.empty()) {
    return {};
  }
  // Items with a non-finite left or right edge do not set the span, but they stay among the
  // candidates.
  std::vector<std::pair<float, float>> finite;  // (x, effective width)
  float min_x = INF;
  float max_x = -INF;
  for (const auto* item : candidates) {
    const float right = right_edge(*item);
    if (std::isfinite(item->x) && std::isfinite(right)) {
      finite.emplace_back(item->x, effective_width(*item));
      min_x = std::min(min_x, item->x);
      max_x = std::max(max_x, right);
    }
  }
  if (finite.empty()) {
    return {};
  }
  // When the x range exceeds OUTLIER_DISTANCE, items are sorted by x and split where neighbours
  // lie more than OUTLIER_DISTANCE apart. The longest run is kept only if the rest are at most 10%
  // of the items; for example, 92 of 100 leaves 8 and is trimmed.
  if (max_x - min_x > OUTLIER_DISTANCE) {
    std::ranges::stable_sort(finite, total_less, &std::pair<float, float>::first);
    std::size_t best_start = 0;
    std::size_t best_length = 0;
    std::size_t start = 0;
    for (std::size_t k = 1; k <= finite.size(); ++k) {
      if (k == finite.size() || finite[k].first - finite[k - 1].first > OUTLIER_DISTANCE) {
        if (k - start > best_length) {
          best_start = start;
          best_length = k - start;
        }
        start = k;
      }
    }
    std::span<const std::pair<float, float>> kept(finite);
    if (static_cast<float>(finite.size() - best_length) <= 0.1f * static_cast<float>(finite.size())) {
      kept = kept.subspan(best_start, best_length);
    }
    // The span is recomputed from the kept run's left edges. Right edges count only for items
    // whose own width is not far beyond that run.
    const float first = kept.front().first;
    const float last = kept.back().first;
    min_x = first;
    max_x = last;
    for (const auto& [x, width] : kept) {
      if (width <= (last - first) + OUTLIER_DISTANCE) {
        max_x = std::max(max_x, x + width);
      }
    }
  }
  const float span = max_x - min_x;
  // The candidate count here includes items with non-finite edges.
  if (!(span >= MIN_SPAN) || !std::isfinite(span) || candidates.size() < MIN_CANDIDATES) {
    return {{min_x, max_x}};
  }

  const float bin_width = std::max(span / static_cast<float>(MAX_COLUMN_BINS), MIN_BIN_WIDTH);
  const std::size_t bins = std::clamp<std::size_t>(to_bin(std::ceil(span / bin_width), MAX_COLUMN_BINS), 1, MAX_COLUMN_BINS);
  // Each narrow item adds +1 at its first bin and −1 at its end bin. The running sum then gives
  // the number of items covering each bin. An item whose bins collapse to an empty range adds
  // nothing.
  std::vector<std::int64_t> difference(bins + 1, 0);
  for (const auto* item : candidates) {
    if (!(effective_width(*item) <= WIDE_ITEM_RATIO * span)) {
      continue;
    }
    const std::size_t from = to_bin(std::floor((item->x - min_x) / bin_width), bins);
    const std::size_t to = to_bin(std::ceil((right_edge(*item) - min_x) / bin_width), bins);
    if (from < to) {
      ++difference[from];
      --difference[to];
    }
  }
  std::vector<std::uint32_t> histogram(bins);
  std::int64_t running = 0;
  std::uint32_t largest = 0;
  for (std::size_t b = 0; b < bins; ++b) {
    running += difference[b];
    // The running sum never goes negative, because each −1 sits at or after its own +1.
    histogram[b] = static_cast<std::uint32_t>(running);
    largest = std::max(largest, histogram[b]);
  }
  // Bins at or below 15% of the tallest count are gutter bins. Because of the floor, a tallest
  // count of 6 gives a threshold of 0, so only empty bins qualify.
  const auto threshold = static_cast<std::uint32_t>(std::floor(0.15f * static_cast<float>(largest)));
  const float margin = EDGE_MARGIN_RATIO * span;
  std::vector<BinRange> gaps;
  for (std::size_t b = 0; b < bins;) {
    if (histogram[b] > threshold) {
      ++b;
      continue;
    }
    std::size_t end = b;
    while (end < bins && histogram[end] <= threshold) ++end;
    const BinRange gap{b, end};
    // The centre is measured from min_x, the same way as the margin.
    const float centre = static_cast<float>(b + end) / 2.0f * bin_width;
    if (static_cast<float>(end - b) * bin_width >= MIN_GAP_WIDTH && centre > margin && centre < span - margin) {
      gaps.push_back(gap);
    }
    b = end;
  }

  // Centre-based sides are tried first, then edge-based ones; the first result with two or more
  // ranges wins. On a small page without gaps, validation gets no gaps, returns one range, and
  // control goes on to the x-y cut.
  if (!gaps.empty() || candidates.size() <= GAP_SEARCH_MAX_CANDIDATES) {
    for (const bool use_centres : {true, false}) {
      auto columns = validate_and_build_columns(gaps, candidates, min_x, bin_width, max_x, use_centres,
                                                rows_across_labels);
      if (columns.size() >= 2) {
        return columns;
      }
    }
  } else if (const auto valley = find_relative_valleys(histogram, bin_width, span, margin)) {
    auto columns = validate_and_build_columns(std::span(&*valley, 1), candidates, min_x, bin_width, max_x, true,
                                                rows_across_labels);
    // A valley split is only taken when every resulting column reads as prose.
    if (columns.size() >= 2 && columns_have_prose(columns, candidates)) {
      return columns;
    }
  }
  // The widest-gap cut is the last resort unless the caller asked to skip it.
  if (!skip_xy_cut) {
    if (auto split = try_xy_cut_split(candidates, min_x, max_x, rows_across_labels)) {
      return std::move(*split);
    }
  }
  return {{min_x, max_x}};
}

}  // namespace leafmill::extractor::layout
