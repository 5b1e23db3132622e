#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "item_json.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tables/format.hpp"
#include "tables/tables.hpp"

namespace {

namespace tables = leafmill::tables;
using leafmill::types::TextItem;

TextItem at(std::string text, float x, float y, float width = -1.0f, std::uint32_t page = 1) {
  if (width < 0.0f) width = 6.0f * static_cast<float>(text.size());
  return leafmill_test::item(std::move(text)).box(x, y, width, 10).size(10).page(page);
}

// A price list: a header and rows of short words and numbers in four columns with wide gutters.
std::vector<TextItem> price_list(std::size_t rows = 6, std::uint32_t page = 1, float pitch = 12.0f) {
  const char* names[] = {"Apples", "Pears", "Milk", "Bread", "Eggs", "Tea"};
  const char* units[] = {"kg", "kg", "l", "pc", "pc", "box"};
  std::vector<TextItem> items = {at("Item", 72, 700, -1, page), at("Qty", 172, 700, -1, page),
                                 at("Unit", 272, 700, -1, page), at("Price", 372, 700, -1, page)};
  for (std::size_t r = 0; r < rows; ++r) {
    const float y = 700.0f - pitch * static_cast<float>(r + 1);
    items.push_back(at(names[r % 6], 72, y, -1, page));
    items.push_back(at(std::to_string(r % 9 + 1), 172, y, -1, page));
    items.push_back(at(units[r % 6], 272, y, -1, page));
    // Long lists leave most prices out: columns of equal length and many lines read as a
    // newspaper page.
    if (rows <= 12 || (r % 3 == 0 && r < 36)) {
      items.push_back(at(std::to_string(r % 7 + 1) + ".50", 372, y, -1, page));
    }
  }
  return items;
}

bool in_any_cell(const tables::Table& table, std::string_view text) {
  for (const auto& row : table.cells) {
    for (const auto& cell : row) {
      if (cell.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(TableFromColumns, PriceList) {
  const auto items = price_list();
  const auto table = tables::try_build_table_from_columns(items, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(tables::format::table_to_markdown(*table),
            "|Item|Qty|Unit|Price|\n|---|---|---|---|\n|Apples|1|kg|1.50|\n|Pears|2|kg|2.50|\n|Milk|3|l|3.50|\n"
            "|Bread|4|pc|4.50|\n|Eggs|5|pc|5.50|\n|Tea|6|box|6.50|\n");
  EXPECT_EQ(table->row_positions.front(), 700.0f);
  EXPECT_EQ(table->item_indices.size(), items.size());
  EXPECT_FALSE(table->is_toc);
  // Items of another page take no part.
  EXPECT_FALSE(tables::try_build_table_from_columns(items, 2));
}

TEST(TableFromColumns, ThreeColumnsAreNotATable) {
  std::vector<TextItem> items;
  for (const auto& item : price_list()) {
    if (item.x < 350.0f) items.push_back(item);
  }
  EXPECT_FALSE(tables::try_build_table_from_columns(items, 1));
}

TEST(TableFromColumns, RowLimit) {
  // 39 data rows and the header: 40 rows.
  EXPECT_TRUE(tables::try_build_table_from_columns(price_list(39), 1));
  EXPECT_FALSE(tables::try_build_table_from_columns(price_list(40), 1));
}

TEST(TableFromColumns, HeaderSplitsAColumn) {
  // Unit and Price share one column: the data below them stand in one run that fills it.
  std::vector<TextItem> items = {at("Name", 72, 700), at("Qty", 172, 700), at("Unit", 272, 700), at("Price", 320, 700),
                                 at("Note", 452, 700)};
  for (int r = 0; r < 6; ++r) {
    const float y = 680.0f - 12.0f * static_cast<float>(r);
    items.push_back(at("Row" + std::to_string(r), 72, y));
    items.push_back(at(std::to_string(r + 2), 172, y));
    items.push_back(at(r % 2 == 0 ? "kg" : "box", 272, y));
    items.push_back(at(std::to_string(r + 1) + ".25", 320, y));
    items.push_back(at("ok", 452, y));
  }
  // One run across both halves of the split column: after the split it lies in no cell.
  items.push_back(at("wide", 290, 608, 50));
  const auto table = tables::try_build_table_from_columns(items, 1);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->column_positions.size(), 5u);
  // Halfway between the end of Unit (272 + 24) and the start of Price (320).
  EXPECT_EQ(table->column_positions[3], 308.0f);
  EXPECT_EQ(table->cells[0], (std::vector<std::string>{"Name", "Qty", "Unit", "Price", "Note"}));
  EXPECT_FALSE(in_any_cell(*table, "wide"));
  EXPECT_EQ(std::count(table->item_indices.begin(), table->item_indices.end(), items.size() - 1), 0);

  // A header member of negative width would split left of the column: the header leaves the
  // column whole and the next row splits it, between "kg" (272 + 12) and "1.25" (320).
  items[2].width = -300.0f;
  const auto next_row = tables::try_build_table_from_columns(items, 1);
  ASSERT_TRUE(next_row);
  ASSERT_EQ(next_row->column_positions.size(), 5u);
  EXPECT_EQ(next_row->column_positions[3], 302.0f);
}

TEST(TableFromColumns, MarkerRowJoinsTheNearerRow) {
  // Rows 20 apart; a lone "*" 7 below one row and 13 above the next.
  auto items = price_list(6, 1, 20.0f);
  items.push_back(at("*", 372, 673, 5));
  const auto table = tables::try_build_table_from_columns(items, 1);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->cells.size(), 7u);
  EXPECT_EQ(table->cells[1][3], "1.50*");
  EXPECT_EQ(table->row_positions, (std::vector<float>{700, 680, 660, 640, 620, 600, 580}));
  EXPECT_EQ(table->item_indices.back(), items.size() - 1);  // the marker's item stays in the table
}

TEST(TableFromColumns, VerticalLabelIsLeftOut) {
  auto items = price_list();
  TextItem label = leafmill_test::item("Fruit").box(80, 640, 10, 50).size(10).rotation(90);
  items.push_back(label);
  const auto table = tables::try_build_table_from_columns(items, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells.size(), 7u);
  EXPECT_FALSE(in_any_cell(*table, "Fruit"));
  EXPECT_EQ(std::count(table->item_indices.begin(), table->item_indices.end(), items.size() - 1), 0);
}

TEST(TableFromColumns, SentencesAreNotATable) {
  auto with_last_column = [](const char* text) {
    auto items = price_list();
    for (auto& item : items) {
      if (item.x == 372.0f && item.y < 700.0f) {
        item.text = text;
        item.width = 130;
      }
    }
    return items;
  };
  EXPECT_TRUE(tables::try_build_table_from_columns(with_last_column("Delivered on time today"), 1));
  EXPECT_FALSE(tables::try_build_table_from_columns(with_last_column("Delivered on time today."), 1));
}

// The probe end to end: a price list on page 1 and two columns of prose on page 2.
TEST(ProbeTables, PriceListAndProse) {
  testsupport::TempDir dir("leafmill-tables");
  std::string json;
  for (const auto& item : price_list()) json += leafmill_test::item_json_line(item) + "\n";
  for (int r = 0; r < 30; ++r) {
    const float y = 700.0f - 14.0f * static_cast<float>(r);
    json += leafmill_test::item_json_line(at("the quick brown fox jumps over the lazy dog and runs", 72, y, 220, 2)) + "\n";
    json += leafmill_test::item_json_line(at("far away from the farm into the woods behind the hill", 320, y, 220, 2)) + "\n";
  }
  const auto path = (dir / "list.jsonl").string();
  testsupport::write_file(dir / "list.jsonl", json);

  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {LEAFMILL_PROBE, "tables"});
    return testsupport::run_program(args);
  };
  auto table = run({path, "--page", "1", "--detector", "columns"});
  EXPECT_EQ(table.status, 0) << table.err;
  std::string items;
  for (int i = 0; i < 28; ++i) items += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(table.out, "table 1 columns rows=7 columns=4 toc=no items=" + items +
                           "\n|Item|Qty|Unit|Price|\n|---|---|---|---|\n|Apples|1|kg|1.50|\n|Pears|2|kg|2.50|\n"
                           "|Milk|3|l|3.50|\n|Bread|4|pc|4.50|\n|Eggs|5|pc|5.50|\n|Tea|6|box|6.50|\n\n");

  const auto prose = run({path, "--page", "2"});
  EXPECT_EQ(prose.status, 0);
  EXPECT_EQ(prose.out, "no tables\n");

  const auto missing = run({path, "--page", "3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("page 3"), std::string::npos) << missing.err;

  const auto dumped = run({path, "--page", "1", "--dump"});
  EXPECT_EQ(dumped.status, 0);
  EXPECT_TRUE(dumped.out.starts_with("item 0 72.0 700.0 24.0 10.0 10.0 \"Item\"\nitem 1 172.0 700.0 18.0 10.0 10.0 \"Qty\"\n"))
      << dumped.out;

  for (const auto& bad : std::vector<std::vector<std::string>>{{path}, {path, "--page", "1", "--detector", "nope"}, {}}) {
    EXPECT_EQ(run(bad).status, 2);
  }
  EXPECT_EQ(run({(dir / "absent.json").string(), "--page", "1"}).status, 1);
}

// The same price list drawn on a PDF page (Helvetica 10, columns 100 pt apart) reaches the
// detector through the page extraction; the page of two prose columns after it has no table.
TEST(ProbeTables, PriceListOfAPdfPage) {
  std::vector<testsupport::PdfPage> pages(2);
  for (const auto& item : price_list()) pages[0].text(item.x, item.y, 10, item.text);
  for (int r = 0; r < 30; ++r) {
    const double y = 700.0 - 14.0 * r;
    pages[1].text(72, y, 10, "the quick brown fox jumps over the lazy dog and runs");
    pages[1].text(320, y, 10, "far away from the farm into the woods behind the hill");
  }
  testsupport::PdfWriter writer;
  writer.add_drawn_document(pages);
  testsupport::TempDir dir("leafmill-tables-pdf");
  const auto path = (dir / "list.pdf").string();
  testsupport::write_file(dir / "list.pdf", writer.bytes());

  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {LEAFMILL_PROBE, "tables", path});
    return testsupport::run_program(args);
  };
  const auto table = run({"--page", "1", "--detector", "columns"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("table 1 columns rows=7 columns=4 toc=no items=")) << table.out;
  EXPECT_NE(table.out.find("\n|Item|Qty|Unit|Price|\n|---|---|---|---|\n|Apples|1|kg|1.50|\n|Pears|2|kg|2.50|\n"
                           "|Milk|3|l|3.50|\n|Bread|4|pc|4.50|\n|Eggs|5|pc|5.50|\n|Tea|6|box|6.50|\n\n"),
            std::string::npos)
      << table.out;
  const auto prose = run({"--page", "2", "--detector", "columns"});
  EXPECT_EQ(prose.status, 0) << prose.err;
  EXPECT_EQ(prose.out, "no tables\n");
  const auto missing = run({"--page", "3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("page 3"), std::string::npos) << missing.err;
  const auto dumped = run({"--page", "1", "--dump"});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_TRUE(dumped.out.starts_with("item 0 72.0 ")) << dumped.out;
  EXPECT_NE(dumped.out.find("\"Price\""), std::string::npos) << dumped.out;
}

}  // namespace
