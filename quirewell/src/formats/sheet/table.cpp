// One sheet's cells, hidden rows and columns, merged regions and checkboxes to a table, under
// the budgets of its workbook.
#include "formats/sheet/table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <iterator>

#include "quirewell/limits.hpp"
#include "quirewell/shared/header.hpp"

namespace quirewell::formats::sheet::xlsx {

namespace {

using model::inline_::Inline;
using Inlines = std::vector<Inline>;

// Packs row into the high 32 bits and column into the low 32, so two positions share a key only if
// both parts match, for values below 2^32; for example, row 3, column 5 gives 3·2^32 + 5.
std::uint64_t key(std::uint64_t row, std::uint64_t col) { return (row << 32) | col; }

// Checks a > MAX − b so that no sum is ever formed that could wrap; for example, a = MAX − 1 and b
// = 2 gives UINT64_MAX rather than 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A zero factor gives 0; otherwise b > MAX / a means the product would pass UINT64_MAX, so the
// result sticks there instead of wrapping.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// A cell of the working map: text (own or shared) or, for checkbox cells, inlines.
struct Entry {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  // A shared-string index, or NO_SHARED when the text is in `own`; text_of picks between the two.
  std::uint32_t shared = StoredCell::NO_SHARED;
  // Marks an entry as gone without shifting the sorted vector, so binary searches over it stay
  // valid until the erased entries are dropped in one pass.
  bool erased = false;
  std::string own;
  Inlines inlines;  // set for checkbox cells
  // When set, rendering and text budgeting use `inlines` and ignore both `own` and `shared`.
  bool has_inlines = false;
};

// Row-then-column order; every lower_bound over entries in this file depends on the vectors being
// sorted by it.
bool before(const Entry& a, const Entry& b) { return std::tie(a.row, a.col) < std::tie(b.row, b.col); }

// A sorted vector of entries plus an unsorted overflow for entries moved to positions the vector
// does not hold; find looks in the sorted part first, then in the hash map, and finish() folds
// both back into one sorted list.
class Cells {
 public:
  explicit Cells(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // Binary search in the sorted entries; an erased entry counts as absent, so the lookup falls
  // through to the moved entries at that key.
  Entry* find(std::uint32_t row, std::uint32_t col) {
    Entry probe;
    probe.row = row;
    probe.col = col;
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), probe, before);
    if (it != entries_.end() && it->row == row && it->col == col && !it->erased) return &*it;
    if (const auto extra = extras_.find(key(row, col)); extra != extras_.end() && !extra_entries_[extra->second].erased) {
      return &extra_entries_[extra->second];
    }
    return nullptr;
  }
  // Takes the content at a position into `target`'s position, replacing what it held.
  void move(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col) {
    Entry* source = find(row, col);
    if (source == nullptr) return;
    Entry moved = std::move(*source);
    // Erasing the source before looking up the target keeps find from handing back the emptied
    // source.
    source->erased = true;
    moved.row = to_row;
    moved.col = to_col;
    moved.erased = false;
    // If the target position already holds an entry, it is overwritten in place, so each position
    // keeps at most one live entry.
    if (Entry* target = find(to_row, to_col)) {
      *target = std::move(moved);
      return;
    }
    // Records the index the entry is about to get; extra_entries_ only grows, so recorded indices
    // stay valid, and a later move to the same position finds this entry through extras_.
    extras_[key(to_row, to_col)] = extra_entries_.size();
    extra_entries_.push_back(std::move(moved));
  }
  // Folds the moved entries in and drops erased ones; sorted again.
  std::vector<Entry> finish() && {
    // Moved entries can belong anywhere in row order, so after they are appended and erased
    // entries are removed, the whole list is sorted again.
    for (auto& e : extra_entries_) entries_.push_back(std::move(e));
    std::erase_if(entries_, [](const Entry& e) { return e.erased; });
    std::sort(entries_.begin(), entries_.end(), before);
    return std::move(entries_);
  }

 private:
  std::vector<Entry> entries_;
  std::vector<Entry> extra_entries_;
  // key(row, col) → index into extra_entries_.
  std::unordered_map<std::uint64_t, std::size_t> extras_;
};

// Grid positions that merged regions cover, as runs of columns per grid row: a region costs
// one run per row, not one entry per position.
class CoveredPositions {
 public:
  void add(std::uint64_t row, std::uint64_t first, std::uint64_t end) {
    // Runs are half-open [first, end); an empty or reversed run adds nothing.
    if (first < end) runs_[row].emplace_back(first, end);
  }
  // Sorts each row's runs and joins those that overlap; call before contains().
  void finish() {
    // Runs with run.first ≤ the previous end are merged, which also joins runs that touch: [0,3)
    // and [3,5) become [0,5).
    for (auto& [row, runs] : runs_) {
      std::sort(runs.begin(), runs.end());
      std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
      for (const auto& run : runs) {
        if (!joined.empty() && run.first <= joined.back().second) {
          joined.back().second = std::max(joined.back().second, run.second);
        } else {
          joined.push_back(run);
        }
      }
      runs = std::move(joined);
    }
  }
  // With sorted, disjoint runs, only the run just before upper_bound can hold col; for example,
  // with runs [1,4) and [6,8), column 5 finds [6,8), steps back to [1,4), and 5 < 4 fails, so it
  // is not covered.
  bool contains(std::uint64_t row, std::uint64_t col) const {
    const auto found = runs_.find(row);
    if (found == runs_.end()) return false;
    const auto& runs = found->second;
    auto it = std::upper_bound(runs.begin(), runs.end(), col, [](std::uint64_t c, const auto& run) { return c < run.first; });
    return it != runs.begin() && col < std::prev(it)->second;
  }

 private:
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> runs_;
};

// Expects `sorted` in ascending order, as binary_search requires.
bool contains(const std::vector<std::uint32_t>& sorted, std::uint32_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// The first index at or after `from` that is not in `hidden`; may pass `limit`.
std::uint64_t first_shown(const std::vector<std::uint32_t>& hidden, std::uint32_t from) {
  // Steps over consecutive hidden indices starting at `from`: with hidden {2,3,5}, from 2 gives 4.
  // The 64-bit result lets a run of hidden indices ending at UINT32_MAX give 2^32 without
  // wrapping.
  std::uint64_t at = from;
  auto it = std::lower_bound(hidden.begin(), hidden.end(), from);
  while (it != hidden.end() && *it == at) {
    ++it;
    ++at;
  }
  return at;
}

// Inclusive of both ends, with a 64-bit counter so that last = UINT32_MAX still ends the loop; the
// cost grows with last − first, which is why build_table calls it only after the grid budget
// check.
std::vector<std::uint32_t> shown_between(const std::vector<std::uint32_t>& hidden, std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t i = first; i <= last; ++i) {
    if (!contains(hidden, static_cast<std::uint32_t>(i))) out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

}  // namespace

std::expected<void, error::ConvertError> SheetContent::put(std::uint32_t row, std::uint32_t col, std::string text) {
  // Empty text stores nothing and still succeeds; the limit counts stored cells, including ones a
  // later cell at the same position will replace.
  if (text.empty()) return {};
  if (limits::MAX_GRID_SLOTS.exceeded_by(cells.size() + 1)) {
    return std::unexpected(limits::MAX_GRID_SLOTS.make_error(fmt::format(limits::SHEET_CELLS_DETAIL, limits::MAX_GRID_SLOTS.value)));
  }
  cells.push_back(StoredCell{row, col, StoredCell::NO_SHARED, std::move(text)});
  return {};
}

std::expected<void, error::ConvertError> SheetContent::put_shared(std::uint32_t row, std::uint32_t col, std::uint32_t index) {
  // A missing table, an index out of range, or an empty shared string stores nothing and succeeds,
  // so any stored index is valid in `shared`.
  if (shared == nullptr || index >= shared->size() || shared->at(index).empty()) return {};
  if (limits::MAX_GRID_SLOTS.exceeded_by(cells.size() + 1)) {
    return std::unexpected(limits::MAX_GRID_SLOTS.make_error(fmt::format(limits::SHEET_CELLS_DETAIL, limits::MAX_GRID_SLOTS.value)));
  }
  cells.push_back(StoredCell{row, col, index, {}});
  return {};
}

std::expected<std::optional<model::table::Table>, error::ConvertError> build_table(SheetContent content, WorkbookBudget& budget) {
  // 1. Hidden rows and columns as sorted lists.
  std::vector<std::uint32_t> hidden_rows = std::move(content.hidden_rows);
  // Sorting and removing duplicates is needed both for binary_search and for the bound-difference
  // count of hidden rows below; a duplicate would be counted twice.
  std::sort(hidden_rows.begin(), hidden_rows.end());
  hidden_rows.erase(std::unique(hidden_rows.begin(), hidden_rows.end()), hidden_rows.end());
  auto ranges = std::move(content.hidden_cols);
  // With ranges sorted by first column, each range starts past the last column already pushed, so
  // the list stays sorted and unique: (2,5),(4,7) gives 2..5, then from = max(4,6) = 6 adds 6,7.
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::uint32_t> hidden_cols;
  for (const auto& [first, last] : ranges) {
    std::uint64_t from = first;
    if (!hidden_cols.empty()) from = std::max<std::uint64_t>(from, std::uint64_t{hidden_cols.back()} + 1);
    for (std::uint64_t c = from; c <= last; ++c) hidden_cols.push_back(static_cast<std::uint32_t>(c));
  }
  const SharedStrings* shared = content.shared;
  auto text_of = [&](const Entry& e) -> std::string_view {
    // The shared table is dereferenced only for a stored index, and put_shared stores one only
    // when the table exists and the index is in range.
    return e.shared != StoredCell::NO_SHARED ? shared->at(e.shared) : std::string_view(e.own);
  };

  // Cells by position, the last one written at a position kept.
  std::vector<Entry> entries;
  entries.reserve(content.cells.size());
  for (auto& cell : content.cells) {
    Entry e;
    e.row = cell.row;
    e.col = cell.col;
    e.shared = cell.shared;
    e.own = std::move(cell.own);
    entries.push_back(std::move(e));
  }
  content.cells = {};
  // stable_sort keeps reading order among cells at the same position, so the pass below keeps the
  // last one written: A1 = "x" and then A1 = "y" leaves "y".
  std::stable_sort(entries.begin(), entries.end(), before);
  {
    std::vector<Entry> unique;
    unique.reserve(entries.size());
    for (auto& e : entries) {
      if (!unique.empty() && unique.back().row == e.row && unique.back().col == e.col) {
        unique.back() = std::move(e);
      } else {
        unique.push_back(std::move(e));
      }
    }
    entries = std::move(unique);
  }

  // 2. Checkbox cells: the cell's text, then each box with its label.
  std::vector<Entry> boxes;
  // Positions past these row and column bounds are skipped.
  for (auto& [position, list] : content.checkboxes) {
    if (position.first > 0xFFFFF || position.second > 0x3FFF) continue;
    Entry probe;
    probe.row = position.first;
    probe.col = position.second;
    // Copies only the position from the probe.
    Entry cell = probe;
    cell.has_inlines = true;
    const auto it = std::lower_bound(entries.begin(), entries.end(), probe, before);
    // Any existing text becomes the first inline, and the plain entry is erased, so the position
    // ends up with only the checkbox entry.
    if (it != entries.end() && it->row == probe.row && it->col == probe.col && !it->erased) {
      cell.inlines.push_back(model::inline_::Text{std::string(text_of(*it))});
      it->erased = true;
    }
    for (const auto& box : list) {
      // A single space separates the pieces: text "Done" plus one checked box labelled "ok" gives
      // Text "Done", Text " ", Checkbox, Text " ok".
      if (!cell.inlines.empty()) cell.inlines.push_back(model::inline_::Text{" "});
      cell.inlines.push_back(model::inline_::Checkbox{box.checked});
      if (!box.label.empty()) cell.inlines.push_back(model::inline_::Text{" " + box.label});
    }
    boxes.push_back(std::move(cell));
  }
  if (!boxes.empty()) {
    // Checkbox entries are appended out of order, so erased entries are removed and the list is
    // sorted again before the binary searches that follow.
    std::erase_if(entries, [](const Entry& e) { return e.erased; });
    for (auto& b : boxes) entries.push_back(std::move(b));
    std::sort(entries.begin(), entries.end(), before);
  }

  // 4. Regions whose first cell is hidden hand their content to their first shown cell.
  Cells cells(std::move(entries));
  std::vector<Merge> merges;
  for (const Merge& m : content.merges) {
    // If every row or every column of a region is hidden, the first shown index passes the
    // region's end and the region is dropped: first_row 2, last_row 3, with rows 2 and 3 hidden,
    // gives 4 > 3.
    const std::uint64_t row = first_shown(hidden_rows, m.first_row);
    const std::uint64_t col = first_shown(hidden_cols, m.first_col);
    if (row > m.last_row || col > m.last_col) continue;
    // Only the content at the region's exact first position moves, replacing whatever the first
    // shown position held.
    if (row != m.first_row || col != m.first_col) {
      cells.move(m.first_row, m.first_col, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col));
    }
    // The kept region keeps its original bounds; hidden rows and columns are removed when its span
    // is worked out on the grid.
    merges.push_back(m);
  }
  entries = std::move(cells).finish();

  // 5. The used extent over shown positions.
  bool any = false;
  // The extent covers only entries at shown positions, so text in hidden rows or columns neither
  // widens it nor yields a table; with no such entry the sheet gives no table at all.
  std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
  for (const Entry& e : entries) {
    if (contains(hidden_rows, e.row) || contains(hidden_cols, e.col)) continue;
    if (!any) {
      top = bottom = e.row;
      left = right = e.col;
      any = true;
      continue;
    }
    top = std::min(top, e.row), bottom = std::max(bottom, e.row);
    left = std::min(left, e.col), right = std::max(right, e.col);
  }
  if (!any) return std::nullopt;

  // 6. Regions touching the extent widen it.
  std::erase_if(merges, [&](const Merge& m) {
    // Keeps regions that overlap the extent's rectangle, inclusive on all sides; the test uses the
    // extent from before widening, so a region reached only through the widening is not added.
    return !(m.first_row <= bottom && m.last_row >= top && m.first_col <= right && m.last_col >= left);
  });
  for (const Merge& m : merges) {
    top = std::min(top, m.first_row), bottom = std::max(bottom, m.last_row);
    left = std::min(left, m.first_col), right = std::max(right, m.last_col);
  }

  // 7. Shown rows and columns; 8. the grid budget before any cell is built.
  const std::uint64_t row_span = std::uint64_t{bottom} - top + 1 - static_cast<std::uint64_t>(
      std::upper_bound(hidden_rows.begin(), hidden_rows.end(), bottom) - std::lower_bound(hidden_rows.begin(), hidden_rows.end(), top));
  // Each span is the inclusive width minus the hidden indices inside it, counted by the bound
  // difference: left 1, right 5, hidden columns {2,4,9} gives 5 − 2 = 3.
  const std::uint64_t col_span = std::uint64_t{right} - left + 1 - static_cast<std::uint64_t>(
      std::upper_bound(hidden_cols.begin(), hidden_cols.end(), right) - std::lower_bound(hidden_cols.begin(), hidden_cols.end(), left));
  // Widening to region bounds can leave a span with nothing shown.
  if (row_span == 0 || col_span == 0) return std::nullopt;
  // Saturating, so a huge extent cannot wrap to a small count that slips under the limit.
  const std::uint64_t positions = saturating_mul(row_span, col_span);
  if (limits::MAX_GRID_SLOTS.exceeded_by(positions)) {
    // One sheet alone passes the limit: its extent is recorded for WorkbookOutput::add to report,
    // the workbook total is not charged, and the message gives the total it would have reached.
    budget.oversized = {row_span, col_span};
    return std::unexpected(limits::MAX_GRID_SLOTS.make_error(
        fmt::format(limits::GRID_SLOTS_DETAIL, saturating_add(budget.grid_slots, positions))));
  }
  // The workbook's running total is charged here; it can pass the limit even when each sheet fits
  // alone, and in that case `oversized` stays empty, so the error ends the workbook.
  budget.grid_slots = saturating_add(budget.grid_slots, positions);
  if (limits::MAX_GRID_SLOTS.exceeded_by(budget.grid_slots)) {
    return std::unexpected(limits::MAX_GRID_SLOTS.make_error(fmt::format(limits::GRID_SLOTS_DETAIL, budget.grid_slots)));
  }
  // Built only after the budget check, so these lists are bounded by the grid limit.
  const auto shown_rows = shown_between(hidden_rows, top, bottom);
  const auto shown_cols = shown_between(hidden_cols, left, right);

  // 9. Spans on the grid.
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> anchors;  // -> (columns, rows)
  CoveredPositions covered;
  std::uint64_t expansion = 0;
  for (const Merge& m : merges) {
    // lower_bound gives the first shown index at or after the region's start, and upper_bound
    // gives one past the last shown index at or before its end, a half-open range: shown rows
    // {1,3,4,6} and region rows 2..4 give [1,3), two rows.
    const auto g_top = static_cast<std::uint64_t>(std::lower_bound(shown_rows.begin(), shown_rows.end(), m.first_row) - shown_rows.begin());
    const auto g_bottom = static_cast<std::uint64_t>(std::upper_bound(shown_rows.begin(), shown_rows.end(), m.last_row) - shown_rows.begin());
    const auto g_left = static_cast<std::uint64_t>(std::lower_bound(shown_cols.begin(), shown_cols.end(), m.first_col) - shown_cols.begin());
    const auto g_right = static_cast<std::uint64_t>(std::upper_bound(shown_cols.begin(), shown_cols.end(), m.last_col) - shown_cols.begin());
    // A region with no shown row or column in its range gets no span.
    if (g_bottom <= g_top || g_right <= g_left) continue;
    const std::uint64_t rows = g_bottom - g_top;
    const std::uint64_t cols = g_right - g_left;
    // A region that shows a single position needs no span.
    if (rows * cols < 2) continue;
    // Each region adds the positions it covers besides its anchor. rows·cols cannot overflow,
    // since it is at most row_span·col_span, which has already passed the grid check.
    expansion = saturating_add(expansion, rows * cols - 1);
    if (limits::MAX_EXPANSION.exceeded_by(expansion)) {
      return std::unexpected(limits::MAX_EXPANSION.make_error(limits::MERGE_EXPANSION_DETAIL));
    }
    // Keyed by grid position and holding (columns, rows); a later region with the same anchor
    // replaces the earlier one.
    anchors[key(g_top, g_left)] = {static_cast<std::uint32_t>(cols), static_cast<std::uint32_t>(rows)};
    covered.add(g_top, g_left + 1, g_right);  // all but the region's own first position
    for (std::uint64_t r = g_top + 1; r < g_bottom; ++r) covered.add(r, g_left, g_right);
  }
  // Runs must be sorted and joined before contains() is called below.
  covered.finish();

  // The text about to be shown counts against the workbook's text budget.
  {
    std::size_t at = 0;
    for (const Entry& e : entries) {
      (void)at;
      // The same filters as the grid loop: outside the extent, hidden, or covered by a region
      // means the text is never shown and is not charged.
      if (e.row < top || e.row > bottom || e.col < left || e.col > right) continue;
      if (contains(hidden_rows, e.row) || contains(hidden_cols, e.col)) continue;
      const auto g_row = static_cast<std::uint64_t>(std::lower_bound(shown_rows.begin(), shown_rows.end(), e.row) - shown_rows.begin());
      const auto g_col = static_cast<std::uint64_t>(std::lower_bound(shown_cols.begin(), shown_cols.end(), e.col) - shown_cols.begin());
      if (covered.contains(g_row, g_col)) continue;
      // For checkbox cells only the Text pieces count; the boxes themselves add no bytes.
      std::uint64_t bytes = e.has_inlines ? 0 : text_of(e).size();
      if (e.has_inlines) {
        for (const auto& in : e.inlines) {
          if (const auto* t = std::get_if<model::inline_::Text>(&in.value)) bytes += t->text.size();
        }
      }
      // The byte total runs across every sheet of the workbook.
      budget.text_bytes = saturating_add(budget.text_bytes, bytes);
      if (limits::MAX_SHEET_TEXT_BYTES.exceeded_by(budget.text_bytes)) {
        return std::unexpected(limits::MAX_SHEET_TEXT_BYTES.make_error(limits::SHEET_TEXT_DETAIL));
      }
    }
  }

  // 10. The grid, row by row.
  model::table::GridBuilder builder(budget.expansion);
  builder.keep_covered_rows = true;
  // A cursor that only moves forward: rows go up and entries are sorted, so each row's search
  // starts where the last one stopped.
  auto next = entries.begin();
  for (std::size_t gr = 0; gr < shown_rows.size(); ++gr) {
    const std::uint32_t row = shown_rows[gr];
    builder.start_row(shown_cols.size());
    Entry probe;
    probe.row = row;
    probe.col = left;
    // Jumps to the first entry at or after (row, left), skipping entries to the left of the
    // extent.
    next = std::lower_bound(next, entries.end(), probe, before);
    for (std::size_t gc = 0; gc < shown_cols.size(); ++gc) {
      const std::uint32_t col = shown_cols[gc];
      while (next != entries.end() && next->row == row && next->col < col) ++next;
      Entry* here = (next != entries.end() && next->row == row && next->col == col) ? &*next : nullptr;
      // Covered positions get a placeholder, and any content there is dropped.
      if (covered.contains(gr, gc)) {
        builder.covered();
        continue;
      }
      model::table::Cell cell;
      // A position with no entry becomes a cell with no blocks.
      if (here != nullptr) {
        Inlines inlines;
        if (here->has_inlines) {
          inlines = std::move(here->inlines);
        } else {
          inlines.push_back(model::inline_::Text{std::string(text_of(*here))});
          // Clears the own text once it has been copied into the inline, so its memory is released
          // early.
          here->own = {};
        }
        cell.blocks.push_back(model::block::Paragraph{std::move(inlines)});
      }
      if (const auto a = anchors.find(key(gr, gc)); a != anchors.end()) {
        // The max with 1 keeps every span at least one.
        cell.col_span = std::max<std::uint32_t>(a->second.first, 1);
        cell.row_span = std::max<std::uint32_t>(a->second.second, 1);
      } else {
        cell.col_span = 1;
        cell.row_span = 1;
      }
      // A failed placement ends the sheet with its error.
      if (auto placed = builder.place(std::move(cell)); !placed) return std::unexpected(placed.error());
    }
  }
  // 11. The finished grid and its header rows.
  model::table::Table table = std::move(builder).finish();
  // The header rows are worked out from the rows of the finished grid.
  table.header_rows = shared::header::resolve_header_rows(table.rows, 0);
  return table;
}

}  // namespace quirewell::formats::sheet::xlsx

namespace quirewell::formats::sheet {

std::expected<void, error::ConvertError> WorkbookOutput::add(std::string_view name, xlsx::SheetContent content) {
  // Cleared first so that a value left by an earlier sheet cannot turn this sheet's other errors
  // into the size note.
  budget_.oversized.reset();
  auto table = xlsx::build_table(std::move(content), budget_);
  // Only a sheet too large on its own becomes a paragraph naming it and its extent, and that
  // counts as success.
  if (!table && budget_.oversized) {
    // Nothing of that sheet was built; the other sheets still convert.
    const auto [rows, columns] = *budget_.oversized;
    std::vector<model::inline_::Inline> line;
    line.push_back(model::inline_::Text{fmt::format(limits::SHEET_TOO_LARGE, name, rows, columns)});
    blocks_.push_back(model::block::Paragraph{std::move(line)});
    return {};
  }
  if (!table) return std::unexpected(table.error());
  // A sheet that shows nothing adds nothing, not even a heading.
  if (!*table) return {};
  // The sheet name is shown as a heading only when at least two sheets are selected.
  if (selected_ >= 2) {
    model::block::Heading heading;
    heading.level = 2;
    heading.inlines.push_back(model::inline_::Text{std::string(name)});
    blocks_.push_back(std::move(heading));
  }
  blocks_.push_back(std::move(**table));
  return {};
}

ParseResult WorkbookOutput::finish() && {
  // Fails only when every selected sheet was marked failed; with none selected the result is an
  // empty document, and sheets that show nothing do not count as failed.
  if (selected_ > 0 && failed_ == selected_) {
    return std::unexpected(error::ConvertError::malformed("no sheet in the workbook could be read"));
  }
  model::Document document;
  document.blocks = std::move(blocks_);
  return document;
}

}  // namespace quirewell::formats::sheet
