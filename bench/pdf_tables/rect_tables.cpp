// Rectangle table code on large pages: the bar-chart test on a 4,000-rect cluster whose rects all
// differ in thickness (expected under 100 ms), the line-chart finder on a page of 20,000 strokes
// (under 300 ms) and the pooled-cluster table over 20 groups of 1,000 rects (under 300 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tables/line_charts.hpp"
#include "tables/rect_charts.hpp"
#include "tables/rect_tables.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using leafmill::types::TextItem;

// Numeric labels in a grid: column c at x 60 + 50c, row r at top - pitch * r + 4, text the running
// index r * columns + c; with 50 by 10, top 600 and pitch 12 the last label is "499" at y 16.
std::vector<TextItem> numbers_in_rows(std::size_t rows, std::size_t columns, float top, float pitch) {
  std::vector<TextItem> items;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      TextItem item;
      item.text = std::to_string(r * columns + c);
      item.x = 60.0f + 50.0f * static_cast<float>(c);
      item.y = top - pitch * static_cast<float>(r) + 4.0f;
      item.width = 20.0f;
      item.height = 8.0f;
      item.font_size = 8.0f;
      item.page = 1;
      items.push_back(std::move(item));
    }
  }
  return items;
}

void chart_bar_cluster(benchmark::State& state) {
  std::vector<dr::Rect> rects;
  for (std::size_t i = 0; i < 4000; ++i) {
    const float f = static_cast<float>(i);
    // Since 560 is 80 times 7, x reduces to 7 * (i % 80), so the cluster is 50 rows of 80 rects,
    // 12 pt apart vertically; the size grows with i so no two rects share a thickness, up to 8.999
    // by 13.1987 at i = 3,999.
    rects.push_back(dr::Rect{(f * 7.0f) - static_cast<float>(i / 80) * 560.0f, static_cast<float>(i / 80) * 12.0f,
                             5.0f + 0.001f * f, 8.0f + 0.0013f * f});
  }
  // Labels in 50 rows at the same 12-pt pitch as the bar rows.
  const auto items = numbers_in_rows(50, 10, 600, 12);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dr::is_chart_bar_cluster(items, rects, 1));
  }
}
BENCHMARK(chart_bar_cluster)->Unit(benchmark::kMillisecond);

void dense_line_charts(benchmark::State& state) {
  std::vector<leafmill::types::PdfLine> lines;
  for (std::size_t i = 0; i < 18000; ++i) {
    // 18,000 verticals only 0.03 pt apart, spanning x 20 to about 560, each 200 pt tall with its
    // bottom cycling through seven values from 100 to 106.
    const float x = 20.0f + 0.03f * static_cast<float>(i);
    const float bottom = 100.0f + static_cast<float>(i % 7);
    lines.push_back({x, bottom, x, bottom + 200.0f, 1});
  }
  for (std::size_t i = 0; i < 2000; ++i) {
    // 2,000 full-width horizontals 0.1 pt apart, from y 100 to 299.9, crossing the band of
    // verticals.
    const float y = 100.0f + 0.1f * static_cast<float>(i);
    lines.push_back({10.0f, y, 600.0f, y, 1});
  }
  for (auto _ : state) {
    // The second argument is left empty, so only strokes feed the finder.
    benchmark::DoNotOptimize(leafmill::tables::detect_lines::detect_dense_line_chart_regions(lines, {}, 1));
  }
}
BENCHMARK(dense_line_charts)->Unit(benchmark::kMillisecond);

void merged_cluster_table(benchmark::State& state) {
  std::vector<dr::Rect> rects;
  // Twenty groups of indices into one shared rect list: group g holds indices 1,000g through
  // 1,000g + 999.
  std::vector<std::vector<std::size_t>> groups(20);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t i = 0; i < 1000; ++i) {
      groups[g].push_back(rects.size());
      // A group is 24 pt wide (20-pt rects plus up to 4 pt of jitter) with groups 25 pt apart, so
      // neighbouring groups never touch; y cycles over 50 rows from 688 down to 100, so each row's
      // rect appears 20 times in its group.
      rects.push_back(dr::Rect{50.0f + 25.0f * static_cast<float>(g) + static_cast<float>(i % 5),
                               700.0f - 12.0f * static_cast<float>(i % 50 + 1), 20.0f, 12.0f});
    }
  }
  // With top 688 the labels land 4 pt above the bottom of each rect row: row 0 at 692, inside the
  // row spanning 688 to 700.
  const auto items = numbers_in_rows(50, 10, 688, 12);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dr::detect_merged_cluster_table(items, rects, groups, 1));
  }
}
BENCHMARK(merged_cluster_table)->Unit(benchmark::kMillisecond);

}  // namespace
