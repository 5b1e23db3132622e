// Tables of tagged documents: structure cells found among a page's items by marked-content id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "item_json.hpp"
#include "tables/detect_struct.hpp"

namespace {

namespace ds = leafmill::tables::detect_struct;
using leafmill::structure_tree::StructTable;
using leafmill::structure_tree::StructTableCell;
using leafmill::types::TextItem;
using Cells = std::vector<std::vector<std::string>>;

// Builds a 30 by 8 item at size 8 that carries a marked-content id on `page`; structure cells find
// their text only through that (mcid, page) pair.
TextItem tagged(std::string text, float x, float y, std::int64_t mcid, std::uint32_t page = 1) {
  return leafmill_test::item(std::move(text)).box(x, y, 30.0f, 8.0f).size(8.0f).mcid(mcid).page(page);
}

// Each mcid becomes an (mcid, page) reference in the order given, so every reference in one cell
// sits on the same page.
StructTableCell cell(std::vector<std::int64_t> mcids, std::uint32_t page = 1, bool header = false) {
  StructTableCell out;
  for (const auto m : mcids) {
    out.mcids.emplace_back(m, page);
  }
  out.is_header = header;
  return out;
}

// A structure table of rows x columns whose cell (r, c) points at MCID 10 r + c on `page`.
StructTable grid(std::size_t rows, std::size_t columns, std::uint32_t page = 1, std::size_t first_row = 0) {
  StructTable table;
  // With `first_row` set, the mcids carry on from earlier rows: grid(2, 2, 2, 2) gives rows with
  // mcids 20, 21 and 30, 31 on page 2, matching the items for r = 2 and 3 below.
  for (std::size_t r = first_row; r < first_row + rows; ++r) {
    auto& row = table.rows.emplace_back();
    for (std::size_t c = 0; c < columns; ++c) {
      row.cells.push_back(cell({static_cast<std::int64_t>(10 * r + c)}, page));
    }
  }
  return table;
}

// One structure table spans two pages, and detection for a given page keeps only the rows whose
// cells resolve to items on that page.
TEST(StructTables, RowsOfEachPage) {
  // Rows 0 and 1 on page 1, rows 2 and 3 on page 2, in one structure table.
  StructTable table = grid(2, 2, 1);
  for (auto& row : grid(2, 2, 2, 2).rows) {
    table.rows.push_back(row);
  }
  std::vector<TextItem> items;
  for (int r = 0; r < 4; ++r) {
    const std::uint32_t page = r < 2 ? 1 : 2;
    for (int c = 0; c < 2; ++c) {
      // Items stand 20 apart from y 700 down and at x 100 and 200, so page 1 yields row positions
      // 700 and 680 and column positions 100 and 200.
      items.push_back(tagged(fmt::format("r{}c{}", r, c), 100.0f + 100.0f * c, 700.0f - 20.0f * r, 10 * r + c, page));
    }
  }
  const std::vector<StructTable> tables = {table};
  const auto first = ds::detect_tables_from_struct_tree(items, tables, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].cells, (Cells{{"r0c0", "r0c1"}, {"r1c0", "r1c1"}}));
  EXPECT_EQ(first[0].column_positions, (std::vector<float>{100.0f, 200.0f}));
  EXPECT_EQ(first[0].row_positions, (std::vector<float>{700.0f, 680.0f}));
  // Item indices point into the whole `items` vector, so page 2's table reports 4 to 7 rather than
  // restarting at 0.
  EXPECT_EQ(first[0].item_indices, (std::vector<std::size_t>{0, 1, 2, 3}));
  const auto second = ds::detect_tables_from_struct_tree(items, tables, 2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].cells, (Cells{{"r2c0", "r2c1"}, {"r3c0", "r3c1"}}));
  EXPECT_EQ(second[0].item_indices, (std::vector<std::size_t>{4, 5, 6, 7}));
  // No item lies on page 3, so no cell resolves and no table is returned.
  EXPECT_TRUE(ds::detect_tables_from_struct_tree(items, tables, 3).empty());
}

// A 3 by 4 grid has 12 cells: three located cells (25%) give no table, while a fourth (about 33%)
// passes.
TEST(StructTables, ThirtyPercentOfCellsMustMatch) {
  const std::vector<StructTable> tables = {grid(3, 4)};
  std::vector<TextItem> items;
  // Cells (0,0), (0,1), (1,0), then (2,3).
  items.push_back(tagged("a", 100.0f, 700.0f, 0));
  items.push_back(tagged("b", 200.0f, 700.0f, 1));
  items.push_back(tagged("c", 100.0f, 680.0f, 10));
  EXPECT_TRUE(ds::detect_tables_from_struct_tree(items, tables, 1).empty());
  items.push_back(tagged("d", 400.0f, 660.0f, 23));
  const auto found = ds::detect_tables_from_struct_tree(items, tables, 1);
  ASSERT_EQ(found.size(), 1u);
  // The table keeps its full 3 by 4 shape, and cells with no located item come out as empty
  // strings.
  EXPECT_EQ(found[0].cells, (Cells{{"a", "b", "", ""}, {"c", "", "", ""}, {"", "", "", "d"}}));
  // Anchors from the first row with a located cell in each column; none in column 2.
  EXPECT_EQ(found[0].column_positions, (std::vector<float>{100.0f, 200.0f, 0.0f, 400.0f}));
}

// Rows shorter than the widest row are padded with empty cells, and a cell's several items are
// joined into one text.
TEST(StructTables, ShortRowPaddedAndCellTexts) {
  StructTable table = grid(2, 3);
  // Dropping the third cell makes row 1 two cells long; the expected output still has three
  // entries there, the last one empty.
  table.rows[1].cells.resize(2);
  table.rows[1].cells[0].mcids = {{10, 1}, {11, 1}};  // a stacked fraction
  table.rows[1].cells[1].mcids = {{20, 1}, {21, 1}};  // two Hebrew words on one line
  table.rows.emplace_back().cells = {cell({30, 31, 32}), cell({33})};  // Latin text with one Hebrew word
  std::vector<TextItem> items = {tagged("Name", 100.0f, 700.0f, 0), tagged("Word", 200.0f, 700.0f, 1),
                                 tagged("Note", 300.0f, 700.0f, 2)};
  // Items 5 by 5 at the same x; a positive script offset (4) comes out as <sup> and a negative one
  // (-3) as <sub>, joined by a slash.
  auto script = [](std::string text, float y, float offset, std::int64_t mcid) {
    TextItem item = leafmill_test::item(std::move(text)).box(100.0f, y, 5.0f, 5.0f).size(5.0f).mcid(mcid).script_offset(offset);
    return item;
  };
  items.push_back(script("1", 684.0f, 4.0f, 10));
  items.push_back(script("2", 677.0f, -3.0f, 11));
  // The word for mcid 21 stands left of the one for mcid 20; the expected cell text puts mcid 20's
  // word first.
  items.push_back(tagged("עולם", 200.0f, 680.0f, 21));
  items.push_back(tagged("שלום", 240.0f, 680.0f, 20));
  items.push_back(tagged("hello", 100.0f, 660.0f, 30));
  items.push_back(tagged("שלום", 140.0f, 660.0f, 31));
  items.push_back(tagged("world", 180.0f, 660.0f, 32));
  items.push_back(tagged("x", 300.0f, 660.0f, 33));
  const std::vector<StructTable> tables = {table};
  const auto found = ds::detect_tables_from_struct_tree(items, tables, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].cells, (Cells{{"Name", "Word", "Note"},
                                   {"<sup>1</sup>/<sub>2</sub>", "שלום עולם", ""},
                                   {"hello שלום world", "x", ""}}));
}

// Three data rows of a three-column table, the middle cell of the first row untagged, and
// `titles` standing 15 above the first row.
struct Untitled {
  std::vector<TextItem> items;
  std::vector<StructTable> tables;
};
// Builds eight tagged items, leaving out cell (0, 1), then one untagged title each at y 715, so
// the tagged items take indices 0 to 7 and the titles follow.
Untitled untitled(const std::vector<std::pair<std::string, float>>& titles) {
  Untitled u;
  StructTable table = grid(3, 3);
  // With its mcids cleared, cell (0, 1) can match nothing, so it stays empty even when a title
  // stands above its column.
  table.rows[0].cells[1].mcids.clear();
  u.tables.push_back(table);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (r == 0 && c == 1) continue;
      u.items.push_back(tagged(fmt::format("r{}c{}", r, c), 100.0f + 100.0f * c, 700.0f - 20.0f * r, 10 * r + c));
    }
  }
  for (const auto& [text, x] : titles) {
    u.items.push_back(leafmill_test::item(text).box(x, 715.0f, 30.0f, 8.0f).size(8.0f));
  }
  return u;
}

// Three untitled items lined up with the three columns, 15 above row 0, become a new first row,
// and their indices 8 to 10 join the item list.
TEST(StructTables, UntaggedColumnTitlesBecomeTheHeader) {
  const auto titled = untitled({{"Name", 100.0f}, {"Size", 200.0f}, {"Kind", 300.0f}});
  const auto found = ds::detect_tables_from_struct_tree(titled.items, titled.tables, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].cells, (Cells{{"Name", "Size", "Kind"},
                                   {"r0c0", "", "r0c2"},
                                   {"r1c0", "r1c1", "r1c2"},
                                   {"r2c0", "r2c1", "r2c2"}}));
  EXPECT_EQ(found[0].row_positions.front(), 715.0f);
  EXPECT_EQ(found[0].item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // A lone caption is no header: the structural table comes out.
  const auto captioned = untitled({{"Table 1", 100.0f}});
  const auto plain = ds::detect_tables_from_struct_tree(captioned.items, captioned.tables, 1);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].cells.front(), (std::vector<std::string>{"r0c0", "", "r0c2"}));
  EXPECT_EQ(plain[0].column_positions, (std::vector<float>{100.0f, 200.0f, 300.0f}));
  EXPECT_EQ(plain[0].item_indices.size(), 8u);

  // Titles too far above the table stay out as well.
  auto far = untitled({{"Name", 100.0f}, {"Size", 200.0f}, {"Kind", 300.0f}});
  for (auto& item : far.items) {
    // Only the titles lack an mcid, so this raises just them to 740, 40 above the first row; the
    // table stays at three rows.
    if (!item.mcid) item.y = 740.0f;
  }
  EXPECT_EQ(ds::detect_tables_from_struct_tree(far.items, far.tables, 1)[0].cells.size(), 3u);
}

// Calls `infer_column_positions` directly; each `MatchedCell` holds text, item indices, x and y,
// and `{}` stands for a cell with no located item.
TEST(StructTables, ColumnPositionsFromLocatedCells) {
  std::vector<std::vector<ds::MatchedCell>> rows(2);
  rows[0] = {{"a", {0}, 100.0f, 700.0f}, {"b", {1}, 210.0f, 700.0f}, {}};
  rows[1] = {{"c", {2}, 105.0f, 680.0f}, {}, {"d", {3}, 300.0f, 680.0f}};
  // The fuller (later) row first, then other left edges more than 18 away.
  EXPECT_EQ(ds::infer_column_positions(rows, std::vector<float>{100.0f, 210.0f, 300.0f}, 3),
            (std::vector<float>{105.0f, 210.0f, 300.0f}));
  // Fewer distinct positions than columns: the last one repeats.
  EXPECT_EQ(ds::infer_column_positions(rows, std::vector<float>{}, 5),
            (std::vector<float>{105.0f, 210.0f, 300.0f, 300.0f, 300.0f}));
}

}  // namespace
