// Line assembly: the document's remaining text items become lines, cut so that no line joins
// text across the parts of a split page, the gutter of prose columns beside a chart, or a chart.
#include <algorithm>
#include <compare>
#include <map>
#include <utility>

#include "markdown/regions.hpp"

namespace leafmill::markdown {

using types::TextItem;
using types::TextLine;
namespace layout = extractor::layout;

namespace {

// Vertical margin of the strip that holds a chart and its labels.
constexpr float CHART_STRIP_MARGIN = 8.0f;
// Items this close to a part boundary are grouped in both parts.
constexpr float RANGE_MARGIN = 2.0f;

// Binds the shared thresholds, table pages and chart regions, so each call supplies only items,
// image boxes and threads. An empty item list returns no lines without calling the layout
// grouping.
struct Grouping {
  const layout::JoinThresholds& join_thresholds;
  const std::set<std::uint32_t>& table_pages;
  const ChartRegionsByPage& chart_regions;

  std::vector<TextLine> operator()(std::vector<TextItem> items, const ChartRegionsByPage& image_boxes,
                                   unsigned threads = 1) const {
    if (items.empty()) return {};
    return layout::group_into_lines_with_thresholds_and_regions_impl(std::move(items), join_thresholds, table_pages,
                                                                     chart_regions, image_boxes, false, threads);
  }
};

// A single empty map, built on first use and kept for the program's life, passed wherever a group
// must not see image boxes.
const ChartRegionsByPage& no_images() {
  static const ChartRegionsByPage empty;
  return empty;
}

void append(std::vector<TextLine>& to, std::vector<TextLine> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Higher y comes first. std::strong_order gives floats a total order, so the sort stays well
// defined even with NaN.
bool y_above(const TextLine& a, const TextLine& b) { return std::strong_order(a.y, b.y) > 0; }

struct Strip {
  float bottom = 0.0f;
  float top = 0.0f;
};

// The chart strips of a page, highest first, overlapping ones merged.
std::vector<Strip> chart_strips(const std::vector<ChartBox>& boxes) {
  std::vector<Strip> strips;
  for (const auto& box : boxes) strips.push_back({box.y0 - CHART_STRIP_MARGIN, box.y1 + CHART_STRIP_MARGIN});
  std::stable_sort(strips.begin(), strips.end(),
                   [](const Strip& a, const Strip& b) { return std::strong_order(a.top, b.top) > 0; });
  std::vector<Strip> merged;
  for (const auto& strip : strips) {
    // A strip whose top reaches the previous strip's bottom joins it. Boxes at 100–200 and 180–300
    // give strips 92–208 and 172–308, which merge into 92–308.
    if (!merged.empty() && strip.top >= merged.back().bottom) {
      merged.back().bottom = std::min(merged.back().bottom, strip.bottom);
      merged.back().top = std::max(merged.back().top, strip.top);
    } else {
      merged.push_back(strip);
    }
  }
  return merged;
}

}  // namespace

// Items left of split_x and the remaining items are grouped separately, with no image boxes, and
// all left lines come before the right ones.
std::vector<TextLine> split_column_lines(std::vector<TextItem> items, float split_x,
                                         const ChartRegionsByPage& chart_regions,
                                         const std::set<std::uint32_t>& table_pages,
                                         const layout::JoinThresholds& join_thresholds) {
  const Grouping group{join_thresholds, table_pages, chart_regions};
  std::vector<TextItem> left;
  std::vector<TextItem> right;
  for (auto& item : items) (item.x < split_x ? left : right).push_back(std::move(item));
  auto lines = group(std::move(left), no_images());
  append(lines, group(std::move(right), no_images()));
  return lines;
}

// Pages with a chart-prose split take precedence over pages with split ranges. All other pages are
// grouped together, with the image boxes and threads. When no page has either, that single pass
// covers everything.
std::vector<TextLine> assemble_lines(std::vector<TextItem> items, const PageRegionsByPage& layouts,
                                     const ChartRegionsByPage& chart_regions,
                                     const std::set<std::uint32_t>& table_pages, const ChartRegionsByPage& image_boxes,
                                     const layout::JoinThresholds& join_thresholds, unsigned threads) {
  const Grouping group{join_thresholds, table_pages, chart_regions};
  const auto has_ranges = [&](std::uint32_t page) {
    const auto found = layouts.find(page);
    return found != layouts.end() && !found->second.split_ranges.empty();
  };
  const auto prose_split = [&](std::uint32_t page) -> std::optional<float> {
    const auto found = layouts.find(page);
    return found == layouts.end() ? std::nullopt : found->second.chart_prose_split;
  };
  const bool any = std::any_of(layouts.begin(), layouts.end(), [](const auto& entry) {
    return !entry.second.split_ranges.empty() || entry.second.chart_prose_split.has_value();
  });
  if (!any) return group(std::move(items), image_boxes, threads);

  // The items of ordinary pages close up in place, in order, so the list is not held twice.
  std::map<std::uint32_t, std::vector<TextItem>> chart_lists;
  std::map<std::uint32_t, std::vector<TextItem>> split_lists;
  std::size_t plain = 0;
  // Ordinary items move down over the slots vacated by items taken out, keeping their order,
  // before the vector is shrunk.
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& item = items[i];
    if (prose_split(item.page)) {
      chart_lists[item.page].push_back(std::move(item));
    } else if (has_ranges(item.page)) {
      split_lists[item.page].push_back(std::move(item));
    } else {
      if (plain != i) items[plain] = std::move(item);
      ++plain;
    }
  }
  items.resize(plain);

  auto lines = group(std::move(items), image_boxes, threads);

  for (auto& [page, list] : split_lists) {
    std::vector<TextLine> page_lines;
    for (const auto& [a, b] : layouts.at(page).split_ranges) {
      std::vector<TextItem> part;
      for (const auto& item : list) {
        // The half-open range is widened by RANGE_MARGIN on both sides, so an item near a boundary
        // can land in two parts.
        if (item.x >= a - RANGE_MARGIN && item.x < b + RANGE_MARGIN) part.push_back(item);
      }
      append(page_lines, group(std::move(part), no_images()));
    }
    // The parts read side by side, interleaved by height; equal heights keep the part order.
    std::stable_sort(page_lines.begin(), page_lines.end(), y_above);
    append(lines, std::move(page_lines));
  }

  for (auto& [page, rest] : chart_lists) {
    const float s = *prose_split(page);
    const auto boxes_found = chart_regions.find(page);
    static const std::vector<ChartBox> no_boxes;
    const auto& boxes = boxes_found == chart_regions.end() ? no_boxes : boxes_found->second;
    // Strips are handled from the top down. Each pass splits the prose above the strip into
    // columns, then groups the strip, together with any item inside a chart, as one block. Items
    // below go on to the next strip.
    for (const auto& strip : chart_strips(boxes)) {
      std::vector<TextItem> above;
      std::vector<TextItem> stayed;
      for (auto& item : rest) {
        // An item inside a chart box never counts as prose above, whatever its height.
        const bool in_chart = item_is_in_chart_region(item, boxes);
        (item.y > strip.top && !in_chart ? above : stayed).push_back(std::move(item));
      }
      append(lines, split_column_lines(std::move(above), s, chart_regions, table_pages, join_thresholds));
      std::vector<TextItem> in_strip;
      std::vector<TextItem> below;
      for (auto& item : stayed) {
        const bool in_chart = item_is_in_chart_region(item, boxes);
        (item.y >= strip.bottom || in_chart ? in_strip : below).push_back(std::move(item));
      }
      append(lines, group(std::move(in_strip), no_images()));
      rest = std::move(below);
    }
    // Whatever lies below the last strip is prose, split into columns.
    append(lines, split_column_lines(std::move(rest), s, chart_regions, table_pages, join_thresholds));
  }

  // Lines of special pages were appended after the ordinary ones. A stable sort on the page alone
  // restores page order without disturbing the line order within each page.
  std::stable_sort(lines.begin(), lines.end(), [](const TextLine& a, const TextLine& b) { return a.page < b.page; });
  return lines;
}

}  // namespace leafmill::markdown
