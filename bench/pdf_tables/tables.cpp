// Table code on large inputs: column alignment of 20,000 cell positions against 20,001 columns
// and the markdown of a 200 x 25 table (each expected under 5 ms on a developer machine).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

}  // namespace
