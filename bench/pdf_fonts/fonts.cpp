// Font work of a whole document once its pages are read: the document's font tables, every
// page's font maps and the decoding of every string the pages show, on zlib's CRC paper
// (29 pages of embedded Type 1 fonts). The style cache is shared across pages as in
// extraction. Expected: well under 1 ms per page once warm.
#include <benchmark/benchmark.h>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <zlib.h>

#include <string>
#include <vector>

#include "extractor/shown_text.hpp"
#include "leafmill/pdf.hpp"
#include "tounicode/entry.hpp"

namespace {

using namespace leafmill;

std::string gunzip(const char* path) {
  gzFile in = gzopen(path, "rb");
  if (!in) return {};
  std::string out;
  char buf[65536];
  int n = 0;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(in);
  return out;
}

// The font of each shown string with the string, in content order.
struct Shown {
  std::string font;
  QPDFObjectHandle operand;
};

class Collect : public QPDFObjectHandle::ParserCallbacks {
 public:
  std::vector<Shown> shown;
  void handleObject(QPDFObjectHandle obj, size_t, size_t) override {
    if (!obj.isOperator()) {
      operands_.push_back(obj);
      return;
    }
    const auto op = obj.getOperatorValue();
    if (op == "Tf" && !operands_.empty() && operands_.front().isName()) font_ = operands_.front().getName().substr(1);
    if ((op == "Tj" || op == "'" || op == "\"") && !operands_.empty()) shown.push_back({font_, operands_.back()});
    if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
      for (auto& item : operands_.back().getArrayAsVector()) {
        if (item.isString()) shown.push_back({font_, item});
      }
    }
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  std::vector<QPDFObjectHandle> operands_;
  std::string font_;
};

void BM_DocumentFonts(benchmark::State& state) {
  const auto bytes = gunzip("/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz");
  if (bytes.empty()) {
    state.SkipWithError("zlib1g-dev's crc-doc.1.0.pdf.gz is not installed");
    return;
  }
  auto doc = pdf::Document::load(bytes);
  if (!doc) {
    state.SkipWithError("load failed");
    return;
  }
  const auto pages = doc->pages();
  std::vector<std::vector<Shown>> shown;
  for (const auto& id : pages) {
    Collect collect;
    if (auto page = doc->object(id)) QPDFPageObjectHelper(*page).parseContents(&collect);
    shown.push_back(std::move(collect.shown));
  }
  for (auto _ : state) {
    const auto tables = tounicode::FontCMaps::from_doc_pages_inner(*doc);
    extractor::fonts::FontStyleCache cache;
    std::size_t chars = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const auto maps = extractor::fonts::build_font_maps(*doc, tounicode::page_fonts_by_name(*doc, pages[p]), tables, cache);
      tounicode::CMapDecisionCache decisions;
      for (const auto& s : shown[p]) {
        std::optional<std::string_view> base;
        if (auto b = maps.base_fonts.find(s.font); b != maps.base_fonts.end()) base = b->second;
        if (auto text = extractor::fonts::extract_text_from_operand(s.operand, s.font, base, tables, maps, decisions)) {
          chars += text->text.size();
        }
        decisions.coverage.clear();
      }
    }
    benchmark::DoNotOptimize(chars);
  }
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(pages.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DocumentFonts)->Unit(benchmark::kMillisecond);

}  // namespace
