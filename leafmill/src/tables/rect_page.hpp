#pragma once
// The rectangle table detector of a page: the page's rectangles cleaned and clustered, each
// cluster tried by the rectangle table builders in turn (bar charts apart, wide clusters split in
// two, many small clusters pooled into one table, whole-page row stripes last), and, when no table
// came of them, the areas where rectangles gather.
#include <cstdint>
#include <span>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/rect_tables.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables::detect_rects {

// The tables of a page and, only when there are none, its hint regions. Item indices of the
// tables are positions in `items`.
struct RectTables {
  std::vector<Table> tables;
  std::vector<RectHintRegion> hints;
};
RectTables detect_tables_from_rects(std::span<const types::TextItem> items, std::span<const types::PdfRect> rects,
                                    std::uint32_t page);

// The tables of the two halves of a cluster of at least 12 rectangles that stand apart by a blank
// vertical gap of 15 pt or more; empty when it does not split or neither half gives a table.
std::vector<Table> split_wide_cluster(std::span<const types::TextItem> items, std::span<const Rect> cluster,
                                      std::uint32_t page);

// The areas where rectangles gather although no table was built: large grids, clusters no
// builder resolved, and on pages of 4 to 6 rectangles a small cluster of low ones.
std::vector<RectHintRegion> rect_hint_regions(std::span<const Rect> rects, std::span<const types::TextItem> items,
                                              std::span<const std::vector<Rect>> unresolved);

// The regions with those that overlap side by side (sharing more than half the lower height,
// less than 50 pt apart, at most 400 pt wide together) merged, repeated until none merges.
std::vector<RectHintRegion> merge_overlapping_hints(std::vector<RectHintRegion> regions);

}  // namespace leafmill::tables::detect_rects
