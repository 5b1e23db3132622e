/*
 * Groups a page's rectangles into touching clusters with a union-find and runs detectors over each
 * cluster of six or more. Rectangles under 5 units wide or high are dropped first.
 * rect_guided_tables bounds each cluster, gathers the page's text items near that box, tries a
 * rect-guided table and maps its item indices back into the caller's span. chart_lines prints the
 * box of each cluster that passes the bar-chart test, then the dense line-chart regions. Both
 * build clusters through the same helpers, so they see the same groups in the same order.
 */
#include "rect_groups.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "tables/line_charts.hpp"
#include "tables/rect_charts.hpp"
#include "tables/rect_clusters.hpp"
#include "tables/rect_guided.hpp"
#include "tables/rect_tables.hpp"

namespace probe::rect_groups {

namespace {

namespace types = leafmill::types;
namespace tables = leafmill::tables;
namespace dr = leafmill::tables::detect_rects;

// Clusters with fewer members than this are dropped by cluster, so every group handed on has at
// least six rectangles.
constexpr std::size_t MIN_GROUP = 6;

// Touching rectangles grouped with one bucket over all of them (exact up to 181 rectangles, the
// budget of one call), groups of at least six in representative order, members ascending.
std::vector<std::vector<std::size_t>> cluster(std::span<const dr::Rect> rects) {
  // Each rectangle starts in its own set; union_bucket_pairs is given the full index list in one
  // call, so pairs from anywhere on the page can be joined.
  dr::UnionFind sets(rects.size());
  std::vector<std::size_t> all(rects.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  dr::union_bucket_pairs(sets, rects, all);
  // Keyed by root in a std::map, so groups come out in ascending root order; indices are pushed in
  // increasing order, so each group's members are ascending. Example: roots 0 → [0..5] and 7 →
  // [7,8] keep only the first group.
  std::map<std::size_t, std::vector<std::size_t>> by_root;
  for (std::size_t i = 0; i < rects.size(); ++i) by_root[sets.find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  for (auto& [root, members] : by_root) {
    if (members.size() >= MIN_GROUP) groups.push_back(std::move(members));
  }
  return groups;
}

// Normalizes each rectangle and keeps those at least 5 units in both width and height, the same
// threshold grid_table in the tables probe applies.
std::vector<dr::Rect> page_rects(std::span<const types::PdfRect> rects) {
  std::vector<dr::Rect> out;
  for (const auto& rect : rects) {
    const auto r = dr::normalized_rect(rect);
    if (r.width >= 5.0f && r.height >= 5.0f) out.push_back(r);
  }
  return out;
}

// The result follows the group's order; every index in `group` must be valid in `rects`.
std::vector<dr::Rect> members_of(std::span<const dr::Rect> rects, const std::vector<std::size_t>& group) {
  std::vector<dr::Rect> out;
  for (const auto i : group) out.push_back(rects[i]);
  return out;
}


}  // namespace

std::vector<tables::Table> rect_guided_tables(std::span<const types::TextItem> items,
                                              std::span<const types::PdfRect> rects, std::uint32_t page) {
  const auto all = page_rects(rects);
  std::vector<tables::Table> found;
  for (const auto& group : cluster(all)) {
    dr::RectHintRegion hint;
    hint.rects = members_of(all, group);
    // Bounds start at ±infinity so the first rectangle sets them; a group always has members, so
    // they end finite.
    hint.left = hint.bottom = INFINITY;
    hint.right = hint.top = -INFINITY;
    for (const auto& r : hint.rects) {
      hint.left = std::min(hint.left, r.x);
      hint.right = std::max(hint.right, r.x + r.width);
      hint.bottom = std::min(hint.bottom, r.y);
      hint.top = std::max(hint.top, r.y + r.height);
    }
    std::vector<types::TextItem> hint_items;
    std::vector<std::size_t> positions;
    // Only items on `page` whose origin lies within 15 units of the cluster's box are kept;
    // `positions` records where each kept item sits in `items`.
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& item = items[i];
      if (item.page == page && item.x >= hint.left - 15.0f && item.x <= hint.right + 15.0f &&
          item.y >= hint.bottom - 15.0f && item.y <= hint.top + 15.0f) {
        hint_items.push_back(item);
        positions.push_back(i);
      }
    }
    if (auto table = tables::try_build_rect_guided_table(hint_items, hint.rects)) {
      // The builder's indices point into hint_items; this maps them back to `items`. Example: if
      // hint_items[0] came from items[12], index 0 becomes 12.
      for (auto& index : table->item_indices) index = positions[index];
      found.push_back(std::move(*table));
    }
  }
  return found;
}

std::vector<std::string> chart_lines(std::span<const types::TextItem> items, std::span<const types::PdfRect> rects,
                                     std::span<const types::PdfLine> lines, std::uint32_t page) {
  std::vector<std::string> out;
  const auto all = page_rects(rects);
  for (const auto& group : cluster(all)) {
    const auto members = members_of(all, group);
    if (!dr::is_chart_bar_cluster(items, members, page)) continue;
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& r : members) {
      x0 = std::min(x0, r.x);
      y0 = std::min(y0, r.y);
      x1 = std::max(x1, r.x + r.width);
      y1 = std::max(y1, r.y + r.height);
    }
    out.push_back(fmt::format("chart bars {:.1f} {:.1f} {:.1f} {:.1f}", x0, y0, x1, y1));
  }
  // Line charts are found over all the page's lines and its unfiltered rectangles, independent of
  // the clusters above.
  for (const auto& box : tables::detect_lines::detect_dense_line_chart_regions(lines, rects, page)) {
    out.push_back(fmt::format("chart lines {:.1f} {:.1f} {:.1f} {:.1f}", box[0], box[1], box[2], box[3]));
  }
  return out;
}

}  // namespace probe::rect_groups
