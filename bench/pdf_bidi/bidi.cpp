// Reading order of right-to-left lines: what every Hebrew or Arabic line of a PDF page goes
// through. Lines of 80 characters with digits and brackets, and one hostile line of 200,000
// brackets that never pair.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "leafmill/bidi.hpp"
#include "text/text.hpp"

namespace {

using leafmill::bidi::BidiChar;

// Display-order glyphs of a line built from reading-order text, cut or padded to 80 characters.
std::vector<BidiChar> display_line(const std::string& reading) {
  auto chars = text::code_points(reading);
  while (chars.size() < 80) {
    chars.insert(chars.end(), chars.begin(), chars.end());
  }
  chars.resize(80);
  const auto shown = leafmill::bidi::display_order(chars, true);
  std::vector<BidiChar> glyphs;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    glyphs.push_back(BidiChar{i, shown[i]});
  }
  return glyphs;
}

std::vector<std::vector<BidiChar>> sample_lines() {
  return {
      display_line("שלום עולם (גרסה 2.5) נכתב ב-2024, עמוד 12 מתוך 340 — ראו סעיף [7] להלן. "),
      display_line("בשנת 1948 (תש\"ח) הוקמה המדינה; האוכלוסייה גדלה ל-9,500,000 תושבים בערך. "),
      display_line("مرحبا بالعالم (الإصدار 3) صفحة 45 من 120، انظر الفقرة [2] أدناه. "),
      display_line("بلغ عدد السكان ٢٥٠٠ نسمة في عام 1990 (تقريبا) وفق التقرير رقم 17. "),
  };
}

void BM_VisualToLogicalLines(benchmark::State& state) {
  const auto lines = sample_lines();
  std::size_t done = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      benchmark::DoNotOptimize(leafmill::bidi::visual_to_logical(line, true));
      ++done;
    }
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VisualToLogicalLines);

void BM_UnpairedBracketRun(benchmark::State& state) {
  std::vector<BidiChar> glyphs;
  for (std::size_t i = 0; i < 200000; ++i) {
    glyphs.push_back(BidiChar{i, i < 100000 ? U'(' : U']'});
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(leafmill::bidi::visual_to_logical(glyphs, true));
  }
}
BENCHMARK(BM_UnpairedBracketRun)->Unit(benchmark::kMillisecond);

}  // namespace
