#include <gtest/gtest.h>

#include "formats/sheet/parts.hpp"
#include "formats/sheet/table.hpp"
#include "outcome.hpp"
#include "quirewell/model.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

namespace xlsx = quirewell::formats::sheet::xlsx;
using quirewell::formats::sheet::controls::Checkbox;
using quirewell::model::Document;

std::string render(xlsx::SheetContent content, xlsx::WorkbookBudget& budget) {
  auto table = xlsx::build_table(std::move(content), budget);
  if (!table) return quirewell::error::to_string(table.error());
  if (!*table) return "none";
  Document document;
  document.blocks.push_back(std::move(**table));
  return quirewell::render::markdown::document_to_markdown(document);
}

std::string render(xlsx::SheetContent content) {
  xlsx::WorkbookBudget budget;
  return render(std::move(content), budget);
}

xlsx::SheetContent cells(std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, const char*>> list) {
  xlsx::SheetContent content;
  for (const auto& [row, col, text] : list) EXPECT_TRUE(content.put(row, col, text));
  return content;
}

TEST(SheetTable, ExtentHiddenAndMerges) {
  // B2 and D5: rows 2-5 and columns B-D, the empty rows kept.
  EXPECT_EQ(render(cells({{1, 1, "b2"}, {4, 3, "d5"}})),
            "|  |  |  |\n| --- | --- | --- |\n| b2 |  |  |\n|  |  |  |\n|  |  |  |\n|  |  | d5 |\n");
  // A1:C1 merged, column A hidden: the text moves to B1, which spans two columns.
  auto moved = cells({{0, 0, "title"}, {1, 1, "x"}, {1, 2, "y"}});
  moved.hidden_cols.emplace_back(0, 0);
  moved.merges.push_back({0, 0, 0, 2});
  auto table = xlsx::build_table(std::move(moved), *std::make_unique<xlsx::WorkbookBudget>());
  ASSERT_TRUE(table && *table);
  const auto& first = std::get<quirewell::model::table::Cell>((*table)->rows.at(0).at(0));
  EXPECT_EQ(first.col_span, 2u);
  EXPECT_EQ(quirewell::model::inline_::inlines_to_plain_text(
                std::get<quirewell::model::block::Paragraph>(first.blocks.at(0).value).inlines),
            "title");
  // A region whose columns are all hidden is dropped; its text stays hidden.
  auto all_hidden = cells({{0, 0, "gone"}, {1, 2, "x"}});
  all_hidden.hidden_cols.emplace_back(0, 1);
  all_hidden.merges.push_back({0, 0, 0, 1});
  EXPECT_EQ(render(std::move(all_hidden)), "|  |\n| --- |\n| x |\n");
  // A region outside the extent is dropped; one overlapping it widens it.
  auto outside = cells({{0, 0, "a"}});
  outside.merges.push_back({5, 5, 6, 6});
  EXPECT_EQ(render(std::move(outside)), "|  |\n| --- |\n| a |\n");
  auto widening = cells({{0, 0, "a"}});
  widening.merges.push_back({0, 0, 1, 1});
  auto wide = xlsx::build_table(std::move(widening), *std::make_unique<xlsx::WorkbookBudget>());
  ASSERT_TRUE(wide && *wide);
  EXPECT_EQ((*wide)->rows.size(), 2u);
  // A region over one shown cell gives no span; text in a covered cell is not shown.
  auto single = cells({{0, 0, "a"}, {0, 1, "b"}});
  single.hidden_rows.push_back(1);
  single.merges.push_back({0, 0, 1, 0});
  EXPECT_EQ(render(std::move(single)), "|  |  |\n| --- | --- |\n| a | b |\n");
  auto hidden_text = cells({{0, 0, "a"}, {0, 1, "covered"}, {1, 0, "c"}});
  hidden_text.merges.push_back({0, 0, 0, 1});
  EXPECT_EQ(render(std::move(hidden_text)).find("covered"), std::string::npos);
  // A hidden range whose first column lies after its last hides nothing.
  auto backwards = cells({{0, 0, "a"}});
  backwards.hidden_cols.emplace_back(20000, 16383);
  EXPECT_EQ(render(std::move(backwards)), "|  |\n| --- |\n| a |\n");
  // One-row tables have no header row: the markdown header is blank.
  // Only hidden rows hold cells: no table.
  auto only_hidden = cells({{3, 0, "a"}});
  only_hidden.hidden_rows.push_back(3);
  EXPECT_EQ(render(std::move(only_hidden)), "none");
  // A later cell at one position replaces the earlier one; empty texts are never stored.
  auto twice = cells({{0, 0, "first"}, {0, 0, "second"}, {0, 1, ""}});
  EXPECT_EQ(render(std::move(twice)), "|  |\n| --- |\n| second |\n");
}

TEST(SheetTable, OverlappingMergedRegions) {
  // A1:B2 and B2:C3 overlap at B2, A1:A2 lies inside the first and, coming last, gives A1 its
  // span. A position any region covers is covered, the first cell of a region inside another
  // included; C3's text is not shown.
  auto content = cells({{0, 0, "a"}, {1, 1, "b"}, {2, 2, "c"}, {0, 3, "d"}});
  content.merges = {{0, 0, 1, 1}, {1, 1, 2, 2}, {0, 0, 1, 0}};
  auto table = xlsx::build_table(std::move(content), *std::make_unique<xlsx::WorkbookBudget>());
  ASSERT_TRUE(table && *table);
  std::string grid;
  for (const auto& row : (*table)->rows) {
    for (const auto& slot : row) {
      if (const auto* covered = std::get_if<quirewell::model::table::Covered>(&slot)) {
        grid += "|^" + std::to_string(covered->origin_row) + "," + std::to_string(covered->origin_col);
        continue;
      }
      const auto& cell = std::get<quirewell::model::table::Cell>(slot);
      grid += "|";
      if (!cell.blocks.empty()) {
        grid += quirewell::model::inline_::inlines_to_plain_text(
            std::get<quirewell::model::block::Paragraph>(cell.blocks.at(0).value).inlines);
      }
      grid += std::to_string(cell.col_span) + "x" + std::to_string(cell.row_span);
    }
    grid += "\n";
  }
  EXPECT_EQ(grid, "|a1x2|0x0|1x1|d1x1\n|^0,0|0x0|0x0|1x1\n");
}

TEST(SheetTable, Checkboxes) {
  auto done = cells({{0, 0, "Done"}});
  done.checkboxes[{0, 0}].push_back(Checkbox{"Yes", true});
  EXPECT_EQ(render(std::move(done)), "|  |\n| --- |\n| Done [x] Yes |\n");
  xlsx::SheetContent two;
  two.checkboxes[{0, 0}] = {Checkbox{"", false}, Checkbox{"B", true}};
  EXPECT_EQ(render(std::move(two)), "|  |\n| --- |\n| [ ] [x] B |\n");
}

TEST(SheetTable, WorkbookBudgets) {
  xlsx::WorkbookBudget budget;
  budget.grid_slots = 4'000'000;
  EXPECT_EQ(render(cells({{0, 0, "a"}}), budget),
            "resource limit exceeded (max_grid_slots): workbook extent covers 4000001 grid positions");
  xlsx::WorkbookBudget text_budget;
  text_budget.text_bytes = 256 * 1024 * 1024 - 1;
  EXPECT_EQ(render(cells({{0, 0, "ab"}}), text_budget),
            "resource limit exceeded (max_sheet_text_bytes): workbook cell text exceeds the content budget");
  xlsx::SheetContent many;
  for (std::uint32_t i = 0; i < 4'000'000; ++i) ASSERT_TRUE(many.put(i / 1000, i % 1000, "x"));
  EXPECT_EQ(quirewell_test::outcome(many.put(0, 0, "x")), "max_grid_slots: sheet stores more than 4000000 cells");
}

TEST(WorkbookParts, CellReferences) {
  const std::vector<std::pair<std::string, std::optional<xlsx::Position>>> cases = {
      {"A1", xlsx::Position{0, 0}},    {"XFD1048576", xlsx::Position{1048575, 16383}},
      {"XFE1", std::nullopt},          {"A1048577", std::nullopt},
      {"b3", xlsx::Position{2, 1}},    {"$A$1", std::nullopt},
      {"A0", std::nullopt},            {"1", std::nullopt},
      {"A", std::nullopt},             {"A1x", std::nullopt},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(xlsx::parse_ref(ref), expected) << ref;
}

}  // namespace
