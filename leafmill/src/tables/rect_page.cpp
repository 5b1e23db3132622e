/*
 * Finds tables on one page from its drawn rectangles. detect_tables_from_rects drops image items,
 * cleans the page's rectangles with working_rects and clusters them. Each cluster goes first to
 * the bar-chart test, then to the grid and stripe builders, the stacked-box builder and
 * split_wide_cluster, and any cluster that none of these resolves is kept as unresolved. When no
 * table has four or more column positions, the non-chart clusters are pooled into one table, which
 * replaces the others if it forms. The cell-rect stripe builder and a whole-page stripe pass run
 * only while the list is still empty. Hint regions are computed only when no table came out, and
 * item indices are mapped back to the caller's positions at the end.
 */
#include "tables/rect_page.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "tables/cluster_rects.hpp"
#include "tables/rect_charts.hpp"

namespace leafmill::tables::detect_rects {

namespace {

using extractor::layout::total_less;

// Both sides of a rectangle must reach this for it to be kept.
constexpr float MIN_SIDE = 5.0f;
// The smallest cluster handed to cluster_rects, and the smallest half that split_wide_cluster
// accepts.
constexpr std::size_t MIN_CLUSTER = 6;
// The enclosure test compares every pair of rectangles, so it is skipped above this count.
constexpr std::size_t CONTAINMENT_LIMIT = 1999;

float right_of(const Rect& r) { return r.x + r.width; }
float top_of(const Rect& r) { return r.y + r.height; }

// The value at index count / 2 of the sorted values.
float middle_value(std::vector<float> values) {
  // Takes the upper middle for an even count, so {1, 2, 3, 4} gives 3. An empty vector has no
  // index 0, so callers pass at least one value.
  std::sort(values.begin(), values.end(), total_less);
  return values[values.size() / 2];
}

// Seeds the bounds from the first rectangle, so the span must not be empty; y is the bottom edge
// and y + height the top.
RectHintRegion bounds_of(std::span<const Rect> rects) {
  RectHintRegion region;
  region.left = rects.front().x;
  region.right = right_of(rects.front());
  region.bottom = rects.front().y;
  region.top = top_of(rects.front());
  for (const Rect& r : rects) {
    region.left = std::fmin(region.left, r.x);
    region.right = std::fmax(region.right, right_of(r));
    region.bottom = std::fmin(region.bottom, r.y);
    region.top = std::fmax(region.top, top_of(r));
  }
  return region;
}

// Copies the rectangles at the given indices, keeping the order of the indices.
std::vector<Rect> pick(std::span<const Rect> rects, std::span<const std::size_t> indices) {
  std::vector<Rect> out;
  out.reserve(indices.size());
  for (const std::size_t i : indices) {
    out.push_back(rects[i]);
  }
  return out;
}

// Whether B encloses A as a highlighted row encloses one of its cells.
bool encloses(const Rect& b, const Rect& a) {
  // Each side gets 2 pt of slack, B must cover more than 1.2 times A's area, and B must be under
  // four times A's height, so tall columns are not treated as row bands. Rectangles starting
  // within 5 pt of the origin never enclose anything. For example, a 50 x 10 cell at (100, 100)
  // inside a 300 x 12 band at (99, 99) is enclosed, since 3600 > 600.
  return b.x <= a.x + 2.0f && b.y <= a.y + 2.0f && right_of(b) >= right_of(a) - 2.0f &&
         top_of(b) >= top_of(a) - 2.0f && b.width * b.height > 1.2f * a.width * a.height &&
         b.height < 4.0f * a.height && !(b.x < 5.0f && b.y < 5.0f);
}

// The page's rectangles of at least 5 x 5, turned upright, less page backgrounds, outsized
// widths and cells enclosed by their row's rectangle.
std::vector<Rect> working_rects(std::span<const types::PdfRect> rects, std::uint32_t page) {
  std::vector<Rect> out;
  for (const auto& rect : rects) {
    if (rect.page != page) {
      continue;
    }
    const Rect r = normalized_rect(rect);
    if (r.width >= MIN_SIDE && r.height >= MIN_SIDE) {
      out.push_back(r);
    }
  }
  // The background-free list is used only when it actually removed something.
  if (auto cleared = without_page_backgrounds(out, true); cleared.size() < out.size()) {
    out = std::move(cleared);
  }
  if (out.size() > 5) {
    std::vector<float> widths;
    for (const Rect& r : out) {
      widths.push_back(r.width);
    }
    // A median width of 40 gives a limit of 400, and every wider rectangle is dropped.
    const float limit = 10.0f * middle_value(std::move(widths));
    std::erase_if(out, [&](const Rect& r) { return r.width > limit; });
    if (out.size() <= CONTAINMENT_LIMIT) {
      // The test runs against a snapshot, so every rectangle is judged against the list as it was
      // before removal. A rectangle never encloses itself, because it cannot exceed 1.2 times its
      // own area.
      const std::vector<Rect> before = out;
      std::erase_if(out, [&](const Rect& a) {
        return std::any_of(before.begin(), before.end(), [&](const Rect& b) { return encloses(b, a); });
      });
    }
  }
  return out;
}

// The first table of the grid builder, then of the row-stripe builder.
std::optional<Table> grid_or_stripes(std::span<const types::TextItem> items, std::span<const Rect> rects,
                                     std::uint32_t page) {
  // The row-stripe builder is tried only when the grid builder gives nothing.
  if (auto table = detect_table_from_rect_group(items, rects, page)) {
    return table;
  }
  return detect_row_stripe_table(items, rects, page);
}

}  // namespace

std::vector<Table> split_wide_cluster(std::span<const types::TextItem> items, std::span<const Rect> cluster,
                                      std::uint32_t page) {
  // Twelve is the least count at which both halves can reach MIN_CLUSTER.
  if (cluster.size() < 12) {
    return {};
  }
  // Horizontal extents are sorted by left edge and merged when they touch within 1 pt, so the
  // spaces between merged runs are columns crossed by no rectangle.
  std::vector<std::pair<float, float>> spans;
  for (const Rect& r : cluster) {
    spans.emplace_back(r.x, right_of(r));
  }
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::vector<std::pair<float, float>> merged{spans.front()};
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first <= merged.back().second + 1.0f) {
      merged.back().second = std::fmax(merged.back().second, spans[i].second);
    } else {
      merged.push_back(spans[i]);
    }
  }
  if (merged.size() < 2) {
    return {};
  }
  // Index i names the gap between merged[i] and merged[i + 1]. For example, extents [0,50],
  // [50.5,100] and [130,200] merge into [0,100] and [130,200], giving a gap of 30 and a split at
  // 115.
  std::size_t widest = 0;
  float gap = merged[1].first - merged[0].second;
  for (std::size_t i = 1; i + 1 < merged.size(); ++i) {
    const float g = merged[i + 1].first - merged[i].second;
    if (g > gap) {
      gap = g;
      widest = i;
    }
  }
  // Written as a negation so that a NaN gap also rejects the split.
  if (!(gap >= 15.0f)) {
    return {};
  }
  // Each rectangle goes to the side of the split where its horizontal centre lies.
  const float split = (merged[widest].second + merged[widest + 1].first) * 0.5f;
  std::vector<Rect> left;
  std::vector<Rect> right;
  for (const Rect& r : cluster) {
    (r.x + 0.5f * r.width < split ? left : right).push_back(r);
  }
  if (left.size() < MIN_CLUSTER || right.size() < MIN_CLUSTER) {
    return {};
  }
  std::vector<Table> found;
  // Each half is tried on its own, so the result can hold zero, one or two tables.
  for (const auto* part : {&left, &right}) {
    if (auto table = grid_or_stripes(items, *part, page)) {
      found.push_back(std::move(*table));
    }
  }
  return found;
}

std::vector<RectHintRegion> merge_overlapping_hints(std::vector<RectHintRegion> regions) {
  // Each pass sorts by left edge and merges into earlier kept regions. Passes repeat until one of
  // them merges nothing.
  while (regions.size() >= 2) {
    std::stable_sort(regions.begin(), regions.end(),
                     [](const RectHintRegion& a, const RectHintRegion& b) { return total_less(a.left, b.left); });
    std::vector<RectHintRegion> out;
    bool merged_any = false;
    for (auto& region : regions) {
      // The gap goes negative when the two regions overlap horizontally. For example, o = x
      // [0,100], y [0,50] and region = x [120,200], y [10,60] give a shorter height of 50, an
      // overlap of 40 > 25, a gap of 20 and a width of 200, so they merge.
      const auto host = std::find_if(out.begin(), out.end(), [&](const RectHintRegion& o) {
        const float shorter = std::fmin(o.top - o.bottom, region.top - region.bottom);
        const float overlap = std::fmin(o.top, region.top) - std::fmax(o.bottom, region.bottom);
        const float gap = std::fmax(o.left, region.left) - std::fmin(o.right, region.right);
        const float width = std::fmax(o.right, region.right) - std::fmin(o.left, region.left);
        return overlap > 0.5f * shorter && gap < 50.0f && width <= 400.0f;
      });
      if (host == out.end()) {
        out.push_back(std::move(region));
        continue;
      }
      // The host grows in place, so later regions in the same pass are tested against the enlarged
      // box. Its rectangle lists are concatenated.
      host->left = std::fmin(host->left, region.left);
      host->bottom = std::fmin(host->bottom, region.bottom);
      host->right = std::fmax(host->right, region.right);
      host->top = std::fmax(host->top, region.top);
      host->rects.insert(host->rects.end(), region.rects.begin(), region.rects.end());
      merged_any = true;
    }
    regions = std::move(out);
    if (!merged_any) {
      break;
    }
  }
  return regions;
}

std::vector<RectHintRegion> rect_hint_regions(std::span<const Rect> rects, std::span<const types::TextItem> items,
                                              std::span<const std::vector<Rect>> unresolved) {
  std::vector<RectHintRegion> regions;
  // Large grids are clusters of 30 or more rectangles whose bounds are 30 to 400 pt wide and 10 to
  // 400 pt high.
  if (rects.size() >= MIN_CLUSTER) {
    for (const auto& cluster : cluster_rects(rects, MIN_CLUSTER)) {
      if (cluster.size() < 30) {
        continue;
      }
      auto members = pick(rects, cluster);
      auto region = bounds_of(members);
      const float width = region.right - region.left;
      const float height = region.top - region.bottom;
      if (width >= 30.0f && width <= 400.0f && height >= 10.0f && height <= 400.0f) {
        region.rects = std::move(members);
        regions.push_back(std::move(region));
      }
    }
  }
  bool unresolved_added = false;
  for (const auto& cluster : unresolved) {
    if (cluster.empty()) {
      continue;
    }
    auto region = bounds_of(cluster);
    // Counts the items whose x and y fall within 15 pt of the cluster's bounds; an unresolved
    // cluster needs at least six of them.
    const auto around = std::count_if(items.begin(), items.end(), [&](const types::TextItem& item) {
      return region.left - 15.0f <= item.x && item.x <= region.right + 15.0f && region.bottom - 15.0f <= item.y &&
             item.y <= region.top + 15.0f;
    });
    const float width = region.right - region.left;
    const float height = region.top - region.bottom;
    // Unresolved clusters of 30 or more rectangles may be up to 800 pt wide, smaller ones up to
    // 500.
    const float widest = cluster.size() >= 30 ? 800.0f : 500.0f;
    if (height >= 100.0f && height <= 600.0f && width <= widest && around >= 6) {
      region.rects = cluster;
      regions.push_back(std::move(region));
      unresolved_added = true;
    }
  }
  if (regions.size() >= 2) {
    regions = merge_overlapping_hints(std::move(regions));
  }
  // Regions are merged before this count, so two grids that merge into one are also dropped. A
  // lone region survives only when an unresolved cluster contributed a region.
  if (regions.size() < 2 && !unresolved_added) {
    regions.clear();
  }
  // Fallback for sparse pages. Rectangles taller than four times their cluster's median height are
  // left out, at least two must remain, and the bounds must be 10 to 300 pt high. These regions
  // carry no rectangles.
  if (regions.empty() && rects.size() >= 4 && rects.size() <= 6) {
    for (const auto& cluster : cluster_rects(rects, 4)) {
      const auto members = pick(rects, cluster);
      std::vector<float> heights;
      for (const Rect& r : members) {
        heights.push_back(r.height);
      }
      const float low_limit = 4.0f * middle_value(std::move(heights));
      std::vector<Rect> low;
      for (const Rect& r : members) {
        if (r.height <= low_limit) {
          low.push_back(r);
        }
      }
      if (low.size() < 2) {
        continue;
      }
      auto region = bounds_of(low);
      const float height = region.top - region.bottom;
      if (height >= 10.0f && height <= 300.0f) {
        regions.push_back(std::move(region));
      }
    }
  }
  return regions;
}

RectTables detect_tables_from_rects(std::span<const types::TextItem> items, std::span<const types::PdfRect> rects,
                                    std::uint32_t page) {
  // The builders see the items without images; the tables name the caller's items. A page
  // without images is read where it lies rather than copied.
  const bool any_image = std::ranges::any_of(items, [](const types::TextItem& item) { return item.kind.is_image(); });
  // caller_index[k] is the caller position of without_images[k]; it is used to remap table indices
  // at the end.
  std::vector<types::TextItem> without_images;
  std::vector<std::size_t> caller_index;
  if (any_image) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].kind.is_image()) {
        without_images.push_back(items[i]);
        caller_index.push_back(i);
      }
    }
  }
  const std::span<const types::TextItem> working_items =
      any_image ? std::span<const types::TextItem>(without_images) : items;
  const auto working = working_rects(rects, page);
  RectTables out;
  std::vector<std::vector<Rect>> unresolved;
  // With fewer than MIN_CLUSTER cleaned rectangles no builder runs, and only hint regions are
  // computed.
  bool skipped = working.size() < MIN_CLUSTER;
  if (!skipped) {
    std::vector<float> heights;
    for (const Rect& r : working) {
      heights.push_back(r.height);
    }
    // Rectangles near the origin that are taller than 20 times the median height are kept out of
    // clustering, though they stay in working.
    const float strip_height = 20.0f * middle_value(std::move(heights));
    std::vector<std::size_t> clustered;
    std::vector<Rect> clusterable;
    for (std::size_t i = 0; i < working.size(); ++i) {
      const Rect& r = working[i];
      if (!(r.x < 5.0f && r.y < 5.0f && r.height > strip_height)) {
        clustered.push_back(i);
        clusterable.push_back(r);
      }
    }
    auto clusters = cluster_rects(clusterable, MIN_CLUSTER);
    for (auto& cluster : clusters) {
      for (auto& index : cluster) {
        // cluster_rects indexes clusterable; this maps each index back to a position in working.
        index = clustered[index];
      }
    }
    std::vector<bool> is_chart(clusters.size(), false);
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      const auto members = pick(working, clusters[c]);
      // A chart cluster never reaches the other builders or the unresolved list. Its subclusters
      // are tried only when removing page backgrounds takes something away.
      if (is_chart_bar_cluster(working_items, members, page)) {
        is_chart[c] = true;
        const auto remainder = without_page_backgrounds(members, false);
        if (remainder.size() < members.size()) {
          const auto subgroups = cluster_rects(remainder, MIN_CLUSTER);
          if (auto table = best_chart_subgroup_table(remainder, working_items, page, subgroups)) {
            out.tables.push_back(std::move(*table));
          }
        }
        continue;
      }
      if (auto table = grid_or_stripes(working_items, members, page)) {
        out.tables.push_back(std::move(*table));
      } else if (auto stacked = detect_stacked_box_table(working_items, members, page)) {
        out.tables.push_back(std::move(*stacked));
      } else {
        // A cluster counts as unresolved only when every builder fails, the split included.
        auto halves = split_wide_cluster(working_items, members, page);
        if (halves.empty()) {
          unresolved.push_back(members);
        }
        for (auto& table : halves) {
          out.tables.push_back(std::move(table));
        }
      }
    }
    const bool wide_table = std::any_of(out.tables.begin(), out.tables.end(),
                                        [](const Table& t) { return t.column_positions.size() >= 4; });
    // Without a table of four or more columns, the non-chart clusters are pooled, and a pooled
    // table discards every table found so far.
    if (!wide_table) {
      std::vector<std::vector<std::size_t>> plain;
      for (std::size_t c = 0; c < clusters.size(); ++c) {
        if (!is_chart[c]) {
          plain.push_back(clusters[c]);
        }
      }
      if (auto pooled = detect_merged_cluster_table(working_items, working, plain, page)) {
        out.tables.clear();
        out.tables.push_back(std::move(*pooled));
      }
    }
    // The cell-rect stripe builder sees only unresolved clusters, and runs only while no table has
    // been found.
    if (out.tables.empty()) {
      for (const auto& cluster : unresolved) {
        if (auto table = detect_row_stripe_table_from_cell_rects(working_items, cluster, page)) {
          out.tables.push_back(std::move(*table));
        }
      }
    }
    if (out.tables.empty() && clusters.empty()) {
      const auto plain = without_page_backgrounds(working, false);
      if (plain.size() >= 15) {
        // Used only when no cluster formed at all; the whole-page stripe table must have at least
        // 10 rows.
        if (auto table = detect_row_stripe_table(working_items, plain, page); table && table->row_positions.size() >= 10) {
          out.tables.push_back(std::move(*table));
        }
      }
    }
  }
  if (out.tables.empty() || skipped) {
    out.hints = rect_hint_regions(working, working_items, unresolved);
  }
  // Builders indexed without_images, so each index is mapped back to its position in the caller's
  // items.
  if (any_image) {
    for (auto& table : out.tables) {
      for (auto& index : table.item_indices) {
        index = caller_index[index];
      }
    }
  }
  return out;
}

}  // namespace leafmill::tables::detect_rects
