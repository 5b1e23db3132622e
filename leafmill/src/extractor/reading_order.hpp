#pragma once
// Tests for a two-column stretch of text inside one row: where a row may split, and whether a
// side of it reads as prose.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::extractor::reading_order {

struct RowSplit {
  float x = 0.0f;
  float score = 0.0f;  // the width of the gap
};

// The split between the neighbours `row[pair]` and `row[pair + 1]` of a row sorted by x, when
// the gap is at least 8 points wide, lies within [lower_x, upper_x] and both sides are prose.
std::optional<RowSplit> aligned_row_split(float lower_x, float upper_x, std::span<const types::TextItem* const> row,
                                          std::size_t pair);

// More than 9 letters, and more than 2 words or more than 9 CJK characters.
bool side_is_prose(std::span<const types::TextItem* const> items);

}  // namespace leafmill::extractor::reading_order
