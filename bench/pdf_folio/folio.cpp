// Page-number removal over whole documents: a 2,000-page report of 60 items per page with
// running footers, two-page spreads and lone numbers (expected well under 100 ms), and a
// hostile document of 1,000,000 candidates at one height over 1,000 pages (under 2 s).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "extractor/layout/folio.hpp"
#include "pdf_common/text_items.hpp"

namespace {

using leafmill::types::TextItem;

TextItem make(std::string text, float x, float y, float width, std::uint32_t page) {
  return bench_run(std::move(text), x, y, width, 10.0f, page);
}

std::vector<TextItem> report(std::uint32_t pages) {
  std::vector<TextItem> items;
  items.reserve(std::size_t{pages} * 60);
  for (std::uint32_t p = 1; p <= pages; ++p) {
    for (int line = 0; line < 29; ++line) {
      const float y = 700.0f - 20.0f * static_cast<float>(line);
      items.push_back(make("Measured values of the sample", 72, y, 200, p));
      items.push_back(make("were recorded at 12:30 each day", 300, y, 220, p));
    }
    if (p % 10 == 0) {
      // A spread: the left page's number alone, the right one after the chapter title.
      items.push_back(make(std::to_string(2 * p), 90, 30, 10, p));
      items.push_back(make("Chapter", 600, 30, 50, p));
    } else if (p % 3 == 0) {
      items.push_back(make(std::to_string(p), 300, 30, 10, p));
      items.push_back(make("Notes", 72, 60, 30, p));
    } else {
      items.push_back(make("Annual report of the society", 200, 30, 160, p));
      items.push_back(make(std::to_string(p), 365, 30, 10, p));
    }
  }
  return items;
}

void BM_ReportOf2000Pages(benchmark::State& state) {
  const auto items = report(2000);
  for (auto _ : state) {
    state.PauseTiming();  // the filter consumes its items: the copy is not part of the work
    auto copy = items;
    state.ResumeTiming();
    auto out = leafmill::extractor::layout::filter_markdown_page_numbers_with_removed_pages(std::move(copy), 2000);
    benchmark::DoNotOptimize(out.removed_pages.size());
  }
}
BENCHMARK(BM_ReportOf2000Pages)->Unit(benchmark::kMillisecond);

// Per page: 500 accepted numbers in the left quarter and 500 numbers each set after a word in
// the right quarter, all at y 30 and showing the page number, so every rejected one searches
// the neighbouring pages through long lists at one height.
std::vector<TextItem> candidates_at_one_height() {
  std::vector<TextItem> items;
  items.reserve(1'500'000);
  for (std::uint32_t p = 1; p <= 1000; ++p) {
    const std::string number = std::to_string(p);
    for (int k = 0; k < 500; ++k) {
      items.push_back(make(number, 4.0f * static_cast<float>(k), 30, 3, p));
    }
    for (int k = 0; k < 500; ++k) {
      const float x = 7500.0f + 5.0f * static_cast<float>(k);
      items.push_back(make("p", x, 30, 2, p));
      items.push_back(make(number, x + 2.5f, 30, 2, p));
    }
  }
  return items;
}

void BM_MillionCandidatesAtOneHeight(benchmark::State& state) {
  const auto items = candidates_at_one_height();
  for (auto _ : state) {
    const auto mask = leafmill::extractor::layout::page_number_removal_mask(items, 1000);
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_MillionCandidatesAtOneHeight)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
