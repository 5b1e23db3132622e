#pragma once
// Columns for the cells of a tagged table row that holds fewer cells than the table has columns.
#include <cstddef>
#include <span>
#include <vector>

namespace leafmill::tables::detect_struct {

// One column index per cell position, strictly increasing, so that the total distance between
// positions and their columns is smallest (ties go right). With as many positions as columns or
// more: 0, 1, ..., columns - 1. Where no finite placement exists (a position or column that is
// not a finite number) or the search would be too large: 0, 1, ..., positions - 1.
std::vector<std::size_t> align_positions_to_columns(std::span<const float> positions, std::span<const float> columns);

// The largest search (positions times free columns) that is run.
inline constexpr std::size_t MAX_ALIGNMENT_CELLS = 4'000'000;

}  // namespace leafmill::tables::detect_struct
