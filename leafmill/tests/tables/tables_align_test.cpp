#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "item_json.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/format.hpp"
#include "tables/grid.hpp"
#include "tables/tables.hpp"

namespace {

namespace tables = leafmill::tables;
namespace grid = leafmill::tables::grid;
namespace dh = leafmill::tables::detect_heuristic;
using leafmill::types::TextItem;
using Grid = std::vector<std::vector<std::string>>;
using Items = std::vector<TextItem>;

TextItem at(std::string text, float x, float y, float size = 10.0f, float width = -1.0f) {
  if (width < 0.0f) width = 0.5f * size * static_cast<float>(text.size());
  return leafmill_test::item(std::move(text)).box(x, y, width, size).size(size);
}

std::vector<tables::RegionItem> region(const Items& items) {
  std::vector<tables::RegionItem> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back({i, &items[i]});
  return out;
}

const dh::ExclusionTest none = [](std::size_t) { return false; };

std::vector<std::size_t> iota(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

bool contains(const std::vector<std::size_t>& v, std::size_t i) { return std::find(v.begin(), v.end(), i) != v.end(); }

// ---- Boundaries ----

TEST(AlignGrid, RowBoundaries) {
  struct Case {
    std::vector<float> ys;
    float size;
    std::vector<float> rows;
  };
  const std::vector<Case> cases = {
      {{700, 699, 690}, 10, {699.5f, 690}},
      {{512}, 10, {512}},
      // Size 3 would give a tolerance of 2.4: the floor of 4 keeps 700 and 697 together.
      {{700, 697}, 3, {698.5f}},
      {{700, 696}, 3, {700, 696}},
  };
  for (const auto& c : cases) {
    Items items;
    for (const float y : c.ys) items.push_back(at("a", 72, y, c.size));
    EXPECT_EQ(grid::find_row_boundaries(region(items)), c.rows);
  }
}

TEST(AlignGrid, ColumnBoundaries) {
  Items one = {at("a", 72, 700)};
  EXPECT_TRUE(grid::find_column_boundaries(region(one)).centres.empty());

  Items two;
  for (int i = 0; i < 10; ++i) two.push_back(at("a", 72, 700.0f - 12.0f * i));
  for (int i = 0; i < 10; ++i) two.push_back(at("b", 300, 700.0f - 12.0f * i));
  const auto found = grid::find_column_boundaries(region(two));
  EXPECT_EQ(found.centres, (std::vector<float>{72, 300}));
  EXPECT_EQ(found.tolerance, 25.0f);

  // A numeric column that split at its left edges: 12 items and a neighbour of 3 merge, a
  // neighbour of 6 is a column of its own.
  auto numeric = [](std::size_t neighbours) {
    Items items;
    for (int i = 0; i < 12; ++i) items.push_back(at("12", 100, 700.0f - 12.0f * i));
    for (std::size_t i = 0; i < neighbours; ++i) items.push_back(at("5", 130, 700.0f - 12.0f * i));
    for (int i = 0; i < 12; ++i) items.push_back(at("word", 300, 700.0f - 12.0f * i));
    return items;
  };
  const auto merged_items = numeric(3);
  EXPECT_EQ(grid::find_column_boundaries(region(merged_items)).centres, (std::vector<float>{106, 300}));
  const auto apart_items = numeric(6);
  EXPECT_EQ(grid::find_column_boundaries(region(apart_items)).centres, (std::vector<float>{100, 130, 300}));

  // Above 500 items a clear break under 15 points chains x values: ten blocks of sixty edges one
  // point apart, 20 points between blocks, give ten columns each wider than the tolerance.
  Items dense;
  for (int b = 0; b < 10; ++b) {
    for (int k = 0; k < 60; ++k) dense.push_back(at("x", 100.0f + 79.0f * b + k, 700.0f - k));
  }
  const auto chained = grid::find_column_boundaries(region(dense));
  EXPECT_EQ(chained.tolerance, 10.5f);
  EXPECT_EQ(chained.centres.size(), 10u);
}

// Sizes in bytes set right-aligned 11 points before the descriptions beside them (a DOCX table
// printed by LibreOffice): the sizes start within the tolerance of the descriptions.
Items sizes_beside_descriptions(bool first_column) {
  Items items;
  const float left = first_column ? 0.0f : 72.0f;
  auto row = [&](float y, const char* name, const char* size, const char* text) {
    if (!first_column) items.push_back(at(name, left, y, 12, 50));
    const float width = 7.6f * static_cast<float>(std::string(size).size());
    items.push_back(at(size, 373.3f - width, y, 12, width));
    items.push_back(at(text, 384.1f, y, 12, 120));
    items.push_back(at("wrapped on", 384.1f, y - 14.0f, 12, 60));
  };
  if (!first_column) items.push_back(at("Field", left, 707, 12, 31));
  items.push_back(at("Bytes", 339.7f, 707, 12, 33.6f));
  items.push_back(at("Description", 384.1f, 707, 12, 70));
  // Sizes of one digit in the list, so that the column search has no break of its own there.
  const char* sizes[] = {"2", "16", "4", "1", "8", "16"};
  for (int r = 0; r < 6; ++r) {
    row(689.4f - 34.0f * static_cast<float>(r), "field_x", first_column ? "4" : sizes[r], "Config socket limit");
  }
  return items;
}

TEST(AlignGrid, RightAlignedNumbersBesideText) {
  const auto items = sizes_beside_descriptions(false);
  const auto found = grid::find_column_boundaries(region(items));
  ASSERT_EQ(found.centres.size(), 3u);
  EXPECT_NEAR(found.centres[2], 384.1f, 0.01f);
  EXPECT_GT(found.centres[1], 350.0f);
  EXPECT_LT(found.centres[1], 370.0f);
  const auto table = dh::detect_table_in_region(region(items), true, none);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->cells.size(), 7u);
  EXPECT_EQ(table->cells[0], (std::vector<std::string>{"Field", "Bytes", "Description"}));
  EXPECT_EQ(table->cells[2], (std::vector<std::string>{"field_x", "16", "Config socket limit wrapped on"}));

  // Shapes that stay one column: numbers with nothing left of them on their lines (a numbered
  // list); numbers that neither end nor start at one edge; texts that are not numbers.
  const auto list = sizes_beside_descriptions(true);
  EXPECT_EQ(grid::find_column_boundaries(region(list)).centres.size(), 1u);
  auto uneven = items;
  for (std::size_t i = 0; i < uneven.size(); ++i) {
    if (uneven[i].x > 350.0f && uneven[i].x < 380.0f && i % 2 == 0) uneven[i].width -= 3.0f;
  }
  EXPECT_EQ(grid::find_column_boundaries(region(uneven)).centres.size(), 2u);
  auto words = items;
  for (auto& item : words) {
    if (item.x > 350.0f && item.x < 380.0f) item.text = "ab";
  }
  EXPECT_EQ(grid::find_column_boundaries(region(words)).centres.size(), 2u);

  // Right-aligned numbers of two and three digits, another column of numbers further right: the
  // two-digit ones are no text column beside the three-digit ones.
  Items amounts{at("Resource", 72, 188, 12, 57), at("Soft", 300.7f, 188, 12, 24.7f), at("Hard", 426.3f, 188, 12, 31)};
  for (int r = 0; r < 6; ++r) {
    const float y = 170.0f - 17.6f * static_cast<float>(r);
    amounts.push_back(at("socket default", 72, y, 12, 80));
    if (r % 3 == 1) {
      amounts.push_back(at("16", 310.1f, y, 12, 15.2f));
    } else {
      amounts.push_back(at("650", 302.5f, y, 12, 22.8f));
    }
    amounts.push_back(at("50172", 419.2f, y, 12, 38.1f));
  }
  EXPECT_EQ(grid::find_column_boundaries(region(amounts)).centres.size(), 3u);
}

TEST(AlignRegion, WholeNamesCloseUnderEachOtherStayRowsWhereNoCellWraps) {
  // Names beside page numbers, no cell wrapping anywhere; two rows stand closer than the rest. The
  // second name is no tail of the first broken inside the word: it has a number of its own.
  const std::vector<std::pair<std::string, float>> rows = {{"Alpha", 700}, {"Bravo", 670}, {"Charlie", 640},
                                                           {"Delta", 610}, {"Examples", 580}, {"Examples", 566},
                                                           {"Foxtrot", 536}, {"Golf", 506}};
  Items items;
  int page = 40;
  for (const auto& [name, y] : rows) {
    items.push_back(at(name, 72, y, 10, 40));
    items.push_back(at(std::to_string(page++), 300, y, 10, 10));
  }
  const auto table = dh::detect_table_in_region(region(items), true, none);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->cells.size(), rows.size());
  EXPECT_EQ(table->cells[4], (std::vector<std::string>{"Examples", "44"}));
  EXPECT_EQ(table->cells[5], (std::vector<std::string>{"Examples", "45"}));
}

// ---- Content tests ----

TEST(AlignContent, LooksLikeNumber) {
  for (const auto* yes : {" 42 ", "1,000", "+3.5", "12-15"}) EXPECT_TRUE(dh::looks_like_number(yes)) << yes;
  for (const auto* no : {"4 2", "--", "3%", "1 000", "$5", ""}) EXPECT_FALSE(dh::looks_like_number(no)) << no;
}

TEST(AlignContent, GridTests) {
  EXPECT_TRUE(dh::is_key_value_layout({{"Name:", "Ann"}, {"Age:", "40"}, {"City:", "Oslo"}}));
  EXPECT_FALSE(dh::is_key_value_layout({{"Name:", "Ann", "x"}, {"Age:", "40", "y"}, {"City:", "Oslo", "z"}}));
  EXPECT_TRUE(dh::is_key_value_layout({{"AMOUNT (USD)", "5"}, {"TOTAL", "7"}, {"x", "1"}}));
  EXPECT_FALSE(dh::is_key_value_layout({{"ABC", "5"}, {"DEF", "7"}, {"x", "1"}}));

  const auto filled = [](std::vector<std::size_t> counts) {
    Grid g;
    for (const auto n : counts) g.push_back(std::vector<std::string>(n, "x"));
    return g;
  };
  EXPECT_TRUE(dh::has_consistent_columns(filled({3, 3, 3, 9})));
  // Counts 1 and 6 tie for the mode: the larger wins and 6, 6, 4 are consistent (3 of 5);
  // around 1 only two of five would be.
  EXPECT_TRUE(dh::has_consistent_columns(filled({1, 1, 6, 6, 4})));
  EXPECT_TRUE(dh::has_consistent_columns({{"a"}, {"a", "b", "c", "d", "e", "f", "g"}}));
  EXPECT_FALSE(dh::has_consistent_columns(filled({1, 9, 5, 13, 1})));

  EXPECT_TRUE(dh::has_table_like_content({{"h", "h"}, {"12 V", "x"}}, false));
  EXPECT_FALSE(dh::has_table_like_content({{"h", "h"}, {"Volume", "x"}}, false));
  EXPECT_TRUE(dh::has_table_like_content({{"h", "h", "h"}, {"a", "b", "c"}}, false));
  EXPECT_TRUE(dh::has_table_like_content({{"h", "h"}, {"red", "apple"}, {"blue", "sky"}}, true));
  const std::string sentence = "this cell holds a long sentence of running prose";
  EXPECT_FALSE(dh::has_table_like_content({{"h", "h"}, {sentence, sentence}}, true));

  EXPECT_TRUE(dh::is_paragraph_content(
      {{"T A B L E O N E", "a"}, {"b", "c"}, {"d", "e"}, {"f", "g"}, {"h", "i"}, {"j", "k"}}));
  EXPECT_FALSE(dh::is_paragraph_content({{"T A B L E O N E", "long-"}, {"x-", ""}}));
}

TEST(AlignContent, DescriptionsBesideNamesAreNoParagraphs) {
  // Descriptions of a sentence or two run long beside their names; they stay a table's cells
  // unless they read as running text or a contents list.
  const std::string first = "Symbols defined by the library will be made available for symbol resolution.";
  const std::string second = "The converse of RTLD_GLOBAL. This is the default behavior if neither flag is given.";
  const auto grid = [&](const std::string& a, const std::string& b) {
    return Grid{{"Constant", "Description"}, {"RTLD_GLOBAL", a}, {"RTLD_LOCAL", b}, {"RTLD_NOW", a}, {"RTLD_LAZY", b}};
  };
  EXPECT_TRUE(dh::is_paragraph_content(grid(first, second)));
  EXPECT_FALSE(dh::is_paragraph_content(grid(first, second), true));
  struct Case {
    const char* why;
    Grid cells;
  };
  const std::vector<Case> refused = {
      {"lines going on in lower case", grid(first, "the converse of RTLD_GLOBAL, which is the default behavior when no flag is given.")},
      {"dot leaders", grid(first, "Adding a new program module...................................... 21")},
      {"numbers for names", Grid{{"1", first}, {"1.1", second}, {"1.2", first}, {"2", second}}},
      {"a description of a paragraph", grid(first, std::string(210, 'x'))},
  };
  for (const auto& c : refused) EXPECT_TRUE(dh::is_paragraph_content(c.cells, true)) << c.why;
}

// ---- Contents lists ----

struct Entry {
  std::string title;
  std::string page;
};

// Titles at x 72, dot leaders up to 10 points before the page numbers, which end at 460; rows
// 20 apart from y 700.
Items contents(const std::vector<Entry>& entries) {
  Items items;
  for (std::size_t r = 0; r < entries.size(); ++r) {
    const float y = 700.0f - 20.0f * static_cast<float>(r);
    const float title_end = 72.0f + 5.0f * static_cast<float>(entries[r].title.size());
    items.push_back(at(entries[r].title, 72, y, 10, title_end - 72.0f));
    if (!entries[r].page.empty()) {
      items.push_back(at("........", title_end + 2.0f, y, 10, 440.0f - title_end - 2.0f));
      const float width = 6.0f * static_cast<float>(entries[r].page.size());
      items.push_back(at(entries[r].page, 460 - width, y, 10, width));
    }
  }
  return items;
}

const std::vector<Entry> kContents = {{"Introduction", "1"}, {"Background", "3"}, {"Methods", "7"},
                                      {"Discussion", "12"}, {"Results", "15"}};

Grid cells_of(const std::optional<tables::Table>& table) { return table ? table->cells : Grid{}; }

TEST(AlignContents, Entries) {
  const auto base = contents(kContents);
  const auto table = dh::detect_contents_list(region(base));
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->is_toc);
  EXPECT_EQ(table->cells, (Grid{{"Introduction", "1"}, {"Background", "3"}, {"Methods", "7"}, {"Discussion", "12"},
                                {"Results", "15"}}));
  EXPECT_EQ(table->item_indices, iota(0, base.size()));

  const auto three = contents({kContents.begin(), kContents.begin() + 3});
  EXPECT_FALSE(dh::detect_contents_list(region(three)));

  // A footnote marker after the number is no page candidate.
  auto marked = base;
  marked.push_back(leafmill_test::item("2").box(461, 704, 4, 6).size(6).script_offset(4));
  EXPECT_EQ(cells_of(dh::detect_contents_list(region(marked)))[0][1], "1");

  // A number set much smaller than its title, or one that the title runs into, is no entry: the
  // row stays as a title line without a page.
  auto small = base;
  small[5].font_size = 7.0f;
  EXPECT_EQ(cells_of(dh::detect_contents_list(region(small)))[1][1], "");
  auto overlapped = base;
  overlapped[3].width = 458.0f - 72.0f;  // "Background" reaches 2 points past the "3"
  EXPECT_EQ(cells_of(dh::detect_contents_list(region(overlapped)))[1][1], "");

  auto numbered = kContents;
  numbered[2].title = "2.1 Methods";
  EXPECT_EQ(cells_of(dh::detect_contents_list(region(contents(numbered))))[2], (std::vector<std::string>{"2.1 Methods", "7"}));

  auto years = kContents;
  for (std::size_t r = 0; r < 3; ++r) years[r].title = "201" + std::to_string(r) + " Annual report";
  EXPECT_FALSE(dh::detect_contents_list(region(contents(years))));

  // A wrapped title: its second line is a row without a page.
  auto wrapped = kContents;
  wrapped.insert(wrapped.begin() + 2, Entry{"and further remarks", ""});
  EXPECT_EQ(cells_of(dh::detect_contents_list(region(contents(wrapped))))[2],
            (std::vector<std::string>{"and further remarks", ""}));

  auto dotted = kContents;
  dotted[0].title = "Introduction..";
  dotted[1].title = "Background...";
  dotted[2].title = "Methods\u2026";
  const auto dots = cells_of(dh::detect_contents_list(region(contents(dotted))));
  ASSERT_EQ(dots.size(), 5u);
  EXPECT_EQ(dots[0][0], "Introduction..");
  EXPECT_EQ(dots[1][0], "Background");
  EXPECT_EQ(dots[2][0], "Methods");
}

TEST(AlignContents, RefusedLists) {
  // Several entries run along each line: inline numbers that grow but not one by one.
  const auto inline_rows = [](const std::vector<std::string>& numbers) {
    std::vector<Entry> entries;
    for (std::size_t r = 0; r < numbers.size(); ++r) {
      entries.push_back({"Alpha " + numbers[r] + " Beta", std::to_string(r * 4 + 2)});
    }
    return contents(entries);
  };
  EXPECT_FALSE(dh::detect_contents_list(region(inline_rows({"1", "10", "20", "30", "40"}))));
  EXPECT_TRUE(dh::detect_contents_list(region(inline_rows({"1", "2", "3", "4", "5"}))));

  // Numbers 1 to 5 under a heading over their column number the rows of a table.
  std::vector<Entry> rows = {{"Red apples", "1"}, {"Green pears", "2"}, {"Blue plums", "3"}, {"Dark cherries", "4"}, {"White grapes", "5"}};
  auto headed = contents(rows);
  for (auto& item : headed) item.y -= 20.0f;
  headed.push_back(at("Fruit", 72, 700));
  headed.push_back(at("No.", 446, 700, 10, 14));
  EXPECT_FALSE(dh::detect_contents_list(region(headed)));
  EXPECT_TRUE(dh::detect_contents_list(region(contents(rows))));
}

// ---- Region builder ----

// Rows of cells at the given column x positions, `pitch` apart from y 700; empty texts are left out.
Items rows_of(const Grid& cells, const std::vector<float>& xs, float pitch = 14.0f, float size = 10.0f) {
  Items items;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t c = 0; c < cells[r].size(); ++c) {
      if (!cells[r][c].empty()) items.push_back(at(cells[r][c], xs[c], 700.0f - pitch * static_cast<float>(r), size));
    }
  }
  return items;
}

const std::vector<float> kThree = {72, 200, 330};
const Grid kNumbers = {{"North", "10.5", "20.5"}, {"South", "11.5", "21.5"}, {"East", "12.5", "22.5"},
                       {"West", "13.5", "23.5"}, {"Central", "14.5", "24.5"}};

TEST(AlignRegion, Refusals) {
  const auto items = rows_of(kNumbers, kThree);
  ASSERT_TRUE(dh::detect_table_in_region(region(items), false, none));
  EXPECT_FALSE(dh::detect_table_in_region(region(items), false, [](std::size_t) { return true; }));

  // A contents list: excluded items still stop it; otherwise it wins even in strict mode.
  const auto toc = contents(kContents);
  EXPECT_FALSE(dh::detect_table_in_region(region(toc), true, [](std::size_t) { return true; }));
  const auto strict_toc = dh::detect_table_in_region(region(toc), true, none);
  ASSERT_TRUE(strict_toc);
  EXPECT_TRUE(strict_toc->is_toc);

  const auto one_column = rows_of({{"1"}, {"2"}, {"3"}, {"4"}}, {72});
  EXPECT_FALSE(dh::detect_table_in_region(region(one_column), false, none));

  // Strict: one column holding more than 60 % of the items.
  Grid crowded;
  for (int r = 0; r < 8; ++r) crowded.push_back({"a" + std::to_string(r), r < 2 ? "5" : "", r < 2 ? "6" : ""});
  const auto crowded_items = rows_of(crowded, kThree);
  EXPECT_FALSE(dh::detect_table_in_region(region(crowded_items), true, none));

  // Day numbers on two rows are a calendar, not a table, unless strict.
  const auto days = rows_of({{"1", "2", "3"}, {"8", "9", "10"}}, kThree);
  EXPECT_FALSE(dh::detect_table_in_region(region(days), false, none));

  // More than 200 rows after the title rows.
  const auto long_table = [](int n) {
    Grid g;
    for (int r = 0; r < n; ++r) g.push_back({"r" + std::to_string(r), std::to_string(r) + ".5", std::to_string(r) + ".25"});
    return rows_of(g, kThree, 12.0f);
  };
  const auto rows200 = long_table(200);
  const auto rows201 = long_table(201);
  EXPECT_TRUE(dh::detect_table_in_region(region(rows200), false, none));
  EXPECT_FALSE(dh::detect_table_in_region(region(rows201), false, none));
}

TEST(AlignRegion, MonospaceBlocksAreCode) {
  // The same aligned rows are a table in a text font and code in a monospace one; a monospace
  // first column beside text columns (option names, say) still makes a table.
  struct Case {
    const char* name;
    std::vector<bool> mono_columns;
    bool table;
  };
  for (const auto& c : {Case{"text font", {false, false, false}, true}, Case{"monospace", {true, true, true}, false},
                        Case{"monospace names", {true, false, false}, true}}) {
    auto items = rows_of(kNumbers, kThree);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (c.mono_columns[i % 3]) items[i].monospace = leafmill::types::MONOSPACE_TRUE;
    }
    EXPECT_EQ(dh::detect_table_in_region(region(items), false, none).has_value(), c.table) << c.name;
  }
}

TEST(AlignRegion, NamesCentredBesideWrappedDescriptions) {
  // LibreOffice's print of a borderless table of names and descriptions (12 pt, lines 14
  // apart, rows 31 apart): each name is centred on its description, so beside a two-line one it
  // stands half a line below the first line, and beside a three-line one on the middle line.
  Items items = {at("Event", 58, 745, 12), at("Description", 127, 745, 12)};
  float y = 714;
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"OPENED", {"Sent when a program opens a ledger and may begin to", "write entries to it."}},
      {"CLOSED", {"Sent when the ledger is closed."}},
      {"WRITTEN", {"Sent after an entry reaches the journal file on the disk,", "once for every entry that a writer",
                   "adds, for readers to look at."}},
      {"REFUSED", {"Sent when a closed ledger refuses an entry."}},
      {"COPIED", {"Sent when the nightly job has copied the store."}},
  };
  for (const auto& [name, lines] : rows) {
    const float middle = y - 7.0f * static_cast<float>(lines.size() - 1);
    items.push_back(at(name, 58, middle, 12));
    for (std::size_t k = 0; k < lines.size(); ++k) items.push_back(at(lines[k], 127, y - 14.0f * k, 12, 300));
    y -= 14.0f * static_cast<float>(lines.size() - 1) + 31.0f;
  }
  const auto table = dh::detect_table_in_region(region(items), true, none);
  ASSERT_TRUE(table);
  const Grid expected = {
      {"Event", "Description"},
      {"OPENED", "Sent when a program opens a ledger and may begin to write entries to it."},
      {"CLOSED", "Sent when the ledger is closed."},
      {"WRITTEN", "Sent after an entry reaches the journal file on the disk, once for every entry that a writer adds, "
                  "for readers to look at."},
      {"REFUSED", "Sent when a closed ledger refuses an entry."},
      {"COPIED", "Sent when the nightly job has copied the store."},
  };
  EXPECT_EQ(table->cells, expected);
  EXPECT_EQ(table->row_positions.size(), expected.size());
  EXPECT_EQ(table->item_indices.size(), items.size());

  // Names with a colon are the keys of a form, not a table of names.
  for (auto& item : items) {
    if (item.x < 100 && item.text != "Event") item.text += ":";
  }
  EXPECT_FALSE(dh::detect_table_in_region(region(items), true, none));
}

TEST(AlignRegion, NamesAndDescriptionsAllowOneOddRowInTen) {
  // A page's edge text taken into the first row of a continued table of names: one odd row in
  // ten leaves it a table, two do not.
  const auto names = [](std::size_t odd) {
    Items items = {at("Constant", 35, 770), at("Description", 118, 770)};
    for (std::size_t r = 0; r < 10; ++r) {
      const float y = 750.0f - 23.0f * static_cast<float>(r);
      const std::string name = "SIG" + std::string(1, static_cast<char>('A' + r)) + "ALRM";
      items.push_back(at(r < odd ? "Skip to content " + name : name, 35, y));
      items.push_back(at("Sent to a process when one of its timers elapses.", 118, y, 10, 250));
    }
    return items;
  };
  EXPECT_TRUE(dh::detect_table_in_region(region(names(0)), true, none));
  EXPECT_TRUE(dh::detect_table_in_region(region(names(1)), true, none));
  EXPECT_FALSE(dh::detect_table_in_region(region(names(2)), true, none));
}

TEST(AlignRegion, PreambleRows) {
  // A title centred over four columns is dropped; its item leaves the indices, the first data
  // row's items stay although they lie within 15 points of the title.
  const std::vector<float> four = {72, 160, 250, 340};
  Grid titled = {{"", "", "Annual figures", ""}};
  for (int r = 0; r < 5; ++r) {
    titled.push_back({"Item" + std::to_string(r), std::to_string(r) + ".1", std::to_string(r) + ".2", std::to_string(r) + ".3"});
  }
  const auto items = rows_of(titled, four, 12.0f);
  const auto table = dh::detect_table_in_region(region(items), false, none);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells.size(), 5u);
  EXPECT_EQ(table->cells[0][0], "Item0");
  EXPECT_FALSE(contains(table->item_indices, 0));
  EXPECT_EQ(table->item_indices, iota(1, items.size()));

  // One of three cells filled over a full row is the first row; over a row with a label cell it
  // is a title; so is a row holding only a label.
  Grid body;
  for (int r = 0; r < 5; ++r) body.push_back({"Item" + std::to_string(r), std::to_string(r) + ".5", std::to_string(r) + ".25"});
  const auto first_row = [&](Grid head, const Grid& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    const auto grid_items = rows_of(head, kThree);
    const auto found = dh::detect_table_in_region(region(grid_items), false, none);
    return found ? found->cells.front().front() : std::string("none");
  };
  EXPECT_EQ(first_row({{"Group", "", ""}}, body), "Group");
  auto labelled = body;
  labelled[0][0] = "Code: 7";
  EXPECT_EQ(first_row({{"Group", "", ""}}, labelled), "Code: 7");
  EXPECT_EQ(first_row({{"", "Prices:", ""}}, body), "Item0");

  // Rows that each read as a title: none is dropped.
  Grid labels;
  for (int r = 0; r < 5; ++r) labels.push_back({"Size:", "Max: " + std::to_string(r), std::to_string(r) + "2"});
  const auto all_labels = rows_of(labels, kThree);
  const auto kept = dh::detect_table_in_region(region(all_labels), false, none);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->cells.size(), 5u);
}

TEST(AlignRegion, ContentsRejectedFallsThrough) {
  // Four title rows with page numbers but no leaders: not a contents list, still a table.
  const auto items = rows_of({{"Annual report", "12"}, {"Spring report", "15"}, {"Summer report", "19"}, {"Autumn report", "23"}},
                             {72, 300});
  EXPECT_FALSE(dh::detect_contents_list(region(items)));
  const auto table = dh::detect_table_in_region(region(items), false, none);
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->is_toc);
  EXPECT_EQ(table->cells[3], (std::vector<std::string>{"Autumn report", "23"}));
}

TEST(AlignRegion, Placement) {
  auto items = rows_of(kNumbers, kThree);
  // A vertical label standing over three rows is not placed; a short one is.
  auto tall = at("Regions", 200, 650, 10, 10);
  tall.rotation = 90;
  tall.height = 60;
  items.push_back(tall);
  auto short_label = at("x", 330, 655, 10, 10);
  short_label.rotation = 90;
  short_label.height = 8;
  items.push_back(short_label);
  const auto table = dh::detect_table_in_region(region(items), false, [&](std::size_t i) { return i == 1; });
  ASSERT_TRUE(table);
  EXPECT_FALSE(contains(table->item_indices, items.size() - 2));
  EXPECT_TRUE(contains(table->item_indices, items.size() - 1));
  // Item 1 was left out of the column and row search but lies on a row and a column.
  EXPECT_TRUE(contains(table->item_indices, 1));
  EXPECT_EQ(table->cells[0][1], "10.5");

  // A Hebrew cell of two runs reads right to left.
  auto hebrew = rows_of(kNumbers, kThree);
  hebrew[0] = at("\u05E9\u05DC\u05D5\u05DD", 72, 700, 10, 20);
  hebrew.push_back(at("\u05E2\u05D5\u05DC\u05DD", 95, 700, 10, 20));
  const auto rtl = dh::detect_table_in_region(region(hebrew), false, none);
  ASSERT_TRUE(rtl);
  EXPECT_EQ(rtl->cells[0][0], "\u05E2\u05D5\u05DC\u05DD \u05E9\u05DC\u05D5\u05DD");

  // Headers centred over right-aligned numbers: by their starts one would join the column on
  // its left and the other would fall out of reach; by overlap each goes over its numbers.
  Items centred = {at("Gauge", 72, 714), at("Mean level (m)", 140, 714, 10, 70), at("Range of tide", 225, 714, 10, 70)};
  for (const auto& item : rows_of(kNumbers, {72, 190, 270})) centred.push_back(item);
  const auto placed = dh::detect_table_in_region(region(centred), false, none);
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->cells.front().size(), 3u);
  EXPECT_EQ(placed->cells[0][1], "Mean level (m)");
  EXPECT_EQ(placed->cells[0][2], "Range of tide");
}

// ---- Preparation ----

TEST(AlignPrepare, MergeRuns) {
  const std::unordered_set<std::size_t> unprotected;
  const auto texts = [&](const Items& items, const std::unordered_set<std::size_t>& protected_set) {
    std::vector<std::string> out;
    for (const auto& run : dh::merge_adjacent_items_preserving(items, protected_set).runs) out.push_back(run.text);
    return out;
  };
  using Texts = std::vector<std::string>;
  for (const auto& [gap, expected] : std::vector<std::pair<float, Texts>>{
           {0.3f, {"12345"}}, {1.0f, {"12 345"}}, {6.0f, {"12", "345"}}}) {
    EXPECT_EQ(texts({at("12", 100, 700, 10, 10), at("345", 110 + gap, 700, 10, 15)}, unprotected), expected) << gap;
  }
  EXPECT_EQ(texts({at("ab", 100, 700, 8, 10), at("cd", 110, 700, 10, 10)}, unprotected), (Texts{"ab", "cd"}));
  EXPECT_EQ(texts({at("ab", 100, 700, 10, 10), at("cd", 110, 700, 8, 10)}, unprotected), (Texts{"abcd"}));
  auto turned = at("cd", 110, 700, 10, 10);
  turned.rotation = 90;
  EXPECT_EQ(texts({at("ab", 100, 700, 10, 10), turned}, unprotected), (Texts{"ab", "cd"}));

  Items styled = {at("ab", 100, 700, 10, 10), at("cd", 110, 700, 10, 10), at("q", 300, 500)};
  styled[1].underline = true;
  EXPECT_EQ(texts(styled, unprotected), (Texts{"abcd", "q"}));
  EXPECT_EQ(texts(styled, {1}), (Texts{"ab", "cd", "q"}));
  // Another item protected elsewhere on the page does not keep these two apart.
  EXPECT_EQ(texts(styled, {2}), (Texts{"abcd", "q"}));

  // The run remembers its items and its width runs to the last piece's right edge.
  const auto merged = dh::merge_adjacent_items_preserving(Items{at("12", 100, 700, 10, 10), at("345", 110.3f, 700, 10, 15)}, unprotected);
  EXPECT_EQ(merged.sources, (std::vector<std::vector<std::size_t>>{{0, 1}}));
  EXPECT_FLOAT_EQ(merged.runs[0].width, 25.3f);
}

TEST(AlignPrepare, NumericSplit) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"1,200 3,400 (56) -", {"1,200", "3,400", "(56)", "-"}},
      {"Total 1,200 3,400", {"Total 1,200 3,400"}},
      {"$ 12 $ 34 56", {"$ 12", "$ 34", "56"}},
      {"12 34 n/a", {"12 34 n/a"}},
  };
  for (const auto& c : cases) {
    const Items runs = {at(c.text, 100, 700, 10, 300)};
    const auto split = dh::split_numeric_runs(runs);
    std::vector<std::string> texts;
    for (const auto& item : split.items) texts.push_back(item.text);
    EXPECT_EQ(texts, c.pieces) << c.text;
    if (c.pieces.size() == 4) {
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(split.items[k].width, 67.5f);
        EXPECT_FLOAT_EQ(split.items[k].x, 100.0f + 75.0f * (static_cast<float>(k) + 0.5f));
      }
      EXPECT_EQ(split.run_of, (std::vector<std::size_t>{0, 0, 0, 0}));
    }
  }
}

TEST(AlignPrepare, ScriptAttachment) {
  for (const auto& [raise, attached] : std::vector<std::pair<float, bool>>{{4.0f, true}, {8.5f, false}, {0.4f, false}}) {
    const Items items = {at("word", 100, 700, 10, 20), at("1", 120.5f, 700 + raise, 6, 3)};
    const dh::ScriptBodyIndex index(items);
    EXPECT_EQ(index.is_script_attachment(1, items[1], 0.0f), attached) << raise;
    // The body must reach the minimum body size.
    EXPECT_FALSE(index.is_script_attachment(1, items[1], 11.0f));
  }
  // Size 7.2 is below the body threshold.
  const Items small_body = {at("word", 100, 700, 7.2f, 20), at("1", 120.5f, 703, 5, 3)};
  EXPECT_FALSE(dh::ScriptBodyIndex(small_body).is_script_attachment(1, small_body[1], 0.0f));
}

TextItem struck(TextItem item) {
  item.strikethrough = true;
  return item;
}

TEST(AlignPrepare, RevisionMarks) {
  const Items plain = {at("a", 72, 700), at("b", 200, 700)};
  const auto kept = dh::filter_revision_marks(plain, 500);
  EXPECT_EQ(kept.keep, (std::vector<bool>{true, true}));
  EXPECT_TRUE(kept.protected_set.empty());

  const Items one_line = {struck(at("gone", 72, 700, 10, 200)), at("stays", 300, 700)};
  EXPECT_TRUE(dh::redline_edit_regions(one_line, 500).empty());
  EXPECT_EQ(dh::filter_revision_marks(one_line, 500).keep, (std::vector<bool>{false, true}));

  // Two struck lines 20 apart over more than 35 % of the width: a wide region that keeps only an
  // underlined column of three or more rows.
  Items redline = {struck(at("old text here", 72, 700, 10, 200)), struck(at("old text too", 72, 680, 10, 200))};
  for (int r = 0; r < 3; ++r) {
    auto inserted = at("new", 150, 702.0f - 10.0f * r, 10, 30);
    inserted.underline = true;
    redline.push_back(inserted);
  }
  redline.push_back(at("beside", 100, 690, 10, 30));
  const auto regions = dh::redline_edit_regions(redline, 500);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_TRUE(regions[0].wide);
  EXPECT_EQ(regions[0].top, 644.0f);
  EXPECT_EQ(regions[0].bottom, 736.0f);
  const auto filtered = dh::filter_revision_marks(redline, 500);
  EXPECT_EQ(filtered.keep, (std::vector<bool>{false, false, true, true, true, false}));
  EXPECT_EQ(filtered.protected_set, (std::unordered_set<std::size_t>{2, 3, 4}));
  // Without the underlined column the whole band goes.
  const Items bare = {redline[0], redline[1], redline[5]};
  EXPECT_EQ(dh::filter_revision_marks(bare, 500).keep, (std::vector<bool>{false, false, false}));

  // Spans 0.2 of the width apart merge, 0.21 apart they stay two.
  for (const auto& [gap, spans] : std::vector<std::pair<float, std::size_t>>{{100.0f, 1}, {105.0f, 2}}) {
    const Items parts = {struck(at("a", 72, 700, 10, 10)), struck(at("b", 82 + gap, 690, 10, 10))};
    const auto found = dh::redline_edit_regions(parts, 500);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].spans.size(), spans) << gap;
  }

  // Two clusters 70 apart: their bands overlap and meet at the midpoint.
  const Items clusters = {struck(at("a", 72, 500)), struck(at("b", 72, 510)), struck(at("c", 72, 580)), struck(at("d", 72, 590))};
  const auto pair = dh::redline_edit_regions(clusters, 500);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].bottom, 545.0f);
  EXPECT_EQ(pair[1].top, 545.0f);
}

TEST(AlignPrepare, UnderlinedColumnGroups) {
  for (const auto& [offset, columns] : std::vector<std::pair<float, std::size_t>>{{4.0f, 1}, {4.01f, 0}}) {
    Items items = {at("a", 100, 700), at("b", 100, 690), at("c", 100 + offset, 680)};
    for (auto& item : items) item.underline = true;
    std::vector<const TextItem*> pointers;
    for (const auto& item : items) pointers.push_back(&item);
    EXPECT_EQ(dh::underlined_table_columns(pointers, false).size(), columns) << offset;
  }
}

// ---- Header row and label column ----

tables::Table small_table(std::size_t rows, const std::vector<float>& xs, float top = 600.0f) {
  tables::Table table;
  table.column_positions = xs;
  for (std::size_t r = 0; r < rows; ++r) {
    table.row_positions.push_back(top - 12.0f * static_cast<float>(r));
    std::vector<std::string> row;
    for (std::size_t c = 0; c < xs.size(); ++c) row.push_back(std::to_string(r * 10 + c) + ".5");
    table.cells.push_back(row);
  }
  return table;
}

TEST(AlignRecovery, HeaderRow) {
  const auto header = [](Items above) {
    auto table = small_table(5, kThree);
    grid::recover_header_row(table, above, 10);
    return table.cells.size() == 6 ? table.cells.front() : std::vector<std::string>{};
  };
  using Row = std::vector<std::string>;
  EXPECT_EQ(header({at("2022", 200, 614), at("2023", 330, 614)}), (Row{"", "2022", "2023"}));
  EXPECT_EQ(header({at("2022", 200, 614), at("note", 600, 614)}), Row{});
  // Rows 12 apart reach 24 points up.
  EXPECT_EQ(header({at("2022", 200, 625), at("2023", 330, 625)}), Row{});
  EXPECT_EQ(header({struck(at("2022", 200, 614)), struck(at("2023", 330, 614))}), Row{});
  EXPECT_EQ(header({at("A", 200, 622), at("B", 330, 622), at("2022", 200, 612), at("2023", 330, 612)}),
            (Row{"", "2022", "2023"}));
  // Small text is no header.
  EXPECT_EQ(header({at("2022", 200, 614, 8), at("2023", 330, 614, 8)}), Row{});
}

TEST(AlignRecovery, LabelColumn) {
  const std::vector<float> two = {200, 300};
  const auto labelled = [&](std::size_t named_rows, bool words) {
    auto table = small_table(5, two);
    if (words) {
      for (auto& row : table.cells) row = {"apple", "pear"};
    }
    Items names;
    for (std::size_t r = 0; r < named_rows; ++r) names.push_back(at("Name" + std::to_string(r), 120, 600.0f - 12.0f * r, 8));
    std::vector<tables::RegionItem> candidates;
    for (std::size_t i = 0; i < names.size(); ++i) candidates.push_back({100 + i, &names[i]});
    grid::try_add_label_column(table, candidates, 540, 610, {});
    return table;
  };
  const auto table = labelled(5, false);
  ASSERT_EQ(table.column_positions.size(), 3u);
  EXPECT_EQ(table.column_positions.front(), 120.0f);
  EXPECT_EQ(table.cells[4][0], "Name4");
  EXPECT_EQ(table.item_indices, (std::vector<std::size_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(labelled(1, false).column_positions.size(), 2u);
  EXPECT_EQ(labelled(5, true).column_positions.size(), 2u);
}

// ---- Detector ----

float body = 10.0f;

TEST(AlignDetector, Passes) {
  const Items five = rows_of({{"a", "1.5"}, {"b", "2.5"}, {"c"}}, {72, 200});
  ASSERT_EQ(five.size(), 5u);
  EXPECT_TRUE(dh::detect_tables_with_page_width(five, false, body, 500).empty());

  const auto body_table = rows_of({{"Name", "Role", "Office"}, {"Alice", "Engineer", "Berlin"}, {"Bob", "Manager", "Paris"},
                                   {"Carol", "Designer", "Rome"}},
                                  kThree);
  EXPECT_EQ(dh::detect_tables_with_page_width(body_table, false, body, 500).size(), 1u);
  EXPECT_TRUE(dh::detect_tables_with_page_width(body_table, true, body, 500).empty());
  // One row shifted by 15 points: the three rows no longer agree.
  auto shifted = rows_of({{"Alice", "Engineer", "Berlin"}, {"Bob", "Manager", "Paris"}, {"Carol", "Designer", "Rome"}}, kThree);
  EXPECT_EQ(dh::detect_tables_with_page_width(shifted, false, body, 500).size(), 1u);
  for (std::size_t i = 3; i < 6; ++i) shifted[i].x += 15.0f;
  EXPECT_TRUE(dh::detect_tables_with_page_width(shifted, false, body, 500).empty());

  // Small type 12 apart is one region; a gap of more than 30 points cuts it in two.
  Grid small;
  for (int r = 0; r < 6; ++r) small.push_back({"Row" + std::to_string(r), std::to_string(r) + ".5", std::to_string(r) + ".75"});
  auto small_items = rows_of(small, kThree, 12.0f, 8.0f);
  EXPECT_EQ(dh::detect_tables_with_page_width(small_items, false, body, 500).size(), 1u);
  for (std::size_t i = 9; i < small_items.size(); ++i) small_items[i].y -= 40.0f;
  EXPECT_EQ(dh::detect_tables_with_page_width(small_items, false, body, 500).size(), 2u);

  // Type of 8.5 is small and body-like at once: the table is found once.
  const auto between = rows_of(small, kThree, 12.0f, 8.5f);
  EXPECT_EQ(dh::detect_tables_with_page_width(between, false, body, 500).size(), 1u);
}

TEST(AlignDetector, IndicesOfJoinedPieces) {
  Grid small;
  for (int r = 0; r < 5; ++r) small.push_back({"Row" + std::to_string(r), std::to_string(r) + ".5", std::to_string(r) + ".75"});
  auto items = rows_of(small, kThree, 12.0f, 8.0f);
  // "0.5" of the first row arrives as three pieces, set apart in the input.
  items[1] = at("0", 200, 700, 8, 4);
  items.push_back(at(".", 204.1f, 700, 8, 2));
  items.push_back(at("5", 206.2f, 700, 8, 4));
  items.push_back(at("The end of the page.", 72, 300, 10, 100));
  const auto found = dh::detect_tables_with_page_width(items, false, body, 500);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].cells[0], (std::vector<std::string>{"Row0", "0.5", "0.75"}));
  EXPECT_EQ(found[0].item_indices, iota(0, items.size() - 1));
}

TEST(AlignDetector, StruckTextStaysOut) {
  Grid small;
  for (int r = 0; r < 6; ++r) small.push_back({"Row" + std::to_string(r), std::to_string(r) + ".5", std::to_string(r) + ".75"});
  auto items = rows_of(small, kThree, 12.0f, 8.0f);
  // A deleted value beside the second row's last cell.
  auto deleted = at("9.99", 362, 688, 8, 16);
  deleted.strikethrough = true;
  items.push_back(deleted);
  const auto found = dh::detect_tables_with_page_width(items, false, body, 500);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].cells[1][2], "1.75");
  EXPECT_EQ(found[0].item_indices, iota(0, items.size() - 1));
}

TEST(AlignDetector, NonFiniteValues) {
  // Coordinates and sizes that are not numbers only change which branch is taken.
  const float values[] = {NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f};
  Grid small;
  for (int r = 0; r < 6; ++r) small.push_back({"Row" + std::to_string(r), std::to_string(r) + ".5", std::to_string(r) + ".75"});
  for (const float v : values) {
    for (int field = 0; field < 4; ++field) {
      auto items = rows_of(small, kThree, 12.0f, 8.0f);
      for (std::size_t i = 0; i < items.size(); i += 2) {
        float* targets[] = {&items[i].x, &items[i].y, &items[i].width, &items[i].font_size};
        *targets[field] = v;
      }
      items[3].strikethrough = true;
      items[4].strikethrough = true;
      items[4].y = 650;
      for (const auto& table : dh::detect_tables_with_page_width(items, false, body, 500)) {
        EXPECT_TRUE(std::is_sorted(table.item_indices.begin(), table.item_indices.end()));
        for (const auto index : table.item_indices) EXPECT_LT(index, items.size());
      }
    }
  }
}

}  // namespace

namespace {

// A borderless table as LibreOffice prints a DOCX table: rows 18 points apart at 12 pt, the
// description column wrapped over lines 14 points apart with nothing in the first column.
TEST(AlignRegion, WrappedCellLinesJoinTheirCell) {
  Items items = {at("Code", 186, 507, 12), at("Name", 228, 507, 12), at("Meaning", 384, 507, 12)};
  const std::vector<std::vector<std::string>> rows = {{"200", "LIMIT", "Field index config", "cache cache cache", "limit."},
                                                      {"201", "CONFIG", "Default buffer option", "value value index"},
                                                      {"202", "WORKER", "Value record event"},
                                                      {"203", "SOCKET", "Cache timeout config", "default limit stream",
                                                       "cache queue timeout", "value."}};
  float y = 489;
  for (const auto& row : rows) {
    items.push_back(at(row[0], 194, y, 12));
    items.push_back(at(row[1], 228, y, 12));
    for (std::size_t line = 2; line < row.size(); ++line) {
      items.push_back(at(row[line], 384, y, 12));
      y -= 14;
    }
    y -= 4;
  }
  const auto found = dh::detect_tables_with_page_width(items, false, 12.0f, 400);
  ASSERT_EQ(found.size(), 1u);
  const Grid expected = {{"Code", "Name", "Meaning"},
                         {"200", "LIMIT", "Field index config cache cache cache limit."},
                         {"201", "CONFIG", "Default buffer option value value index"},
                         {"202", "WORKER", "Value record event"},
                         {"203", "SOCKET", "Cache timeout config default limit stream cache queue timeout value."}};
  EXPECT_EQ(found.front().cells, expected);
  EXPECT_EQ(found.front().item_indices.size(), items.size());

  // Rows at one even pitch, some with an empty first cell, stay rows of their own.
  const auto even = rows_of({{"North", "12", "14"}, {"", "20", "18"}, {"East", "7", "9"}, {"", "11", "11"}}, kThree);
  const auto table = dh::detect_table_in_region(region(even), false, none);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells.size(), 4u);
}

}  // namespace

namespace {

TEST(AlignDetector, StackedTablesStayApart) {
  // Two body-size tables 14 apart like their rows: as one group their columns do not agree.
  const Grid first = {{"Code", "Name", "Meaning"}, {"200", "LIMIT", "Field index"}, {"201", "CONFIG", "Default buffer"},
                      {"202", "WORKER", "Value record"}};
  const Grid second = {{"Field", "Bytes", "Description"},
                       {"stream_0", "2", "Config socket"},
                       {"option_1", "2", "Stream signal"},
                       {"signal_2", "4", "Handle option"}};
  auto stacked = rows_of(first, {120, 170, 300});
  for (auto item : rows_of(second, {72, 250, 400})) {
    item.y -= 4 * 14.0f;
    stacked.push_back(item);
  }
  const auto apart = dh::detect_tables_with_page_width(stacked, false, body, 600);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].item_indices.size() + apart[1].item_indices.size(), stacked.size());

  // With the same columns they are one table, unless a caption line stands between them.
  auto same = rows_of(first, kThree);
  for (auto item : rows_of(second, kThree)) {
    item.y -= 5 * 14.0f;
    same.push_back(item);
  }
  EXPECT_EQ(dh::detect_tables_with_page_width(same, false, body, 600).size(), 1u);
  same.push_back(at("Table 3. Message fields", 72, 700.0f - 4 * 14.0f));
  const auto captioned = dh::detect_tables_with_page_width(same, false, body, 600);
  ASSERT_EQ(captioned.size(), 2u);
  for (const auto& table : captioned) EXPECT_FALSE(contains(table.item_indices, same.size() - 1));
}

TEST(AlignPrepare, RunsStopWhereOtherLinesStart) {
  // A name that fills its column ends a quarter of a type size before the description beside
  // it, with no space drawn between; the description's column starts two other lines.
  const std::unordered_set<std::size_t> unprotected;
  const auto texts = [&](const Items& items) {
    std::vector<std::string> out;
    for (const auto& run : dh::merge_adjacent_items_preserving(items, unprotected).runs) out.push_back(run.text);
    return out;
  };
  using Texts = std::vector<std::string>;
  const Items column = {at("PRIORITY_ABOV", 58, 600, 12, 95), at("below the high priority. This ", 156, 600, 12, 200),
                        at("corresponds to the class", 156, 579, 12, 150), at("on all platforms.", 156, 558, 12, 100)};
  EXPECT_EQ(texts(column), (Texts{"PRIORITY_ABOV", "below the high priority. This ", "corresponds to the class",
                                  "on all platforms."}));
  // The same gap where no other line starts is a space between two words set apart; a space
  // drawn at the joint, or a gap of a fifth of a size or less, joins as before.
  Items prose = column;
  prose[2].x = 170;
  prose[3].x = 60;
  EXPECT_EQ(texts(prose)[0], "PRIORITY_ABOV below the high priority. This ");
  Items spaced = column;
  spaced[0].text = "PRIORITY_ABOV ";
  EXPECT_EQ(texts(spaced).size(), 3u);
  Items close = column;
  close[0].width = 96;
  EXPECT_EQ(texts(close)[0], "PRIORITY_ABOV below the high priority. This ");
}

TEST(AlignContent, ListsWrittenInLowerCaseAreNoParagraphs) {
  // Every description begins in lower case and ends a sentence: a list written that way, not
  // lines of running text going on beside names in a margin.
  const Grid list = {{"QM_BATCH", "collects the jobs of one sender and hands them over together once the batch is full."},
                     {"QM_STREAM", "hands every job over as soon as it arrives, whatever the size of the batch."},
                     {"QM_DRAIN", "accepts no new jobs and finishes the ones already queued before it closes."}};
  EXPECT_FALSE(dh::is_paragraph_content(list, true));
  // A description that runs on without ending its sentence is a line of prose going on.
  Grid running = list;
  running[1][1] = "hands every job over as soon as it arrives, whatever the size of the batch that";
  EXPECT_TRUE(dh::is_paragraph_content(running, true));
}

}  // namespace
