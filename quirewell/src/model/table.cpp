/*
 * Builds table grids with spanning cells. CellBlocks keeps a cell's blocks behind a shared
 * pointer, so copies share them until one side edits. GridBuilder places cells row by row; each
 * span reserves the positions it covers as runs per row, and later positions landing on a
 * reservation become Covered markers naming the origin cell. finish fills reservations not yet
 * reached, drops trailing blank rows and clamps spans to the grid. Positions added by spans are
 * charged to an ExpansionBudget, and placement fails past its limit.
 */
#include "quirewell/model/table.hpp"

#include <algorithm>
#include <limits>

#include "quirewell/limits.hpp"
#include "quirewell/model/block.hpp"

namespace quirewell::model::table {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Both helpers clamp at U64_MAX instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return (b != 0 && a > U64_MAX / b) ? U64_MAX : a * b;
}

// A cell is blank when it holds nothing but paragraphs of empty inlines.
bool is_blank(const Cell& cell) {
  // A cell with no blocks is blank as well, since all_of over an empty range is true.
  return std::ranges::all_of(cell.blocks, [](const block::Block& b) {
    const auto* p = std::get_if<block::Paragraph>(&b.value);
    return p != nullptr && inline_::inlines_are_empty(p->inlines);
  });
}

}  // namespace

CellBlocks::CellBlocks(Blocks blocks) {
  // An empty vector leaves list_ null, so a cell without blocks allocates nothing.
  if (!blocks.empty()) list_ = std::make_shared<Blocks>(std::move(blocks));
}

CellBlocks::CellBlocks(std::initializer_list<block::Block> blocks) : CellBlocks(Blocks(blocks)) {}

const CellBlocks::Blocks& CellBlocks::list() const {
  static const Blocks none;
  // A null list reads as the shared static empty vector.
  return list_ != nullptr ? *list_ : none;
}

CellBlocks::Blocks& CellBlocks::edit() {
  if (list_ == nullptr) {
    list_ = std::make_shared<Blocks>();
  } else if (list_.use_count() > 1) {
    list_ = std::make_shared<Blocks>(*list_);
  }
  return *list_;
}

CellBlocks::Blocks CellBlocks::release() {
  Blocks out;
  // The blocks are moved out only when this is the sole owner; otherwise an empty vector is
  // returned and the other owners keep theirs. Either way this CellBlocks ends empty.
  if (list_ != nullptr && list_.use_count() == 1) out = std::move(*list_);
  list_.reset();
  return out;
}

std::size_t CellBlocks::size() const { return list().size(); }
CellBlocks::const_iterator CellBlocks::begin() const { return list().begin(); }
CellBlocks::const_iterator CellBlocks::end() const { return list().end(); }
const block::Block& CellBlocks::operator[](std::size_t i) const { return list()[i]; }
const block::Block& CellBlocks::at(std::size_t i) const { return list().at(i); }
const block::Block& CellBlocks::front() const { return list().front(); }
const block::Block& CellBlocks::back() const { return list().back(); }
void CellBlocks::push_back(block::Block block) { edit().push_back(std::move(block)); }

GridBuilder::GridBuilder(ExpansionBudget& budget) : budget_(&budget) {}

// reserved_ maps a row to runs sorted by first, each covering [first, end). With runs [2,4) and
// [6,7), col 3 finds the first run; for col 5 the search stops at [6,7), steps back to [2,4), and
// 5 ≥ 4 gives null.
const Covered* GridBuilder::reserved_at(std::uint64_t row, std::uint64_t col) const {
  const auto found = reserved_.find(row);
  if (found == reserved_.end()) return nullptr;
  const auto& runs = found->second;
  // The last run starting at or before the column.
  auto it = std::upper_bound(runs.begin(), runs.end(), col, [](std::uint64_t c, const Run& run) { return c < run.first; });
  if (it == runs.begin()) return nullptr;
  --it;
  return col < it->end ? &it->origin : nullptr;
}

// Returns the first reserved column in [from, to), or `to` when there is none. With the run [2,4),
// from 0 to 5 gives 2, and from 3 gives 3.
std::uint64_t GridBuilder::first_reserved(std::uint64_t row, std::uint64_t from, std::uint64_t to) const {
  const auto found = reserved_.find(row);
  if (found == reserved_.end() || from >= to) return to;
  const auto& runs = found->second;
  // The first run ending after `from`.
  const auto it = std::upper_bound(runs.begin(), runs.end(), from, [](std::uint64_t c, const Run& run) { return c < run.end; });
  if (it == runs.end()) return to;
  return std::min(std::max(it->first, from), to);
}

void GridBuilder::reserve(std::uint64_t row, std::uint64_t first, std::uint64_t end, Covered origin) {
  // Empty ranges reserve nothing; the insert point keeps runs sorted by first.
  if (first >= end) return;
  auto& runs = reserved_[row];
  const auto at = std::upper_bound(runs.begin(), runs.end(), first, [](std::uint64_t c, const Run& run) { return c < run.first; });
  runs.insert(at, Run{first, end, origin});
}

void GridBuilder::start_row(std::size_t expected_width) {
  rows_.emplace_back();
  if (expected_width > 0) rows_.back().reserve(expected_width);
}

std::expected<void, error::ConvertError> GridBuilder::place(Cell cell) {
  const std::uint64_t c = std::max<std::uint64_t>(cell.col_span, 1);
  const std::uint64_t r = std::max<std::uint64_t>(cell.row_span, 1);
  // A span of c columns by r rows charges c*r-1 extra positions before it is placed; a 3x2 span
  // adds 5.
  budget_->used = saturating_add(budget_->used, saturating_mul(c, r) - 1);
  if (limits::MAX_EXPANSION.exceeded_by(budget_->used)) {
    return std::unexpected(limits::MAX_EXPANSION.make_error(limits::SPAN_EXPANSION_DETAIL));
  }
  if (rows_.empty()) rows_.emplace_back();
  const std::uint64_t t = rows_.size() - 1;
  auto& row = rows_.back();
  std::uint64_t k = row.size();
  std::uint64_t j = c;
  std::uint64_t i = r;
  if (!reserved_.empty()) {
    // Reserved positions at the end of the current row are filled with Covered markers first, so
    // the cell lands on the first free column.
    for (const Covered* origin = reserved_at(t, k); origin != nullptr; origin = reserved_at(t, k)) {
      row.emplace_back(*origin);
      ++k;
    }
    // The span stops before the first position an earlier span claims: in its own row first,
    // then at the first row below where any of its columns is claimed.
    j = first_reserved(t, k + 1, k + c) - k;
    for (std::uint64_t e = 1; e < r; ++e) {
      if (first_reserved(t + e, k, k + j) < k + j) {
        i = e;
        break;
      }
    }
  }
  row.emplace_back(Cell{std::move(cell.blocks), static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(i)});
  // The origin's own row reserves the columns after it; each row below reserves the full width [k,
  // k+j).
  reserve(t, k + 1, k + j, Covered{t, k});
  for (std::uint64_t e = 1; e < i; ++e) reserve(t + e, k, k + j, Covered{t, k});
  return {};
}

// Appends the row's next position: a Covered marker returning true when an earlier span claims it,
// otherwise an empty Cell returning false.
bool GridBuilder::covered() {
  if (rows_.empty()) rows_.emplace_back();
  const std::uint64_t t = rows_.size() - 1;
  auto& row = rows_.back();
  if (!reserved_.empty()) {
    if (const Covered* origin = reserved_at(t, row.size())) {
      row.emplace_back(*origin);
      return true;
    }
  }
  row.emplace_back(Cell{});
  return false;
}

Table GridBuilder::finish() && {
  // Reservations not yet reached inside existing rows, each row's columns in ascending order.
  for (const auto& [row_index, runs] : reserved_) {
    if (row_index >= rows_.size()) continue;
    auto& row = rows_[row_index];
    for (const Run& run : runs) {
      for (std::uint64_t col = std::max<std::uint64_t>(run.first, row.size()); col < run.end; ++col) {
        while (row.size() < col) row.emplace_back(Cell{});
        row.emplace_back(run.origin);
      }
    }
  }
  reserved_.clear();
  // Trailing blank rows.
  while (!rows_.empty()) {
    const auto& last = rows_.back();
    const bool blank = std::ranges::all_of(last, [&](const CellSlot& slot) {
      if (const auto* cell = std::get_if<Cell>(&slot)) return is_blank(*cell);
      return !keep_covered_rows;
    });
    if (!blank) break;
    rows_.pop_back();
  }
  // Spans never reach past their row or the last row.
  const std::uint64_t n = rows_.size();
  for (std::uint64_t r = 0; r < n; ++r) {
    auto& row = rows_[r];
    const std::uint64_t length = row.size();
    for (std::uint64_t x = 0; x < length; ++x) {
      if (auto* cell = std::get_if<Cell>(&row[x])) {
        cell->col_span = static_cast<std::uint32_t>(std::min<std::uint64_t>(cell->col_span, length - x));
        cell->row_span = static_cast<std::uint32_t>(std::min<std::uint64_t>(cell->row_span, n - r));
      }
    }
  }
  return Table{std::move(rows_), 0};
}

Table Table::from_rows(std::vector<std::vector<Cell>> rows, std::uint64_t header_rows) {
  // Every cell is forced to 1x1, so c*r-1 is 0, the budget never grows and place's result can be
  // ignored.
  ExpansionBudget budget;  // single positions add nothing to it
  GridBuilder builder(budget);
  for (auto& row : rows) {
    builder.start_row();
    for (auto& cell : row) {
      cell.col_span = 1;
      cell.row_span = 1;
      (void)builder.place(std::move(cell));
    }
  }
  Table table = std::move(builder).finish();
  table.header_rows = header_rows;
  return table;
}

}  // namespace quirewell::model::table
