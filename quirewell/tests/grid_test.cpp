/*
 * Tests GridBuilder, which places cells row by row into a table and keeps track of the positions
 * claimed by earlier spans. The builder skips claimed positions, cuts spans that would run into a
 * claim, clamps row spans at the last row, drops trailing blank rows, and charges span expansion
 * to an ExpansionBudget shared by a whole conversion. One test covers Table::from_rows. A
 * randomized test checks the builder against PositionByPositionGrid, a reference that stores every
 * claimed position separately in a map and prints the grid in the same text form as grid_text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "builders.hpp"
#include "quirewell/model.hpp"

namespace {

using namespace qtest;
namespace t = quirewell::model::table;

// std::get and at() throw if the slot is not a Cell or is out of range, so a wrong shape makes the
// test fail with an exception.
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
  // The call arguments are the column span and then the row span. Cell c sits at column 2 and
  // spans two rows.
  ASSERT_TRUE(g.place(cell(Blocks{para("c")}, 1, 2)));  // claims (1, 2)
  g.start_row();
  // wide asks for three columns from column 0, but (1, 2) is already claimed, so it is cut to two.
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
  // tall asks for three rows starting at row 1 of 3, so it is clamped to two.
  ASSERT_TRUE(g.place(cell(Blocks{para("tall")}, 1, 3)));  // second-to-last row
  g.start_row();
  // covered() takes position (2, 0), which tall claimed, so b lands in column 1.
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
  // Before any start_row, covered() opens row 0. When nothing claims the position, it returns
  // false and leaves a placeholder cell with no blocks and spans of 0.
  EXPECT_FALSE(g.covered());  // opens row 0 itself
  ASSERT_TRUE(g.place(cell(Blocks{para("x")}, 1, 2)));
  g.start_row();
  // In row 1, column 0 is free and gets a placeholder, while column 1 is claimed by x from (0, 1).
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

// One budget serves all three builders, and the cells here have no spans.
TEST(GridBuilder, TrailingBlankRowsGo) {
  t::ExpansionBudget budget;
  {
    t::GridBuilder g(budget);
    g.start_row();
    ASSERT_TRUE(g.place(cell("a")));
    g.start_row();
    // Blocks holding only whitespace text, an anchor or nothing at all count as blank, so this
    // trailing row is dropped.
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
    // The rows "" and " " are both blank, and trailing blank rows are removed until none are left.
    EXPECT_TRUE(std::move(g).finish().rows.empty());
  }
  {  // A Rule is content.
    t::GridBuilder g(budget);
    g.start_row();
    ASSERT_TRUE(g.place(cell(blocks_of(quirewell::model::block::Rule{}))));
    EXPECT_EQ(std::move(g).finish().rows.size(), 1u);
  }
}

// When keep_covered_rows is false, a final row holding only covered slots is dropped and the
// span's row_span shrinks from 2 to 1.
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

// Nothing is placed after b, so finish appends the covered slot b claims at column 2.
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

// from_rows keeps each row's length and applies no spans: a cell asking for 5 by 5 ends up with
// col_span 1, and no covered slots are added.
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

// Each placement charges the extra slots of its span, col_span × row_span − 1, against a limit of
// 4,000,000 for the conversion.
TEST(GridBuilder, SpanExpansionBudgetPassesAtExactlyItsValue) {
  const std::string text = "resource limit exceeded (max_expansion): table span expansion exceeds the content budget";
  {
    t::ExpansionBudget budget;
    budget.used = 3'999'998;  // what earlier spans of the conversion added
    t::GridBuilder g(budget);
    g.start_row();
    // 3,999,998 plus 2 for a span of three columns comes to exactly the limit, which passes.
    ASSERT_TRUE(g.place(cell(Blocks{}, 3, 1)));  // exactly 4,000,000
    // The charge of 1 more for this span passes the limit.
    auto over = g.place(cell(Blocks{}, 2, 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(quirewell::error::to_string(over.error()), text);
    EXPECT_FALSE(g.place(cell("plain")));  // every later placement fails too
  }
  {  // One budget per conversion: the second table fails on what the first one used.
    t::ExpansionBudget budget;
    budget.used = 2'999'001;
    t::GridBuilder first(budget);
    // 2,999,001 plus 999 for a span of 1000 columns gives 3,000,000.
    ASSERT_TRUE(first.place(cell(Blocks{}, 1000, 1)));
    EXPECT_EQ(budget.used, 3'000'000u);
    t::GridBuilder second(budget);
    // The charge of 1,000,001 would bring the total to 4,000,001.
    auto over = second.place(cell(Blocks{}, 1000002, 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(quirewell::error::to_string(over.error()), text);
  }
}

// The grid worked out one position at a time, each claimed position kept on its own: what the
// builder must agree with, as text ("text jxi" for a cell, "^r,c" for a covered slot, "" for a
// placeholder).
class PositionByPositionGrid {
 public:
  // Only opens a new row. Positions claimed for it stay in claims_ until place, covered or finish
  // reaches them.
  void start_row() { rows_.emplace_back(); }
  // First turns the claimed positions at the current end of the row into covered slots. It then
  // cuts the width at the first claimed column to the right, and the height at the first later row
  // where any of those columns is claimed. Last it claims every position of the width × height
  // block except the origin, each labelled "^row,col".
  void place(const std::string& text, std::uint64_t c, std::uint64_t r) {
    if (rows_.empty()) rows_.emplace_back();
    const std::uint64_t t = rows_.size() - 1;
    auto& row = rows_.back();
    std::uint64_t k = row.size();
    for (auto found = claims_.find({t, k}); found != claims_.end(); ++k, found = claims_.find({t, k})) {
      row.push_back({found->second, 0, 0, true});
      claims_.erase(found);
    }
    std::uint64_t j = c;
    for (std::uint64_t d = 1; d < c; ++d) {
      if (claims_.contains({t, k + d})) {
        j = d;
        break;
      }
    }
    std::uint64_t i = r;
    // The condition i == r stops at the first row that has a claim, so a claim in a later row
    // can't shorten the span further.
    for (std::uint64_t e = 1; e < r && i == r; ++e) {
      for (std::uint64_t d = 0; d < j; ++d) {
        if (claims_.contains({t + e, k + d})) {
          i = e;
          break;
        }
      }
    }
    row.push_back({text, j, i, false});
    for (std::uint64_t e = 0; e < i; ++e) {
      for (std::uint64_t d = 0; d < j; ++d) {
        if (e != 0 || d != 0) claims_.emplace(std::pair{t + e, k + d}, "^" + std::to_string(t) + "," + std::to_string(k));
      }
    }
  }
  // Mirrors GridBuilder::covered: a free position gets an empty placeholder and false, and a
  // claimed one becomes a covered slot and true.
  bool covered() {
    if (rows_.empty()) rows_.emplace_back();
    auto& row = rows_.back();
    const auto found = claims_.find({rows_.size() - 1, row.size()});
    if (found == claims_.end()) {
      row.push_back({"", 0, 0, false});
      return false;
    }
    row.push_back({found->second, 0, 0, true});
    claims_.erase(found);
    return true;
  }
  // Claims that no call has reached are appended in map order, which is row then column, with gaps
  // padded by placeholders. Claims below the last row are dropped.
  std::string finish() {
    for (const auto& [position, origin] : claims_) {  // in (row, column) order
      if (position.first >= rows_.size()) continue;
      auto& row = rows_[position.first];
      while (row.size() < position.second) row.push_back({"", 0, 0, false});
      row.push_back({origin, 0, 0, true});
    }
    // A trailing row counts as blank when every slot is covered or empty, which matches the
    // builder dropping trailing rows of covered slots.
    while (!rows_.empty() && std::ranges::all_of(rows_.back(), [](const Slot& s) { return s.covered || s.text.empty(); })) {
      rows_.pop_back();
    }
    std::string out;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      for (std::size_t x = 0; x < rows_[r].size(); ++x) {
        const Slot& s = rows_[r][x];
        // Spans are printed clamped to what remains of the row and of the table. For example, a
        // two-row span in the last kept row prints as 1, which matches the builder shrinking
        // row_span when it drops a covered last row.
        out += "|" + (s.covered || s.text.empty() ? s.text
                                                   : s.text + " " + std::to_string(std::min<std::uint64_t>(s.cols, rows_[r].size() - x)) +
                                                         "x" + std::to_string(std::min<std::uint64_t>(s.rows, rows_.size() - r)));
      }
      out += "\n";
    }
    return out;
  }

 private:
  struct Slot {
    std::string text;
    std::uint64_t cols;
    std::uint64_t rows;
    bool covered;
  };
  std::vector<std::vector<Slot>> rows_;
  // Maps each claimed (row, column) that no slot has taken yet to the label of the cell that
  // claimed it.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> claims_;
};

// Prints a builder table in the reference's form: "^r,c" for covered slots, nothing for
// placeholders, and otherwise the first paragraph's text with "colsxrows".
std::string grid_text(const t::Table& table) {
  std::string out;
  for (const auto& row : table.rows) {
    for (const auto& slot : row) {
      if (const auto* c = std::get_if<t::Covered>(&slot)) {
        out += "|^" + std::to_string(c->origin_row) + "," + std::to_string(c->origin_col);
      } else {
        const auto& cell = std::get<t::Cell>(slot);
        out += "|";
        if (!cell.blocks.empty()) {
          out += quirewell::model::inline_::inlines_to_plain_text(std::get<quirewell::model::block::Paragraph>(cell.blocks[0].value).inlines) +
                 " " + std::to_string(cell.col_span) + "x" + std::to_string(cell.row_span);
        }
      }
    }
    out += "\n";
  }
  return out;
}

// Spans of every size cut by and leaving claims in every order: the builder, which keeps a
// span's claims as runs of a row, places what the position-by-position grid places.
TEST(GridBuilder, SpansAgreeWithPositionByPositionClaims) {
  // Fixed seeds make any failing case reproducible from the seed in the message.
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    std::mt19937 random(seed);
    const auto roll = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
    t::ExpansionBudget budget;
    t::GridBuilder builder(budget);
    PositionByPositionGrid reference;
    const std::uint32_t rows = 1 + roll(12);
    int n = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
      builder.start_row();
      reference.start_row();
      for (std::uint32_t ops = roll(9); ops > 0; --ops) {
        // About three operations in ten call covered() on both grids and require the same answer.
        if (roll(10) < 3) {
          ASSERT_EQ(builder.covered(), reference.covered()) << seed;
          continue;
        }
        // Half the spans are 1 to 2 in size and the rest 1 to 6, so that both small and wide spans
        // occur often.
        const std::uint32_t cols = 1 + roll(roll(2) == 0 ? 2 : 6);
        const std::uint32_t down = 1 + roll(roll(2) == 0 ? 2 : 6);
        // Each cell's text is unique, so every slot in the printed grids shows which cell it
        // belongs to.
        const std::string text = "c" + std::to_string(n++);
        ASSERT_TRUE(builder.place(cell(Blocks{para(text)}, cols, down)));
        reference.place(text, cols, down);
      }
    }
    EXPECT_EQ(grid_text(std::move(builder).finish()), reference.finish()) << "seed " << seed;
  }
}

}  // namespace
