#pragma once
// The table that a cluster of rectangles lays over rows of numbers: the rectangles' left edges
// are the column boundaries, the text's baselines the rows.
#include <optional>
#include <span>

#include "leafmill/types.hpp"
#include "tables/detect_rects.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables {

// Gap filling that would give more column boundaries than this gives no table.
inline constexpr std::size_t MAX_RECT_GUIDED_BOUNDARIES = 1000;

// The table of the hint items (the page region's items inside the hint box grown by 15) over the
// hint rectangles' left edges; its item indices are positions in `items`. None unless some row
// has five or more filled cells.
std::optional<Table> try_build_rect_guided_table(std::span<const types::TextItem> items,
                                                 std::span<const detect_rects::Rect> rects);

}  // namespace leafmill::tables
