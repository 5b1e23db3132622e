// The prose and furniture tests of alignment tables, and the record of kept tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_json.hpp"
#include "markdown/convert.hpp"
#include "markdown/table_filters.hpp"

namespace {

using leafmill::tables::Table;
namespace md = leafmill::markdown;

// Gives each column an x position, 100 apart from 72, and each cell row a y position, 12 apart
// from 700, then moves the cells in.
Table grid(std::vector<std::vector<std::string>> cells, std::size_t columns) {
  Table t;
  for (std::size_t c = 0; c < columns; ++c) t.column_positions.push_back(72.0f + 100.0f * static_cast<float>(c));
  for (std::size_t r = 0; r < cells.size(); ++r) t.row_positions.push_back(700.0f - 12.0f * static_cast<float>(r));
  t.cells = std::move(cells);
  return t;
}

TEST(ParallelProse, Cases) {
  // Words of a wrapped paragraph that line up in four columns: nine continuations (seven down
  // the first column, two in the second) over eight rows, one empty cell.
  const std::vector<std::vector<std::string>> paragraph = {
      {"the", "river", "Able", "Baker"},  {"past", "the", "Cable", "Dover"}, {"mill", "and", "Eagle", ""},
      {"under", "Fox", "Gale", "Hale"},    {"bridges", "Iris", "Jade", "Kale"}, {"toward", "Lime", "Mole", "Nile"},
      {"quiet", "Oak", "Pine", "Quay"},    {"harbours", "Rose", "Sage", "Teal"}};
  struct Case {
    const char* name;
    Table table;
    bool prose;
  };
  Table toc = grid(paragraph, 4);
  // A table marked as contents is never prose, even with the paragraph's cells.
  toc.is_toc = true;
  Table two_rows = grid(paragraph, 4);
  // Only the first two row positions are kept, while the eight cell rows stay.
  two_rows.row_positions.resize(2);
  auto headed = paragraph;
  // A first row of labels ending in ":" reads as a header, so the grid is not prose.
  headed.insert(headed.begin(), {"Name:", "Depth:", "Tide:", "Note:"});
  const Case cases[] = {
      {"paragraph grid", grid(paragraph, 4), true},
      {"contents", toc, false},
      {"one column", grid({{"a"}, {"b"}, {"c"}}, 1), false},
      {"seven columns", grid(paragraph, 7), false},
      {"two row positions", two_rows, false},
      {"header-like first row", grid(headed, 4), false},
      {"bare markers", grid({{"1.", "alpha"}, {"2.", "beta"}, {"3.", "gamma"}, {"4.", "delta"}}, 2), true},
      {"numbered items", grid({{"1. Install the tool", "x"}, {"2. Run it", "y"}, {"3. Check output", "z"}, {"4. Done now", "w"}}, 2),
       true},
      {"numbers out of order",
       grid({{"1. Install the tool", "x"}, {"3. Run it", "y"}, {"2. Check output", "z"}, {"4. Done now", "w"}}, 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(md::is_parallel_prose_table(c.table), c.prose) << c.name;
}

TEST(ParallelProse, SentenceEndNeverContinues) {
  // The paragraph grid loses two of its nine continuations when an upper cell ends "." and
  // another ".)": seven over eight rows keep the short first row a header, so it is no prose.
  std::vector<std::vector<std::string>> rows = {
      {"the.", "river.)", "Able", "Baker"}, {"past", "the", "Cable", "Dover"}, {"mill", "and", "Eagle", ""},
      {"under", "Fox", "Gale", "Hale"},      {"bridges", "Iris", "Jade", "Kale"}, {"toward", "Lime", "Mole", "Nile"},
      {"quiet", "Oak", "Pine", "Quay"},      {"harbours", "Rose", "Sage", "Teal"}};
  EXPECT_FALSE(md::is_parallel_prose_table(grid(rows, 4)));
  // Dropping the "." and ".)" endings restores the continuations, so the same grid reads as prose
  // again.
  rows[0][0] = "the";
  rows[0][1] = "river";
  EXPECT_TRUE(md::is_parallel_prose_table(grid(rows, 4)));
}

TEST(RunningFurniture, FourInFive) {
  std::vector<leafmill::types::TextItem> items;
  md::FurnitureKeys keys;
  for (int i = 0; i < 5; ++i) {
    // Five items sit on one row at y 780.25, 40 apart from x 72.
    items.push_back(leafmill_test::item("w" + std::to_string(i)).box(72.0f + 40.0f * i, 780.25f, 20.0f, 9.0f));
  }
  for (int i = 0; i < 4; ++i) keys.insert(md::furniture_key(items[static_cast<std::size_t>(i)]));
  // The index list also includes 9, which lies past the five items.
  const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 9};
  // Four of five items matching known keys is enough, three of five is not, and no indices or no
  // keys gives false.
  EXPECT_TRUE(md::is_running_furniture_table(items, all, keys));
  keys.erase(md::furniture_key(items[3]));
  EXPECT_FALSE(md::is_running_furniture_table(items, all, keys));
  EXPECT_FALSE(md::is_running_furniture_table(items, {}, keys));
  EXPECT_FALSE(md::is_running_furniture_table(items, all, {}));
}

TEST(AlignmentTables, RegionSizeFiltersAndIndexMaps) {
  std::vector<leafmill::types::TextItem> items;
  for (int i = 0; i < 6; ++i) items.push_back(leafmill_test::item("cell").box(72.0f + 50.0f * i, 700.0f, 20.0f, 10.0f));
  int calls = 0;
  // The fake counts its calls and returns one table claiming items 0, 1, 5 and 7, each of which
  // must pass through both index maps.
  md::AlignmentDetector detect = [&](std::span<const leafmill::types::TextItem>, bool small_only, float, float) {
    ++calls;
    EXPECT_FALSE(small_only);
    Table kept = grid({{"A", "B"}, {"1", "2"}, {"3", "4"}}, 2);
    kept.item_indices = {0, 1, 5, 7};
    return std::vector<Table>{kept};
  };
  md::FurnitureKeys keys;
  std::unordered_set<std::size_t> consumed;
  md::convert::TableDetectionOutput output;
  const std::optional<md::convert::BlockBand> band = md::convert::BlockBand{1, 2, 3, 4, 5};
  // Region index -> page index -> document index; region index 5 leads outside the page map.
  const std::vector<std::size_t> region_to_page = {0, 1, 2, 3, 4, 9};
  const std::vector<std::size_t> page_to_document = {10, 11, 12, 13, 14};
  const md::AlignmentContext context{detect, false, 10.0f, 500.0f, 3, keys, region_to_page, page_to_document,
                                     consumed, output, band};
  const std::vector<std::size_t> region_indices = {0, 1, 2, 3, 4, 5};
  // Five items are too few to search, so the detector is not called, while six items bring one
  // call.
  md::record_alignment_tables(std::span(items).first(5), region_indices, context);
  EXPECT_EQ(calls, 0);
  md::record_alignment_tables(items, region_indices, context);
  EXPECT_EQ(calls, 1);
  // Items 0 and 1 map to pages 0 and 1, and so to documents 10 and 11. Item 5 maps to page 9,
  // beyond the five-entry page map, and item 7 lies beyond the region map, so neither is recorded.
  EXPECT_EQ(consumed, (std::unordered_set<std::size_t>{10, 11}));
  // The block is filed under page 3, taken from the context, and carries the context's band.
  ASSERT_EQ(output.blocks[3].size(), 1u);
  EXPECT_EQ(output.blocks[3][0].band, band);
}

TEST(TableOutput, Record) {
  md::convert::TableDetectionOutput out;
  out.record(3, grid({{"a", "b"}, {"1", "2"}}, 2), std::nullopt);
  Table empty;
  // Recording twice on page 3 adds the page once to each set but keeps two blocks.
  out.record(3, empty, std::nullopt);
  EXPECT_EQ(out.table_pages, (std::set<std::uint32_t>{3}));
  EXPECT_EQ(out.claimed_pages, (std::set<std::uint32_t>{3}));
  ASSERT_EQ(out.blocks[3].size(), 2u);
  // A block is anchored at the table's first row position and first column position, and an empty
  // table anchors at 0, 0.
  EXPECT_EQ(out.blocks[3][0].anchor_y, 700.0f);
  EXPECT_EQ(out.blocks[3][0].anchor_x, 72.0f);
  EXPECT_FALSE(out.blocks[3][0].band);
  EXPECT_NE(out.blocks[3][0].markdown.find("|a|b|"), std::string::npos);
  EXPECT_EQ(out.blocks[3][1].anchor_y, 0.0f);
  EXPECT_EQ(out.blocks[3][1].anchor_x, 0.0f);
}

TEST(TableOutput, CountColumns) {
  // Columns are counted only when the second line is a separator row, with CRLF line ends
  // accepted. A header alone, or a second ordinary row, gives 0.
  EXPECT_EQ(md::convert::count_table_columns("|a|b|\n|---|---|"), 2u);
  EXPECT_EQ(md::convert::count_table_columns("|a|b|\r\n|---|---|\r\n|1|2|"), 2u);
  EXPECT_EQ(md::convert::count_table_columns("|a|b|"), 0u);
  EXPECT_EQ(md::convert::count_table_columns("|a|b|\n|c|d|"), 0u);
}

}  // namespace
