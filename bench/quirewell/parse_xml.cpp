// parse_xml over a generated worksheet part at the node limit (about 660,000 cells):
// throughput, and the bytes of tree kept per node (live heap bytes after the parse,
// counted by the operator new below). Targets: at least 100 MB/s, at most 100 bytes a node.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "quirewell/package/xml.hpp"

namespace {

std::atomic<long long> live_bytes{0};

constexpr std::size_t CELLS_PER_ROW = 20;
constexpr std::size_t NODE_LIMIT = 2'000'000;

// Each row counts 1 node and each cell 3 (c, v and the value's text).
std::string worksheet(std::size_t& nodes) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
  nodes = 2;
  for (std::size_t row = 1; nodes + 1 + 3 * CELLS_PER_ROW <= NODE_LIMIT; ++row) {
    xml += fmt::format("<row r=\"{}\" spans=\"1:{}\">", row, CELLS_PER_ROW);
    for (std::size_t col = 0; col < CELLS_PER_ROW; ++col) {
      xml += fmt::format("<c r=\"{}{}\" s=\"1\"><v>{}</v></c>", static_cast<char>('A' + col), row, row * 31 + col);
    }
    xml += "</row>";
    nodes += 1 + 3 * CELLS_PER_ROW;
  }
  xml += "</sheetData></worksheet>";
  return xml;
}

void ParseWorksheetAtTheNodeLimit(benchmark::State& state) {
  std::size_t nodes = 0;
  const std::string xml = worksheet(nodes);
  long long tree_bytes = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    auto tree = quirewell::package::xml::parse_xml(xml);
    tree_bytes = live_bytes.load() - before;
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["tree_bytes_per_node"] = static_cast<double>(tree_bytes) / static_cast<double>(nodes);
}
BENCHMARK(ParseWorksheetAtTheNodeLimit)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
