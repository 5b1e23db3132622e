// Ruled-line and cell-mosaic tables on crowded pages: 4,000 horizontal rules, 4,000 vertical
// rules and 5,000 text runs through the ruled-line builders (expected under 200 ms), and a
// 25 x 1,000 mosaic of cell rectangles through the grid builder (expected under 100 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <variant>
#include <vector>

#include "leafmill/types.hpp"
#include "pdf_common/text_items.hpp"
#include "tables/detect_lines.hpp"
#include "tables/detect_rects.hpp"

namespace {

namespace lines = leafmill::tables::detect_lines;
namespace rects = leafmill::tables::detect_rects;
using leafmill::types::PdfLine;
using leafmill::types::TextItem;

// All runs get a 30-pt width; the mosaic resets it to 20 after creation.
TextItem run(std::string text, float x, float y) { return bench_run(std::move(text), x, y, 30.0f); }

void ruled_page(benchmark::State& state) {
  std::vector<PdfLine> page_lines;
  // Four interleaved tables' worth of rules, 2.5 pt apart, each with its own span.
  for (int i = 0; i < 4000; ++i) {
    // Left edges cycle through 40, 70, 100 and 130, each rule 400 pt long: i = 5 starts at 70, at
    // y 9,987.5.
    const float left = 40.0f + 30.0f * static_cast<float>(i % 4);
    page_lines.push_back({left, 10000.0f - 2.5f * static_cast<float>(i), left + 400.0f, 10000.0f - 2.5f * static_cast<float>(i), 1});
  }
  for (int i = 0; i < 4000; ++i) {
    // Verticals are 40 pt tall at 2.5-pt steps, so each one crosses 16 horizontal rules; x cycles
    // over 40 positions 10 pt apart, from 50 to 440.
    const float x = 50.0f + static_cast<float>(i % 40) * 10.0f;
    const float bottom = 10000.0f - 2.5f * static_cast<float>(i);
    page_lines.push_back({x, bottom, x, bottom + 40.0f, 1});
  }
  std::vector<TextItem> items;
  for (int i = 0; i < 5000; ++i) {
    const float y = 10000.0f - 2.0f * static_cast<float>(i) - 1.0f;
    // Every 50th run is a caption such as "Table 1:" at y 9,899; the rest are numbers in five
    // columns 80 pt apart.
    items.push_back(i % 50 == 0 ? run("Table " + std::to_string(i / 50) + ":", 60.0f, y)
                                : run(std::to_string(i), 60.0f + static_cast<float>(i % 5) * 80.0f, y));
  }
  for (auto _ : state) {
    // The whole pipeline is timed: group_rules_by_span works on the merged horizontals, the
    // open-edge builder takes both those groups and the merged list, and the text-anchored pass
    // uses the unmerged horizontals.
    const auto rules = lines::rule_segments_of_page(page_lines, 1);
    const auto merged = lines::merge_horizontal_segments(rules.horizontal);
    const auto groups = lines::group_rules_by_span(merged);
    auto found = lines::build_open_edge_grid_tables(groups, items, merged, rules.vertical, 1);
    // Anchored results carry their table as a member; only that table is moved into the shared
    // candidate list before selection.
    for (auto& anchored : lines::detect_text_anchor_rule_tables(items, rules.horizontal, rules.vertical, page_lines, 1)) {
      found.push_back(std::move(anchored.table));
    }
    benchmark::DoNotOptimize(lines::select_non_overlapping_hypotheses(std::move(found)));
  }
}
BENCHMARK(ruled_page)->Unit(benchmark::kMillisecond);

void cell_mosaic(benchmark::State& state) {
  std::vector<rects::Rect> cells;
  std::vector<TextItem> items;
  for (int r = 0; r < 999; ++r) {
    for (int c = 0; c < 25; ++c) {
      const float x = 20.0f + 30.0f * static_cast<float>(c);
      // 999 rows by 25 columns of 30 x 12 cells, downward from y 19,988; each number sits 2 pt
      // inside the bottom-left corner, so cell (20, 19,988) holds its text at (22, 19,990).
      const float y = 20000.0f - 12.0f * static_cast<float>(r + 1);
      cells.push_back({x, y, 30.0f, 12.0f});
      items.push_back(run(std::to_string(r * 25 + c), x + 2.0f, y + 2.0f));
      items.back().width = 20.0f;
    }
  }
  // One flag per cell, all false.
  const std::vector<bool> flags(cells.size(), false);
  // A single untimed build up front: if it yields anything other than a Table, the benchmark is
  // reported as an error instead of timing that result.
  if (!std::holds_alternative<leafmill::tables::Table>(rects::try_build_grid(items, cells, 1, flags, false))) {
    state.SkipWithError("the mosaic gave no table");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(rects::try_build_grid(items, cells, 1, flags, false));
  }
}
BENCHMARK(cell_mosaic)->Unit(benchmark::kMillisecond);

}  // namespace
