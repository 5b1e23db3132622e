#pragma once
// How a page is laid out before its tables and lines are read: chart areas taken out, prose
// running in two columns beside a chart, two independent bodies side by side, and the parts of
// the page that table detection and line assembly then work on one by one.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "extractor/layout/columns.hpp"
#include "extractor/layout/grouping.hpp"
#include "leafmill/markdown.hpp"
#include "leafmill/types.hpp"
#include "markdown/convert.hpp"

namespace leafmill::markdown {

using SplitRange = extractor::layout::ColumnRange;

// Copies of the items outside every chart box, in order.
std::vector<types::TextItem> items_outside_chart_regions(std::span<const types::TextItem> items,
                                                         const std::vector<ChartBox>& boxes);

// The x between two columns of prose (each at least 6 long lines, overlapping in height), or none.
std::optional<float> chart_page_prose_column_split(std::span<const types::TextItem> items);

// Two ranges (leftmost item x, gutter) and (gutter, rightmost item x) when the page holds two
// bodies side by side across one clear gutter; else none.
std::vector<SplitRange> split_side_by_side(std::span<const types::TextItem> items);

// Copies of the page's rectangles that belong to the x range [a, b]: narrow ones touching it,
// wide ones lying mostly inside.
std::vector<types::PdfRect> filter_rects_to_band(std::span<const types::PdfRect> rects, std::uint32_t page, float a,
                                                 float b);

// A split of a page drawn from clusters of many rectangles standing side by side, or none.
std::vector<SplitRange> split_from_hint_regions(std::span<const types::TextItem> items,
                                                std::span<const types::PdfRect> rects);

// Adds a chart box to a page's list, absorbing every listed box within 3 points of it on both
// axes as the scan reaches it; boxes the scan has passed are not looked at again, even when the
// grown box now reaches them.
void merge_chart_box(std::vector<ChartBox>& list, ChartBox incoming);

// Items with their indices in the page's item list. The whole page is a view of the list that
// `page_regions` was given (which must outlive it); a part of the page holds copies of its items.
struct IndexedItems {
  IndexedItems() = default;
  // A moved vector keeps its buffer, so the view stays valid.
  IndexedItems(IndexedItems&&) noexcept = default;
  IndexedItems& operator=(IndexedItems&&) noexcept = default;
  // A copy views its own copies where the source viewed its own.
  IndexedItems(const IndexedItems& other)
      : items(other.items), page_indices(other.page_indices), copies(other.copies) {
    if (other.views_copies()) items = copies;
  }
  IndexedItems& operator=(const IndexedItems& other) {
    if (this != &other) {
      page_indices = other.page_indices;
      copies = other.copies;
      items = other.views_copies() ? std::span<const types::TextItem>(copies) : other.items;
    }
    return *this;
  }
  bool views_copies() const noexcept { return !copies.empty() && items.data() == copies.data(); }

  std::span<const types::TextItem> items;
  std::vector<std::size_t> page_indices;
  std::vector<types::TextItem> copies;
};

// One part of a page for table detection.
struct PageRegion {
  IndexedItems text;
  std::vector<types::PdfRect> rects;
  std::vector<types::PdfLine> lines;
};

struct PageRegions {
  std::size_t column_count = 0;               // columns among the items outside charts
  std::vector<SplitRange> split_ranges;       // empty: the page is one part
  std::optional<float> chart_prose_split;     // prose columns beside the page's one chart
  std::optional<convert::BlockBand> band;     // the chart box and that split
  std::vector<PageRegion> regions;            // one per range, or one of the whole page
  bool split = false;                         // two or more parts
  std::optional<IndexedItems> whole_page;     // all items, when split
};

// The layout decision for one page: its items, rectangles, rules and chart boxes.
PageRegions page_regions(std::uint32_t page, std::span<const types::TextItem> items,
                         std::span<const types::PdfRect> rects, std::span<const types::PdfLine> lines,
                         const std::vector<ChartBox>& chart_boxes);

using PageRegionsByPage = std::map<std::uint32_t, PageRegions>;

// Groups the items into the document's lines: ordinary pages in one call, split pages part by
// part, chart-prose pages strip by strip, so no line crosses a part boundary, a prose gutter or a
// chart. Lines come out sorted by page. Ordinary pages are laid out on up to `threads` page workers.
std::vector<types::TextLine> assemble_lines(std::vector<types::TextItem> items, const PageRegionsByPage& layouts,
                                            const ChartRegionsByPage& chart_regions,
                                            const std::set<std::uint32_t>& table_pages,
                                            const ChartRegionsByPage& image_boxes,
                                            const extractor::layout::JoinThresholds& join_thresholds,
                                            unsigned threads = 1);

// The lines of the items left of `split_x`, then of those at or right of it.
std::vector<types::TextLine> split_column_lines(std::vector<types::TextItem> items, float split_x,
                                                const ChartRegionsByPage& chart_regions,
                                                const std::set<std::uint32_t>& table_pages,
                                                const extractor::layout::JoinThresholds& join_thresholds);

}  // namespace leafmill::markdown
