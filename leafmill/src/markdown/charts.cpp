// Chart areas: once per document, the boxes around bar charts and dense line charts, so that
// their axis labels and legends are kept out of prose and tables.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "leafmill/markdown.hpp"
#include "markdown/page_index.hpp"
#include "markdown/regions.hpp"
#include "tables/cluster_rects.hpp"
#include "tables/detect_rects.hpp"
#include "tables/line_charts.hpp"
#include "tables/rect_charts.hpp"

namespace leafmill::markdown {

namespace dr = tables::detect_rects;
using types::TextItem;

namespace {

// Bars smaller than this on either side, or anchored at the page corner (a background), are no
// chart marks.
constexpr float MIN_BAR_SIDE = 5.0f;
constexpr float PAGE_CORNER = 5.0f;
constexpr std::size_t MIN_BARS = 6;
// Prose must run this far inside both sides of a line chart for the chart to count.
constexpr float MIN_PROSE_INSET = 40.0f;
// Boxes this close on both axes are one chart.
constexpr float MERGE_GAP = 3.0f;

std::vector<ChartBox> bar_chart_boxes(std::span<const TextItem> items, std::span<const types::PdfRect> page_rects,
                                      std::uint32_t page) {
  std::vector<dr::Rect> kept;
  for (const auto& r : page_rects) {
    const auto n = dr::normalized_rect(r);
    if (n.width >= MIN_BAR_SIDE && n.height >= MIN_BAR_SIDE && !(n.x < PAGE_CORNER && n.y < PAGE_CORNER)) {
      kept.push_back(n);
    }
  }
  if (kept.size() < MIN_BARS) return {};
  std::vector<ChartBox> boxes;
  for (const auto& members : dr::cluster_rects(kept, MIN_BARS)) {
    std::vector<dr::Rect> cluster;
    cluster.reserve(members.size());
    for (const auto i : members) cluster.push_back(kept[i]);
    if (!dr::is_chart_bar_cluster(items, cluster, page)) continue;
    ChartBox box{cluster.front().x, cluster.front().y, cluster.front().x + cluster.front().width,
                 cluster.front().y + cluster.front().height};
    for (const auto& r : cluster) {
      box.x0 = std::fmin(box.x0, r.x);
      box.y0 = std::fmin(box.y0, r.y);
      box.x1 = std::fmax(box.x1, r.x + r.width);
      box.y1 = std::fmax(box.y1, r.y + r.height);
    }
    boxes.push_back(box);
  }
  return boxes;
}

// A line chart counts only when the page's prose runs in two columns straddling it.
bool prose_straddles(std::span<const TextItem> items, const ChartBox& box) {
  const auto outside = items_outside_chart_regions(items, {box});
  const auto split = chart_page_prose_column_split(outside);
  return split && *split - box.x0 >= MIN_PROSE_INSET && box.x1 - *split >= MIN_PROSE_INSET;
}

bool near(const ChartBox& a, const ChartBox& b) {
  return a.x1 + MERGE_GAP >= b.x0 && b.x1 + MERGE_GAP >= a.x0 && a.y1 + MERGE_GAP >= b.y0 && b.y1 + MERGE_GAP >= a.y0;
}

}  // namespace

void merge_chart_box(std::vector<ChartBox>& list, ChartBox incoming) {
  if (incoming.x0 > incoming.x1) std::swap(incoming.x0, incoming.x1);
  if (incoming.y0 > incoming.y1) std::swap(incoming.y0, incoming.y1);
  std::size_t i = 0;
  while (i < list.size()) {
    if (!near(incoming, list[i])) {
      ++i;
      continue;
    }
    incoming.x0 = std::fmin(incoming.x0, list[i].x0);
    incoming.y0 = std::fmin(incoming.y0, list[i].y0);
    incoming.x1 = std::fmax(incoming.x1, list[i].x1);
    incoming.y1 = std::fmax(incoming.y1, list[i].y1);
    list[i] = list.back();
    list.pop_back();
  }
  list.push_back(incoming);
}

ChartRegionsByPage chart_regions_by_page(std::span<const TextItem> items, std::span<const types::PdfRect> rects,
                                         std::span<const types::PdfLine> lines) {
  const auto page_items =
      page_index(items, [](const TextItem& item) { return item.kind.is_text() || item.kind.is_form_field(); });
  std::map<std::uint32_t, std::vector<types::PdfRect>> page_rects;
  for (const auto& r : rects) {
    if (page_items.contains(r.page)) page_rects[r.page].push_back(r);
  }
  std::map<std::uint32_t, std::vector<types::PdfLine>> page_lines;
  for (const auto& l : lines) {
    if (page_items.contains(l.page)) page_lines[l.page].push_back(l);
  }

  ChartRegionsByPage out;
  for (const auto& [page, positions] : page_items) {
    const PageItems page_items_view(items, positions);
    const auto on_page = page_items_view.items();
    const auto& prects = page_rects[page];
    std::vector<ChartBox> incoming = bar_chart_boxes(on_page, prects, page);
    for (const auto& b : tables::detect_lines::detect_dense_line_chart_regions(page_lines[page], prects)) {
      const ChartBox box{b[0], b[1], b[2], b[3]};
      if (prose_straddles(on_page, box)) incoming.push_back(box);
    }
    std::vector<ChartBox> merged;
    for (const auto& box : incoming) merge_chart_box(merged, box);
    if (!merged.empty()) out.emplace(page, std::move(merged));
  }
  return out;
}

}  // namespace leafmill::markdown
