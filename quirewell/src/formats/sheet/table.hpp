#pragma once
// What the three workbook readers share: the content of one sheet, the table built from it
// under the workbook's budgets, and the document shape of a workbook of sheets.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/formats/result.hpp"
#include "quirewell/model.hpp"

namespace quirewell::formats::sheet::controls {

struct Checkbox {
  std::string label;
  bool checked = false;
};

}  // namespace quirewell::formats::sheet::controls

namespace quirewell::formats::sheet::xlsx {

// The shared strings of a workbook in one buffer: string i is [offsets[i], offsets[i + 1]).
class SharedStrings {
 public:
  void add(std::string_view text) {
    if (offsets_.empty()) offsets_.push_back(0);
    buffer_ += text;
    offsets_.push_back(buffer_.size());
  }
  std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  std::string_view at(std::size_t i) const {
    return std::string_view(buffer_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  void clear() {
    buffer_.clear();
    offsets_.clear();
  }

 private:
  std::string buffer_;
  std::vector<std::size_t> offsets_;
};

using Position = std::pair<std::uint32_t, std::uint32_t>;  // (row, column)

struct Merge {
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;
};

// One stored cell: its own text, or a shared string by index when `own` is empty.
struct StoredCell {
  static constexpr std::uint32_t NO_SHARED = 0xFFFFFFFFu;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::uint32_t shared = NO_SHARED;
  std::string own;
};

// One sheet as a reader found it. Cells are appended in reading order; a later cell at the same
// position replaces the earlier one.
struct SheetContent {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hidden_cols;  // inclusive ranges
  std::vector<Merge> merges;
  std::vector<StoredCell> cells;
  std::map<Position, std::vector<controls::Checkbox>> checkboxes;
  std::vector<std::uint32_t> hidden_rows;
  const SharedStrings* shared = nullptr;

  // Stores a non-empty text; fails once the sheet holds more cells than any grid could show.
  std::expected<void, error::ConvertError> put(std::uint32_t row, std::uint32_t col, std::string text);
  // Stores a reference to a non-empty shared string.
  std::expected<void, error::ConvertError> put_shared(std::uint32_t row, std::uint32_t col, std::uint32_t index);
};

// The counters one workbook's tables share.
struct WorkbookBudget {
  std::uint64_t grid_slots = 0;
  std::uint64_t text_bytes = 0;
  model::table::ExpansionBudget expansion;
  // Set when the last sheet failed because its own extent, (rows, columns), passes the grid
  // limit: that sheet is named in the output instead of sinking the workbook.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> oversized;
};

// The sheet as at most one table; none when it shows nothing.
std::expected<std::optional<model::table::Table>, error::ConvertError> build_table(SheetContent content, WorkbookBudget& budget);

}  // namespace quirewell::formats::sheet::xlsx

namespace quirewell::formats::sheet {

// The blocks of a workbook: one table per sheet that shows something, each under a heading of
// the sheet's name when more than one sheet is selected; failed sheets counted.
class WorkbookOutput {
 public:
  explicit WorkbookOutput(std::size_t selected) : selected_(selected) {}
  std::expected<void, error::ConvertError> add(std::string_view name, xlsx::SheetContent content);
  void failed() { ++failed_; }
  ParseResult finish() &&;

 private:
  std::size_t selected_;
  std::size_t failed_ = 0;
  xlsx::WorkbookBudget budget_;
  std::vector<model::block::Block> blocks_;
};

// The error that ends a reader that meets `error` in one sheet: limits always do.
inline bool ends_workbook(const error::ConvertError& error) {
  return std::holds_alternative<error::ConvertError::ResourceLimit>(error.value);
}

}  // namespace quirewell::formats::sheet
