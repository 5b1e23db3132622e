#pragma once
// Dense line charts: a comb of 27 or more equally tall vertical strokes crossed by horizontal
// rules at three or more heights is a plotted chart (grid lines, hatching, tick marks), not a
// ruled table. The finder returns the boxes of such charts on one page.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::tables::detect_lines {

// A chart box: x0, y0, x1, y1 with x0 <= x1 and y0 <= y1.
using ChartBox = std::array<float, 4>;

// Steps (family gathering, comb walks, frame tests) one call may take; past it the page gets
// no line-chart boxes.
inline constexpr std::size_t LINE_CHART_BUDGET = 16'777'216;

// The line-chart boxes of the page, sorted by (x0, y0); only the lines and rects of that page
// are read.
std::vector<ChartBox> detect_dense_line_chart_regions(std::span<const types::PdfLine> lines,
                                                      std::span<const types::PdfRect> rects, std::uint32_t page);

// The same over one page's lines and rects already split out (their page numbers are not read).
std::vector<ChartBox> detect_dense_line_chart_regions(std::span<const types::PdfLine> page_lines,
                                                      std::span<const types::PdfRect> page_rects);

}  // namespace leafmill::tables::detect_lines
