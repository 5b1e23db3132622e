// The markdown page driver over in-memory records: a 200-page report (heading, paragraphs, a
// list and one ruled table per page) and one page drawn with 10,000 rectangles and 5,000 strokes.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "leafmill/lib.hpp"
#include "markdown/driver.hpp"
#include "pdf_common/text_items.hpp"

namespace {

using leafmill::types::PdfLine;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;

// Width is estimated at half the font size per character, so a 16-character string at size 10 gets
// 80 pt; the bold flag and the font name are set together so both always name the same style.
TextItem text(std::string s, float x, float y, float size, std::uint32_t page, bool bold = false) {
  const float width = static_cast<float>(s.size()) * size * 0.5f;
  TextItem item = bench_run(std::move(s), x, y, width, size, page);
  item.bold = bold;
  item.font = bold ? "Helvetica-Bold" : "Helvetica";
  return item;
}

// The three input streams the markdown driver takes for one document, plus the page count handed
// to it through MarkdownInputs.
struct Document {
  std::vector<TextItem> items;
  std::vector<PdfRect> rects;
  std::vector<PdfLine> lines;
  std::uint32_t pages = 0;
};

// Per page, tracing the y steps: heading at 760, paragraph lines at 730 to 694 and 670 to 634,
// list at 610, 598 and 586, and after the 20-pt gap the table top lands at 554.
Document report(std::uint32_t pages) {
  Document d;
  d.pages = pages;
  for (std::uint32_t p = 1; p <= pages; ++p) {
    d.items.push_back(text("Section " + std::to_string(p) + " Harbour works", 72, 760, 16, p, true));
    float y = 730;
    for (int para = 0; para < 2; ++para) {
      for (int l = 0; l < 4; ++l, y -= 12) {
        d.items.push_back(text("the survey of the harbour walls went on through the season line " + std::to_string(l),
                               72, y, 10, p));
      }
      // Blank 12 pt after each paragraph, so the two paragraphs are separated by one skipped line
      // pitch.
      y -= 12;
    }
    for (int i = 0; i < 3; ++i, y -= 12) d.items.push_back(text("\u2022 gauge reading " + std::to_string(i), 72, y, 10, p));
    y -= 20;
    const float top = y;
    const float xs[] = {72, 150, 260, 380};
    for (int r = 0; r < 5; ++r) {
      // The header row sits 14 pt below the top; body rows start 35 pt below and step by 15,
      // giving rows at 540, 519, 504, 489 and 474 when the top is 554.
      const float row_y = r == 0 ? top - 14 : top - 35 - 15 * static_cast<float>(r - 1);
      for (int c = 0; c < 4; ++c) {
        d.items.push_back(text(r == 0 ? "Head" + std::to_string(c) : std::to_string(r * 10 + c), xs[c], row_y, 10, p));
      }
    }
    // Only horizontal rules: at 554 above the header, 534 between header and body, and 454 below
    // the last row; no vertical strokes are drawn.
    for (const float ry : {top, top - 20, top - 100}) d.lines.push_back({60, ry, 460, ry, p});
  }
  return d;
}

// Sixty labels run down the left margin, behind a 100 by 100 grid of rectangles and 250 distinct
// strokes that are each drawn 20 times.
Document heavy_page() {
  Document d;
  d.pages = 1;
  for (int i = 0; i < 60; ++i) d.items.push_back(text("label " + std::to_string(i), 72, 760.0f - 12.0f * i, 10, 1));
  for (int i = 0; i < 10000; ++i) {
    // Column is i % 100 and row i / 100, so i = 250 gives a 4 x 6 rectangle at (250, 14).
    d.rects.push_back({static_cast<float>(i % 100) * 5.0f, static_cast<float>(i / 100) * 7.0f, 4.0f, 6.0f, 1});
  }
  for (int i = 0; i < 5000; ++i) {
    const float v = static_cast<float>(i % 250) * 3.0f;
    // Even i gives horizontal strokes at multiples of 6, odd i vertical strokes at odd multiples
    // of 3, and because 250 is even each value of i % 250 repeats with the same orientation every
    // 250 steps.
    d.lines.push_back(i % 2 ? PdfLine{v, 0, v, 700, 1} : PdfLine{0, v, 500, v, 1});
  }
  return d;
}

// The thresholds and options are default-constructed once; only the conversion call runs inside
// the timed loop.
void run(benchmark::State& state, const Document& d) {
  const leafmill::extractor::layout::JoinThresholds thresholds;
  const leafmill::MarkdownOptions options;
  for (auto _ : state) {
    const leafmill::markdown::MarkdownInputs inputs{.join_thresholds = thresholds, .page_count = d.pages};
    auto out = leafmill::markdown::convert_items_with_rects_lines_and_table_output(d.items, options, d.rects, d.lines,
                                                                                   inputs);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Report200Pages(benchmark::State& state) {
  // A static local, so the document is generated on the first call and reused when the framework
  // calls this function again.
  static const auto d = report(200);
  run(state, d);
  // Each iteration converts all 200 pages; kIsRate divides the total by elapsed time.
  state.counters["pages/s"] = benchmark::Counter(200.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Report200Pages)->Unit(benchmark::kMillisecond);

void BM_HeavyPage(benchmark::State& state) {
  static const auto d = heavy_page();
  run(state, d);
}
BENCHMARK(BM_HeavyPage)->Unit(benchmark::kMillisecond);

}  // namespace
