// Table code on large inputs: column alignment of 20,000 cell positions against 20,001 columns
// and the markdown of a 200 x 25 table (each expected under 5 ms on a developer machine); the
// alignment detector over a page of 20,000 small-type items in 2,000 rows with scattered x
// values (expected under 500 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tables/detect_heuristic.hpp"
#include "tables/detect_struct.hpp"
#include "tables/format.hpp"
#include "tables/tables.hpp"

namespace {

void align_positions(benchmark::State& state) {
  std::vector<float> positions(20000);
  std::vector<float> columns(20001);
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<float>(i) * 10.0f;
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<float>(i) * 10.0f + 6.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(leafmill::tables::detect_struct::align_positions_to_columns(positions, columns));
  }
}
BENCHMARK(align_positions)->Unit(benchmark::kMillisecond);

void table_markdown(benchmark::State& state) {
  std::vector<std::vector<std::string>> cells;
  for (int r = 0; r < 200; ++r) {
    std::vector<std::string> row;
    row.push_back("Row label " + std::to_string(r));
    for (int c = 1; c < 25; ++c) row.push_back(std::to_string(r * 25 + c) + ".50");
    cells.push_back(std::move(row));
  }
  const leafmill::tables::Table table({}, {}, std::move(cells), {});
  for (auto _ : state) {
    benchmark::DoNotOptimize(leafmill::tables::format::table_to_markdown(table));
  }
}
BENCHMARK(table_markdown)->Unit(benchmark::kMillisecond);

void alignment_detector(benchmark::State& state) {
  std::vector<leafmill::types::TextItem> items;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  for (int r = 0; r < 2000; ++r) {
    for (int k = 0; k < 10; ++k) {
      leafmill::types::TextItem item;
      item.text = std::to_string(r * 10 + k) + ".5";
      item.x = 20.0f + 560.0f * next();
      item.y = 30000.0f - 12.0f * static_cast<float>(r);
      item.width = 20.0f;
      item.height = 8.0f;
      item.font_size = 8.0f;
      item.page = 1;
      items.push_back(std::move(item));
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(leafmill::tables::detect_heuristic::detect_tables_with_page_width(items, false, 10.0f, 580.0f));
  }
}
BENCHMARK(alignment_detector)->Unit(benchmark::kMillisecond);

}  // namespace
