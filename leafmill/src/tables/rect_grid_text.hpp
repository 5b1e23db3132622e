#pragma once
// Small steps that the band, cell-rectangle and pooled-cluster table builders share: the text
// inside a box, column edges from text anchors, cell counts and centres.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "extractor/layout/geometry.hpp"
#include "tables/detect_rects.hpp"
#include "text/text.hpp"

namespace leafmill::tables::detect_rects::grid_text {

inline bool filled(const std::string& cell) { return !text::trim(cell).empty(); }

inline std::size_t filled_cells(const std::vector<std::vector<std::string>>& rows) {
  std::size_t n = 0;
  for (const auto& row : rows) n += static_cast<std::size_t>(std::count_if(row.begin(), row.end(), filled));
  return n;
}

inline std::size_t content_rows(const std::vector<std::vector<std::string>>& rows) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& row) {
    return std::any_of(row.begin(), row.end(), filled);
  }));
}

inline std::size_t longest_cell_bytes(const std::vector<std::vector<std::string>>& rows) {
  std::size_t longest = 0;
  for (const auto& row : rows) {
    for (const auto& cell : row) longest = std::max(longest, cell.size());
  }
  return longest;
}

// The page's items with y in [bottom, top], x >= left and x + width <= right.
inline std::vector<RegionItem> items_in_box(std::span<const types::TextItem> items, std::uint32_t page, float bottom,
                                            float top, float left, float right) {
  std::vector<RegionItem> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.page == page && item.y >= bottom && item.y <= top && item.x >= left && item.x + item.width <= right) {
      out.push_back({i, &item});
    }
  }
  return out;
}

// Column edges around the text anchors of the selection: its left end less 5, the midpoints of
// neighbouring anchors, its right end plus 5. Empty with fewer than two anchors.
inline std::vector<float> text_column_edges(std::span<const RegionItem> selection) {
  const auto anchors = cluster_x_positions(selection);
  if (anchors.size() < 2 || selection.empty()) {
    return {};
  }
  float left = selection.front().item->x;
  float right = selection.front().item->x + selection.front().item->width;
  for (const auto& s : selection) {
    left = std::min(left, s.item->x);
    right = std::max(right, s.item->x + s.item->width);
  }
  std::vector<float> edges = {left - 5.0f};
  for (std::size_t i = 1; i < anchors.size(); ++i) edges.push_back((anchors[i - 1] + anchors[i]) * 0.5f);
  edges.push_back(right + 5.0f);
  return edges;
}

inline std::vector<float> centres(std::span<const float> edges) {
  std::vector<float> out;
  for (std::size_t i = 1; i < edges.size(); ++i) out.push_back((edges[i - 1] + edges[i]) * 0.5f);
  return out;
}

inline void sort_descending(std::vector<float>& values) {
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return extractor::layout::total_less(b, a); });
}

}  // namespace leafmill::tables::detect_rects::grid_text
