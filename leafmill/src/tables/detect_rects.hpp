#pragma once
// Tables drawn as mosaics of cell rectangles: the grid that the rectangles' edges give, the
// placement of a page's text into a grid of cells, and the small helpers that the rectangle
// table builders share.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables::detect_rects {

// A rectangle with its lower left corner at (x, y) and non-negative extents.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const Rect&) const = default;
};

// The rectangle of a page rectangle, turned to non-negative width and height.
Rect normalized_rect(const types::PdfRect& rect);

// The cell texts of a grid, one row per row band (top first) and one string per column, and the
// indices of the items placed in it, ascending.
struct GridAssignment {
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> item_indices;
};

// Places the page's items into the grid between the column edges (ascending) and the row edges
// (descending, top first) by the centre x and the line y of each item, and joins each cell's
// items into its text. Both edge lists hold at least two values.
GridAssignment assign_items_to_grid(std::span<const types::TextItem> items, std::span<const float> column_edges,
                                    std::span<const float> row_edges, std::uint32_t page);

// The rectangles tile a grid, but too few of its rows carry text.
struct Sparse {};
// The rectangles form no table.
struct NoGrid {};
using GridAttempt = std::variant<Table, Sparse, NoGrid>;

// Beyond this many snapped row edges a rectangle group is hatching or a drawing, not a table
// (edges stand more than 6 pt apart, so no page of ordinary size reaches it).
inline constexpr std::size_t MAX_GRID_ROW_EDGES = 1000;

// The table that a group of rectangles draws, with the page's text placed into its cells.
// A flagged rectangle (a frame around the group) gives no column edges and merges no cells;
// strict mode asks for more filled rows and shorter cells.
GridAttempt try_build_grid(std::span<const types::TextItem> items, std::span<const Rect> rects, std::uint32_t page,
                           const std::vector<bool>& flags, bool strict);

// The values ascending with each value within `tolerance` of the last one kept dropped.
std::vector<float> snap_edges(std::span<const float> values, float tolerance);

// The column anchors of a set of text runs: the starts of runs that do not continue the run
// before them, clustered, keeping the clusters that enough runs stand at. Ascending.
std::vector<float> cluster_x_positions(std::span<const RegionItem> items);

// Whether one cell of at least 60 words holds a third or more of all the words of the table:
// a paragraph in a box rather than a table.
bool has_dominant_prose_cell(std::span<const std::vector<std::string>> rows);

// The runs of six words or more that reach over two or more inner column edges: lines of running
// text that cut straight across the columns. A table's cells stay inside their columns; a page
// of prose that some bands or boxes happen to frame does not.
// Three such runs make a paragraph, more than a title row or two that spans a table.
inline constexpr std::size_t PROSE_RUN_LIMIT = 3;
std::size_t prose_runs_across(std::span<const RegionItem> selection, std::span<const float> column_edges);

}  // namespace leafmill::tables::detect_rects
