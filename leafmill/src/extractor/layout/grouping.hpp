#pragma once
// A document's text lines in reading order, page by page: image-guided regions, horizontal
// bands with their own columns, the page's columns, or one column.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "extractor/layout/columns.hpp"
#include "leafmill/markdown.hpp"
#include "leafmill/types.hpp"

namespace leafmill::extractor::layout {

// A page without its own join threshold gets this one.
inline constexpr float DEFAULT_JOIN_THRESHOLD = 0.1f;

using JoinThresholds = std::unordered_map<std::uint32_t, float>;

// The lines of all pages, pages ascending, each page's lines in reading order. Pages in
// `skip_xy_cut_pages` get neither the XY cut nor the banded layout; text inside `chart_regions`
// does not shape columns, and a page listed there (even with no box) is never banded;
// `image_regions` are the pages' images. With `remove_page_numbers` printed page numbers are
// dropped first. Pages are laid out on up to `threads` page workers.
std::vector<types::TextLine> group_into_lines_with_thresholds_and_regions_impl(
    std::vector<types::TextItem> items, const JoinThresholds& join_thresholds,
    const std::set<std::uint32_t>& skip_xy_cut_pages, const markdown::ChartRegionsByPage& chart_regions,
    const markdown::ChartRegionsByPage& image_regions, bool remove_page_numbers, unsigned threads = 1);

// One horizontal band of a page: its own columns (empty when it is not laid out in columns)
// and its bounds, upper first.
struct BandPlan {
  std::vector<ColumnRange> columns;
  float upper = 0.0f;
  float lower = 0.0f;
};

}  // namespace leafmill::extractor::layout

namespace leafmill::extractor::reading_order {

// A stretch of the page read as two columns between an upper and a lower part.
struct RegionBand {
  float upper = 0.0f;
  float lower = 0.0f;
  float split = 0.0f;
};

// Text rows of a band of items: baselines within 3 of the row's mean join it.
struct Row {
  std::vector<const types::TextItem*> items;
  float y = 0.0f;
};
std::vector<Row> group_rows(std::vector<const types::TextItem*> items);

enum class RegionKind { Flow, Column };
struct RegionNode {
  RegionKind kind = RegionKind::Flow;
  std::vector<types::TextItem> items;
};

// Two or more large images stacked in one of two columns beside a column of text.
std::optional<RegionBand> paired_column_images(std::span<const types::TextItem> items,
                                               std::span<const markdown::ChartBox> images,
                                               std::span<const layout::ColumnRange> page_columns, float left, float width);

// A square-ish image across the page above a short two-column stretch of text.
std::optional<RegionBand> local_flow_below_full_width_image(std::span<const types::TextItem> items,
                                                            std::span<const markdown::ChartBox> images, float left,
                                                            float width);

}  // namespace leafmill::extractor::reading_order
