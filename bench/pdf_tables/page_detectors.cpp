// The page detectors on large pages: 100,000 small hatching rectangles through the rectangle
// detector (expected under 1 s and 200 MiB), 1,000,000 rectangles of 4,000 x 4,000 pt (under
// 300 MiB), a 30 x 30 ruled grid through the ruled-line detector (1,000 pages/s or more) and a
// page of 100,000 ruled segments (under 2 s).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "leafmill/types.hpp"
#include "pdf_common/text_items.hpp"
#include "tables/detect_lines.hpp"
#include "tables/cluster_rects.hpp"
#include "tables/rect_page.hpp"

namespace {

namespace lines = leafmill::tables::detect_lines;
namespace rects = leafmill::tables::detect_rects;
using leafmill::types::PdfLine;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;

// Every text run here has the same 12-pt width, so only position and text vary between items.
TextItem run(std::string text, float x, float y) { return bench_run(std::move(text), x, y, 12.0f); }

void hatching(benchmark::State& state) {
  std::vector<PdfRect> page;
  // A 100 by 1,000 grid of 5-pt squares with 1 pt between them: i = 12,345 sits at (290, 758), and
  // the last square at (614, 5,014).
  for (int i = 0; i < 100'000; ++i) {
    page.push_back({20.0f + 6.0f * static_cast<float>(i % 100), 20.0f + 6.0f * static_cast<float>(i / 100), 5.0f, 5.0f, 1});
  }
  // A single caption item, placed below the lowest row of squares.
  const std::vector<TextItem> items = {run("Figure", 100.0f, 10.0f)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(rects::detect_tables_from_rects(items, page, 1));
  }
}
BENCHMARK(hatching)->Unit(benchmark::kMillisecond)->Iterations(3);

void huge_rectangles(benchmark::State& state) {
  std::vector<PdfRect> page;
  for (int i = 0; i < 1'000'000; ++i) {
    // Anchors step 1 pt across a 1,000 by 1,000 grid while every rect is 4,000 pt on a side, so
    // even the first and last rect overlap by 3,001 pt in each axis: every pair intersects.
    page.push_back({static_cast<float>(i % 1000), static_cast<float>(i / 1000), 4000.0f, 4000.0f, 1});
  }
  for (auto _ : state) {
    // No text items are passed, so only the rectangles drive the detector.
    benchmark::DoNotOptimize(rects::detect_tables_from_rects({}, page, 1));
  }
}
BENCHMARK(huge_rectangles)->Unit(benchmark::kMillisecond)->Iterations(1);

void ruled_grid(benchmark::State& state) {
  std::vector<PdfLine> page;
  std::vector<TextItem> items;
  for (int i = 0; i <= 30; ++i) {
    // Every third horizontal rule is lowered by 1 pt, so row heights are not exactly uniform: i =
    // 3 lands at 639 rather than 640, and the top rule at 699.
    const float y = 700.0f - 20.0f * static_cast<float>(i) - (i % 3 == 0 ? 1.0f : 0.0f);
    const float x = 40.0f + 16.0f * static_cast<float>(i);
    page.push_back({40.0f, y, 520.0f, y, 1});
    // Verticals run from 99, the height of the lowest horizontal (i = 30), up to 700; the 31 of
    // each kind bound 30 by 30 cells 16 pt wide and 20 pt tall.
    page.push_back({x, 99.0f, x, 700.0f, 1});
  }
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 30; ++c) {
      // Each number sits 2 pt right of its cell's left rule and 12 pt below the top rule of its
      // row: row 0 at y 688 lies between the rules at 699 and 680.
      items.push_back(run(std::to_string(r * 30 + c), 42.0f + 16.0f * static_cast<float>(c), 688.0f - 20.0f * static_cast<float>(r)));
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(lines::detect_tables_from_lines_inner(items, page, 1, true, true));
  }
  // One page per iteration, so items per second reads as pages per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ruled_grid)->Unit(benchmark::kMillisecond);

void many_segments(benchmark::State& state) {
  std::vector<PdfLine> page;
  for (int i = 0; i < 50'000; ++i) {
    // 50,000 horizontal rules only 0.1 pt apart, falling from 5,000 to 0.1, with the left edge
    // cycling through seven offsets 10 pt apart.
    const float y = 5000.0f - 0.1f * static_cast<float>(i);
    const float left = 40.0f + 10.0f * static_cast<float>(i % 7);
    page.push_back({left, y, left + 300.0f, y, 1});
    // Each horizontal gets a 40-pt vertical rising from it, shifted 3 pt per step of i % 100: i =
    // 150 has left 70 and the vertical at x 220.
    page.push_back({left + 3.0f * static_cast<float>(i % 100), y, left + 3.0f * static_cast<float>(i % 100), y + 40.0f, 1});
  }
  std::vector<TextItem> items;
  for (int i = 0; i < 2000; ++i) {
    // Eight text columns 40 pt apart, stepping 2.5 pt down, from y 5,000 to 2.5.
    items.push_back(run("cell", 50.0f + 40.0f * static_cast<float>(i % 8), 5000.0f - 2.5f * static_cast<float>(i)));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(lines::detect_tables_from_lines_inner(items, page, 1, true, true));
  }
}
BENCHMARK(many_segments)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace {
// The same million mutually overlapping rects, but as detect_rects::Rect without a page field and
// passed straight to cluster_rects, so only the clustering step is timed.
void huge_clusters_only(benchmark::State& state) {
  std::vector<leafmill::tables::detect_rects::Rect> page;
  for (int i = 0; i < 1'000'000; ++i) {
    page.push_back({static_cast<float>(i % 1000), static_cast<float>(i / 1000), 4000.0f, 4000.0f});
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(leafmill::tables::detect_rects::cluster_rects(page, 6));
  }
}
BENCHMARK(huge_clusters_only)->Unit(benchmark::kMillisecond)->Iterations(1);
}  // namespace
