#pragma once
// Tables of the document model and the grid builder that every table reader uses.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quirewell/error.hpp"

namespace quirewell::model::block {
struct Block;
}

namespace quirewell::model::table {

// The blocks of one cell. Copies share one list until one of them is changed, so a cell that
// a sheet repeats across thousands of positions holds its content once and costs a pointer per
// position. Reading never copies; every changing call first gives this cell a list of its own.
class CellBlocks {
 public:
  using Blocks = std::vector<block::Block>;
  using value_type = block::Block;
  using const_iterator = Blocks::const_iterator;

  CellBlocks() = default;
  CellBlocks(Blocks blocks);  // NOLINT(google-explicit-constructor): a cell is built from its blocks
  CellBlocks(std::initializer_list<block::Block> blocks);

  const Blocks& list() const;
  operator const Blocks&() const { return list(); }  // NOLINT(google-explicit-constructor)
  // The list to change in place, made this cell's own first when others share it.
  Blocks& edit();
  // Gives up this cell's hold on the list: its blocks when no other cell shares them, else none.
  Blocks release();

  bool empty() const { return list_ == nullptr || size() == 0; }
  std::size_t size() const;
  const_iterator begin() const;
  const_iterator end() const;
  const block::Block& operator[](std::size_t i) const;
  const block::Block& at(std::size_t i) const;
  const block::Block& front() const;
  const block::Block& back() const;
  void push_back(block::Block block);
  template <class... Args>
  block::Block& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  void clear() { list_.reset(); }

  // Whether other cells hold this very list, and an identity for it: cells with the same
  // identity hold the same blocks.
  bool shared() const { return list_ != nullptr && list_.use_count() > 1; }
  const void* identity() const { return list_.get(); }

 private:
  std::shared_ptr<Blocks> list_;  // null for no blocks
};

// One cell as a reader supplies it. A span of 0 or 1 means the cell's own position only; cells
// the builder makes up itself carry 0 in both.
struct Cell {
  CellBlocks blocks;
  std::uint32_t col_span = 0;
  std::uint32_t row_span = 0;
};

// A grid position taken by the span of the cell at (origin_row, origin_col).
struct Covered {
  std::uint64_t origin_row = 0;
  std::uint64_t origin_col = 0;
  bool operator==(const Covered&) const = default;
};

using CellSlot = std::variant<Cell, Covered>;

struct Table {
  std::vector<std::vector<CellSlot>> rows;  // ragged: a row ends after its last slot
  std::uint64_t header_rows = 0;

  // A grid of one position per cell (the cells' spans are ignored); cannot fail.
  static Table from_rows(std::vector<std::vector<Cell>> rows, std::uint64_t header_rows);
};

// The grid positions that spans add, counted over one whole conversion: each reader's top level
// owns one and hands it to every grid builder of that conversion.
struct ExpansionBudget {
  std::uint64_t used = 0;  // saturates; once past the limit every later placement fails
  // Grid positions of the word-processing tables of the conversion, all tables together.
  std::uint64_t table_positions = 0;
};

class GridBuilder {
 public:
  // Out of line: here Block is still incomplete, and clang instantiates the members'
  // destructors at an inline constructor.
  explicit GridBuilder(ExpansionBudget& budget);

  // Appends an empty row; call it before the cells of each source row. A reader that knows the
  // row's width names it, so that a wide sheet's rows are allocated once instead of regrown.
  void start_row(std::size_t expected_width = 0);
  // Puts the cell at the next free position of the last row, its spans cut where earlier
  // spans already claim positions. Fails only on the span expansion limit.
  std::expected<void, error::ConvertError> place(Cell cell);
  // The next position of the last row is taken by a span: true when one really reserves it
  // (a Covered slot is appended), false when not (an empty placeholder cell is appended).
  bool covered();
  // Completes the grid: leftover reservations become Covered slots, trailing blank rows go and
  // spans are clamped to the grid.
  Table finish() &&;

  // Trailing rows that hold Covered slots are kept (the workbook reader's choice).
  bool keep_covered_rows = false;

 private:
  // Positions [first, end) of one row that the span of `origin` reserves.
  struct Run {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    Covered origin;
  };
  // A reserved position is still to come while it lies at or past its row's length: rows fill
  // one position at a time and each reserved position is taken as the row reaches it.
  // The origin of the span reserving (row, col), if any.
  const Covered* reserved_at(std::uint64_t row, std::uint64_t col) const;
  // The first reserved column of the row in [from, to), or `to` when there is none.
  std::uint64_t first_reserved(std::uint64_t row, std::uint64_t from, std::uint64_t to) const;
  void reserve(std::uint64_t row, std::uint64_t first, std::uint64_t end, Covered origin);

  ExpansionBudget* budget_;
  std::vector<std::vector<CellSlot>> rows_;
  // Row -> its reserved runs, disjoint and in column order: a span costs one run per row it
  // covers, not one entry per position.
  std::unordered_map<std::uint64_t, std::vector<Run>> reserved_;
};

}  // namespace quirewell::model::table
