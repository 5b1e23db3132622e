// The ruled-line detector of a page: competing hypotheses (dense text rows between rules,
// open-edge grids, separate rule runs, header-anchored tables, the page-wide grid) and the
// choice among them.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "leafmill/text_utils.hpp"
#include "tables/cell_text.hpp"
#include "tables/detect_lines.hpp"
#include "tables/detect_rects.hpp"
#include "text/text.hpp"

namespace leafmill::tables::detect_lines {

namespace {

using extractor::layout::total_less;

// Orders values largest first under the total order of `total_less`, so row heights sorted with it
// run from the highest y down.
bool descending(float a, float b) { return total_less(b, a); }

// An underline sits below its text's baseline by less than this share of the type size, and
// reaches past the text's ends by no more than this many points.
constexpr float UNDERLINE_DEPTH = 0.4f;
constexpr float UNDERLINE_END_SLACK = 1.0f;

// Copies each rule's `position` in input order; nothing is sorted or merged here.
std::vector<float> positions_of(std::span<const RuleSegment> rules) {
  std::vector<float> out;
  out.reserve(rules.size());
  for (const auto& rule : rules) {
    out.push_back(rule.position);
  }
  return out;
}

// How many rules span more than `long_share`, and how many more than `short_share`, of `extent`.
std::pair<std::size_t, std::size_t> rules_spanning(std::span<const RuleSegment> rules, float extent, float long_share,
                                                   float short_share) {
  // Both counts are taken in one pass, and each threshold is strict: with extent 400 and shares
  // 0.5 and 0.15, a rule of span exactly 200 adds only to the second count.
  std::pair<std::size_t, std::size_t> counts{0, 0};
  for (const auto& rule : rules) {
    const float span = rule.end - rule.start;
    counts.first += span > long_share * extent ? 1 : 0;
    counts.second += span > short_share * extent ? 1 : 0;
  }
  return counts;
}

// Leaves the index list ascending with duplicates removed.
void sort_unique(std::vector<std::size_t>& indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
}

// Hashes `b`'s indices once and then scans `a`, so the cost grows with the sum of the two list
// sizes, not their product.
bool shares_item(const Table& a, const Table& b) {
  const std::unordered_set<std::size_t> held(b.item_indices.begin(), b.item_indices.end());
  return std::any_of(a.item_indices.begin(), a.item_indices.end(), [&](std::size_t i) { return held.contains(i); });
}

using Box = RuleBox;
Box box_of(std::span<const RuleSegment> rules) { return box_of_rules(rules); }

// The text of one cell of a refined table: right-to-left cells in reading order, others left to
// right.
std::string refined_cell_text(std::vector<RegionItem>& members) {
  std::vector<std::string_view> texts;
  texts.reserve(members.size());
  for (const auto& member : members) {
    texts.push_back(member.item->text);
  }
  // The whole cell's text decides the direction. Either branch reorders `members` in place, so the
  // caller's vector comes back sorted.
  if (text_utils::is_rtl_text(texts)) {
    text_utils::sort_rtl_cell_items(members, [](const RegionItem& m) -> const types::TextItem& { return *m.item; });
  } else if (members.size() > 1) {
    // The sort is stable, so items with equal x keep their incoming order.
    std::stable_sort(members.begin(), members.end(),
                     [](const RegionItem& a, const RegionItem& b) { return total_less(a.item->x, b.item->x); });
  }
  std::vector<const types::TextItem*> ordered;
  ordered.reserve(members.size());
  for (const auto& member : members) {
    ordered.push_back(member.item);
  }
  return cell_text::join_cell_items(ordered);
}

// The grid that all the page's rules draw, if it holds enough of the page's text; none when it
// would take items from two or more of the separate-run tables.
std::optional<Table> whole_page_grid(std::span<const types::TextItem> items, const PageRules& rules,
                                     std::uint32_t page, std::span<const Table> run_tables) {
  const auto& horizontal = rules.horizontal;
  const auto& vertical = rules.vertical;
  // Fewer than three horizontal rules cannot give three row edges after snapping, so the grid is
  // given up early.
  if (horizontal.size() < 3) {
    return std::nullopt;
  }
  // Two or more vertical rules give the columns directly. Otherwise the columns are inferred from
  // where the horizontal rules start and end, and without such columns there is no grid.
  const bool ruled_columns = vertical.size() >= 2;
  std::vector<float> columns;
  if (ruled_columns) {
    columns = detect_rects::snap_edges(positions_of(vertical), 3.0f);
  } else if (auto derived = derive_columns_from_horizontal_segments(horizontal)) {
    columns = std::move(*derived);
  } else {
    return std::nullopt;
  }
  std::vector<float> rows = detect_rects::snap_edges(positions_of(horizontal), 3.0f);
  // The grid must have 3 to 21 column edges (2 to 20 columns) and 3 to 80 row edges, both counted
  // after 3-point snapping has merged near-duplicate rules.
  if (rows.size() < 3 || columns.size() < 3 || columns.size() > 21 || rows.size() > 80) {
    return std::nullopt;
  }
  const float width = columns.back() - columns.front();
  const float height = std::fabs(rows.back() - rows.front());
  // The comparisons are negated so that a NaN width or height also fails.
  if (!(width >= 50.0f) || !(height >= 20.0f)) {
    return std::nullopt;
  }
  // A page-sized frame drawn by only a few rules, such as a border, is not a table.
  if (width > 500.0f && height > 700.0f && horizontal.size() < 5 && vertical.size() < 5) {
    return std::nullopt;
  }
  // With width 400, at least three rules must be longer than 200, or at least six longer than 60.
  if (const auto [long_rules, medium_rules] = rules_spanning(horizontal, width, 0.5f, 0.15f);
      long_rules < 3 && medium_rules < 6) {
    return std::nullopt;
  }
  if (ruled_columns) {
    // The vertical rules get a matching test against the grid height, but only when they are the
    // source of the columns.
    if (const auto [tall, some] = rules_spanning(vertical, height, 0.3f, 0.1f); tall < 2 && some < 4) {
      return std::nullopt;
    }
  }
  // `row_of` in `assign_items_to_grid` expects row edges from the top down, so the edges are
  // sorted descending first.
  std::stable_sort(rows.begin(), rows.end(), descending);
  auto grid = detect_rects::assign_items_to_grid(items, columns, rows, page);
  if (count_content_rows(grid.cells) < 2) {
    return std::nullopt;
  }
  // Every row that `assign_items_to_grid` returns has the same number of cells, so the first row
  // gives the width.
  const std::size_t width_cells = grid.cells.empty() ? 0 : grid.cells.front().size();
  const std::size_t all_cells = grid.cells.size() * width_cells;
  // At least 15% of cells must hold text. For example, 10 rows of 4 cells need at least 6 filled
  // cells.
  if (all_cells != 0 &&
      static_cast<double>(count_non_empty_cells(grid.cells)) / static_cast<double>(all_cells) < 0.15) {
    return std::nullopt;
  }
  if (count_non_empty_columns(grid.cells, 0, width_cells) < 2) {
    return std::nullopt;
  }
  const auto page_items = static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [&](const types::TextItem& item) { return item.page == page; }));
  // The grid must take at least a fifth of the page's items: 40 of 200, for example.
  if (page_items != 0 &&
      static_cast<double>(grid.item_indices.size()) / static_cast<double>(page_items) < 0.2) {
    return std::nullopt;
  }
  // Evenly spaced rules with nothing but text between them are lined paper or a form; with
  // column rules standing across them they are the rows of a ruled table of one-line rows.
  if (!ruled_columns && rows.size() > 4 && gaps_evenly_spaced(neighbour_gaps(rows))) {
    return std::nullopt;
  }
  if (overlaps_multiple_tables(grid.item_indices, run_tables)) {
    return std::nullopt;
  }
  // The snapped edges outnumber the cell rows by one. Dropping the lowest edge leaves one position
  // per row, namely that row's top edge.
  rows.pop_back();
  return Table(std::move(columns), std::move(rows), std::move(grid.cells), std::move(grid.item_indices));
}

// The segments of the call that touch none of the header-anchored tables' boxes.
std::vector<types::PdfLine> segments_outside(std::span<const types::PdfLine> lines,
                                             std::span<const TextAnchorTable> tables) {
  std::vector<types::PdfLine> out;
  for (const auto& line : lines) {
    const float min_x = std::fmin(line.x1, line.x2);
    const float max_x = std::fmax(line.x1, line.x2);
    const float min_y = std::fmin(line.y1, line.y2);
    const float max_y = std::fmax(line.y1, line.y2);
    const bool touches = std::any_of(tables.begin(), tables.end(), [&](const TextAnchorTable& t) {
      // A line touches a table when its bounding box meets the table box grown by 6 points
      // sideways and 2 points vertically. Lines are kept in their input order.
      return !(max_x < t.left - 6.0f || min_x > t.right + 6.0f || max_y < t.bottom - 2.0f || min_y > t.top + 2.0f);
    });
    if (!touches) {
      out.push_back(line);
    }
  }
  return out;
}

// The lines less the underlines of text: a rule just under the baseline of one item that
// reaches no farther than the item (a link, a stressed word, or one of several links that the
// item holds). A row of links set "<a> | <b> | <c>" would otherwise rule a grid whose columns are
// the links and whose rows swallow the prose between them. A table's own rules run past the text
// of any one cell, so they stay.
std::vector<types::PdfLine> without_text_underlines(std::span<const types::TextItem> items,
                                                    std::span<const types::PdfLine> lines, std::uint32_t page) {
  // Only upright, non-blank text on this page, with positive width and type size, can carry an
  // underline.
  std::vector<const types::TextItem*> upright;
  for (const auto& item : items) {
    if (item.page == page && item.kind.is_text() && item.rotation == 0.0f && item.width > 0.0f &&
        item.font_size > 0.0f && !text::trim(item.text).empty()) {
      upright.push_back(&item);
    }
  }
  // With no such text, every line is returned, including lines from other pages.
  if (upright.empty()) return {lines.begin(), lines.end()};
  // Sorting by y lets `partition_point` below skip straight to the items at or above a rule's
  // height.
  std::sort(upright.begin(), upright.end(),
            [](const types::TextItem* a, const types::TextItem* b) { return total_less(a->y, b->y); });
  // The largest type size bounds how far above a rule the search window reaches. Each item is then
  // tested against its own size.
  float largest = 0.0f;
  for (const auto* item : upright) largest = std::fmax(largest, item->font_size);
  const auto underlines = [&](const types::PdfLine& line) {
    // Only lines on this page whose two ends differ by at most 0.5 in y are candidate underlines.
    // Every other line stays.
    if (line.page != page || std::fabs(line.y2 - line.y1) > 0.5f) return false;
    const float y = (line.y1 + line.y2) * 0.5f;
    const float left = std::fmin(line.x1, line.x2);
    const float right = std::fmax(line.x1, line.x2);
    // Only items whose baseline lies above the rule by at most UNDERLINE_DEPTH type sizes.
    const auto first = std::partition_point(upright.begin(), upright.end(),
                                            [&](const types::TextItem* item) { return item->y < y; });
    for (auto it = first; it != upright.end() && (*it)->y <= y + UNDERLINE_DEPTH * largest; ++it) {
      const auto& item = **it;
      // With a rule at y=100 and an item at y=103, type size 10 allows a depth of 4 and keeps the
      // item as a candidate. Type size 6 allows only 2.4, so the item is skipped.
      if (item.y - y > UNDERLINE_DEPTH * item.font_size) continue;
      // The whole rule must lie within the item's ends, with 1 point of slack. For an item at x=50
      // of width 40, the rule must run from at least 49 to at most 91.
      if (left >= item.x - UNDERLINE_END_SLACK && right <= item.x + item.width + UNDERLINE_END_SLACK) return true;
    }
    return false;
  };
  std::vector<types::PdfLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    if (!underlines(line)) out.push_back(line);
  }
  return out;
}

}  // namespace

// Both ends of every horizontal rule are candidate column edges. `keys` counts the distinct rule
// heights as `rule_height_key` buckets them.
std::optional<std::vector<float>> derive_columns_from_horizontal_segments(std::span<const RuleSegment> horizontal) {
  std::vector<float> ends;
  ends.reserve(horizontal.size() * 2);
  std::set<std::int32_t> keys;
  for (const auto& rule : horizontal) {
    ends.push_back(rule.start);
    ends.push_back(rule.end);
    keys.insert(rule_height_key(rule.position));
  }
  const auto snapped = detect_rects::snap_edges(ends, 5.0f);
  // The result needs at least three snapped edges, from rules at two or more heights.
  if (snapped.size() < 3 || keys.size() < 2) {
    return std::nullopt;
  }
  // An edge must be backed by half the rule heights, rounded up: 3 of 5, or 2 of 4.
  // `column_has_rule_support` does the counting.
  const std::size_t needed = (keys.size() + 1) / 2;
  std::vector<float> kept;
  for (const float x : snapped) {
    if (column_has_rule_support(x, horizontal, needed)) {
      kept.push_back(x);
    }
  }
  if (kept.size() < 3) {
    return std::nullopt;
  }
  return kept;
}

// Builds a table whose rows are text lines lying between horizontal rules, with no column rules.
// The columns come from the x positions that `pattern_row_anchors` finds in the text. On any
// failed test it returns none.
std::optional<Table> build_dense_row_anchor_table(std::span<const types::TextItem> items,
                                                  std::span<const RuleSegment> horizontal,
                                                  std::span<const RuleSegment> vertical, std::uint32_t page) {
  const auto merged = merge_horizontal_segments(horizontal);
  if (merged.size() < 4) {
    return std::nullopt;
  }
  // Five or more evenly spaced rules read as lined paper or a form, not a table.
  if (merged.size() >= 5 && gaps_evenly_spaced(neighbour_gaps(positions_of(merged)))) {
    return std::nullopt;
  }
  auto heights = positions_of(merged);
  std::stable_sort(heights.begin(), heights.end(), descending);
  std::vector<float> kept;
  // Heights within 2 points of the previous kept height merge, so `kept` is descending and at
  // least 2 points apart.
  for (const float y : heights) {
    if (kept.empty() || std::fabs(kept.back() - y) > 2.0f) {
      kept.push_back(y);
    }
  }
  const std::size_t k = kept.size();
  if (k >= 2) {
    std::vector<float> spacings;
    for (std::size_t j = 0; j + 1 < k; ++j) {
      spacings.push_back(kept[j] - kept[j + 1]);
    }
    auto sorted = spacings;
    std::stable_sort(sorted.begin(), sorted.end(), total_less);
    // `spacings` has k-1 entries, and index (k-1)/2 is its median (the upper one for an even
    // count). For spacings 10, 12, 11 and 40, the median is 12 and 40 > 30, so the table is
    // rejected.
    const float median = sorted[(k - 1) / 2];
    if (median > 0.0f && sorted.back() > 2.5f * median) {
      return std::nullopt;
    }
    // Any three consecutive spacings that are even also reject the table. This catches a regular
    // ruled block inside otherwise uneven rules.
    if (k > 3) {
      for (std::size_t j = 0; j + 3 <= spacings.size(); ++j) {
        if (gaps_evenly_spaced(std::span<const float>(spacings).subspan(j, 3))) {
          return std::nullopt;
        }
      }
    }
  }
  float left = merged.front().start;
  float right = merged.front().end;
  for (const auto& rule : merged) {
    left = std::fmin(left, rule.start);
    right = std::fmax(right, rule.end);
  }
  const float width = right - left;
  // The negated comparison also rejects a NaN width.
  if (k == 0 || !(width >= 100.0f)) {
    return std::nullopt;
  }
  std::vector<float> crossing;
  for (const auto& rule : vertical) {
    // A vertical rule crosses when it runs from the top kept height to the bottom one (within 2
    // points) and stands within the rules' x range (within 6 points). Two distinct crossing rules,
    // after 3-point snapping, reject this hypothesis.
    if (rule.start <= kept.front() + 2.0f && rule.end >= kept.back() - 2.0f && left - 6.0f <= rule.position &&
        rule.position <= right + 6.0f) {
      crossing.push_back(rule.position);
    }
  }
  if (detect_rects::snap_edges(crossing, 3.0f).size() >= 2) {
    return std::nullopt;
  }
  // At least two rules must span 80% of the full width.
  const auto spanning = std::count_if(merged.begin(), merged.end(),
                                      [&](const RuleSegment& r) { return r.end - r.start >= 0.8f * width; });
  if (spanning < 2) {
    return std::nullopt;
  }
  const auto rows = collect_anchored_rows(items, merged, page);
  // The row count is bounded by 3 to 30 and by the rule count: 5 rule heights allow at most 12
  // rows.
  if (rows.size() < 3 || rows.size() > 30 || rows.size() > 2 * k + 2) {
    return std::nullopt;
  }
  const auto pattern = pattern_row_anchors(rows);
  if (!pattern) {
    return std::nullopt;
  }
  const auto& anchors = *pattern;
  const std::size_t n = anchors.size();
  if (n < 4 || n > 25 || !(anchors.back() - anchors.front() >= 0.6f * width)) {
    return std::nullopt;
  }
  // Three quarters of the anchors, rounded up: 4 anchors give 3, 5 give 4, and 8 give 6. At least
  // two rows must cover that many anchors.
  const std::size_t threshold = (3 * n + 3) / 4;
  const auto covering = std::count_if(rows.begin(), rows.end(),
                                      [&](const AnchoredRow& row) { return row_covers_anchors(row, anchors, threshold); });
  if (covering < 2) {
    return std::nullopt;
  }
  // The outer boundaries reach far enough to take in both the rules and the anchors.
  // `push_anchor_midpoints` supplies the inner ones.
  std::vector<float> boundaries{std::fmin(left, anchors.front())};
  push_anchor_midpoints(boundaries, anchors);
  boundaries.push_back(std::fmax(right, anchors.back()));
  auto row_positions = row_y_values(rows);
  Cells cells(rows.size(), std::vector<std::string>(n));
  std::vector<std::vector<const types::TextItem*>> last(rows.size(), std::vector<const types::TextItem*>(n, nullptr));
  std::vector<std::size_t> consumed;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& member : rows[r].items) {
      // Items that `crosses_other_rows` flags are left out of the cells and are not marked
      // consumed.
      if (crosses_other_rows(*member.item, row_positions, r)) {
        continue;
      }
      // An item with no nearest anchor column falls into column 0.
      const std::size_t column = nearest_anchor_column(anchors, member.item->x).value_or(0);
      // `last` keeps, for each cell, the item most recently pushed into it, which `push_cell_item`
      // takes alongside the new one.
      cell_text::push_cell_item(cells[r][column], last[r][column], *member.item, text::trim(member.item->text));
      consumed.push_back(member.index);
    }
  }
  sort_unique(consumed);
  // The first row is left out of the numeric test, so a text header does not count against the
  // table.
  const Cells body(cells.begin() + 1, cells.end());
  const std::size_t numeric = numeric_cell_count(body);
  const std::size_t filled = count_non_empty_cells(body);
  // The body needs at least min(n, 3) numeric cells, and numeric cells must be at least a quarter
  // of the filled ones: 20 filled cells need at least 5 numeric.
  if (numeric < std::min<std::size_t>(n, 3) || std::max<std::size_t>(filled, 1) > 4 * numeric) {
    return std::nullopt;
  }
  return Table(std::move(boundaries), std::move(row_positions), std::move(cells), std::move(consumed));
}

// Re-splits a grid into one row per text line that `collect_anchored_rows` finds along the run's
// rules, keeping the column boundaries. It returns the input table unchanged unless the split
// yields more rows, at most 80, most of them dense.
Table refine_segment_grid_text_rows(Table table, std::span<const RuleSegment> run_rules,
                                    std::span<const types::TextItem> items, std::uint32_t page) {
  const auto& boundaries = table.column_positions;
  const std::size_t columns = boundaries.empty() ? 0 : boundaries.size() - 1;
  if (columns < 2) {
    return table;
  }
  const auto rows = collect_anchored_rows(items, run_rules, page);
  if (rows.size() <= table.cells.size() || rows.size() > 80) {
    return table;
  }
  std::vector<std::vector<std::vector<RegionItem>>> members(rows.size(), std::vector<std::vector<RegionItem>>(columns));
  std::vector<std::size_t> consumed;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& member : rows[r].items) {
      // A negative width counts as zero. The first column whose bounds, widened by 2 points, hold
      // the centre wins, so a centre on a shared boundary goes to the left column. An item in no
      // column is dropped and not consumed.
      const float centre = member.item->x + std::fmax(member.item->width, 0.0f) * 0.5f;
      for (std::size_t j = 0; j < columns; ++j) {
        if (boundaries[j] - 2.0f <= centre && centre <= boundaries[j + 1] + 2.0f) {
          members[r][j].push_back(member);
          consumed.push_back(member.index);
          break;
        }
      }
    }
  }
  Cells cells(rows.size(), std::vector<std::string>(columns));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t j = 0; j < columns; ++j) {
      cells[r][j] = refined_cell_text(members[r][j]);
    }
  }
  // A row is dense when at least half its cells are filled, rounded up, and never fewer than 2: 5
  // columns need 3.
  const std::size_t needed = std::max<std::size_t>(2, (columns + 1) / 2);
  const auto dense = static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [&](const auto& row) {
    return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) {
             return !c.empty();
           })) >= needed;
  }));
  // At least three rows, and at least half of all rows, must be dense.
  if (dense < 3 || 2 * dense < rows.size()) {
    return table;
  }
  sort_unique(consumed);
  return Table(table.column_positions, row_y_values(rows), std::move(cells), std::move(consumed));
}

// Finds tables in separate vertical runs of horizontal rules, running the plain line detector on
// each run's own rules. It returns nothing unless at least two non-overlapping tables result.
std::vector<Table> build_independent_segment_grid_tables(std::span<const types::TextItem> items,
                                                         std::span<const RuleSegment> horizontal, std::uint32_t page) {
  const auto merged = merge_horizontal_segments(horizontal);
  if (merged.size() > MAX_RULES_PER_PAGE || horizontal.size() > MAX_RULES_PER_PAGE) {
    return {};
  }
  const auto groups = group_rules_by_span(merged);
  const auto runs = rule_run_stream(groups, items, page);
  if (runs.size() < 2) {
    return {};
  }
  std::vector<Box> boxes;
  boxes.reserve(runs.size());
  for (const auto& run : runs) {
    boxes.push_back(box_of(run));
  }
  bool side_by_side = false;
  for (std::size_t a = 0; a < boxes.size() && !side_by_side; ++a) {
    for (std::size_t b = a + 1; b < boxes.size() && !side_by_side; ++b) {
      // Two boxes whose vertical ranges overlap by more than 2 points stand side by side. In that
      // case each run is searched with all the page's items rather than only the items inside its
      // box.
      side_by_side = std::fmin(boxes[a].top, boxes[b].top) - std::fmax(boxes[a].bottom, boxes[b].bottom) > 2.0f;
    }
  }
  std::vector<Table> run_tables;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Box& box = boxes[r];
    std::vector<types::PdfLine> segments;
    for (const auto& rule : horizontal) {
      // Rules inside the run's box, within 2 points vertically and 6 points sideways, are rebuilt
      // as level lines on this page.
      if (box.bottom - 2.0f <= rule.position && rule.position <= box.top + 2.0f && rule.start >= box.left - 6.0f &&
          rule.end <= box.right + 6.0f) {
        segments.push_back({rule.start, rule.position, rule.end, rule.position, page});
      }
    }
    std::vector<Table> found;
    if (side_by_side) {
      // Both flags are false, so this call builds no alternatives and does not come back into this
      // function.
      found = detect_tables_from_lines_inner(items, segments, page, false, false);
    } else {
      std::vector<std::size_t> picked;
      std::vector<types::TextItem> subset;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const float centre = item.x + std::fmax(item.width, 0.0f) * 0.5f;
        // An item belongs to the box when its horizontal centre and its y lie inside the box, with
        // the same margins used for the rules.
        if (item.page == page && box.left - 6.0f <= centre && centre <= box.right + 6.0f &&
            box.bottom - 2.0f <= item.y && item.y <= box.top + 2.0f) {
          picked.push_back(i);
          subset.push_back(item);
        }
      }
      found = detect_tables_from_lines_inner(subset, segments, page, false, false);
      for (auto& table : found) {
        for (auto& index : table.item_indices) {
          // The tables hold indices into `subset`, and `picked` maps them back to `items`.
          index = picked[index];
        }
      }
    }
    for (auto& table : found) {
      run_tables.push_back(refine_segment_grid_text_rows(std::move(table), runs[r], items, page));
    }
  }
  // If fewer than two tables survive `select_non_overlapping_hypotheses`, the page is not split
  // into runs.
  auto kept = select_non_overlapping_hypotheses(std::move(run_tables));
  if (kept.size() < 2) {
    return {};
  }
  return kept;
}

std::vector<Table> detect_tables_from_lines_inner(std::span<const types::TextItem> items,
                                                  std::span<const types::PdfLine> lines, std::uint32_t page,
                                                  bool use_text_anchor_rules, bool use_alternatives) {
  // `ruling` owns the filtered lines and `lines` is rebound to it. Every later step, including
  // `segments_outside` and the recursive calls, sees the lines without underlines.
  const auto ruling = without_text_underlines(items, lines, page);
  lines = ruling;
  const PageRules rules = rule_segments_of_page(lines, page);
  if (rules.horizontal.size() < 2) {
    return {};
  }
  std::vector<Table> alternatives;
  std::vector<Table> run_tables;
  // The alternatives are the dense-row table, the open-edge grids and, when fewer than two
  // vertical rules exist, the separate-run tables. `run_tables` is kept so the page-wide grid can
  // test itself against them.
  if (use_alternatives) {
    if (auto dense = build_dense_row_anchor_table(items, rules.horizontal, rules.vertical, page)) {
      alternatives.push_back(std::move(*dense));
    }
    const auto merged = merge_horizontal_segments(rules.horizontal);
    const auto groups = group_rules_by_span(merged);
    for (auto& table : build_open_edge_grid_tables(groups, items, merged, rules.vertical, page)) {
      alternatives.push_back(std::move(table));
    }
    if (rules.vertical.size() < 2) {
      run_tables = build_independent_segment_grid_tables(items, rules.horizontal, page);
      alternatives.insert(alternatives.end(), run_tables.begin(), run_tables.end());
    }
  }
  // When header-anchored tables are found they are taken first. The lines outside their boxes are
  // searched again, and this branch never builds a page-wide grid.
  if (use_text_anchor_rules) {
    auto anchored = detect_text_anchor_rule_tables(items, rules.horizontal, rules.vertical, lines, page);
    if (!anchored.empty()) {
      const auto rest = segments_outside(lines, anchored);
      std::vector<Table> chosen;
      chosen.reserve(anchored.size());
      for (auto& entry : anchored) {
        chosen.push_back(std::move(entry.table));
      }
      // Both calls pass false for anchored rules, so recursion goes only one level deep. Only the
      // second call builds alternatives.
      auto grid_only = detect_tables_from_lines_inner(items, rest, page, false, false);
      auto with_alternatives = detect_tables_from_lines_inner(items, rest, page, false, true);
      // Results from the remaining lines that share any item with an anchored table are dropped.
      std::erase_if(with_alternatives, [&](const Table& t) {
        return std::any_of(chosen.begin(), chosen.end(), [&](const Table& a) { return shares_item(t, a); });
      });
      auto leftover = combine_non_overlapping_tables(std::move(with_alternatives), std::move(grid_only));
      // Alternatives built from the full line set are dropped when they overlap two or more
      // anchored tables, as `overlaps_multiple_tables` judges it. The rest compete with the
      // anchored tables.
      std::erase_if(alternatives, [&](const Table& t) { return overlaps_multiple_tables(t.item_indices, chosen); });
      for (auto& table : alternatives) {
        chosen.push_back(std::move(table));
      }
      return combine_non_overlapping_tables(select_non_overlapping_hypotheses(std::move(chosen)), std::move(leftover));
    }
  }
  std::vector<Table> candidates;
  // Without anchored tables, the page-wide grid, if it passes its tests, is the single candidate
  // weighed against the alternatives.
  if (auto grid = whole_page_grid(items, rules, page, run_tables)) {
    candidates.push_back(std::move(*grid));
  }
  return select_table_hypothesis(std::move(candidates), std::move(alternatives));
}

}  // namespace leafmill::tables::detect_lines
