/*
 * Tells chart bars from table cells among a cluster of filled rectangles. The bar signature looks,
 * in one orientation, for a group of rects of one thickness at spaced positions, with varied
 * lengths, few identical twins and mostly numeric text inside. is_chart_bar_cluster accepts a
 * cluster with the signature unless it forms a repeated cell grid, but labelled segmented stacked
 * bars are accepted before that grid test. Both the stacked-bar and grid tests group rects into
 * rows by shared bottom and top through rows_of_cells. Each orientation's search has its own
 * budget, and running out of it counts as no signature.
 */
#include "tables/rect_charts.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "extractor/layout/geometry.hpp"
#include "tables/work_budget.hpp"
#include "text/text.hpp"

namespace leafmill::tables::detect_rects {

namespace {

using extractor::layout::total_less;

// Elementary tests one orientation of the bar signature may make: clusters reach thousands of
// rectangles and the search is cubic in them.
constexpr std::size_t SIGNATURE_BUDGET = 4'194'304;

// Member pointers naming the Rect fields that play each role, so one search serves both
// orientations: for Columns thickness is width, length is height, position is x and base is y; for
// Rows each pair is swapped.
struct Accessors {
  float Rect::*thickness;
  float Rect::*length;
  float Rect::*position;
  float Rect::*base;
};

const Accessors& accessors(BarOrientation orientation) {
  static const Accessors table[] = {
      {&Rect::width, &Rect::height, &Rect::x, &Rect::y},
      {&Rect::height, &Rect::width, &Rect::y, &Rect::x},
  };
  return table[orientation == BarOrientation::Columns ? 0 : 1];
}

// Counts code points and is true when at least half are digits or one of , . % -; e.g. 12.5% gives
// 5 of 5, Q1 gives 1 of 2 and passes, Total gives 0 of 5 and fails. An empty text passes.
bool is_numeric_looking(std::string_view text) {
  std::size_t chars = 0;
  std::size_t numeric = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    offset += length;
    ++chars;
    if ((c >= U'0' && c <= U'9') || c == U',' || c == U'.' || c == U'%' || c == U'-') {
      ++numeric;
    }
  }
  return 2 * numeric >= chars;
}

// The page's items with non-empty text, ordered by y, for the item-in-bar tests.
struct ItemsByY {
  // Pointers into the span given to the constructor, which must outlive the index.
  std::vector<const types::TextItem*> items;
  ItemsByY(std::span<const types::TextItem> all, std::uint32_t page) {
    for (const auto& item : all) {
      if (item.page == page && !text::trim(item.text).empty()) {
        items.push_back(&item);
      }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const types::TextItem* a, const types::TextItem* b) { return total_less(a->y, b->y); });
  }
};

// A bar is clean when every text inside it looks like a number. Runs out of budget -> nullopt.
std::optional<bool> bar_is_clean(const ItemsByY& index, const Rect& bar, WorkBudget& budget) {
  // partition_point finds the first item with y at or above the bar's bottom, and the walk stops
  // past its top, so only items in the bar's vertical band cost budget.
  const float top = bar.y + bar.height;
  auto it = std::partition_point(index.items.begin(), index.items.end(),
                                 [&](const types::TextItem* item) { return item->y < bar.y; });
  for (; it != index.items.end() && (*it)->y <= top; ++it) {
    if (!budget.take(1)) {
      return std::nullopt;
    }
    const auto& item = **it;
    const float centre = item.x + item.width / 2.0f;
    // An item counts as inside when its horizontal centre lies within the bar's x range, whatever
    // the orientation.
    if (centre >= bar.x && centre <= bar.x + bar.width && !is_numeric_looking(text::trim(item.text))) {
      return false;
    }
  }
  return true;
}

// Tests one anchor; nullopt when the budget ran out.
std::optional<bool> anchor_has_signature(const ItemsByY& index, std::span<const Rect> rects, const Accessors& a,
                                         float t, WorkBudget& budget) {
  // The group is the rects whose thickness is within max(10% of t, 2) of t and whose length is
  // positive and under 20 times t; e.g. t = 10 allows 8 to 12 and lengths below 200. At least four
  // are needed.
  const float tolerance = std::max(0.1f * t, 2.0f);
  std::vector<std::size_t> group;
  if (!budget.take(rects.size())) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    const float length = r.*a.length;
    if (std::fabs(r.*a.thickness - t) <= tolerance && length > 0.0f && length < 20.0f * t) {
      group.push_back(i);
    }
  }
  if (group.size() < 4) {
    return false;
  }
  // Positions, first seen wins within 2.
  std::vector<float> positions;
  for (const std::size_t i : group) {
    const float p = rects[i].*a.position;
    if (!budget.take(positions.size() + 1)) {
      return std::nullopt;
    }
    const bool near = std::any_of(positions.begin(), positions.end(), [&](float q) { return std::fabs(p - q) <= 2.0f; });
    if (!near) {
      positions.push_back(p);
    }
  }
  // Two distinct positions are needed to measure a gap.
  if (positions.size() < 2) {
    return false;
  }
  std::stable_sort(positions.begin(), positions.end(), total_less);
  // The smallest clear gap between neighbouring positions, the step less one thickness, must be at
  // least half a thickness: with t = 10, positions 0 and 20 leave 10 and pass, 0 and 12 leave 2
  // and fail. The negated test also fails on NaN.
  float smallest_gap = INFINITY;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    smallest_gap = std::min(smallest_gap, positions[i] - positions[i - 1] - t);
  }
  if (!(smallest_gap >= 0.5f * t)) {
    return false;
  }
  float shortest = INFINITY;
  float longest = -INFINITY;
  for (const std::size_t i : group) {
    shortest = std::min(shortest, rects[i].*a.length);
    longest = std::max(longest, rects[i].*a.length);
  }
  // Bars must differ in length: the longest at least 1.3 times the shortest.
  if (!(longest >= 1.3f * shortest)) {
    return false;
  }
  // A twin is another group member at a different position whose base and length are each within
  // 3. When at least three fifths of the group have twins, e.g. 4 of 6, the anchor fails.
  std::size_t twins = 0;
  for (const std::size_t i : group) {
    const Rect& m = rects[i];
    if (!budget.take(group.size())) {
      return std::nullopt;
    }
    const bool twin = std::any_of(group.begin(), group.end(), [&](std::size_t j) {
      const Rect& o = rects[j];
      return j != i && std::fabs(o.*a.position - m.*a.position) > 2.0f && std::fabs(o.*a.base - m.*a.base) <= 3.0f &&
             std::fabs(o.*a.length - m.*a.length) <= 3.0f;
    });
    twins += twin ? 1 : 0;
  }
  if (5 * twins >= 3 * group.size()) {
    return false;
  }
  // At least two thirds of the bars must be clean, e.g. 4 of 6; the budget running out inside
  // bar_is_clean ends the test with nullopt.
  std::size_t clean = 0;
  for (const std::size_t i : group) {
    const auto is_clean = bar_is_clean(index, rects[i], budget);
    if (!is_clean) {
      return std::nullopt;
    }
    clean += *is_clean ? 1 : 0;
  }
  return 3 * clean >= 2 * group.size();
}

bool signature_over(const ItemsByY& index, std::span<const Rect> rects, BarOrientation orientation) {
  const Accessors& a = accessors(orientation);
  // Fresh budget per orientation; exhausting it returns false, so a cluster too large to test has
  // no signature in that orientation.
  WorkBudget budget{SIGNATURE_BUDGET};
  // An anchor of a thickness already tried gathers the same group and gives the same answer.
  std::set<float, decltype(&total_less)> tried(&total_less);
  for (const Rect& anchor : rects) {
    const float t = anchor.*a.thickness;
    // Skipped when the thickness is not positive, NaN included, or was already tried.
    if (!(t > 0.0f) || !tried.insert(t).second) {
      continue;
    }
    const auto found = anchor_has_signature(index, rects, a, t, budget);
    if (!found) {
      return false;
    }
    // The first anchor that shows the signature decides; later anchors are not tried.
    if (*found) {
      return true;
    }
  }
  return false;
}

// Rects sharing a vertical band, each with the horizontal intervals of its members.
struct CellRow {
  // Bottom and top of the rect that opened the row; later members must lie within 3 of these, not
  // of a running mean.
  float y = 0.0f;
  float top = 0.0f;
  std::vector<std::pair<float, float>> intervals;
};

// Rects under 5 on either side are ignored. Each rect joins the first matching row in creation
// order, so rows keep the order in which they were first seen.
std::vector<CellRow> rows_of_cells(std::span<const Rect> rects) {
  std::vector<CellRow> rows;
  for (const Rect& r : rects) {
    if (!(r.width >= 5.0f && r.height >= 5.0f)) {
      continue;
    }
    const float top = r.y + r.height;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const CellRow& row) {
      return std::fabs(row.y - r.y) <= 3.0f && std::fabs(row.top - top) <= 3.0f;
    });
    if (row == rows.end()) {
      rows.push_back(CellRow{r.y, top, {}});
      row = rows.end() - 1;
    }
    row->intervals.emplace_back(r.x, r.x + r.width);
  }
  return rows;
}

void sort_intervals(std::vector<std::pair<float, float>>& intervals) {
  std::stable_sort(intervals.begin(), intervals.end(), [](const auto& a, const auto& b) {
    if (total_less(a.first, b.first)) return true;
    if (total_less(b.first, a.first)) return false;
    return total_less(a.second, b.second);
  });
}

// Counts bands having a page item whose vertical middle lies within 3 of the band and which
// reaches past the bars' left edge with its centre from 20 left to 3 right of it, or the mirror
// case on the right edge. min and max allow items of negative width.
std::size_t labelled_bands(std::span<const types::TextItem> items, const StackedBars& bars, std::uint32_t page) {
  std::size_t labelled = 0;
  for (const auto& [b0, b1] : bars.bands) {
    const bool has_label = std::any_of(items.begin(), items.end(), [&](const types::TextItem& item) {
      if (item.page != page || text::trim(item.text).empty()) {
        return false;
      }
      const float middle = item.y + item.height / 2.0f;
      if (!(middle >= b0 - 3.0f && middle <= b1 + 3.0f)) {
        return false;
      }
      const float left = std::min(item.x, item.x + item.width);
      const float right = std::max(item.x, item.x + item.width);
      const float centre = item.x + item.width / 2.0f;
      return (left < bars.left && centre >= bars.left - 20.0f && centre <= bars.left + 3.0f) ||
             (right > bars.right && centre >= bars.right - 3.0f && centre <= bars.right + 20.0f);
    });
    labelled += has_label ? 1 : 0;
  }
  return labelled;
}

}  // namespace

bool has_chart_bar_signature(std::span<const types::TextItem> items, std::span<const Rect> rects, std::uint32_t page,
                             BarOrientation orientation) {
  return signature_over(ItemsByY(items, page), rects, orientation);
}

bool is_chart_bar_cluster(std::span<const types::TextItem> items, std::span<const Rect> rects, std::uint32_t page) {
  const ItemsByY index(items, page);
  // Without a bar signature in either orientation the cluster is not a chart.
  if (!signature_over(index, rects, BarOrientation::Columns) && !signature_over(index, rects, BarOrientation::Rows)) {
    return false;
  }
  // Labelled stacked bars decide at once: at least two bands must be labelled, and at least half
  // of all bands; e.g. 5 bands need 3 labels.
  if (const auto bars = segmented_stacked_bar_geometry(rects); bars && !bars->bands.empty() && !items.empty()) {
    const std::size_t labelled = labelled_bands(items, *bars, page);
    if (labelled >= 2 && bars->bands.size() <= 2 * labelled) {
      return true;
    }
  }
  // Twelve or more rects forming a repeated cell grid, with no page backgrounds dropped by
  // without_page_backgrounds, are refused even though they showed the signature.
  if (rects.size() >= 12 && is_repeated_cell_grid(rects) && without_page_backgrounds(rects, false).size() == rects.size()) {
    return false;
  }
  return true;
}

std::optional<StackedBars> segmented_stacked_bar_geometry(std::span<const Rect> rects) {
  std::vector<CellRow> rows;
  for (auto& row : rows_of_cells(rects)) {
    // Rows of three or more segments whose sorted intervals abut, each start within 3 of the
    // previous end, are kept as bars.
    if (row.intervals.size() < 3) {
      continue;
    }
    sort_intervals(row.intervals);
    bool abutting = true;
    for (std::size_t i = 1; i < row.intervals.size(); ++i) {
      abutting = abutting && std::fabs(row.intervals[i].first - row.intervals[i - 1].second) <= 3.0f;
    }
    if (abutting) {
      rows.push_back(std::move(row));
    }
  }
  // At least four such bars are required.
  if (rows.size() < 4) {
    return std::nullopt;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const CellRow& a, const CellRow& b) { return total_less(a.y, b.y); });
  // After sorting by bottom, each bar must clear the one below by max(25% of the smaller height,
  // 2); e.g. heights 10 and 12 need a gap of 2.5. Any touching or overlapping pair ends the test.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const float smaller = std::min(rows[i].top - rows[i].y, rows[i - 1].top - rows[i - 1].y);
    if (!(rows[i].y - rows[i - 1].top >= std::max(0.25f * smaller, 2.0f))) {
      return std::nullopt;
    }
  }
  // Inner segment boundaries: the end of every segment except the last.
  auto boundaries = [](const CellRow& row) {
    std::vector<float> ends;
    for (std::size_t i = 0; i + 1 < row.intervals.size(); ++i) ends.push_back(row.intervals[i].second);
    return ends;
  };
  const auto first = boundaries(rows.front());
  std::size_t misaligned = 0;
  // Rows whose segment count differs from the first row's are skipped. Rows with equal counts but
  // any boundary off by more than 3 count as misaligned, and at least two must be.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto ends = boundaries(rows[i]);
    if (ends.size() != first.size()) {
      continue;
    }
    bool differs = false;
    for (std::size_t k = 0; k < ends.size(); ++k) differs = differs || std::fabs(ends[k] - first[k]) > 3.0f;
    misaligned += differs ? 1 : 0;
  }
  if (misaligned < 2) {
    return std::nullopt;
  }
  // Bands are each bar's bottom and top; left and right are the extreme segment edges over all
  // bars.
  StackedBars bars;
  bars.left = INFINITY;
  bars.right = -INFINITY;
  for (const auto& row : rows) {
    bars.bands.emplace_back(row.y, row.top);
    for (const auto& [start, end] : row.intervals) {
      bars.left = std::min(bars.left, start);
      bars.right = std::max(bars.right, end);
    }
  }
  return bars;
}

bool is_repeated_cell_grid(std::span<const Rect> rects) {
  std::vector<std::vector<float>> recorded;
  for (auto& row : rows_of_cells(rects)) {
    if (row.intervals.size() < 3) {
      continue;
    }
    std::vector<float> widths;
    for (const auto& [start, end] : row.intervals) widths.push_back(end - start);
    std::stable_sort(widths.begin(), widths.end(), total_less);
    // Upper median for even counts; intervals wider than 2.5 times it are dropped, and the row
    // needs two left.
    const float median = widths[widths.size() / 2];
    std::vector<std::pair<float, float>> kept;
    for (const auto& interval : row.intervals) {
      if (!(interval.second - interval.first > 2.5f * median)) kept.push_back(interval);
    }
    if (kept.size() < 2) {
      continue;
    }
    sort_intervals(kept);
    std::vector<std::pair<float, float>> distinct;
    // An interval matching the previous distinct one at both ends within 3 is dropped as a repeat.
    // The row then needs three distinct intervals touching in sequence, each start at most 3 past
    // the previous end.
    for (const auto& interval : kept) {
      if (!distinct.empty() && std::fabs(interval.first - distinct.back().first) <= 3.0f &&
          std::fabs(interval.second - distinct.back().second) <= 3.0f) {
        continue;
      }
      distinct.push_back(interval);
    }
    if (distinct.size() < 3) {
      continue;
    }
    bool touching = true;
    for (std::size_t i = 1; i < distinct.size(); ++i) {
      touching = touching && distinct[i].first <= distinct[i - 1].second + 3.0f;
    }
    if (!touching) {
      continue;
    }
    std::vector<float> values;
    for (const auto& [start, end] : distinct) {
      values.push_back(start);
      values.push_back(end);
    }
    // The row's start and end edges snapped at 3; rows with at least four edges are recorded, and
    // four recorded rows are needed.
    auto edges = snap_edges(values, 3.0f);
    if (edges.size() >= 4) {
      recorded.push_back(std::move(edges));
    }
  }
  if (recorded.size() < 4) {
    return false;
  }
  std::size_t reference = 0;
  // The reference is the row with the most edges, the last one on ties.
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (recorded[i].size() >= recorded[reference].size()) reference = i;
  }
  const auto& ref = recorded[reference];
  std::size_t aligned = 0;
  for (const auto& edges : recorded) {
    std::size_t matches = 0;
    for (const float e : edges) {
      matches += std::any_of(ref.begin(), ref.end(), [&](float r) { return std::fabs(e - r) <= 3.0f; }) ? 1 : 0;
    }
    // A row aligns when at least four of its edges fall within 3 of a reference edge and these
    // make up at least three quarters of the shorter edge list. The reference aligns with itself,
    // and four aligned rows make a grid.
    if (matches >= 4 && 4 * matches >= 3 * std::min(edges.size(), ref.size())) {
      ++aligned;
    }
  }
  return aligned >= 4;
}

std::vector<Rect> without_page_backgrounds(std::span<const Rect> rects, bool share_needed) {
  // right and top start at 0, so they are the extent reached by these rects; an empty span returns
  // empty.
  float right = 0.0f;
  float top = 0.0f;
  for (const Rect& r : rects) {
    right = std::max(right, r.x + r.width);
    top = std::max(top, r.y + r.height);
  }
  // A background starts within 5 of the origin and covers nine tenths of both extents.
  auto is_background = [&](const Rect& r) {
    return r.x < 5.0f && r.y < 5.0f && r.width >= 0.9f * right && r.height >= 0.9f * top;
  };
  const auto backgrounds = static_cast<std::size_t>(std::count_if(rects.begin(), rects.end(), is_background));
  // Backgrounds are removed only when there are more than seven and, with share_needed, when they
  // are at least three quarters of the rects; e.g. 8 of 10 qualifies, 8 of 12 does not.
  const bool remove = backgrounds > 7 && (!share_needed || 4 * backgrounds >= 3 * rects.size());
  std::vector<Rect> kept;
  for (const Rect& r : rects) {
    if (!remove || !is_background(r)) kept.push_back(r);
  }
  return kept;
}

}  // namespace leafmill::tables::detect_rects
