#include <gtest/gtest.h>

#include "builders.hpp"
#include "quirewell/model.hpp"

namespace {

using namespace qtest;
namespace t = quirewell::model::table;

const t::Cell& cell_at(const t::Table& table, std::size_t r, std::size_t c) {
  return std::get<t::Cell>(table.rows.at(r).at(c));
}
t::Covered covered_at(const t::Table& table, std::size_t r, std::size_t c) {
  return std::get<t::Covered>(table.rows.at(r).at(c));
}

TEST(GridBuilder, ColumnSpanCutByAReservationAbove) {
  t::ExpansionBudget budget;
  t::GridBuilder g(budget);
  g.start_row();
  ASSERT_TRUE(g.place(cell("a")));
  ASSERT_TRUE(g.place(cell("b")));
  ASSERT_TRUE(g.place(cell(Blocks{para("c")}, 1, 2)));  // claims (1, 2)
  g.start_row();
  ASSERT_TRUE(g.place(cell(Blocks{para("wide")}, 3, 1)));
  const auto table = std::move(g).finish();
  EXPECT_EQ(cell_at(table, 1, 0).col_span, 2u);
  EXPECT_EQ(covered_at(table, 1, 1), (t::Covered{1, 0}));
  EXPECT_EQ(covered_at(table, 1, 2), (t::Covered{0, 2}));  // the claim above, reached in finish
  EXPECT_EQ(table.rows[1].size(), 3u);
}

TEST(GridBuilder, RowSpansAreClampedToTheLastRow) {
  t::ExpansionBudget budget;
  t::GridBuilder g(budget);
  g.start_row();
  ASSERT_TRUE(g.place(cell("a")));
  g.start_row();
  ASSERT_TRUE(g.place(cell(Blocks{para("tall")}, 1, 3)));  // second-to-last row
  g.start_row();
  EXPECT_TRUE(g.covered());
  ASSERT_TRUE(g.place(cell("b")));
  const auto table = std::move(g).finish();
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(cell_at(table, 1, 0).row_span, 2u);
  EXPECT_EQ(covered_at(table, 2, 0), (t::Covered{1, 0}));
  EXPECT_EQ(table.header_rows, 0u);
}

TEST(GridBuilder, CoveredAnswersWhetherASpanClaimsThePosition) {
  t::ExpansionBudget budget;
  t::GridBuilder g(budget);
  EXPECT_FALSE(g.covered());  // opens row 0 itself
  ASSERT_TRUE(g.place(cell(Blocks{para("x")}, 1, 2)));
  g.start_row();
  EXPECT_FALSE(g.covered());
  EXPECT_TRUE(g.covered());
  ASSERT_TRUE(g.place(cell("y")));
  const auto table = std::move(g).finish();
  const auto& placeholder = cell_at(table, 0, 0);
  EXPECT_TRUE(placeholder.blocks.empty());
  EXPECT_EQ(placeholder.col_span, 0u);
  EXPECT_EQ(placeholder.row_span, 0u);
  EXPECT_EQ(covered_at(table, 1, 1), (t::Covered{0, 1}));
}

TEST(GridBuilder, TrailingBlankRowsGo) {
  t::ExpansionBudget budget;
  {
    t::GridBuilder g(budget);
    g.start_row();
    ASSERT_TRUE(g.place(cell("a")));
    g.start_row();
    ASSERT_TRUE(g.place(cell(Blocks{para(" "), para(Inlines{anchor("x")})})));
    ASSERT_TRUE(g.place(cell(Blocks{})));
    EXPECT_EQ(std::move(g).finish().rows.size(), 1u);
  }
  {
    t::GridBuilder g(budget);
    g.start_row();
    ASSERT_TRUE(g.place(cell("")));
    g.start_row();
    ASSERT_TRUE(g.place(cell(" ")));
    EXPECT_TRUE(std::move(g).finish().rows.empty());
  }
  {  // A Rule is content.
    t::GridBuilder g(budget);
    g.start_row();
    ASSERT_TRUE(g.place(cell(blocks_of(quirewell::model::block::Rule{}))));
    EXPECT_EQ(std::move(g).finish().rows.size(), 1u);
  }
}

TEST(GridBuilder, ALastRowOfCoveredSlotsGoesUnlessKept) {
  for (const bool keep : {false, true}) {
    t::ExpansionBudget budget;
    t::GridBuilder g(budget);
    g.keep_covered_rows = keep;
    g.start_row();
    ASSERT_TRUE(g.place(cell(Blocks{para("x")}, 1, 2)));
    g.start_row();
    EXPECT_TRUE(g.covered());
    const auto table = std::move(g).finish();
    ASSERT_EQ(table.rows.size(), keep ? 2u : 1u) << keep;
    EXPECT_EQ(cell_at(table, 0, 0).row_span, keep ? 2u : 1u);
  }
}

TEST(GridBuilder, ASpanAsTheLastCellGetsItsCoveredSlotInFinish) {
  t::ExpansionBudget budget;
  t::GridBuilder g(budget);
  g.start_row();
  ASSERT_TRUE(g.place(cell("a")));
  ASSERT_TRUE(g.place(cell(Blocks{para("b")}, 2, 1)));
  const auto table = std::move(g).finish();
  ASSERT_EQ(table.rows[0].size(), 3u);
  EXPECT_EQ(covered_at(table, 0, 2), (t::Covered{0, 1}));
  EXPECT_EQ(cell_at(table, 0, 1).col_span, 2u);
}

TEST(GridBuilder, FromRowsKeepsRowsRaggedAndIgnoresSpans) {
  std::vector<std::vector<t::Cell>> rows(2);
  rows[0].push_back(cell(Blocks{para("a")}, 5, 5));
  rows[0].push_back(cell("b"));
  rows[1].push_back(cell("c"));
  const auto table = t::Table::from_rows(std::move(rows), 1);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].size(), 2u);
  EXPECT_EQ(table.rows[1].size(), 1u);
  EXPECT_EQ(cell_at(table, 0, 0).col_span, 1u);
  EXPECT_EQ(table.header_rows, 1u);
}

TEST(GridBuilder, SpanExpansionBudgetPassesAtExactlyItsValue) {
  const std::string text = "resource limit exceeded (max_expansion): table span expansion exceeds the content budget";
  {
    t::ExpansionBudget budget;
    budget.used = 3'999'998;  // what earlier spans of the conversion added
    t::GridBuilder g(budget);
    g.start_row();
    ASSERT_TRUE(g.place(cell(Blocks{}, 3, 1)));  // exactly 4,000,000
    auto over = g.place(cell(Blocks{}, 2, 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(quirewell::error::to_string(over.error()), text);
    EXPECT_FALSE(g.place(cell("plain")));  // every later placement fails too
  }
  {  // One budget per conversion: the second table fails on what the first one used.
    t::ExpansionBudget budget;
    budget.used = 2'999'001;
    t::GridBuilder first(budget);
    ASSERT_TRUE(first.place(cell(Blocks{}, 1000, 1)));
    EXPECT_EQ(budget.used, 3'000'000u);
    t::GridBuilder second(budget);
    auto over = second.place(cell(Blocks{}, 1000002, 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(quirewell::error::to_string(over.error()), text);
  }
}

}  // namespace
