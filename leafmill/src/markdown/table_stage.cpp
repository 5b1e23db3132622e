#include "markdown/table_stage.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include "extractor/layout/columns.hpp"
#include "extractor/page_workers.hpp"
#include "markdown/analysis.hpp"
#include "markdown/page_index.hpp"
#include "markdown/regions.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/detect_lines.hpp"
#include "tables/detect_struct.hpp"
#include "tables/rect_guided.hpp"

namespace leafmill::markdown {

const TableDetectors& library_table_detectors() {
  static const TableDetectors detectors{
      .struct_tree = tables::detect_struct::detect_tables_from_struct_tree,
      .rects = tables::detect_rects::detect_tables_from_rects,
      .lines = tables::detect_lines::detect_tables_from_lines_inner,
      .rect_guided = tables::try_build_rect_guided_table,
      .columns = tables::try_build_table_from_columns,
      .alignment = tables::detect_heuristic::detect_tables_with_page_width,
  };
  return detectors;
}

namespace {

template <class T>
std::map<std::uint32_t, std::vector<T>> by_page(std::span<const T> records) {
  std::map<std::uint32_t, std::vector<T>> out;
  for (const auto& r : records) out[r.page].push_back(r);
  return out;
}

template <class T>
std::span<const T> page_list(const std::map<std::uint32_t, std::vector<T>>& lists, std::uint32_t page) {
  const auto it = lists.find(page);
  return it == lists.end() ? std::span<const T>{} : std::span<const T>(it->second);
}

bool has_real_table(const std::vector<tables::Table>& found) {
  return std::any_of(found.begin(), found.end(), [](const tables::Table& t) { return !t.is_toc; });
}

}  // namespace

LayoutComplexity compute_layout_complexity(std::span<const types::TextItem> items, ColumnItems columns,
                                           std::span<const types::PdfRect> rects,
                                           std::span<const types::PdfLine> lines, const ChartRegionsByPage& charts,
                                           const TableDetectors& detectors, unsigned threads) {
  LayoutComplexity out;
  if (items.empty()) return out;
  const auto stats = analysis::calculate_font_stats_from_items(items);
  const auto page_items = page_index(items);
  const auto page_rects = by_page(rects);
  const auto page_lines = by_page(lines);
  static const std::vector<ChartBox> no_boxes;
  const auto column_items = columns.items;
  PageIndex columns_by_page;
  for (std::size_t i = 0; i < column_items.size(); ++i) {
    if (i < columns.left_out.size() && columns.left_out[i]) continue;
    columns_by_page[column_items[i].page].push_back(i);
  }

  // Each page is judged on its own; the verdicts are collected in page order.
  struct Verdict {
    std::uint32_t page = 0;
    const std::vector<std::size_t>* positions = nullptr;
    bool table = false;
    bool columns = false;
  };
  std::vector<Verdict> verdicts;
  verdicts.reserve(page_items.size());
  for (const auto& [page, positions] : page_items) verdicts.push_back({page, &positions});
  const auto has_table = [&](std::uint32_t page, const std::vector<std::size_t>& positions) {
    const PageItems on_page(items, positions);
    const auto list = on_page.items();
    float least = 0.0f;
    float greatest = 0.0f;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const float left = list[i].x;
      const float right = list[i].x + list[i].width;
      least = i == 0 ? left : std::min(least, left);
      greatest = i == 0 ? right : std::max(greatest, right);
    }
    const float width = std::max(greatest - least, 1.0f);
    const auto chart_it = charts.find(page);
    const auto& boxes = chart_it == charts.end() ? no_boxes : chart_it->second;
    auto bands = split_side_by_side(list);
    const bool everything = bands.empty();
    if (everything) bands.push_back({});

    for (const auto& band : bands) {
      // The whole page outside any chart is the page itself: only a band or a chart needs a list of its own.
      std::vector<types::TextItem> band_copy;
      std::span<const types::TextItem> band_items = list;
      if (!everything || !boxes.empty()) {
        for (const auto& item : list) {
          if (item_is_in_chart_region(item, boxes)) continue;
          if (!everything && !(band.left - 2.0f <= item.x && item.x < band.right + 2.0f)) continue;
          band_copy.push_back(item);
        }
        band_items = band_copy;
      }
      std::vector<types::PdfRect> band_rects;
      std::vector<types::PdfLine> band_lines;
      if (everything) {
        const auto r = page_list(page_rects, page);
        const auto l = page_list(page_lines, page);
        band_rects.assign(r.begin(), r.end());
        band_lines.assign(l.begin(), l.end());
      } else {
        band_rects = filter_rects_to_band(rects, page, band.left, band.right);
        for (const auto& line : page_list(page_lines, page)) {
          if (std::max(line.x1, line.x2) > band.left && std::min(line.x1, line.x2) < band.right) band_lines.push_back(line);
        }
      }
      bool found = detectors.rects && has_real_table(detectors.rects(band_items, band_rects, page).tables);
      if (!found && detectors.lines) found = has_real_table(detectors.lines(band_items, band_lines, page, true, true));
      if (!found && detectors.alignment) {
        found = has_real_table(detectors.alignment(band_items, false, stats.body_size, width));
      }
      if (found) return true;
    }
    return false;
  };
  const auto has_columns = [&](std::uint32_t page, bool table_page) {
    const auto chart_it = charts.find(page);
    const auto& boxes = chart_it == charts.end() ? no_boxes : chart_it->second;
    extractor::layout::ItemRefs kept;
    if (const auto on_page = columns_by_page.find(page); on_page != columns_by_page.end()) {
      kept.reserve(on_page->second.size());
      for (const auto i : on_page->second) {
        if (!item_is_in_chart_region(column_items[i], boxes)) kept.push_back(&column_items[i]);
      }
    }
    return extractor::layout::detect_columns(kept, page, table_page).size() >= 2;
  };
  const auto judge = [&](Verdict& verdict) {
    verdict.table = has_table(verdict.page, *verdict.positions);
    verdict.columns = has_columns(verdict.page, verdict.table);
  };
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(threads, verdicts.size() / extractor::PAGES_PER_WORKER));
  if (workers < 2) {
    for (auto& verdict : verdicts) judge(verdict);
  } else {
    std::atomic<std::size_t> next{0};
    extractor::run_page_workers(workers, [&](unsigned) {
      for (std::size_t i = next.fetch_add(1); i < verdicts.size(); i = next.fetch_add(1)) judge(verdicts[i]);
    });
  }
  for (const auto& verdict : verdicts) {
    if (verdict.table) out.table_pages.push_back(verdict.page);
    if (verdict.columns) out.multi_column_pages.push_back(verdict.page);
  }
  out.is_complex = !out.table_pages.empty() || !out.multi_column_pages.empty();
  return out;
}

}  // namespace leafmill::markdown
