#pragma once
// PDF markdown conversion: records shared with the pipeline.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::markdown {

// How complex the document's layout is, as the layout measure sees it.
struct LayoutComplexity {
  std::vector<std::uint32_t> table_pages;
  std::vector<std::uint32_t> multi_column_pages;
  bool is_complex = false;

  bool operator==(const LayoutComplexity&) const = default;
};

// A chart's area on a page in PDF points, corners as stored (in any order).
struct ChartBox {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  bool operator==(const ChartBox&) const = default;
};

// Boxes per page number: the chart areas of each page (image areas use the same shape).
using ChartRegionsByPage = std::unordered_map<std::uint32_t, std::vector<ChartBox>>;

// Whether a text item belongs to one of `boxes` (a page's chart boxes): inside a box, or just
// beside one as a short label, a caption, or a long line no wider than most of the box.
bool item_is_in_chart_region(const types::TextItem& item, const std::vector<ChartBox>& boxes);

// The chart areas of a document's pages: bar charts drawn with filled rectangles and dense line
// charts drawn with strokes (the latter only where prose runs in columns on both sides), touching
// boxes merged. Only pages with text or form fields are examined.
ChartRegionsByPage chart_regions_by_page(std::span<const types::TextItem> items, std::span<const types::PdfRect> rects,
                                         std::span<const types::PdfLine> lines);

// Which pages carry tables (contents lists aside) and which run in two or more columns, chart
// text left out of both tests.
LayoutComplexity compute_layout_complexity_with_chart_regions(std::span<const types::TextItem> items,
                                                              std::span<const types::TextItem> column_items,
                                                              std::span<const types::PdfRect> rects,
                                                              std::span<const types::PdfLine> lines,
                                                              const ChartRegionsByPage& charts);

}  // namespace leafmill::markdown
