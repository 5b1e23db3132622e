// Line grouping of whole documents. Each page is ordered by the first way that holds: regions
// around images placed in one of two columns, horizontal bands whose columns differ from the
// page's, the page's columns, or one column.
#include "extractor/layout/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>

#include "extractor/layout/column_order.hpp"
#include "extractor/layout/folio.hpp"
#include "extractor/layout/geometry.hpp"
#include "extractor/layout/lines.hpp"
#include "extractor/page_workers.hpp"
#include "extractor/reading_order.hpp"
#include "leafmill/text_utils.hpp"

namespace leafmill::extractor {
namespace {

using types::TextItem;
using types::TextLine;

constexpr float INF = std::numeric_limits<float>::infinity();

// Built by `box_of` with left ≤ right and bottom ≤ top, whatever corner order the chart box had.
// Top is the larger y, which the code treats as higher on the page.
struct Box {
  float left, right, bottom, top;
  float width() const { return right - left; }
  float height() const { return top - bottom; }
  float centre_x() const { return (left + right) / 2.0f; }
  float centre_y() const { return (bottom + top) / 2.0f; }
};

// Normalises the corners: a box given as x0 = 200, x1 = 50 yields left 50, right 200.
Box box_of(const markdown::ChartBox& b) {
  return {std::min(b.x0, b.x1), std::max(b.x0, b.x1), std::min(b.y0, b.y1), std::max(b.y0, b.y1)};
}

bool rtl_dominant(std::span<const TextItem* const> items) {
  text_utils::DirectionLetters letters;
  for (const auto* item : items) letters.add(item->text);
  return letters.is_rtl();
}

// Text rows among values sorted ascending: a value more than 3 above the last kept one opens a row.
std::size_t count_rows(std::vector<float> ys) {
  // Zero or one value is already that many rows, so no sort is needed.
  if (ys.size() < 2) {
    return ys.size();
  }
  // `total_less` gives the sort a strict order even with NaN, and puts any NaN last.
  std::ranges::sort(ys, layout::total_less);
  std::size_t rows = 1;
  float kept = ys.front();
  for (const float y : ys) {
    // The test is negated so that a NaN opens a row, and so does every NaN after it. For 100, 102,
    // 104, 110: 102 joins the row of 100, 104 (4 above 100) opens a row, and 110 opens a third,
    // giving 3.
    if (!(std::fabs(y - kept) <= 3.0f)) {
      ++rows;
      kept = y;
    }
  }
  return rows;
}

}  // namespace

namespace reading_order {

// Rows come out top to bottom, so the largest baseline comes first. An item joins the latest row
// when its baseline is within 3 of that row's current mean, otherwise it opens a new row.
std::vector<Row> group_rows(std::vector<const TextItem*> items) {
  std::ranges::stable_sort(items, [](const TextItem* a, const TextItem* b) {
    // The arguments are swapped to sort in descending order. The stable sort keeps the input order
    // among equal baselines.
    return layout::total_less(types::baseline(*b), types::baseline(*a));
  });
  std::vector<Row> rows;
  for (const auto* item : items) {
    const float b = types::baseline(*item);
    // The comparison is against the row's running mean, not its first member. For baselines 700,
    // 698, 696, the means go 700, then 699, and 696 still joins because it is exactly 3 below 699.
    if (!rows.empty() && std::fabs(b - rows.back().y) <= 3.0f) {
      auto& row = rows.back();
      row.items.push_back(item);
      float sum = 0.0f;
      for (const auto* member : row.items) sum += types::baseline(*member);
      // The mean is recomputed over all members each time, so it drifts with every item added.
      row.y = sum / static_cast<float>(row.items.size());
    } else {
      rows.push_back({{item}, b});
    }
  }
  // Members are always ordered left to right, whatever the text direction.
  for (auto& row : rows) {
    std::ranges::stable_sort(row.items, [](const TextItem* a, const TextItem* b) { return layout::total_less(a->x, b->x); });
  }
  return rows;
}

std::optional<RegionBand> paired_column_images(std::span<const TextItem> items, std::span<const markdown::ChartBox> images,
                                               std::span<const layout::ColumnRange> page_columns, float left, float width) {
  // Only a page with exactly two columns qualifies. The split between them is the first column's
  // right edge.
  if (page_columns.size() != 2) {
    return std::nullopt;
  }
  const float split = page_columns[0].right;
  // The split must lie in the middle 40 to 60 percent of the page extent. With left 50 and width
  // 500, it must fall between 250 and 350.
  if (!(left + 0.4f * width <= split && split <= left + 0.6f * width)) {
    return std::nullopt;
  }
  std::vector<Box> a;
  std::vector<Box> b;
  for (const auto& image : images) {
    const Box box = box_of(image);
    // Images that straddle the split are skipped, and so are images narrower than 60 or lower than
    // 40. The negated comparisons also skip NaN sizes.
    if ((box.left < split && split < box.right) || !(box.width() >= 60.0f) || !(box.height() >= 40.0f)) {
      continue;
    }
    a.push_back(box);
    // `b` is a subset of `a`: the images at least 35 percent of the page width wide.
    if (box.width() >= 0.35f * width) b.push_back(box);
  }
  // Since `b` is a subset of `a`, this in effect needs three wide images.
  if (a.size() < 3 || b.size() < 3) {
    return std::nullopt;
  }
  bool stacked = false;
  for (std::size_t i = 0; i < b.size() && !stacked; ++i) {
    for (std::size_t j = i + 1; j < b.size() && !stacked; ++j) {
      const bool same_side = (b[i].centre_x() < split) == (b[j].centre_x() < split);
      const float apart = std::fabs(b[i].centre_y() - b[j].centre_y());
      float gap = 0.0f;
      if (b[j].bottom > b[i].top) {
        gap = b[j].bottom - b[i].top;
      } else if (b[j].top < b[i].bottom) {
        gap = b[i].bottom - b[j].top;
      }
      // Two wide images are stacked when they are on the same side of the split, and their centres
      // are at least half the smaller height apart. Their vertical gap must also be at most half
      // the larger height, and overlapping boxes count as gap 0. Heights 100 and 80, centres 90
      // apart and gap 10 pass: 90 ≥ 40 and 10 ≤ 50.
      stacked = same_side && apart >= 0.5f * std::min(b[i].height(), b[j].height()) &&
                gap <= 0.5f * std::max(b[i].height(), b[j].height());
    }
  }
  if (!stacked) {
    return std::nullopt;
  }
  float b_top = -INF;
  float b_bottom = INF;
  for (const auto& box : b) {
    b_top = std::max(b_top, box.top);
    b_bottom = std::min(b_bottom, box.bottom);
  }
  // The wide images together must span vertically at least 45 percent of the width, which is 225
  // for width 500.
  if (!(b_top - b_bottom >= 0.45f * width)) {
    return std::nullopt;
  }
  float a_top = -INF;
  for (const auto& box : a) a_top = std::max(a_top, box.top);
  // The band starts 3 above the highest kept image.
  const float upper = a_top + 3.0f;
  std::optional<float> lowest;
  std::vector<float> left_ys;
  std::vector<float> right_ys;
  for (const auto& item : items) {
    if (!(item.y <= upper)) {
      continue;
    }
    // Only items lying wholly on one side of the split set the band's bottom. An item crossing the
    // split still counts towards a side's rows, by its centre.
    if (layout::right_edge(item) <= split || item.x >= split) {
      lowest = lowest ? std::min(*lowest, item.y) : item.y;
    }
    (layout::centre_x(item) < split ? left_ys : right_ys).push_back(item.y);
  }
  if (!lowest) {
    return std::nullopt;
  }
  const std::size_t left_rows = count_rows(std::move(left_ys));
  const std::size_t right_rows = count_rows(std::move(right_ys));
  const std::size_t fewer = std::min(left_rows, right_rows);
  const std::size_t more = std::max(left_rows, right_rows);
  // The sparser side needs at least 5 rows and under 55 percent of the denser side's rows. 6
  // against 12 rows passes (0.5); 7 against 12 fails (0.583).
  if (fewer < 5 || !(static_cast<float>(fewer) / static_cast<float>(more) < 0.55f)) {
    return std::nullopt;
  }
  return RegionBand{upper, *lowest - 3.0f, split};
}

std::optional<RegionBand> local_flow_below_full_width_image(std::span<const TextItem> items,
                                                            std::span<const markdown::ChartBox> images, float left,
                                                            float width) {
  std::optional<Box> image;
  std::size_t large = 0;
  for (const auto& candidate : images) {
    const Box box = box_of(candidate);
    if (box.width() >= 0.65f * width && box.height() >= 60.0f) {
      ++large;
      image = box;
    }
  }
  // Exactly one large image is required, so `image` is that single image.
  if (large != 1) {
    return std::nullopt;
  }
  const float w = image->width();
  const float h = image->height();
  // The image must span at least 85 percent of the width and be near square, with its height
  // between 0.85 and 1.2 times its width.
  if (!(w >= 0.85f * width && 0.85f * w <= h && h <= 1.2f * w) || !std::isfinite(image->bottom)) {
    return std::nullopt;
  }
  const float bottom = image->bottom;
  std::vector<const TextItem*> band;
  for (const auto& item : items) {
    // Only items up to 220 below the image's bottom edge take part.
    if (bottom - 220.0f <= item.y && item.y < bottom) band.push_back(&item);
  }
  struct Candidate {
    float x;
    float y;
  };
  std::vector<Candidate> candidates;
  const float lower_x = left + 0.25f * width;
  const float upper_x = left + 0.75f * width;
  for (const auto& row : group_rows(std::move(band))) {
    if (row.items.size() < 2) continue;
    std::optional<RowSplit> best;
    for (std::size_t k = 0; k + 1 < row.items.size(); ++k) {
      // Splits are sought only in the middle half of the page. On equal scores, the later gap
      // index wins because of `>=`.
      const auto split = aligned_row_split(lower_x, upper_x, row.items, k);
      if (split && (!best || split->score >= best->score)) best = split;
    }
    if (best) candidates.push_back({best->x, row.y});
  }
  struct Cluster {
    float sum = 0.0f;
    std::vector<Candidate> members;
    float mean() const { return sum / static_cast<float>(members.size()); }
  };
  std::vector<Cluster> clusters;
  for (const auto& c : candidates) {
    // A candidate joins the first cluster, in creation order, whose current mean x is within 20 of
    // it.
    auto found = std::ranges::find_if(clusters, [&](const Cluster& cl) { return std::fabs(cl.mean() - c.x) <= 20.0f; });
    if (found == clusters.end()) {
      clusters.push_back({c.x, {c}});
    } else {
      found->sum += c.x;
      found->members.push_back(c);
    }
  }
  const Cluster* chosen = nullptr;
  for (const auto& cl : clusters) {
    // The largest cluster is chosen, and `>=` hands ties to the later cluster.
    if (!chosen || cl.members.size() >= chosen->members.size()) chosen = &cl;
  }
  if (!chosen || chosen->members.size() < 4) {
    return std::nullopt;
  }
  float top_row = -INF;
  float bottom_row = INF;
  for (const auto& m : chosen->members) {
    top_row = std::max(top_row, m.y);
    bottom_row = std::min(bottom_row, m.y);
  }
  const float below_image = bottom - (top_row + 3.0f);
  // The band's top (3 above the highest member row) must sit 60 to 120 below the image. The band
  // must also be at most 130 tall. With the image bottom at 500 and the top row at 420, the band
  // top is 423, which is 77 below the image, so it passes.
  if (!(below_image >= 60.0f && below_image <= 120.0f) || !((top_row + 3.0f) - (bottom_row - 3.0f) <= 130.0f)) {
    return std::nullopt;
  }
  return RegionBand{top_row + 3.0f, bottom_row - 3.0f, chosen->mean()};
}

}  // namespace reading_order

namespace layout {
namespace {

using reading_order::RegionBand;
using reading_order::RegionKind;
using reading_order::RegionNode;

// `threshold` is the page's join threshold, or `DEFAULT_JOIN_THRESHOLD` when the map has no entry
// for the page.
struct PageContext {
  std::uint32_t page;
  bool rtl;
  float threshold;
};

std::vector<TextLine> order_by_regions(std::vector<TextItem> items, const RegionBand& band, const PageContext& ctx) {
  RegionNode above{RegionKind::Flow, {}};
  RegionNode left{RegionKind::Column, {}};
  RegionNode right{RegionKind::Column, {}};
  RegionNode below{RegionKind::Flow, {}};
  for (auto& item : items) {
    const float b = baseline(item);
    // Baselines exactly on `upper` or `lower` stay inside the band. Only baselines strictly beyond
    // them go above or below.
    if (band.upper < b) {
      above.items.push_back(std::move(item));
    } else if (b < band.lower) {
      below.items.push_back(std::move(item));
    } else if (centre_x(item) < band.split) {
      left.items.push_back(std::move(item));
    } else {
      right.items.push_back(std::move(item));
    }
  }
  // The column order is judged only from the items inside the band. `sides` is read before `left`
  // and `right` are moved into `nodes`.
  std::vector<const TextItem*> sides;
  for (const auto& item : left.items) sides.push_back(&item);
  for (const auto& item : right.items) sides.push_back(&item);
  std::vector<RegionNode> nodes;
  nodes.push_back(std::move(above));
  if (rtl_dominant(sides)) {
    nodes.push_back(std::move(right));
    nodes.push_back(std::move(left));
  } else {
    nodes.push_back(std::move(left));
    nodes.push_back(std::move(right));
  }
  nodes.push_back(std::move(below));
  std::vector<TextLine> lines;
  for (auto& node : nodes) {
    if (node.items.empty()) continue;
    // Each region is laid out as one column with the page-wide direction, in the order above, the
    // two sides, then below.
    std::ranges::move(group_single_column(std::move(node.items), ctx.rtl, ctx.threshold), std::back_inserter(lines));
  }
  return lines;
}

// The image logic: a band when the page's images shape a two-column stretch.
std::optional<RegionBand> image_band(std::span<const TextItem> items, std::span<const markdown::ChartBox> images,
                                     std::span<const ColumnRange> page_columns) {
  // The page extent covers both the text items, up to their right edges, and the image boxes.
  float left = INF;
  float right = -INF;
  for (const auto& item : items) {
    left = std::min(left, item.x);
    right = std::max(right, right_edge(item));
  }
  for (const auto& image : images) {
    const auto b = box_of(image);
    left = std::min(left, b.left);
    right = std::max(right, b.right);
  }
  // An empty page, or a NaN or inverted extent, gives no band.
  if (!std::isfinite(left) || !std::isfinite(right) || !(left < right)) {
    return std::nullopt;
  }
  const float width = right - left;
  // The paired-column test is tried first. The full-width-image test runs only when it finds
  // nothing.
  if (auto band = reading_order::paired_column_images(items, images, page_columns, left, width)) {
    return band;
  }
  return reading_order::local_flow_below_full_width_image(items, images, left, width);
}

// A vertical gap between text blocks: `b` is the lowest bottom above the gap and `t` is the top of
// the first item below it, so t < b.
struct Break {
  float b;
  float t;
};

// The banded layout's lines, or none when the page is not banded.
std::optional<std::vector<TextLine>> try_banded_layout(std::vector<TextItem>& page_items, const ItemRefs& column_items,
                                                       std::span<const ColumnRange> page_columns, const PageContext& ctx) {
  ItemRefs candidates;
  float left = INF;
  float right = -INF;
  for (const auto* item : column_items) {
    if (item->kind.is_image()) continue;
    candidates.push_back(item);
    left = std::min(left, item->x);
    right = std::max(right, right_edge(*item));
  }
  const float span = right - left;
  // This also returns nothing when all column items are images, since the span is then not finite.
  if (candidates.empty() || !std::isfinite(span)) {
    return std::nullopt;
  }
  struct Interval {
    float top;
    float bottom;
  };
  std::vector<Interval> intervals;
  for (const auto* item : candidates) {
    // Items wider than 60 percent of the text span are left out of gap finding.
    if (!(effective_width(*item) <= 0.6f * span)) continue;
    // A rotated item's height is taken as its font size, and a negative height as 0.
    const float h = item->rotation == 0.0f ? item->height : item->font_size;
    const float top = item->y + std::max(h, 0.0f);
    if (std::isfinite(item->y) && std::isfinite(top)) intervals.push_back({top, item->y});
  }
  // Fewer than 10 usable intervals is too little to judge bands.
  if (intervals.size() < 10) {
    return std::nullopt;
  }
  std::ranges::stable_sort(intervals, [](const Interval& a, const Interval& b) { return total_less(b.top, a.top); });
  std::vector<float> bottoms;
  for (const auto& i : intervals) bottoms.push_back(i.bottom);
  // Differences of 1 or less between sorted bottoms are ignored as the same line. The rest give
  // the typical line step.
  std::ranges::sort(bottoms, [](float a, float b) { return total_less(b, a); });
  std::vector<float> differences;
  for (std::size_t k = 1; k < bottoms.size(); ++k) {
    const float d = bottoms[k - 1] - bottoms[k];
    if (d > 1.0f) differences.push_back(d);
  }
  float gap_threshold = 16.8f;
  if (!differences.empty()) {
    std::ranges::sort(differences, total_less);
    // The gap threshold is 1.4 times the median line step, but never below 14. A step of 12 gives
    // 16.8, the same as the default; a step of 8 gives 11.2, which is raised to 14.
    gap_threshold = std::max(1.4f * differences[differences.size() / 2], 14.0f);
  }
  std::vector<Break> breaks;
  float running = intervals.front().bottom;
  for (std::size_t k = 1; k < intervals.size(); ++k) {
    // `running` is the lowest bottom of the current block. A tall item therefore extends its block
    // down, and a break needs the next top to lie at least the threshold below that.
    if (running - intervals[k].top >= gap_threshold) {
      breaks.push_back({running, intervals[k].top});
      running = intervals[k].bottom;
    } else {
      running = std::min(running, intervals[k].bottom);
    }
  }
  if (breaks.empty()) {
    return std::nullopt;
  }
  std::vector<BandPlan> bands;
  float upper = INF;
  for (const auto& br : breaks) {
    // Each break is cut at its middle. The first band is open above and the last is open below.
    const float middle = (br.b + br.t) / 2.0f;
    bands.push_back({{}, upper, middle});
    upper = middle;
  }
  bands.push_back({{}, upper, -INF});
  // This is the number of page columns, counted as 1 for a single-column page.
  const std::size_t page_count = std::max<std::size_t>(page_columns.size(), 1);
  bool differs = false;
  for (auto& band : bands) {
    ItemRefs band_items;
    for (const auto* item : column_items) {
      // An item belongs to a band when lower < y ≤ upper.
      if (band.lower < item->y && item->y <= band.upper) band_items.push_back(item);
    }
    auto columns = detect_columns(band_items, ctx.page, false, true);
    if (columns.size() >= 2 && columns_have_prose(columns, band_items)) {
      band.columns = std::move(columns);
      // Only bands with their own prose columns are counted. Bands with fewer than two columns
      // keep empty columns and never set `differs`.
      differs = differs || band.columns.size() != page_count;
    }
  }
  // Every nullopt return happens before `page_items` is moved from, so the caller can still use
  // the items after one.
  if (!differs) {
    return std::nullopt;
  }
  auto gutter = [](const std::vector<ColumnRange>& columns, std::size_t i) {
    return (columns[i].right + columns[i + 1].left) / 2.0f;
  };
  std::vector<BandPlan> merged;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    auto& band = bands[k];
    if (!merged.empty()) {
      auto& previous = merged.back();
      bool joins = previous.columns.size() >= 2 && previous.columns.size() == band.columns.size();
      for (std::size_t i = 0; joins && i + 1 < band.columns.size(); ++i) {
        // Gutters are the midpoints between neighbouring columns. Every gutter pair must be within
        // 25 for the bands to join.
        joins = std::fabs(gutter(previous.columns, i) - gutter(band.columns, i)) <= 25.0f;
      }
      if (joins) {
        const Break& cut = breaks[k - 1];
        // `breaks[k - 1]` is the gap just above band k. Any non-image item inside it, including
        // items kept out of `column_items`, keeps the bands apart.
        joins = std::ranges::none_of(page_items, [&](const TextItem& item) {
          return !item.kind.is_image() && item.y > cut.t && item.y < cut.b;
        });
      }
      if (joins) {
        previous.lower = band.lower;
        for (std::size_t i = 0; i < band.columns.size(); ++i) {
          // A merged band's columns take the union of both bands' extents.
          previous.columns[i].left = std::min(previous.columns[i].left, band.columns[i].left);
          previous.columns[i].right = std::max(previous.columns[i].right, band.columns[i].right);
        }
        continue;
      }
    }
    merged.push_back(std::move(band));
  }
  std::vector<std::vector<TextItem>> band_items(merged.size());
  for (auto& item : page_items) {
    std::size_t target = merged.size() - 1;
    for (std::size_t k = 0; k < merged.size(); ++k) {
      // Band lowers fall from band to band, so the first one below the item's y is its band. Items
      // on or below the last boundary go to the final band.
      if (merged[k].lower < item.y) {
        target = k;
        break;
      }
    }
    band_items[target].push_back(std::move(item));
  }
  std::vector<TextLine> lines;
  for (std::size_t k = 0; k < merged.size(); ++k) {
    if (band_items[k].empty()) continue;
    std::vector<TextLine> part;
    // Bands with their own columns use them. Other bands use the page's columns when there are two
    // or more, else a single column.
    if (merged[k].columns.size() >= 2) {
      part = order_columns_with_policy(std::move(band_items[k]), merged[k].columns, ctx.threshold, ctx.page, true, ctx.rtl);
    } else if (page_columns.size() >= 2) {
      part = order_columns_with_policy(std::move(band_items[k]), page_columns, ctx.threshold, ctx.page, false, ctx.rtl);
    } else {
      part = group_single_column(std::move(band_items[k]), ctx.rtl, ctx.threshold);
    }
    std::ranges::move(part, std::back_inserter(lines));
  }
  return lines;
}

bool in_grown_box(const TextItem& item, const markdown::ChartBox& box) {
  // The test point is the middle of the measured width, or the item's x when the width is 0, at
  // the item's y. It is compared against the chart box grown by 2 on every side.
  const float px = item.x + 0.5f * item.width;
  const float py = item.y;
  return box.x0 - 2.0f <= px && px <= box.x1 + 2.0f && box.y0 - 2.0f <= py && py <= box.y1 + 2.0f;
}

std::vector<TextLine> page_pass(std::vector<TextItem> page_items, std::uint32_t page, const JoinThresholds& thresholds,
                                const std::set<std::uint32_t>& skip_xy_cut_pages,
                                const markdown::ChartRegionsByPage& chart_regions,
                                const markdown::ChartRegionsByPage& image_regions) {
  ItemRefs all;
  all.reserve(page_items.size());
  for (const auto& item : page_items) all.push_back(&item);
  const auto threshold_entry = thresholds.find(page);
  const PageContext ctx{page, rtl_dominant(all),
                        threshold_entry == thresholds.end() ? DEFAULT_JOIN_THRESHOLD : threshold_entry->second};
  ItemRefs column_items;
  for (const auto* item : all) {
    // Items that could be page numbers are kept out of column detection but stay in `page_items`,
    // so they are still laid out.
    if (!page_number_value(*item)) column_items.push_back(item);
  }
  const bool skip_xy_cut = skip_xy_cut_pages.contains(page);
  const auto image_columns = detect_columns(column_items, page, skip_xy_cut, true);

  const auto images = image_regions.find(page);
  if (images != image_regions.end() && !images->second.empty()) {
    // An image band, when found, takes precedence over charts and banding.
    if (const auto band = image_band(page_items, images->second, image_columns)) {
      return order_by_regions(std::move(page_items), *band, ctx);
    }
  }

  const auto charts = chart_regions.find(page);
  std::vector<ColumnRange> columns;
  if (charts != chart_regions.end() && !charts->second.empty()) {
    ItemRefs detection;
    for (const auto* item : all) {
      if (page_number_value(*item)) continue;
      // Items inside a chart, or within 2 of it, are left out of column detection for charted
      // pages.
      if (std::ranges::any_of(charts->second, [&](const markdown::ChartBox& box) { return in_grown_box(*item, box); })) {
        continue;
      }
      detection.push_back(item);
    }
    columns = detect_columns(detection, page, skip_xy_cut, true);
  } else {
    columns = image_columns;  // the same items and flag: the same columns
  }

  const bool finite_ys = std::ranges::all_of(page_items, [](const TextItem& item) { return std::isfinite(item.y); });
  // Banding runs only with the XY cut allowed, at least 40 column items, all y finite, and no
  // chart entry for the page. An entry with an empty chart list still rules banding out.
  if (!skip_xy_cut && charts == chart_regions.end() && column_items.size() >= 40 && finite_ys) {
    if (auto lines = try_banded_layout(page_items, column_items, columns, ctx)) {
      return std::move(*lines);
    }
  }
  if (columns.size() < 2) {
    return group_single_column(std::move(page_items), ctx.rtl, ctx.threshold);
  }
  return order_columns_with_policy(std::move(page_items), columns, ctx.threshold, page, false, ctx.rtl);
}

}  // namespace

std::vector<TextLine> group_into_lines_with_thresholds_and_regions_impl(
    std::vector<TextItem> items, const JoinThresholds& join_thresholds, const std::set<std::uint32_t>& skip_xy_cut_pages,
    const markdown::ChartRegionsByPage& chart_regions, const markdown::ChartRegionsByPage& image_regions,
    bool remove_page_numbers, unsigned threads) {
  std::vector<TextLine> lines;
  // An empty input gives no lines.
  if (items.empty()) {
    return lines;
  }
  if (remove_page_numbers) {
    // The largest page number stands in for the page count, whether or not every page in between
    // has items.
    std::uint32_t largest = 0;
    for (const auto& item : items) largest = std::max(largest, item.page);
    const auto mask = page_number_removal_mask(items, largest);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!mask[i]) {
        // The items are compacted in place, keeping the order of those left.
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
      }
    }
    items.resize(kept);
  }
  const auto pass = [&](std::vector<TextItem> page_items, std::uint32_t page) {
    return page_pass(std::move(page_items), page, join_thresholds, skip_xy_cut_pages, chart_regions, image_regions);
  };
  // Pages are laid out independently: with enough of them, side by side on the page workers,
  // their lines then taken in page order. `take(k)` hands over the items of the k-th page.
  const auto lay_out = [&](const std::vector<std::uint32_t>& page_numbers, const auto& take) {
    // With 8 threads and `page_numbers.size() / PAGES_PER_WORKER` equal to 3, there are 3 workers.
    // Zero threads, or too few pages, lead to the serial loop.
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, page_numbers.size() / PAGES_PER_WORKER));
    if (workers < 2) {
      for (std::size_t k = 0; k < page_numbers.size(); ++k) {
        std::ranges::move(pass(take(k), page_numbers[k]), std::back_inserter(lines));
      }
      return;
    }
    std::vector<std::vector<TextLine>> page_lines(page_numbers.size());
    // Each page writes only its own slot, and `take(k)` touches only page k's items. The output
    // order therefore matches `page_numbers`, whatever order the workers finish in.
    for_each_index(page_numbers.size(), workers, 1,
                   [&](std::size_t k) { page_lines[k] = pass(take(k), page_numbers[k]); });
    for (auto& one : page_lines) std::ranges::move(one, std::back_inserter(lines));
  };
  // A document's list usually holds its pages in order, each page's items together: each page
  // is then moved out in its turn and goes once its lines are made.
  if (std::ranges::is_sorted(items, {}, &TextItem::page)) {
    std::vector<std::uint32_t> page_numbers;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i == 0 || items[i].page != items[i - 1].page) {
        page_numbers.push_back(items[i].page);
        starts.push_back(i);
      }
    }
    // The trailing sentinel lets the last page end at `starts[k + 1]` like the others.
    starts.push_back(items.size());
    lay_out(page_numbers, [&](std::size_t k) {
      const auto first = items.begin() + static_cast<std::ptrdiff_t>(starts[k]);
      const auto last = items.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]);
      return std::vector<TextItem>(std::make_move_iterator(first), std::make_move_iterator(last));
    });
    return lines;
  }
  // Else bucket the items by page once, keeping their order.
  std::map<std::uint32_t, std::vector<TextItem>> pages;
  // `std::map` orders the pages ascending, and `push_back` keeps the input order within a page.
  for (auto& item : items) pages[item.page].push_back(std::move(item));
  items = {};  // the pages own the items now
  std::vector<std::uint32_t> page_numbers;
  std::vector<std::vector<TextItem>*> page_items;
  for (auto& [page, list] : pages) {
    page_numbers.push_back(page);
    page_items.push_back(&list);
  }
  // Each page's whole vector is moved out of the map at once.
  lay_out(page_numbers, [&](std::size_t k) { return std::move(*page_items[k]); });
  return lines;
}

}  // namespace layout
}  // namespace leafmill::extractor
