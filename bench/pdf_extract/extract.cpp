// Whole-document extraction over real PDFs: load, font tables and every page through the
// document driver, on one thread, with the options layout passes. The files are named on the
// command line after the benchmark flags (bench/pdf_extract/run unpacks and passes the corpus);
// pages per second is reported per file and over all files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extractor/document.hpp"
#include "leafmill/lib.hpp"
#include "tounicode/entry.hpp"

namespace {

using namespace leafmill;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Extracts one document; returns its page count (0 when it cannot be loaded).
std::size_t extract_once(const std::string& bytes) {
  auto loaded = load_document_from_mem_with_repairs(bytes);
  if (!loaded) return 0;
  auto& doc = loaded->document;
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  extractor::content_stream::ExtractionOptions options;
  options.bold_weight_threshold = 600;
  options.collect_run_coverage = 1;
  const auto out = extractor::extract_positioned_text_impl(doc, tables, std::nullopt, options, std::nullopt);
  benchmark::DoNotOptimize(out);
  return doc.pages().size();
}

void extract_files(benchmark::State& state, std::vector<std::string> files) {
  std::vector<std::string> bytes;
  for (const auto& f : files) bytes.push_back(read_file(f));
  std::size_t pages = 0;
  for (auto _ : state) {
    for (const auto& b : bytes) pages += extract_once(b);
  }
  state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_pdf_extract [benchmark flags] FILE.pdf...\n");
    return 2;
  }
  for (const auto& f : files) {
    benchmark::RegisterBenchmark(("extract/" + f.substr(f.find_last_of('/') + 1)).c_str(), extract_files,
                                 std::vector<std::string>{f})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("extract/all", extract_files, files)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Peak resident memory of the whole run, for the run script.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) std::printf("%s\n", line.c_str());
  }
  return 0;
}
