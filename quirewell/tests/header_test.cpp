/*
 * Table tests for the header helpers: one checks which value kind classify gives each sample text,
 * and the others build small cell grids and check how many leading rows resolve_header_rows takes
 * as a header. The grid helper reads each bar-separated line as a row. Each piece becomes a
 * one-by-one cell holding one paragraph, or a covered slot for "~", so every case reads as the
 * rows it describes. The last test edits such a grid to give a first-row cell a second paragraph
 * or a column span.
 */
#include <gtest/gtest.h>

#include <string>

#include "builders.hpp"
#include "quirewell/shared/header.hpp"

namespace {

using quirewell::model::table::Cell;
using quirewell::model::table::CellSlot;
using quirewell::model::table::Covered;
using quirewell::shared::header::classify;
using quirewell::shared::header::resolve_header_rows;
using quirewell::shared::header::ValueKind;

TEST(HeaderClassify, Table) {
  struct Case {
    const char* text;
    std::optional<ValueKind> kind;
  };
  const std::vector<Case> cases = {
      {"1,234.5", ValueKind::Number}, {"12 %", ValueKind::Number}, {"-3e2", ValueKind::Number},
      {".5", ValueKind::Number},      {"5.", ValueKind::Number},   {".", ValueKind::Text},
      {"yes", ValueKind::Boolean},    {"FALSE", ValueKind::Boolean},
      {"2024-01-05", ValueKind::Temporal},
      {"05/01/2024", ValueKind::Temporal},
      {"2024-01-05T10:30:00.000Z", ValueKind::Temporal},
      {"10:30", ValueKind::Temporal}, {"1.2.3", ValueKind::Temporal},
      {"10:30 AM", ValueKind::Text},  {"0x10", ValueKind::Text},   {"N/A", ValueKind::Text},
      {"", std::nullopt},             {"   ", std::nullopt},
  };
  // The sample text is streamed after a failed expectation, so a failing row names its input.
  for (const auto& c : cases) EXPECT_EQ(classify(c.text), c.kind) << c.text;
}

CellSlot cell(std::string text) {
  Cell c;
  // An empty piece gives a cell with no blocks at all rather than an empty paragraph, so "|Q1|Q2"
  // yields a first cell with nothing in it.
  if (!text.empty()) c.blocks.push_back(qtest::para(std::move(text)));
  c.col_span = 1;
  c.row_span = 1;
  return c;
}

// Rows written as "a|b|c" lines; "~" is a covered slot.
std::vector<std::vector<CellSlot>> grid(const std::vector<std::string>& lines) {
  std::vector<std::vector<CellSlot>> rows;
  for (const auto& line : lines) {
    std::vector<CellSlot> row;
    std::size_t start = 0;
    while (true) {
      const std::size_t bar = line.find('|', start);
      // With npos, substr takes the rest of the line, so the piece after the last bar is kept:
      // "a|b" gives "a" then "b", and a line ending in a bar gives a trailing empty cell.
      const std::string piece = line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      if (piece == "~") {
        row.push_back(Covered{0, 0});
      } else {
        row.push_back(cell(piece));
      }
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(ResolveHeaderRows, Table) {
  struct Case {
    std::vector<std::string> rows;
    std::uint64_t explicit_count;
    std::uint64_t expected;
  };
  // A 65-character label; the case that puts it in the first row expects no header.
  const std::string long_label(65, 'x');
  // Only the first case passes an explicit count, and 3 over two rows resolves to 2; every other
  // case passes 0, so the count comes from the rows' content.
  const std::vector<Case> cases = {
      {{"a|b", "c|d"}, 3, 2},
      {{"Name|Age"}, 0, 0},
      {{"Name|Age|Joined", "Ann|34|2021-03-04"}, 0, 1},
      {{"2019|2020", "5|7"}, 0, 0},
      {{"Total|12", "A|3"}, 0, 0},
      {{"City|Country", "Paris|France"}, 0, 1},
      {{"City|Country", "Paris|France", "City|Country"}, 0, 0},
      {{long_label + "|b", "c|d"}, 0, 0},
      {{"|Q1|Q2", "North|5|6"}, 0, 1},
      {{"Q1||Q2", "North|5|6"}, 0, 0},
      {{"Value|value", "a|b"}, 0, 0},
      {{"a|b", "c|d|e", "f|g|h"}, 0, 0},
      {{"a|~|b", "c|d|e"}, 0, 0},
  };
  for (const auto& c : cases) {
    const auto rows = grid(c.rows);
    EXPECT_EQ(resolve_header_rows(rows, c.explicit_count), c.expected) << testing::PrintToString(c.rows);
  }
}

TEST(ResolveHeaderRows, LineBreakOrSpanInFirstRowMeansNoHeader) {
  auto rows = grid({"a|b", "c|d"});
  std::get<Cell>(rows[0][0]).blocks.push_back(qtest::para("second line"));
  EXPECT_EQ(resolve_header_rows(rows, 0), 0u);
  // The grid is rebuilt so the extra paragraph from the first check does not decide the span
  // check.
  rows = grid({"a|b", "c|d"});
  std::get<Cell>(rows[0][1]).col_span = 2;
  EXPECT_EQ(resolve_header_rows(rows, 0), 0u);
}

}  // namespace
