#pragma once
// The rectangle detectors of `leafmill-probe tables`: the page's rectangles grouped into touching
// clusters and the rectangle table builders run over them in the rectangle detector's order.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/tables.hpp"

namespace probe::rect_groups {

// Rect-guided tables, one try per cluster; item indices into `items`.
std::vector<leafmill::tables::Table> rect_guided_tables(std::span<const leafmill::types::TextItem> items,
                                                        std::span<const leafmill::types::PdfRect> rects,
                                                        std::uint32_t page);

// "chart bars x0 y0 x1 y1" and "chart lines x0 y0 x1 y1" lines.
std::vector<std::string> chart_lines(std::span<const leafmill::types::TextItem> items,
                                     std::span<const leafmill::types::PdfRect> rects,
                                     std::span<const leafmill::types::PdfLine> lines, std::uint32_t page);

}  // namespace probe::rect_groups
