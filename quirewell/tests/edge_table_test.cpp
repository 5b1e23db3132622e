/*
 * Tests build_edge_table, which builds a Table from rows of cells that give only each cell's right
 * edge, plus horizontal and vertical merge flags. The columns come from the edges of all rows put
 * together. rows_of expands compact C records into GridRows with one paragraph per cell. build
 * runs the builder with a fresh budget and yields nullopt when no table results. shape prints each
 * slot as "text/colspan/rowspan", or "~" for a covered slot, so each expectation reads as a list
 * of strings. The cases cover edge matching, out-of-order and extreme edges, merges, header row
 * counts and tables with nothing in them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "builders.hpp"
#include "quirewell/shared/grid.hpp"
#include "quirewell/shared/header.hpp"

namespace {

using namespace qtest;
using quirewell::model::table::Cell;
using quirewell::model::table::Covered;
using quirewell::model::table::Table;
namespace sg = quirewell::shared::grid;

// `right` is the cell's right edge. The four flags go to CellProp in the order they are declared
// here. Merges sets hf on a row's first cell and hc on the cells after it to join them, and vf
// above vc to join cells down a column.
struct C {
  std::int64_t right;
  std::string text = "x";
  bool hf = false, hc = false, vf = false, vc = false;
};

// The first `header_rows` rows are marked as header, and every cell gets a single paragraph
// holding its text.
std::vector<sg::GridRow> rows_of(const std::vector<std::vector<C>>& cells, std::size_t header_rows = 0) {
  std::vector<sg::GridRow> rows;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    sg::GridRow row;
    row.header = r < header_rows;
    for (const auto& c : cells[r]) {
      Blocks blocks;
      blocks.push_back(para(c.text));
      row.cells.emplace_back(std::move(blocks), sg::CellProp{c.right, c.hf, c.hc, c.vf, c.vc});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives nullopt both when the builder fails and when it returns no block, which is what happens
// for blank or empty input.
std::optional<Table> build(std::vector<sg::GridRow> rows) {
  quirewell::model::table::ExpansionBudget budget;
  auto block = sg::build_edge_table(std::move(rows), budget);
  if (!block || !*block) return std::nullopt;
  return std::get<Table>((*block)->value);
}

// Each row as its slots: "text/colspan/rowspan" for cells, "~" for covered positions.
std::vector<std::string> shape(const Table& table) {
  std::vector<std::string> out;
  for (const auto& row : table.rows) {
    std::string line;
    for (const auto& slot : row) {
      if (!line.empty()) line += " ";
      if (std::holds_alternative<Covered>(slot)) {
        line += "~";
      } else {
        const auto& cell = std::get<Cell>(slot);
        // For merged cells slot_text joins the paragraphs with newlines, as the "a\nb\nc"
        // expectation in Merges shows.
        line += quirewell::shared::header::slot_text(slot) + "/" + std::to_string(cell.col_span) + "/" +
                std::to_string(cell.row_span);
      }
    }
    out.push_back(line);
  }
  return out;
}

using Shape = std::vector<std::string>;

TEST(EdgeTable, ColumnsFromEdges) {
  // In the first call 1440 and 1445 (and 2880 and 2885) differ by 5 and share a boundary, giving
  // two columns. In the second call, 1440 and 1451 are two columns in row one, and row two's
  // single edge at 1451 makes c span both.
  EXPECT_EQ(shape(*build(rows_of({{{1440, "a"}, {2880, "b"}}, {{1445, "c"}, {2885, "d"}}}))), (Shape{"a/1/1 b/1/1", "c/1/1 d/1/1"}));
  EXPECT_EQ(shape(*build(rows_of({{{1440, "a"}, {1451, "b"}}, {{1451, "c"}}}))), (Shape{"a/1/1 b/1/1", "c/2/1 ~"}));
  // Out-of-order edges are forced apart: 3000, 3001, 3002 fall within one boundary's
  // tolerance, yet every cell still takes a column.
  EXPECT_EQ(shape(*build(rows_of({{{3000, "a"}, {2000, "b"}, {2500, "c"}}}))), (Shape{"a/1/1 b/1/1 c/1/1"}));
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  // Forced-apart edges past the largest value do not wrap round to the smallest.
  EXPECT_EQ(shape(*build(rows_of({{{MAX, "a"}, {MAX, "b"}, {MIN, "c"}}, {{MIN, "d"}, {MIN + 5, "e"}}}))),
            (Shape{"a/2/1 ~ b/1/1 c/1/1", "d/1/1 e/1/1"}));
}

// The three horizontally merged cells become one cell spanning three columns whose text is a, b
// and c on separate lines.
TEST(EdgeTable, Merges) {
  C first{3000, "a"};
  first.hf = true;
  C cont_b{6000, "b"};
  cont_b.hc = true;
  C cont_c{9000, "c"};
  cont_c.hc = true;
  const auto merged = *build(rows_of({{first, cont_b, cont_c}, {{3000, "d"}, {6000, "e"}, {9000, "f"}}}));
  EXPECT_EQ(shape(merged), (Shape{"a\nb\nc/3/1 ~ ~", "d/1/1 e/1/1 f/1/1"}));

  C top{1000, "top"};
  top.vf = true;
  C below{1000, ""};
  below.vc = true;
  // A vf cell over two vc cells of the same edge gives a row span of 3, with covered slots below
  // it.
  EXPECT_EQ(shape(*build(rows_of({{top, {2000, "r"}}, {below, {2000, "s"}}, {below, {2000, "t"}}}))),
            (Shape{"top/1/3 r/1/1", "~ s/1/1", "~ t/1/1"}));
  C wide_below{2000, "w"};
  wide_below.vc = true;
  // The continuation w reaches edge 2000 while top ends at 1000, so the vertical merge is not
  // taken. top stays 1 by 1, w becomes its own cell two columns wide, and the third row's vc cell
  // turns into an empty plain cell.
  EXPECT_EQ(shape(*build(rows_of({{top, {2000, "r"}}, {wide_below}, {below, {2000, "t"}}}))),
            (Shape{"top/1/1 r/1/1", "w/2/1 ~", "/1/1 t/1/1"}));
  // A continuation with no merge start above it also becomes an empty plain cell.
  EXPECT_EQ(shape(*build(rows_of({{below, {2000, "r"}}}))), (Shape{"/1/1 r/1/1"}));
}

TEST(EdgeTable, HeaderRowsAndEmptyTables) {
  // Two marked header rows are kept as they are, while a mark of 5 on a one-row table is cut to 1.
  const auto marked = build(rows_of({{{1000, "1"}}, {{1000, "2"}}, {{1000, "3"}}}, 2));
  EXPECT_EQ(marked->header_rows, 2u);
  EXPECT_EQ(build(rows_of({{{1000, "1"}}}, 5))->header_rows, 1u);
  auto later = rows_of({{{1000, "City"}, {2000, "Country"}}, {{1000, "Paris"}, {2000, "France"}}});
  later[1].header = true;
  EXPECT_EQ(build(std::move(later))->header_rows, 1u);  // detection decides
  // Tables whose cells are all blank, and a table with no rows, give no table at all.
  EXPECT_FALSE(build(rows_of({{{1000, ""}, {2000, ""}}, {{1000, ""}}})));
  EXPECT_FALSE(build({}));
}

}  // namespace
