// Tables whose rows are drawn as bands: full-width stripes, or rectangles behind single cells
// and rows of cells, with the columns read from the text or the rectangles.
#include <algorithm>
#include <cmath>
#include <set>

#include "tables/rect_grid_text.hpp"
#include "tables/rect_tables.hpp"
#include "tables/stop_words.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_rects {

namespace {

using extractor::layout::total_less;
using namespace grid_text;

// Rectangle top and bottom edges within this distance snap to one row edge.
constexpr float ROW_SNAP = 6.0f;
// Text lines in one band beyond which the bands are a page's layout rather than table rows.
constexpr std::size_t MAX_BAND_LINES = 12;

std::size_t word_count(std::string_view text) { return text_utils::chars::split_words(text).size(); }

// Content columns run without a gap from first to last: the range, or none.
std::optional<std::pair<std::size_t, std::size_t>> content_column_range(const Rows& rows, std::size_t columns) {
  std::vector<bool> has(columns, false);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < columns && c < row.size(); ++c) has[c] = has[c] || filled(row[c]);
  }
  const auto first = std::find(has.begin(), has.end(), true);
  if (first == has.end()) {
    return std::nullopt;
  }
  const auto last = std::find(has.rbegin(), has.rend(), true);
  const auto f = static_cast<std::size_t>(first - has.begin());
  const auto l = columns - 1 - static_cast<std::size_t>(last - has.rbegin());
  if (l <= f || std::find(has.begin() + static_cast<std::ptrdiff_t>(f), has.begin() + static_cast<std::ptrdiff_t>(l), false) !=
                    has.begin() + static_cast<std::ptrdiff_t>(l)) {
    return std::nullopt;
  }
  return std::pair{f, l};
}

std::vector<float> row_edges_of(std::span<const Rect> rects) {
  std::vector<float> ys;
  for (const Rect& r : rects) {
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
  }
  return snap_edges(ys, ROW_SNAP);
}

// The most text lines (distinct baselines, 2 points apart or more) that one band between
// neighbouring row edges holds. A table's band holds a row of cells of a few lines; a band cut
// by the boxes of a page's layout holds a whole column of the page.
std::size_t most_lines_in_a_band(std::span<const RegionItem> selection, std::span<const float> row_edges) {
  // Expects row_edges in descending order; an item counts in band k when lower < y <= upper.
  std::size_t most = 0;
  for (std::size_t k = 0; k + 1 < row_edges.size(); ++k) {
    std::vector<float> baselines;
    for (const auto& s : selection) {
      const float y = s.item->y;
      if (y <= row_edges[k] && y > row_edges[k + 1]) baselines.push_back(y);
    }
    std::stable_sort(baselines.begin(), baselines.end(), total_less);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < baselines.size(); ++i) {
      // Each baseline is compared with the previous one, not with the first of its line. For
      // example, y = 100, 101, 104 makes two lines.
      if (i == 0 || baselines[i] - baselines[i - 1] >= 2.0f) ++lines;
    }
    most = std::max(most, lines);
  }
  return most;
}

}  // namespace

// Needs at least three rectangles and an upper-middle width over 200 pt, with more than three
// quarters of them within 10% of that width. For example, 7 of 8 passes (28 > 24) and 6 of 8
// fails.
bool is_row_stripe_pattern(std::span<const Rect> rects) {
  if (rects.size() < 3) {
    return false;
  }
  std::vector<float> widths;
  for (const Rect& r : rects) widths.push_back(r.width);
  std::stable_sort(widths.begin(), widths.end(), total_less);
  const float median = widths[widths.size() / 2];
  if (!(median > 200.0f)) {
    return false;
  }
  const auto near = static_cast<std::size_t>(
      std::count_if(rects.begin(), rects.end(), [&](const Rect& r) { return std::fabs(r.width - median) <= 0.1f * median; }));
  return 4 * near > 3 * rects.size();
}

std::optional<Table> detect_row_stripe_table(std::span<const types::TextItem> items, std::span<const Rect> rects,
                                             std::uint32_t page) {
  if (rects.size() > MAX_BUILDER_RECTS || !is_row_stripe_pattern(rects)) {
    return std::nullopt;
  }
  auto row_edges = row_edges_of(rects);
  // Four edges is the least accepted.
  if (row_edges.size() < 4 || row_edges.size() > MAX_GRID_ROW_EDGES) {
    return std::nullopt;
  }
  // Descending order makes front() the top edge and back() the bottom edge, as items_in_box is
  // called below.
  sort_descending(row_edges);
  float left = rects.front().x;
  float right = rects.front().x + rects.front().width;
  for (const Rect& r : rects) {
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
  }
  const auto selection = items_in_box(items, page, row_edges.back() - 2.0f, row_edges.front() + 2.0f, left - 5.0f, right + 5.0f);
  if (selection.empty()) {
    return std::nullopt;
  }
  // The columns come from the text within the stripes' extent, not from the rectangles.
  auto column_edges = text_column_edges(selection);
  if (column_edges.empty()) {
    return std::nullopt;
  }
  auto grid = assign_items_to_grid(items, column_edges, row_edges, page);
  if (grid.item_indices.empty() || grid.cells.empty()) {
    return std::nullopt;
  }
  Rows& rows = grid.cells;
  const std::size_t columns = column_edges.size() - 1;
  const std::size_t content = content_rows(rows);
  // Needs two content rows and at least 40% of the cells filled. For example, 10 rows by 3 columns
  // need 12 filled cells.
  if (content < 2 || static_cast<float>(filled_cells(rows)) / static_cast<float>(rows.size() * columns) < 0.4f) {
    return std::nullopt;
  }
  // A long cell rejects only a table with fewer than four content rows; the limit is 500 bytes for
  // two columns and 2000 otherwise.
  const std::size_t limit = columns == 2 ? 500 : 2000;
  if (longest_cell_bytes(rows) > limit && content < 4) {
    return std::nullopt;
  }
  const auto range = content_column_range(rows, columns);
  if (!range) {
    return std::nullopt;
  }
  const auto [first, last] = *range;
  if (first != 0 || last != columns - 1) {
    // k columns have k + 1 edges, hence last + 2 for edges but last + 1 for cells. For example,
    // range (1, 2) of 4 columns keeps edges 1 to 3 and cells 1 to 2.
    column_edges = std::vector<float>(column_edges.begin() + static_cast<std::ptrdiff_t>(first),
                                      column_edges.begin() + static_cast<std::ptrdiff_t>(last) + 2);
    for (auto& row : rows) {
      row = std::vector<std::string>(row.begin() + static_cast<std::ptrdiff_t>(first),
                                     row.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
  }
  if (row_stripe_is_sparse_prose_outline(rows) || has_dominant_prose_cell(rows) || row_stripe_cells_are_prose(rows) ||
      prose_runs_across(selection, column_edges) >= PROSE_RUN_LIMIT) {
    return std::nullopt;
  }
  // Column and row positions are the centres between neighbouring edges.
  return Table(centres(column_edges), centres(row_edges), std::move(rows), std::move(grid.item_indices));
}

bool row_stripe_is_sparse_prose_outline(const Rows& rows) {
  if (rows.empty() || rows.front().size() != 2 || rows.size() < 4) {
    return false;
  }
  const std::size_t n = content_rows(rows);
  if (n < 4) {
    return false;
  }
  std::size_t counts[2] = {0, 0};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < 2 && c < row.size(); ++c) counts[c] += filled(row[c]) ? 1 : 0;
  }
  // The column with more filled cells is the major one, and a tie makes column 1 the major one.
  const std::size_t major_column = counts[0] > counts[1] ? 0 : 1;
  const std::size_t minor_column = 1 - major_column;
  const std::size_t major = counts[major_column];
  const std::size_t minor = counts[minor_column];
  std::size_t major_only = 0;
  std::size_t wordy = 0;
  for (const auto& row : rows) {
    if (row.size() < 2) continue;
    major_only += !filled(row[minor_column]) && filled(row[major_column]) ? 1 : 0;
    wordy += word_count(row[major_column]) > 5 ? 1 : 0;
  }
  // Outline shape: the content rows outnumber twice the minor column's cells, the major column
  // fills two thirds of the content rows, and half of the rows fill the major column alone. For
  // example, n = 8, minor = 2, major = 8, major_only = 6 passes.
  if (!(n > 2 * minor && 3 * major >= 2 * n && 2 * major_only >= n)) {
    return false;
  }
  // Wordy cells (more than five words) must make up at least half of the major column's filled
  // cells.
  return 2 * wordy >= major;
}

bool row_stripe_cells_are_prose(const Rows& rows) {
  std::size_t nonempty = 0;
  std::size_t total = 0;
  std::size_t prose = 0;
  std::set<std::size_t> prose_columns;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = text::trim(row[c]);
      if (t.empty()) continue;
      ++nonempty;
      total += text::char_count(t);
      // A prose cell has ten or more words and a period or comma.
      if (word_count(t) >= 10 && t.find_first_of(".,") != std::string_view::npos) {
        ++prose;
        prose_columns.insert(c);
      }
    }
  }
  // Prose must fill half the cells, average at least 91 characters per cell, and appear in two or
  // more columns.
  return nonempty > 0 && 2 * prose >= nonempty && total / nonempty >= 91 && prose_columns.size() >= 2;
}

std::tuple<Rows, std::vector<float>, std::size_t> collapse_multiline_description_rows(Rows rows,
                                                                                      std::vector<float> row_edges,
                                                                                      std::span<const float> column_edges) {
  const std::size_t columns = column_edges.empty() ? 0 : column_edges.size() - 1;
  const float total_width = columns == 0 ? 0.0f : column_edges.back() - column_edges.front();
  // Needs three rows, three columns, one more edge than rows and a positive width. Otherwise the
  // input comes back with zero continuations.
  if (rows.size() < 3 || columns < 3 || row_edges.size() != rows.size() + 1 || !(total_width > 0.0f)) {
    return {std::move(rows), std::move(row_edges), 0};
  }
  std::size_t description = 0;
  for (std::size_t c = 1; c < columns; ++c) {
    const float width = column_edges[c + 1] - column_edges[c];
    // Picks the widest column, with ties going to the later column.
    if (!total_less(width, column_edges[description + 1] - column_edges[description])) description = c;
  }
  // The description column must not be the first and must take at least 35% of the total width.
  if (description == 0 || !(column_edges[description + 1] - column_edges[description] >= 0.35f * total_width)) {
    return {std::move(rows), std::move(row_edges), 0};
  }
  // Counts the rows with any filled cell left of the description column; two are needed.
  const auto labelled = std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
    return std::any_of(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(description, row.size())), filled);
  });
  if (labelled < 2) {
    return {std::move(rows), std::move(row_edges), 0};
  }
  auto merge_into = [](std::vector<std::string>& target, const std::vector<std::string>& row) {
    for (std::size_t j = 0; j < row.size() && j < target.size(); ++j) {
      const std::string_view t = text::trim(row[j]);
      if (t.empty()) continue;
      if (filled(target[j])) target[j] += ' ';
      target[j] += t;
    }
  };
  // Row 0 always starts the output, so it never merges upward.
  Rows out = {rows[0]};
  std::vector<float> out_edges = {row_edges[0]};
  std::size_t continuations = 0;
  bool merged = false;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    std::size_t filled_here = 0;
    for (const auto& cell : row) filled_here += filled(cell) ? 1 : 0;
    // A row filled only in the description column merges into the previous kept row and counts as
    // a continuation. A row filled only in column 0, with at most 24 characters, merges only when
    // that row has two or more filled cells.
    const bool description_only = description < row.size() && filled(row[description]) && filled_here == 1;
    const bool label_only = !row.empty() && filled(row[0]) && filled_here == 1 && text::char_count(row[0]) <= 24;
    const auto last_filled = static_cast<std::size_t>(std::count_if(out.back().begin(), out.back().end(), filled));
    if (description_only) {
      merge_into(out.back(), row);
      ++continuations;
      merged = true;
    } else if (label_only && last_filled >= 2) {
      merge_into(out.back(), row);
      merged = true;
    } else {
      // Merged rows drop their edges, so each kept row's band stretches over the lines merged into
      // it.
      out.push_back(row);
      out_edges.push_back(row_edges[r]);
    }
  }
  out_edges.push_back(row_edges.back());
  if (merged && out.size() >= 2) {
    return {std::move(out), std::move(out_edges), continuations};
  }
  // Without a merge, out holds the input rows unchanged and the original edges are returned.
  return {std::move(out), std::move(row_edges), 0};
}

std::optional<Table> detect_row_stripe_table_from_cell_rects(std::span<const types::TextItem> items,
                                                             std::span<const Rect> rects, std::uint32_t page) {
  // Six rectangles is the least accepted.
  if (rects.size() < 6 || rects.size() > MAX_BUILDER_RECTS) {
    return std::nullopt;
  }
  const auto y_edges = row_edges_of(rects);
  std::vector<float> row_edges;
  // Four or more snapped edges are used as the row edges directly.
  if (y_edges.size() >= 4) {
    row_edges = y_edges;
  } else {
    // One band: the rows come from the text lines inside it.
    const float bottom = y_edges.empty() ? -5.0f : y_edges.front() - 5.0f;
    const float top = y_edges.empty() ? 5.0f : y_edges.back() + 5.0f;
    float left = rects.front().x;
    float right = rects.front().x + rects.front().width;
    for (const Rect& r : rects) {
      left = std::min(left, r.x);
      right = std::max(right, r.x + r.width);
    }
    std::vector<float> ys;
    std::vector<float> heights;
    for (const auto& item : items) {
      if (item.page == page && item.y >= bottom && item.y <= top && item.x >= left - 5.0f && item.x <= right + 5.0f) {
        ys.push_back(item.y);
        heights.push_back(item.height);
      }
    }
    if (ys.size() < 4) {
      return std::nullopt;
    }
    std::stable_sort(heights.begin(), heights.end(), total_less);
    // Text lines are rebuilt from the item baselines, using h as the upper-middle item height.
    const float h = heights[heights.size() / 2];
    sort_descending(ys);
    std::vector<float> line_edges;
    float sum = ys.front();
    std::size_t count = 1;
    auto close = [&] {
      const float mean = sum / static_cast<float>(count);
      line_edges.push_back(mean + 0.5f * h);
      line_edges.push_back(mean - 0.5f * h);
    };
    for (std::size_t i = 1; i < ys.size(); ++i) {
      // A baseline joins the current line while it lies within 0.8 h of the line's running mean.
      // For example, with h = 10 and ys = 100, 98, 80, the first two average 99 and give edges 104
      // and 94, and 80 gives 85 and 75.
      if (std::fabs(sum / static_cast<float>(count) - ys[i]) <= 0.8f * h) {
        sum += ys[i];
        ++count;
      } else {
        close();
        sum = ys[i];
        count = 1;
      }
    }
    close();
    row_edges = snap_edges(line_edges, 3.0f);
    if (row_edges.size() < 2) {
      return std::nullopt;
    }
  }
  sort_descending(row_edges);
  // Whichever path made them, the row edges must number from 4 to MAX_GRID_ROW_EDGES.
  if (row_edges.size() <= 3 || row_edges.size() > MAX_GRID_ROW_EDGES) {
    return std::nullopt;
  }
  std::vector<float> heights;
  for (const Rect& r : rects) heights.push_back(r.height);
  std::stable_sort(heights.begin(), heights.end(), total_less);
  const float median_height = heights[heights.size() / 2];
  std::vector<Rect> cells;
  for (const Rect& r : rects) {
    // Rectangles at least ten times the median height are left out of the column edges and the
    // extent.
    if (r.height < 10.0f * median_height) cells.push_back(r);
  }
  if (cells.empty()) {
    return std::nullopt;
  }
  float left = cells.front().x;
  float right = cells.front().x + cells.front().width;
  std::vector<float> xs;
  for (const Rect& r : cells) {
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
    xs.push_back(r.x);
    xs.push_back(r.x + r.width);
  }
  const auto selection = items_in_box(items, page, row_edges.back() - 2.0f, row_edges.front() + 2.0f, left - 5.0f, right + 5.0f);
  if (selection.empty()) {
    return std::nullopt;
  }
  const auto text_columns = text_column_edges(selection);
  const auto rect_columns = snap_edges(xs, 6.0f);
  // Rectangle columns count only with 3 to 26 edges.
  const bool rect_usable = rect_columns.size() >= 3 && rect_columns.size() <= 26;
  bool text_chosen = false;
  std::vector<float> column_edges;
  if (!rect_usable) {
    if (text_columns.empty()) return std::nullopt;
    text_chosen = true;
  } else if (text_columns.empty() || rect_columns.size() == 3) {
    text_chosen = false;
  } else {
    std::vector<std::size_t> per_column(rect_columns.size() - 1, 0);
    for (const auto& s : selection) {
      const float centre = s.item->x + s.item->width * 0.5f;
      for (std::size_t c = 0; c + 1 < rect_columns.size(); ++c) {
        // Each item is counted in the first rectangle column that takes its centre, with 2 pt of
        // slack.
        if (centre >= rect_columns[c] - 2.0f && centre <= rect_columns[c + 1] + 2.0f) {
          ++per_column[c];
          break;
        }
      }
    }
    const bool all_hold_two = std::all_of(per_column.begin(), per_column.end(), [](std::size_t n) { return n >= 2; });
    // Text columns win only when some rectangle column holds fewer than two items and the
    // rectangles give more edges than the text.
    text_chosen = !all_hold_two && rect_columns.size() > text_columns.size();
  }
  column_edges = text_chosen ? text_columns : rect_columns;
  auto grid = assign_items_to_grid(items, column_edges, row_edges, page);
  if (grid.item_indices.empty()) {
    return std::nullopt;
  }
  // The collapsed edges give the row positions of the result, while the band-line check below uses
  // the uncollapsed row_edges.
  auto [rows, edges, continuations] = collapse_multiline_description_rows(std::move(grid.cells), row_edges, column_edges);
  const std::size_t columns = column_edges.size() - 1;
  const std::size_t nonempty = filled_cells(rows);
  const std::size_t content = content_rows(rows);
  // Needs two content rows and at least a quarter of the cells filled.
  if (content < 2 || columns * rows.size() == 0 ||
      static_cast<float>(nonempty) / static_cast<float>(columns * rows.size()) < 0.25f) {
    return std::nullopt;
  }
  // Rejects long cells over 500 bytes with fewer than four content rows, and tall narrow tables of
  // more than 20 rows with under four columns.
  if ((longest_cell_bytes(rows) > 500 && content < 4) || (rows.size() > 20 && columns < 4)) {
    return std::nullopt;
  }
  // Bands that frame paragraphs (code-line shading, page furniture strips) are no rows of a table.
  if (has_dominant_prose_cell(rows) || prose_runs_across(selection, column_edges) >= PROSE_RUN_LIMIT ||
      most_lines_in_a_band(selection, row_edges) >= MAX_BAND_LINES) {
    return std::nullopt;
  }
  std::size_t stop_cells = 0;
  std::size_t total_chars = 0;
  std::vector<std::size_t> per_column(columns, 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = text::trim(row[c]);
      if (t.empty()) continue;
      total_chars += text::char_count(t);
      stop_cells += has_stop_word(t, CELL_STOP_WORDS) ? 1 : 0;
      if (c < columns) ++per_column[c];
    }
  }
  // When a fifth or more of the cells hold a stop word, the table stands only if a description row
  // was merged or cells average 65 characters or fewer, it is not a two-column table built from
  // text columns, and three quarters of the columns hold two or more filled cells.
  if (5 * stop_cells >= nonempty) {
    const std::size_t average = total_chars / nonempty;
    const auto dense_columns = static_cast<std::size_t>(
        std::count_if(per_column.begin(), per_column.end(), [](std::size_t n) { return n >= 2; }));
    if (!((continuations > 0 || average <= 65) && !(columns == 2 && text_chosen) && 4 * dense_columns >= 3 * columns)) {
      return std::nullopt;
    }
  }
  return Table(centres(column_edges), centres(edges), std::move(rows), std::move(grid.item_indices));
}

}  // namespace leafmill::tables::detect_rects
