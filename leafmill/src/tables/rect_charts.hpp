#pragma once
// Bar charts among clusters of filled rectangles: a cluster that draws bars (equal thickness,
// varying length, spaced apart, little text) or labelled stacked bars is a chart, unless its
// rectangles form a repeated grid of cells.
#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/detect_rects.hpp"

namespace leafmill::tables::detect_rects {

// Whether the cluster (normalised rectangles) draws a bar chart rather than a table.
bool is_chart_bar_cluster(std::span<const types::TextItem> items, std::span<const Rect> rects, std::uint32_t page);

// Bar orientation: columns (vertical bars) or rows (horizontal bars).
enum class BarOrientation { Columns, Rows };

// Whether some rectangle anchors a run of bars of its thickness in that orientation.
bool has_chart_bar_signature(std::span<const types::TextItem> items, std::span<const Rect> rects, std::uint32_t page,
                             BarOrientation orientation);

// Four or more separated bars made of three or more abutting segments whose boundaries differ
// between bars: the bands (bottom, top) in row order and the bars' left and right edge.
struct StackedBars {
  std::vector<std::pair<float, float>> bands;
  float left = 0.0f;
  float right = 0.0f;
};
std::optional<StackedBars> segmented_stacked_bar_geometry(std::span<const Rect> rects);

// Four or more rows of three or more equal, touching cells whose edges line up.
bool is_repeated_cell_grid(std::span<const Rect> rects);

// The rectangles less the page backgrounds (rectangles at the origin covering 90 % of the
// extent) when there are more than 7 of them (and, with `share_needed`, they make up three
// quarters of all); otherwise an unchanged copy.
std::vector<Rect> without_page_backgrounds(std::span<const Rect> rects, bool share_needed);

}  // namespace leafmill::tables::detect_rects
