// Line grouping of whole documents: two-column pages of 500 items (expected 5,000 pages/s or
// more on one core) and one page of 200,000 single-glyph items (under 1 s).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "extractor/layout/grouping.hpp"
#include "pdf_common/text_items.hpp"

namespace {

using leafmill::types::TextItem;

TextItem make(std::string text, float x, float y, float width, std::uint32_t page) {
  return bench_run(std::move(text), x, y, width, 10.0f, page);
}

void run_entry(benchmark::State& state, const std::vector<TextItem>& items) {
  std::vector<leafmill::types::TextLine> lines;
  for (auto _ : state) {
    // The entry takes its items over: copying them in and freeing the lines is not its work.
    state.PauseTiming();
    auto copy = items;
    lines = {};
    state.ResumeTiming();
    lines = leafmill::extractor::layout::group_into_lines_with_thresholds_and_regions_impl(std::move(copy), {}, {}, {}, {}, true);
    benchmark::DoNotOptimize(lines.data());
  }
}

// 50 lines of five words in each of two columns, and the page number.
std::vector<TextItem> two_column_pages(std::uint32_t pages) {
  std::vector<TextItem> items;
  for (std::uint32_t p = 1; p <= pages; ++p) {
    for (int line = 0; line < 50; ++line) {
      const float y = 740.0f - 12.0f * static_cast<float>(line);
      for (const float column : {72.0f, 312.0f}) {
        for (int w = 0; w < 5; ++w) {
          items.push_back(make("words", column + 44.0f * static_cast<float>(w), y, 40, p));
        }
      }
    }
    items.push_back(make(std::to_string(p), 300, 30, 5, p));
  }
  return items;
}

void BM_TwoColumnPages(benchmark::State& state) {
  const auto items = two_column_pages(200);
  run_entry(state, items);
  state.counters["pages/s"] = benchmark::Counter(200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TwoColumnPages)->Unit(benchmark::kMillisecond);

void BM_SingleGlyphPage(benchmark::State& state) {
  std::vector<TextItem> items;
  items.reserve(200'000);
  for (int line = 0; line < 1000; ++line) {
    const float y = 12000.0f - 12.0f * static_cast<float>(line);
    for (const float column : {72.0f, 612.0f}) {
      for (int g = 0; g < 100; ++g) {
        items.push_back(make("a", column + 5.0f * static_cast<float>(g), y, 5, 1));
      }
    }
  }
  run_entry(state, items);
}
BENCHMARK(BM_SingleGlyphPage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
