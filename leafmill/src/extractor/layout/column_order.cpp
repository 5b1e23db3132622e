// Column reading order. Rows that run across a page without breaking at a gutter (titles,
// footers) and items wider than one column are lifted out as spanning lines; the rest is grouped
// per column. Columns are read one after another when they look like newspaper columns or like
// prose of similar length; otherwise the lines are interleaved by height, which keeps the cells
// of side-by-side label/value layouts on one line.
#include "extractor/layout/column_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "extractor/layout/geometry.hpp"
#include "extractor/layout/lines.hpp"
#include "leafmill/text_utils.hpp"

namespace leafmill::extractor::layout {
namespace {

using types::TextItem;
using types::TextLine;

// Items whose y differs from a row's first item by less than this join that row when rows are
// tested for spanning.
constexpr float SPANNING_ROW_TOLERANCE = 5.0f;
// A row can span only when its extent exceeds 1.3 times the widest column; with columns 250 wide,
// that means wider than 325.
constexpr float SPANNING_WIDTH_RATIO = 1.3f;
// A gap of at least this much between neighbouring items in a row may mark a gutter.
constexpr float GUTTER_GAP = 5.0f;
// A gap breaks a row only when a column boundary lies within this distance of the gap's ends.
constexpr float GUTTER_REACH = 15.0f;
// An item belongs to a column when its overlap exceeds this share of the column's width or
// OVERLAP_POINTS, whichever test passes first.
constexpr float OVERLAP_RATIO = 0.1f;
constexpr float OVERLAP_POINTS = 20.0f;
// Spanning lines and stragglers higher than the lowest main-block top, plus this margin, are read
// first.
constexpr float ABOVE_MARGIN = 5.0f;
// In row order, consecutive lines whose y differs by less than this are merged into one line.
constexpr float ROW_MERGE = 3.0f;
constexpr float NEIGHBOUR_LINE = 5.0f;

// Width of the intersection of the item's span and the column, 0 when they do not meet: item 90 to
// 130 against column 100 to 200 gives 30.
float overlap(const TextItem& item, const ColumnRange& column) {
  return std::max(0.0f, std::min(right_edge(item), column.right) - std::max(item.x, column.left));
}

bool overlaps(const TextItem& item, const ColumnRange& column) {
  const float o = overlap(item, column);
  // For a 600-wide column the ratio test asks for 60, but an overlap over 20 points already
  // passes.
  return o > OVERLAP_RATIO * (column.right - column.left) || o > OVERLAP_POINTS;
}

float width_of(const ColumnRange& column) { return column.right - column.left; }

// A line is wide when its items cover at least 60 % of its column.
bool is_wide(const TextLine& line, const ColumnRange& column) {
  float left = std::numeric_limits<float>::infinity();
  float right = -std::numeric_limits<float>::infinity();
  for (const auto& item : line.items) {
    left = std::min(left, item.x);
    right = std::max(right, right_edge(item));
  }
  // The column width is floored at 1; a column 300 wide needs a span of at least 180.
  return right - left >= 0.6f * std::max(width_of(column), 1.0f);
}

void sort_by_y_descending(std::vector<TextLine>& lines) {
  // The sort is stable, so lines of equal y keep their input order.
  std::ranges::stable_sort(lines, [](const TextLine& a, const TextLine& b) { return total_less(b.y, a.y); });
}

// An empty line sorts as if it began at x = 0.
float first_x(const TextLine& line) { return line.items.empty() ? 0.0f : line.items.front().x; }

std::vector<TextLine> row_order(std::vector<TextLine> spanning, std::vector<std::vector<TextLine>> column_lines,
                                bool rtl) {
  std::vector<TextLine> all = std::move(spanning);
  for (auto& lines : column_lines) {
    std::ranges::move(lines, std::back_inserter(all));
  }
  // Lines are ordered top-down, then left to right by first item; strong_order makes the y
  // comparison a total order.
  std::ranges::stable_sort(all, [](const TextLine& a, const TextLine& b) {
    const auto by_y = std::strong_order(b.y, a.y);
    if (by_y != 0) {
      return std::is_lt(by_y);
    }
    return total_less(first_x(a), first_x(b));
  });
  std::vector<TextLine> result;
  for (auto& line : all) {
    // Lines are compared with the last merged line, whose y is that of its first line, so a row
    // never drifts downward. Lines on different pages are never merged, and merged items are
    // re-sorted for the reading direction.
    if (!result.empty() && result.back().page == line.page && std::fabs(result.back().y - line.y) < ROW_MERGE) {
      auto& target = result.back().items;
      std::ranges::move(line.items, std::back_inserter(target));
      text_utils::sort_line_items(target, rtl);
    } else {
      result.push_back(std::move(line));
    }
  }
  return result;
}

std::vector<TextLine> column_order(std::vector<TextLine> spanning, std::vector<std::vector<TextLine>> column_lines,
                                   bool split_stragglers) {
  std::vector<StragglerSplit> parts;
  parts.reserve(column_lines.size());
  for (auto& lines : column_lines) {
    // Stragglers are split only when asked for and only in columns of at least three lines.
    if (!split_stragglers || lines.size() < 3) {
      parts.push_back({std::move(lines), {}});
    } else {
      parts.push_back(split_column_stragglers(std::move(lines)));
    }
  }
  // limit becomes the lowest of the columns' main-block tops: tops of 700 and 680 give 680, then
  // 685 with the margin.
  float limit = std::numeric_limits<float>::infinity();
  bool any_main = false;
  for (const auto& part : parts) {
    if (part.main.empty()) {
      continue;
    }
    float top = part.main.front().y;
    for (const auto& line : part.main) {
      top = std::max(top, line.y);
    }
    limit = any_main ? std::min(limit, top) : top;
    any_main = true;
  }
  // With no main block, limit stays infinite and nothing counts as above.
  if (any_main) {
    limit += ABOVE_MARGIN;
  }
  std::vector<TextLine> above;
  std::vector<TextLine> below;
  std::vector<std::vector<TextLine>> trailing(parts.size());
  for (auto& line : spanning) {
    (line.y > limit ? above : below).push_back(std::move(line));
  }
  for (std::size_t c = 0; c < parts.size(); ++c) {
    for (auto& line : parts[c].stragglers) {
      (line.y > limit ? above : trailing[c]).push_back(std::move(line));
    }
  }
  sort_by_y_descending(above);
  sort_by_y_descending(below);
  // Output order: lines above (top-down), each column's main block in column order and as given,
  // each column's trailing stragglers, then spanning lines below (top-down).
  std::vector<TextLine> result = std::move(above);
  for (auto& part : parts) {
    std::ranges::move(part.main, std::back_inserter(result));
  }
  for (auto& lines : trailing) {
    std::ranges::move(lines, std::back_inserter(result));
  }
  std::ranges::move(below, std::back_inserter(result));
  return result;
}

}  // namespace

std::vector<std::uint8_t> identify_spanning_lines(std::span<const TextItem> items, std::span<const ColumnRange> columns) {
  std::vector<std::uint8_t> mask(items.size(), 0);
  // With fewer than three items nothing is marked.
  if (items.size() < 3) {
    return mask;
  }
  float widest = 0.0f;
  for (const auto& column : columns) {
    widest = std::max(widest, width_of(column));
  }
  std::vector<float> boundaries;
  // The boundaries are the right edges of every column except the last.
  for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
    boundaries.push_back(columns[c].right);
  }
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return total_less(items[b].y, items[a].y); });
  std::vector<std::size_t> row;
  // Rows are formed greedily from the top: each row takes the following items within
  // SPANNING_ROW_TOLERANCE of its first item's y.
  for (std::size_t start = 0; start < order.size();) {
    const float row_y = items[order[start]].y;
    std::size_t end = start + 1;
    while (end < order.size() && std::fabs(items[order[end]].y - row_y) < SPANNING_ROW_TOLERANCE) ++end;
    // A row of a single item is never marked.
    if (end - start >= 2) {
      row.assign(order.begin() + static_cast<std::ptrdiff_t>(start), order.begin() + static_cast<std::ptrdiff_t>(end));
      std::ranges::stable_sort(row, [&](std::size_t a, std::size_t b) { return total_less(items[a].x, items[b].x); });
      const float extent = right_edge(items[row.back()]) - items[row.front()].x;
      if (extent > SPANNING_WIDTH_RATIO * widest) {
        bool breaks = false;
        for (std::size_t k = 0; k + 1 < row.size() && !breaks; ++k) {
          const float a_right = right_edge(items[row[k]]);
          const float b_x = items[row[k + 1]].x;
          // Only a wide gap that reaches a boundary breaks the row: a gap from 300 to 320 with a
          // boundary at 310 breaks it.
          if (b_x - a_right >= GUTTER_GAP) {
            breaks = std::ranges::any_of(boundaries, [&](float boundary) {
              return a_right - GUTTER_REACH < boundary && boundary < b_x + GUTTER_REACH;
            });
          }
        }
        if (!breaks) {
          // Every item of an unbroken wide row is marked as spanning.
          for (const std::size_t i : row) mask[i] = 1;
        }
      }
    }
    start = end;
  }
  return mask;
}

StragglerSplit split_column_stragglers(std::vector<TextLine> lines) {
  StragglerSplit out;
  if (lines.size() < 2) {
    out.main = std::move(lines);
    return out;
  }
  std::vector<float> gaps;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    // Gaps between consecutive lines, in the order the lines are given.
    gaps.push_back(lines[k].y - lines[k + 1].y);
  }
  std::vector<float> sorted = gaps;
  std::ranges::sort(sorted, total_less);
  // The threshold is three times the median gap (the upper one for an even count), and at least
  // 30. Gaps 12, 12, 14, 80 give sorted[2] = 14 and a threshold of 42, so only 80 breaks.
  const float threshold = std::max(3.0f * sorted[sorted.size() / 2], 30.0f);
  // Runs between breaks; the longest (the last of equally long ones) is the main block.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t start = 0;
  for (std::size_t k = 0; k < gaps.size(); ++k) {
    if (gaps[k] > threshold) {
      runs.emplace_back(start, k + 1);
      start = k + 1;
    }
  }
  // The last run is always added, so the runs together cover every line.
  runs.emplace_back(start, lines.size());
  std::size_t main = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].second - runs[r].first >= runs[main].second - runs[main].first) main = r;
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    // Stragglers keep the order of their runs and of the lines within them.
    auto& target = r == main ? out.main : out.stragglers;
    for (std::size_t k = runs[r].first; k < runs[r].second; ++k) target.push_back(std::move(lines[k]));
  }
  return out;
}

bool is_newspaper_layout(std::span<const std::vector<TextLine>> column_lines, std::span<const ColumnRange> columns) {
  // A single column is never a newspaper layout.
  if (column_lines.size() < 2) {
    return false;
  }
  std::size_t fewest = 0;
  std::size_t most_lines = 0;
  for (std::size_t c = 0; c < column_lines.size(); ++c) {
    if (column_lines[c].size() < column_lines[fewest].size()) fewest = c;
    most_lines = std::max(most_lines, column_lines[c].size());
  }
  const std::size_t min_lines = column_lines[fewest].size();
  // A shortest column of fewer than five lines rules it out.
  if (min_lines < 5) {
    return false;
  }
  const float ratio = static_cast<float>(min_lines) / static_cast<float>(most_lines);
  // At 15 lines or more, similar lengths (a ratio over 0.7) suffice. Otherwise more than half the
  // shortest column's lines must have a line of another column within NEIGHBOUR_LINE of their
  // height.
  if (min_lines >= 15) {
    if (ratio > 0.7f) {
      return true;
    }
    std::vector<float> others;
    for (std::size_t c = 0; c < column_lines.size(); ++c) {
      if (c == fewest) continue;
      for (const auto& line : column_lines[c]) others.push_back(line.y);
    }
    std::ranges::sort(others, total_less);
    std::size_t aligned = 0;
    for (const auto& line : column_lines[fewest]) {
      // A line of another column within 5 of this one: the first y above line.y - 5.
      const float low = line.y - NEIGHBOUR_LINE;
      auto it = std::ranges::partition_point(others, [&](float y) { return !std::is_gt(std::strong_order(y, low)); });
      // The scan stops at the first y at least NEIGHBOUR_LINE above this line.
      for (; it != others.end() && *it - line.y < NEIGHBOUR_LINE; ++it) {
        if (std::fabs(line.y - *it) < NEIGHBOUR_LINE) {
          ++aligned;
          break;
        }
      }
    }
    return static_cast<float>(aligned) / static_cast<float>(min_lines) > 0.5f;
  }
  // Below 15 lines only the two-column case is considered: a narrow column with widely spaced
  // lines beside a wide, dense one.
  if (column_lines.size() != 2 || columns.size() != 2) {
    return false;
  }
  const float w0 = width_of(columns[0]);
  const float w1 = width_of(columns[1]);
  // The widths must differ by more than a factor of two and the line counts by more than about
  // three.
  if (!(std::min(w0, w1) / std::max(w0, w1) < 0.5f && ratio < 0.35f)) {
    return false;
  }
  // The longer column needs at least 20 lines and the narrower column must be at least 160 wide.
  if (most_lines < 20 || std::min(w0, w1) < 160.0f) {
    return false;
  }
  const std::size_t narrower = w0 <= w1 ? 0 : 1;
  const std::size_t wider = 1 - narrower;
  if (column_lines[wider].size() <= column_lines[narrower].size()) {
    return false;
  }
  auto pitch = [](const std::vector<TextLine>& lines) {
    if (lines.size() < 2) return 0.0f;
    float top = lines.front().y;
    float bottom = lines.front().y;
    for (const auto& line : lines) {
      top = std::max(top, line.y);
      bottom = std::min(bottom, line.y);
    }
    // Pitch is the vertical span over the number of steps: 10 lines over 90 give 10.
    return (top - bottom) / static_cast<float>(lines.size() - 1);
  };
  const float wide_pitch = pitch(column_lines[wider]);
  // The narrow column's lines must be spaced at least 2.5 times as far apart as the wide column's:
  // pitches of 30 and 12 pass.
  return wide_pitch > 0.0f && pitch(column_lines[narrower]) / wide_pitch >= 2.5f;
}

std::vector<TextLine> order_columns_with_policy(std::vector<TextItem> items, std::span<const ColumnRange> columns,
                                                float join_threshold, std::uint32_t /*page*/, bool band, bool rtl) {
  if (items.empty() || columns.empty()) {
    // With no items or no columns, everything is grouped as one column.
    return group_single_column(std::move(items), rtl, join_threshold);
  }
  const auto marked = identify_spanning_lines(items, columns);
  std::vector<TextItem> spanning;
  std::vector<std::vector<TextItem>> buckets(columns.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& item = items[i];
    std::size_t overlapped = 0;
    for (const auto& column : columns) {
      overlapped += overlaps(item, column) ? 1 : 0;
    }
    // An item that spans by the row test or overlaps more than one column is read as spanning.
    if (marked[i] || overlapped > 1) {
      spanning.push_back(std::move(item));
      continue;
    }
    // Otherwise the item goes to the column of largest overlap, the earliest on ties, which is
    // column 0 when it meets none.
    std::size_t best = 0;
    float best_overlap = overlap(item, columns[0]);
    for (std::size_t c = 1; c < columns.size(); ++c) {
      const float o = overlap(item, columns[c]);
      if (o > best_overlap) {
        best = c;
        best_overlap = o;
      }
    }
    buckets[best].push_back(std::move(item));
  }
  std::vector<std::vector<TextLine>> column_lines;
  column_lines.reserve(buckets.size());
  for (auto& bucket : buckets) {
    column_lines.push_back(group_single_column(std::move(bucket), rtl, join_threshold));
  }
  std::vector<TextLine> spanning_lines = group_single_column(std::move(spanning), rtl, join_threshold);

  // In band mode, columns are read in turn without straggler splitting.
  if (band) {
    return column_order(std::move(spanning_lines), std::move(column_lines), false);
  }
  if (is_newspaper_layout(column_lines, columns)) {
    return column_order(std::move(spanning_lines), std::move(column_lines), true);
  }
  std::size_t fewest = column_lines.front().size();
  bool mostly_wide = true;
  for (std::size_t c = 0; c < column_lines.size(); ++c) {
    fewest = std::min(fewest, column_lines[c].size());
    const auto wide = static_cast<std::size_t>(
        std::ranges::count_if(column_lines[c], [&](const TextLine& line) { return is_wide(line, columns[c]); }));
    mostly_wide = mostly_wide && static_cast<float>(wide) >= 0.6f * static_cast<float>(column_lines[c].size());
  }
  // Shortest columns of 5 to 14 lines, with at least 60 % of wide lines in every column, read as
  // prose columns in turn.
  if (fewest >= 5 && fewest <= 14 && mostly_wide) {
    return column_order(std::move(spanning_lines), std::move(column_lines), true);
  }
  // All other cases interleave the lines by height.
  return row_order(std::move(spanning_lines), std::move(column_lines), rtl);
}

}  // namespace leafmill::extractor::layout
