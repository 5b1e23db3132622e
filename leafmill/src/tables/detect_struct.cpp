/*
 * Builds tables from a tagged page's structure tree. Each structure table's rows that carry marked
 * content on this page are matched to the page's text items by marked-content id, and each cell's
 * items are ordered and joined into its text. By default the table keeps the tree's own cell
 * layout. It switches to a layout that re-places cells by their left x onto inferred column
 * positions only when some row has cells without located text, the first row is not mostly
 * headers, and a header row of unclaimed text can be recovered just above the table.
 * Order-preserving placement of positions onto columns is one banded dynamic program, shared by
 * cell placement and header recovery.
 */
#include "tables/detect_struct.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "leafmill/text_utils.hpp"
#include "text/text.hpp"

namespace leafmill::tables::detect_struct {

// Gives each position a column index so that indices rise strictly and the sum of |position -
// column| is least. With at least as many positions as columns, the first m positions take columns
// 0..m-1 and the rest get none. Example: positions {10, 100} and columns {0, 50, 100} give {0, 2}
// at cost 10, rather than {0, 1} at cost 60 or {1, 2} at cost 40.
std::vector<std::size_t> align_positions_to_columns(std::span<const float> positions, std::span<const float> columns) {
  const std::size_t n = positions.size();
  const std::size_t m = columns.size();
  std::vector<std::size_t> result;
  if (n == 0 || m == 0) {
    return result;
  }
  if (n >= m) {
    result.resize(m);
    std::iota(result.begin(), result.end(), std::size_t{0});
    return result;
  }
  auto in_order = [&] {
    result.resize(n);
    std::iota(result.begin(), result.end(), std::size_t{0});
    return result;
  };
  // Position i (0-based) can only take columns i to i + slack: the band of the full cost table
  // that an order-preserving placement can reach. Entry (i, d) of the band stands for the best
  // cost of placing positions 0..i with position i in column i + d or left of it.
  const std::size_t slack = m - n;
  const std::size_t width = slack + 1;
  // Caps the band table at MAX_ALIGNMENT_CELLS entries. Beyond that, and whenever no finite
  // placement exists, positions take columns 0..n-1 in order.
  if (n > MAX_ALIGNMENT_CELLS / width) {
    return in_order();
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> cost(n * width, kInf);
  std::vector<bool> take(n * width, false);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d = 0; d < width; ++d) {
      const std::size_t j = i + d;
      // Leave column j empty: the best with position i in a column left of j.
      const float keep = d > 0 ? cost[i * width + d - 1] : kInf;
      // Place position i in column j: the previous positions lie in columns left of j.
      const float before = i == 0 ? 0.0f : cost[(i - 1) * width + d];
      const float place = before + std::fabs(positions[i] - columns[j]);
      // On a tie, placing wins, so among equal costs position i takes the rightmost reachable
      // column.
      if (place <= keep) {
        cost[i * width + d] = place;
        take[i * width + d] = true;
      } else {
        cost[i * width + d] = keep;
      }
    }
  }
  // A NaN position makes its place cost NaN, which loses to the infinite keep at d = 0, so the
  // final entry stays infinite and the in-order fallback is used.
  if (!std::isfinite(cost[n * width - 1])) {
    return in_order();
  }
  result.assign(n, 0);
  std::size_t i = n;
  std::size_t d = slack;
  // Walks back from the last position at the rightmost column. A taken entry fixes position i-1 at
  // column i-1+d and keeps d, since the earlier positions must sit left of it; otherwise that
  // column is skipped by lowering d.
  while (i > 0) {
    if (take[(i - 1) * width + d]) {
      result[i - 1] = i - 1 + d;
      --i;
    } else {
      if (d == 0) {
        return in_order();
      }
      --d;
    }
  }
  return result;
}

namespace {

using extractor::layout::total_less;
using Indexed = std::pair<std::size_t, const types::TextItem*>;

void sort_unique(std::vector<std::size_t>& indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
}

// Appends text to a column string, a space first when both hold text.
void append_spaced(std::string& out, std::string_view text) {
  if (!out.empty() && !text.empty()) {
    out += ' ';
  }
  out += text;
}

// Collects the items whose marked-content ids the cell lists for this page and orders them top to
// bottom, then left to right. When the letters read right to left, the right-to-left helper orders
// them instead. A cell with no matched item keeps no left, top or indices.
MatchedCell match_cell(const structure_tree::StructTableCell& cell, std::span<const types::TextItem> items,
                       const std::unordered_map<std::int64_t, std::vector<std::size_t>>& by_mcid, std::uint32_t page) {
  std::vector<Indexed> matched;
  for (const auto& [mcid, mcid_page] : cell.mcids) {
    if (mcid_page != page) {
      continue;
    }
    if (const auto found = by_mcid.find(mcid); found != by_mcid.end()) {
      for (const std::size_t i : found->second) {
        matched.emplace_back(i, &items[i]);
      }
    }
  }
  MatchedCell out;
  if (matched.empty()) {
    return out;
  }
  text_utils::DirectionLetters letters;
  for (const auto& entry : matched) {
    letters.add(entry.second->text);
  }
  if (matched.size() > 1) {
    if (letters.is_rtl()) {
      text_utils::sort_rtl_cell_items(matched);
    } else {
      // Plain comparisons: a NaN position compares equal to everything and keeps its place.
      std::stable_sort(matched.begin(), matched.end(), [](const Indexed& a, const Indexed& b) {
        const float ya = types::baseline(*a.second);
        const float yb = types::baseline(*b.second);
        if (ya > yb) {
          return true;
        }
        if (yb > ya) {
          return false;
        }
        return a.second->x < b.second->x;
      });
    }
  }
  const types::TextItem* previous = nullptr;
  for (const auto& [index, item] : matched) {
    out.item_indices.push_back(index);
    // Blank items still widen left and top and are listed as the cell's items, so the table claims
    // them even though they add no text.
    out.left = out.left ? std::fmin(*out.left, item->x) : item->x;
    out.top = out.top ? std::fmax(*out.top, item->y) : item->y;
    if (text::trim(item->text).empty()) {
      continue;
    }
    if (previous != nullptr) {
      // Between two texted items a space goes in unless the script-edge check says none, and a
      // slash goes in where the pair forms a stacked fraction.
      if (types::script_edge_needs_space(*previous, *item, out.text, item->text) != types::SCRIPT_EDGE_NO_SPACE) {
        out.text += ' ';
      }
      if (types::stacked_fraction_slash(*previous, *item)) {
        out.text += '/';
      }
    }
    types::push_item_text(out.text, item->text, item->script_offset);
    previous = item;
  }
  return out;
}

// Highest top among the row's cells that hold items. It is empty when none do, and callers then
// record 0.
std::optional<float> row_top(const std::vector<MatchedCell>& row) {
  std::optional<float> top;
  for (const auto& cell : row) {
    if (cell.top) {
      top = top ? std::fmax(*top, *cell.top) : *cell.top;
    }
  }
  return top;
}

// For each column, the left edge from the first row, in row order, whose cell there holds items.
// Columns with no such cell stay at 0.
std::vector<float> column_anchors(std::span<const std::vector<MatchedCell>> rows, std::size_t columns) {
  std::vector<float> anchors(columns, 0.0f);
  for (std::size_t c = 0; c < columns; ++c) {
    for (const auto& row : rows) {
      if (c < row.size() && !row[c].item_indices.empty()) {
        anchors[c] = row[c].left.value_or(0.0f);
        break;
      }
    }
  }
  return anchors;
}

// Keeps the tree's layout: cell k of each row goes to column k, and shorter rows are padded with
// empty strings. Every matched item is recorded as consumed, sorted and without duplicates.
Table structural_table(std::span<const std::vector<MatchedCell>> rows, std::vector<float> anchors, std::size_t columns) {
  std::vector<std::vector<std::string>> cells;
  std::vector<float> tops;
  std::vector<std::size_t> consumed;
  for (const auto& row : rows) {
    std::vector<std::string> texts(columns);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c < columns) {
        texts[c] = row[c].text;
      }
      consumed.insert(consumed.end(), row[c].item_indices.begin(), row[c].item_indices.end());
    }
    cells.push_back(std::move(texts));
    tops.push_back(row_top(row).value_or(0.0f));
  }
  sort_unique(consumed);
  return Table(std::move(anchors), std::move(tops), std::move(cells), std::move(consumed));
}

// Re-places each row's occupied cells by their left x. When every occupied cell has a left, they
// are aligned onto the positions; otherwise they go in order into the first columns. Empty slots
// are skipped, so a cell's column comes from its x, not its slot. Cells beyond the available
// targets are dropped, and their items stay unclaimed.
Table aligned_table(std::span<const std::vector<MatchedCell>> rows, std::vector<float> positions) {
  std::vector<std::vector<std::string>> cells;
  std::vector<float> tops;
  std::vector<std::size_t> consumed;
  for (const auto& row : rows) {
    std::vector<const MatchedCell*> occupied;
    for (const auto& cell : row) {
      if (!cell.text.empty() || !cell.item_indices.empty() || cell.left) {
        occupied.push_back(&cell);
      }
    }
    std::vector<std::size_t> targets;
    const bool all_located =
        std::all_of(occupied.begin(), occupied.end(), [](const MatchedCell* cell) { return cell->left.has_value(); });
    if (all_located) {
      std::vector<float> lefts;
      for (const auto* cell : occupied) {
        lefts.push_back(*cell->left);
      }
      targets = align_positions_to_columns(lefts, positions);
    } else {
      for (std::size_t k = 0; k < occupied.size() && k < positions.size(); ++k) {
        targets.push_back(k);
      }
    }
    std::vector<std::string> texts(positions.size());
    for (std::size_t k = 0; k < occupied.size() && k < targets.size(); ++k) {
      append_spaced(texts[targets[k]], occupied[k]->text);
      consumed.insert(consumed.end(), occupied[k]->item_indices.begin(), occupied[k]->item_indices.end());
    }
    cells.push_back(std::move(texts));
    tops.push_back(row_top(row).value_or(0.0f));
  }
  sort_unique(consumed);
  return Table(std::move(positions), std::move(tops), std::move(cells), std::move(consumed));
}

std::size_t located_count(const std::vector<MatchedCell>& row) {
  return static_cast<std::size_t>(
      std::count_if(row.begin(), row.end(), [](const MatchedCell& cell) { return cell.left.has_value(); }));
}

}  // namespace

// Starts from the lefts of the row with the most located cells (the later row on ties). It then
// adds, in ascending order, each cell left and then each anchor that lies more than 18 units from
// every kept position, until there are `columns` values. Example: fullest lefts {50, 200}, three
// columns, other lefts 60 and 120: 60 is dropped, 120 kept, giving {50, 120, 200}.
std::vector<float> infer_column_positions(std::span<const std::vector<MatchedCell>> rows,
                                          std::span<const float> anchors, std::size_t columns) {
  std::vector<float> positions;
  const std::vector<MatchedCell>* fullest = nullptr;
  for (const auto& row : rows) {
    if (fullest == nullptr || located_count(row) >= located_count(*fullest)) {
      fullest = &row;
    }
  }
  if (fullest != nullptr) {
    for (const auto& cell : *fullest) {
      if (cell.left && positions.size() < columns) {
        positions.push_back(*cell.left);
      }
    }
  }
  // The list stands for columns left to right; a right-to-left row lists its cells the other way.
  std::stable_sort(positions.begin(), positions.end(), total_less);
  auto add_distinct = [&](float value) {
    if (positions.size() >= columns) {
      return;
    }
    const bool distinct =
        std::all_of(positions.begin(), positions.end(), [&](float p) { return std::fabs(value - p) > 18.0f; });
    if (distinct) {
      positions.push_back(value);
      std::stable_sort(positions.begin(), positions.end(), total_less);
    }
  };
  std::vector<float> lefts;
  for (const auto& row : rows) {
    for (const auto& cell : row) {
      if (cell.left) {
        lefts.push_back(*cell.left);
      }
    }
  }
  std::stable_sort(lefts.begin(), lefts.end(), total_less);
  for (const float value : lefts) {
    add_distinct(value);
  }
  for (const float value : anchors) {
    add_distinct(value);
  }
  // With no located cell at all, the anchors stand in. A short list is padded by repeating its
  // last value so that every column has a position.
  if (positions.empty()) {
    positions.assign(anchors.begin(), anchors.end());
  }
  while (!positions.empty() && positions.size() < columns) {
    positions.push_back(positions.back());
  }
  return positions;
}

// Looks for a header made of this page's non-blank items that no cell claimed, lying strictly
// above the top row by at most 90 units. They must also sit from 25 units left of the first column
// to 120 right of the last. It needs three or more columns. On success it prepends one header row,
// records its y, claims its items and returns true; on failure the table is left untouched.
bool recover_unclaimed_header_row(Table& table, std::span<const types::TextItem> items, std::uint32_t page) {
  const auto& positions = table.column_positions;
  if (table.cells.empty() || table.row_positions.empty() || positions.size() < 3) {
    return false;
  }
  const float y0 = table.row_positions.front();
  const float x0 = positions.front();
  const float x1 = positions.back();
  const std::unordered_set<std::size_t> claimed(table.item_indices.begin(), table.item_indices.end());
  struct Band {
    float y;
    std::vector<std::size_t> members;
  };
  std::vector<Band> bands;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const float rise = item.y - y0;
    if (item.page != page || claimed.contains(i) || text::trim(item.text).empty() || !(rise > 0.0f && rise <= 90.0f) ||
        !(x0 - 25.0f <= item.x && item.x <= x1 + 120.0f)) {
      continue;
    }
    // An item joins the first band whose founding y lies within 5 units; otherwise it founds a new
    // band.
    const auto band = std::find_if(bands.begin(), bands.end(),
                                   [&](const Band& b) { return std::fabs(b.y - item.y) < 5.0f; });
    if (band == bands.end()) {
      bands.push_back({item.y, {i}});
    } else {
      band->members.push_back(i);
    }
  }
  if (bands.empty()) {
    return false;
  }
  for (auto& band : bands) {
    std::stable_sort(band.members.begin(), band.members.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(items[a].x, items[b].x); });
  }
  std::stable_sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return total_less(a.y, b.y); });
  // Bands now run nearest the table first. The nearest must lie within 35 units of the top row,
  // and up to three bands are taken while each stays within 25 of the previous one.
  if (bands.front().y - y0 > 35.0f) {
    return false;
  }
  std::vector<const Band*> selected{&bands.front()};
  for (std::size_t b = 1; b < bands.size() && selected.size() < 3; ++b) {
    if (bands[b].y - selected.back()->y > 25.0f) {
      break;
    }
    selected.push_back(&bands[b]);
  }
  std::vector<std::vector<std::string>> band_texts;
  std::vector<bool> filled(positions.size(), false);
  std::size_t first_band_columns = 0;
  std::vector<std::size_t> added;
  for (const Band* band : selected) {
    // More items than columns cannot be placed one per column, so the whole header is rejected.
    if (band->members.size() > positions.size()) {
      return false;
    }
    std::vector<float> xs;
    for (const std::size_t i : band->members) {
      xs.push_back(items[i].x);
    }
    const auto targets = align_positions_to_columns(xs, positions);
    if (targets.size() < band->members.size()) {
      return false;
    }
    std::vector<std::string> texts(positions.size());
    std::vector<bool> band_filled(positions.size(), false);
    for (std::size_t k = 0; k < band->members.size(); ++k) {
      append_spaced(texts[targets[k]], text::trim(items[band->members[k]].text));
      added.push_back(band->members[k]);
      band_filled[targets[k]] = true;
      filled[targets[k]] = true;
    }
    if (band == selected.front()) {
      first_band_columns = static_cast<std::size_t>(std::count(band_filled.begin(), band_filled.end(), true));
    }
    band_texts.push_back(std::move(texts));
  }
  const auto filled_columns = static_cast<std::size_t>(std::count(filled.begin(), filled.end(), true));
  // The bands together must fill every column, or all but one when there are more than 4 (with 5
  // columns, 4 suffice). The nearest band alone must fill at least 2.
  const std::size_t wanted = positions.size() - (positions.size() > 4 ? 1 : 0);
  if (first_band_columns < 2 || filled_columns < wanted) {
    return false;
  }
  std::vector<std::string> header(positions.size());
  for (std::size_t c = 0; c < positions.size(); ++c) {
    // Bands are joined from the topmost down, so a header wrapped over two lines reads in line
    // order in each column.
    for (auto band = band_texts.rbegin(); band != band_texts.rend(); ++band) {
      append_spaced(header[c], (*band)[c]);
    }
  }
  table.cells.insert(table.cells.begin(), std::move(header));
  // The header row's position is the y of its highest band.
  table.row_positions.insert(table.row_positions.begin(), selected.back()->y);
  table.item_indices.insert(table.item_indices.end(), added.begin(), added.end());
  sort_unique(table.item_indices);
  return true;
}

// Yields one table per structure table meeting three conditions. It needs two or more rows with
// marked content on this page, two or more cells in its widest such row, and at least 30% of its
// cells matched to items.
std::vector<Table> detect_tables_from_struct_tree(std::span<const types::TextItem> items,
                                                  std::span<const structure_tree::StructTable> tables,
                                                  std::uint32_t page) {
  // Maps each marked-content id to the indices of this page's items that carry it, so each cell
  // lookup is a single hash probe.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_mcid;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].page == page && items[i].mcid) {
      by_mcid[*items[i].mcid].push_back(i);
    }
  }
  std::vector<Table> out;
  for (const auto& structure : tables) {
    std::vector<const structure_tree::StructTableRow*> kept;
    for (const auto& row : structure.rows) {
      const bool here = std::any_of(row.cells.begin(), row.cells.end(), [&](const auto& cell) {
        return std::any_of(cell.mcids.begin(), cell.mcids.end(), [&](const auto& pair) { return pair.second == page; });
      });
      if (here) {
        kept.push_back(&row);
      }
    }
    if (kept.size() < 2) {
      continue;
    }
    std::size_t columns = 0;
    for (const auto* row : kept) {
      columns = std::max(columns, row->cells.size());
    }
    if (columns < 2) {
      continue;
    }
    std::vector<std::vector<MatchedCell>> rows;
    std::size_t total = 0;
    std::size_t filled = 0;
    for (const auto* row : kept) {
      auto& matched = rows.emplace_back();
      for (const auto& cell : row->cells) {
        matched.push_back(match_cell(cell, items, by_mcid, page));
        ++total;
        filled += matched.back().item_indices.empty() ? 0 : 1;
      }
    }
    if (total == 0 || static_cast<double>(filled) / static_cast<double>(total) < 0.3) {
      continue;
    }
    auto anchors = column_anchors(rows, columns);
    auto positions = infer_column_positions(rows, anchors, columns);
    auto aligned = aligned_table(rows, std::move(positions));
    // A row is incomplete when fewer of its cells hold located text than the table has columns.
    const bool incomplete =
        std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return located_count(row) < columns; });
    const auto& first = kept.front()->cells;
    const auto headers = static_cast<std::size_t>(
        std::count_if(first.begin(), first.end(), [](const auto& cell) { return cell.is_header; }));
    // The aligned layout is kept only if some row is incomplete, fewer than half the first row's
    // cells are headers (for 4 cells, at most 1), and a header is recovered. Otherwise the tree's
    // layout is used, with the first-found lefts as column positions.
    if (incomplete && 2 * headers < first.size() && recover_unclaimed_header_row(aligned, items, page)) {
      out.push_back(std::move(aligned));
    } else {
      out.push_back(structural_table(rows, std::move(anchors), columns));
    }
  }
  return out;
}

}  // namespace leafmill::tables::detect_struct
