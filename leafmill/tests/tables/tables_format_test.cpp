/*
 * Tests the table formatting and detection helpers directly: Markdown rendering of cell grids,
 * contents lists, cell predicates, script tags in cell text, joining of items into cell text,
 * contents detection, page-number parsing and alignment of positions to columns. Each test builds
 * small grids or TextItems by hand and compares the result with an expected string or value. Grids
 * are wrapped in a Table by table_of, so the formatter sees only cells. The ContentsTest checks
 * show that the Table constructor sets is_toc from the cells it is given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "item_json.hpp"
#include "tables/cell_text.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/detect_struct.hpp"
#include "tables/format.hpp"
#include "tables/tables.hpp"

namespace {

namespace tables = leafmill::tables;
namespace cell_text = leafmill::tables::cell_text;
namespace format = leafmill::tables::format;
using leafmill::types::TextItem;
using Grid = std::vector<std::vector<std::string>>;

// Only the cells are filled; the other three constructor arguments are empty.
tables::Table table_of(Grid cells) { return tables::Table({}, {}, std::move(cells), {}); }

TEST(TableToMarkdown, PipeTables) {
  const std::string u203b = "\u203B";
  struct Case {
    const char* name;
    Grid cells;
    std::string markdown;
  };
  // The cases show several rules. A row led by a note, a numbered label or the reference mark plus
  // a digit is written after the table as a line, with its filled cells joined by spaces. A row
  // holding only a first cell folds into the row above, unless that row is the header.
  // Continuation text in another column folds into that column, but a short number stays a row.
  // Pipes are escaped, and LF or CRLF becomes one space.
  const std::vector<Case> cases = {
      {"two rows", {{"Name", "Value"}, {"a", "1"}}, "|Name|Value|\n|---|---|\n|a|1|\n"},
      {"note row last",
       {{"Name", "Value"}, {"a", "1"}, {"Note: figures in millions", "", ""}},
       "|Name|Value|\n|---|---|\n|a|1|\n\nNote: figures in millions\n"},
      {"numbered notes",
       {{"Name", "Value"}, {"a", "1"}, {"(1) Excludes taxes", ""}, {"2) Estimated", "x"}, {u203b + "1", "extra"}},
       "|Name|Value|\n|---|---|\n|a|1|\n\n(1) Excludes taxes\n2) Estimated x\n" + u203b + "1 extra\n"},
      {"reference mark and a letter is a row",
       {{"Name", "Value"}, {u203b + "a", "1"}},
       "|Name|Value|\n|---|---|\n|" + u203b + "a|1|\n"},
      {"wrapped first cell folds",
       {{"Name", "Qty", "Price"}, {"Widget", "4", "2.00"}, {"extra long", "", ""}},
       "|Name|Qty|Price|\n|---|---|---|\n|Widget extra long|4|2.00|\n"},
      {"one-cell row after the first row stays",
       {{"Name", "Qty", "Price"}, {"extra long", "", ""}},
       "|Name|Qty|Price|\n|---|---|---|\n|extra long|||\n"},
      {"continuation folds into its column",
       {{"Name", "Qty", "Price"}, {"Widget", "4", "2.00"}, {"", "continued text", ""}},
       "|Name|Qty|Price|\n|---|---|---|\n|Widget|4 continued text|2.00|\n"},
      {"short number under a row stays a row",
       {{"Name", "Qty", "Price"}, {"Widget", "4", "2.00"}, {"", "4.5", ""}},
       "|Name|Qty|Price|\n|---|---|---|\n|Widget|4|2.00|\n||4.5||\n"},
      {"pipe and line feed in cells",
       {{"Name", "Value"}, {"a|b", "one\ntwo\r\nthree"}},
       "|Name|Value|\n|---|---|\n|a\\|b|one two three|\n"},
      {"only note rows keep their text", {{"Note: all figures rounded", ""}, {"(2)", "see above"}},
       "Note: all figures rounded\n(2) see above\n"},
      {"blank rows only", {{"", " "}, {"", ""}}, ""},
      {"no rows", {}, ""},
      {"first row without cells", {{}, {"a", "b"}}, ""},
  };
  // The case name is streamed, so a failure shows which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(format::table_to_markdown(table_of(c.cells)), c.markdown) << c.name;
  }
}

// Contents rows are written as the label, a tab and the page number. A cell of leader dots is
// dropped, dots before a number in the same cell are stripped, and a row without a number keeps
// only its label.
TEST(TableToMarkdown, ContentsLists) {
  struct Case {
    Grid cells;
    std::string markdown;
  };
  const std::vector<Case> cases = {
      {{{"1 Introduction", "....", "3"}, {"Appendix", ""}}, "1 Introduction\t3\nAppendix\n"},
      {{{"Scope", ". . . . 12"}}, "Scope\t12\n"},
      {{{"iv"}}, "iv\n"},
      {{{"", "", "7"}, {"", ""}}, "7\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format::format_toc_as_list(c.cells), c.markdown);
  }
  // The writer takes the contents branch from the record's flag.
  tables::Table toc = table_of({{"Scope", ". . . . 12"}});
  // is_toc is set after construction here: these cells alone would not mark the table as contents.
  toc.is_toc = true;
  EXPECT_EQ(format::table_to_markdown(toc), "Scope\t12\n");
}

TEST(TableFormatPredicates, Cells) {
  // Accepted forms are short digit runs, roman numerals, letter or digit with a hyphen and digits,
  // a numeral pair, and a number with a trailing sup marker. Five digits, prose and a sup tag
  // inside a label are rejected.
  for (const char* yes : {"12", "xiv", "A-3", "2-14", "iv 12"}) EXPECT_TRUE(format::is_page_number_cell(yes)) << yes;
  for (const char* no : {"12345", "A-B", "page 3", "", "Note<sup>a</sup> 3"}) EXPECT_FALSE(format::is_page_number_cell(no)) << no;
  EXPECT_TRUE(format::is_page_number_cell("12<sup>*</sup>"));

  for (const char* no : {"Revenue:", "ab", "net sales"}) EXPECT_FALSE(format::looks_like_compact_entry_label(no)) << no;
  for (const char* yes : {"Total assets", "2. results"}) EXPECT_TRUE(format::looks_like_compact_entry_label(yes)) << yes;

  // Words that contain a letter are counted, so "big" and "4x" make 2 and the bare digits do not.
  EXPECT_EQ(format::alpha_word_count("3 big 4x 5"), 2u);
  // One to three digits followed by ".", ")", "-" or ":" count, and leading spaces are allowed;
  // four digits or a bare number do not.
  for (const char* yes : {"1.", " 12) x", "3-", "2:"}) EXPECT_TRUE(format::starts_with_numbered_label(yes)) << yes;
  for (const char* no : {"1234. a", "a1.", "12", "1 a"}) EXPECT_FALSE(format::starts_with_numbered_label(no)) << no;
}

TEST(CellText, ScriptSegments) {
  using K = cell_text::ScriptSegment::Kind;
  const std::vector<cell_text::ScriptSegment> expected = {
      {K::Plain, "x"}, {K::Script, "2"}, {K::Plain, "+y"}, {K::Plain, "i"}};
  // An unclosed <sub> is dropped, and its text follows as its own Plain segment.
  EXPECT_EQ(cell_text::script_segments("x<sup>2</sup>+y<sub>i"), expected);
  EXPECT_EQ(cell_text::tag_free_text("x<sup>2</sup>+y<sub>i"), "x2+yi");
  // A closing tag with no opener is left as text.
  EXPECT_EQ(cell_text::tag_free_text("a</sup>b"), "a</sup>b");
  EXPECT_EQ(cell_text::marker_free_text("Sales<sup>1</sup>"), "Sales");
  // Only sup content that is a marker is removed: "2" goes, "ab" stays without its tags.
  EXPECT_EQ(cell_text::marker_free_text("m<sup>2</sup>x<sup>ab</sup>"), "mxab");
  EXPECT_TRUE(cell_text::is_marker_content(" (1), \u2020 "));
  EXPECT_FALSE(cell_text::is_marker_content("a"));
  EXPECT_FALSE(cell_text::is_marker_content("  "));
}

TEST(CellText, PushCellItem) {
  const TextItem a = leafmill_test::item("a").box(100, 700, 10, 10).size(10);
  std::string cell;
  const TextItem* last = nullptr;
  // Text that is only blanks leaves both the cell and last untouched.
  cell_text::push_cell_item(cell, last, a, "  ");
  EXPECT_EQ(cell, "");
  EXPECT_EQ(last, nullptr);

  // An empty slot in a cell that already holds text: a space, never a slash.
  const TextItem one = leafmill_test::item("1").box(100, 705, 5, 6).size(6).script_offset(3);
  const TextItem two = leafmill_test::item("2").box(100, 697, 5, 6).size(6).script_offset(-3);
  cell = "x";
  last = nullptr;
  // With no previous item, a space separates the existing text from the new sub.
  cell_text::push_cell_item(cell, last, two, "2");
  EXPECT_EQ(cell, "x <sub>2</sub>");
  EXPECT_EQ(last, &two);

  // A stacked fraction: the raised number, a slash, the lowered one, no space.
  cell = "3";
  // last is moved by each push, so the second call sees "one" as the item before "two".
  last = &a;
  cell_text::push_cell_item(cell, last, one, "1");
  cell_text::push_cell_item(cell, last, two, "2");
  EXPECT_TRUE(cell.ends_with("<sup>1</sup>/<sub>2</sub>")) << cell;

  // The text goes in untrimmed.
  cell.clear();
  last = nullptr;
  cell_text::push_cell_item(cell, last, a, " a ");
  EXPECT_EQ(cell, " a ");
}

TEST(CellText, JoinCellItems) {
  // Width is 6 per 10 points of size whatever the text, so "net" spans 100 to 106 and the 24-point
  // gap before "sales" gives a space.
  auto at = [](std::string text, float x, float y, float size = 10.0f) {
    return leafmill_test::item(std::move(text)).box(x, y, 6.0f * size / 10.0f, size).size(size).build();
  };
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::string text;
  };
  // "(" ends at 106 and "a" starts at 104, so no space is put between them. The blank item is
  // skipped, but the 9-point gap from "a" to "b" still gives one space.
  const std::vector<Case> cases = {
      {"open bracket", {at("(", 100, 700), at("a", 104, 700)}, "(a"},
      {"close bracket", {at("a", 100, 700), at(")", 107, 700)}, "a)"},
      {"two words", {at("net", 100, 700), at("sales", 130, 700)}, "net sales"},
      {"size jump lower", {at("A", 100, 700), at("B", 107, 697, 7)}, "AB"},
      {"blank item skipped", {at("a", 100, 700), at(" ", 107, 700), at("b", 115, 700)}, "a b"},
      {"items trimmed", {at(" a ", 100, 700), at(" b", 115, 700)}, "a b"},
  };
  for (const auto& c : cases) {
    // The pointers refer into c.items, which lives for the whole call.
    std::vector<const TextItem*> refs;
    for (const auto& item : c.items) refs.push_back(&item);
    EXPECT_EQ(cell_text::join_cell_items(refs), c.text) << c.name;
  }
}

// pages must have at least as many entries as labels.
Grid two_columns(const std::vector<std::string>& labels, const std::vector<std::string>& pages) {
  Grid grid;
  for (std::size_t i = 0; i < labels.size(); ++i) grid.push_back({labels[i], pages[i]});
  return grid;
}

TEST(ContentsTest, Grids) {
  namespace h = leafmill::tables::detect_heuristic;
  const std::vector<std::string> one_word = {"Introduction", "Methods", "Results", "Discussion", "Summary"};
  const std::vector<std::string> two_words = {"The start", "Our methods", "Main results", "Open questions", "In short"};
  // One-word labels need widely spread pages: 1 to 5 is rejected, 3 to 21 is accepted. Two-word
  // labels are accepted even with 1 to 5, and pages that fall are rejected.
  EXPECT_TRUE(h::is_table_of_contents(two_columns(one_word, {"3", "7", "12", "15", "21"})));
  EXPECT_FALSE(h::is_table_of_contents(two_columns(one_word, {"1", "2", "3", "4", "5"})));
  EXPECT_TRUE(h::is_table_of_contents(two_columns(two_words, {"1", "2", "3", "4", "5"})));
  EXPECT_FALSE(h::is_table_of_contents(two_columns(one_word, {"21", "15", "12", "7", "3"})));

  // Numbered labels need strictly rising pages; a repeated 9 fails, and so do three plain one-word
  // labels.
  EXPECT_TRUE(h::is_table_of_contents(two_columns({"1. Scope", "2. Terms", "3. Rules"}, {"4", "9", "14"})));
  EXPECT_FALSE(h::is_table_of_contents(two_columns({"1. Scope", "2. Terms", "3. Rules"}, {"4", "9", "9"})));
  EXPECT_FALSE(h::is_table_of_contents(two_columns({"Scope", "Terms", "Rules"}, {"4", "9", "14"})));

  Grid leaders;
  for (int r = 0; r < 10; ++r) {
    if (r < 3) {
      leaders.push_back({"Chapter one", "........", "12"});
    } else {
      leaders.push_back({"Plain", "row", "y"});
    }
  }
  // Three leader rows out of ten are enough; with two, the check fails.
  EXPECT_TRUE(h::is_table_of_contents(leaders));
  leaders[2] = {"Plain", "row", "y"};
  EXPECT_FALSE(h::is_table_of_contents(leaders));

  Grid sections;
  for (const char* number : {"2.1", "2.2", "2.3", "3.1."}) sections.push_back({std::string(number) + " Title", "", "17"});
  EXPECT_TRUE(h::is_table_of_contents(sections));

  EXPECT_FALSE(h::is_table_of_contents({}));
  EXPECT_FALSE(tables::Table({}, {}, {}, {}).is_toc);
  // The constructor derives is_toc from the cells it is given.
  EXPECT_TRUE(tables::Table({}, {}, two_columns(one_word, {"3", "7", "12", "15", "21"}), {}).is_toc);
}

TEST(ContentsTest, InlineLeaderIndex) {
  namespace h = leafmill::tables::detect_heuristic;
  struct Case {
    const char* cell;
    bool matches;
  };
  // A match needs a label, a space, dots, a space and one or more numbers. Missing spaces, a
  // numeric label or a word instead of a number fail.
  const std::vector<Case> cases = {
      {"Apples ... 42", true},   {"Apples...42", false}, {"1.2 ... 42", false},
      {"... 42", true},          {"Pears .... 7, 9", true}, {"Pears ... page", false},
  };
  for (const auto& c : cases) {
    // One matching cell among four filled ones is the smallest share that counts.
    const Grid grid = {{c.cell, "b"}, {"c", "d"}};
    EXPECT_EQ(h::is_inline_leader_index(grid), c.matches) << c.cell;
  }
  EXPECT_FALSE(h::is_inline_leader_index({{"Apples ... 42", "b", "c"}}));  // three filled cells are too few
}

TEST(PageNumbers, Values) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // Blanks are trimmed and leading zeros are ignored. Five digits fail, and canonical roman
  // numerals are read in either case.
  const std::vector<Case> page_cases = {{" 12 ", 12}, {"0012", 12}, {"12345", std::nullopt}, {"xii", 12},
                                        {"XII", 12},  {"iix", std::nullopt}, {"x2", std::nullopt}, {"0", 0},
                                        {"", std::nullopt}};
  for (const auto& c : page_cases) EXPECT_EQ(tables::page_number_value(c.text), c.value) << c.text;
  // Non-canonical roman forms such as "iiii", "ic" and "vx" give no value, as do blank text and
  // "mmx".
  const std::vector<Case> roman_cases = {{"mmx", std::nullopt}, {"cccxcix", 399}, {"   ", std::nullopt},
                                         {"xiv", 14},           {"XIV", 14},     {"iiii", std::nullopt},
                                         {"ic", std::nullopt},  {"vx", std::nullopt}};
  for (const auto& c : roman_cases) EXPECT_EQ(tables::canonical_roman_value(c.text), c.value) << c.text;
}

TEST(AlignPositions, Cases) {
  namespace s = leafmill::tables::detect_struct;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> positions;
    std::vector<float> columns;
    std::vector<std::size_t> result;
  };
  // Results are column indices in strictly rising order. A tie, as with 150 between 100 and 200,
  // takes the right-hand column. Two positions near one column spread onto neighbours, and surplus
  // positions beyond the column count are dropped. A NaN position takes the first free column, and
  // a NaN column is skipped.
  const std::vector<Case> cases = {
      {{100}, {50, 110, 200}, {1}},
      {{10, 300}, {0, 100, 200, 310}, {0, 3}},
      {{150}, {100, 200}, {1}},
      {{95, 105}, {0, 100, 200}, {1, 2}},
      {{1, 2, 3}, {0, 100}, {0, 1}},
      {{}, {0, 100}, {}},
      {{5}, {}, {}},
      {{nan, 120}, {0, 100, 200}, {0, 1}},
      {{100, 200}, {0, nan, 200}, {0, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s::align_positions_to_columns(c.positions, c.columns), c.result);
  }
  // 20000 positions over 20001 columns check that the large search still keeps strict order.
  std::vector<float> positions(20000);
  std::vector<float> columns(20001);
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<float>(i) * 10.0f;
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<float>(i) * 10.0f + 7.0f;
  const auto result = s::align_positions_to_columns(positions, columns);
  ASSERT_EQ(result.size(), positions.size());
  for (std::size_t i = 1; i < result.size(); ++i) ASSERT_LT(result[i - 1], result[i]);
  EXPECT_EQ(result.front(), 1u);  // each position lies 3 from the column to its right

  // A search larger than the band limit gives the in-order placement.
  const auto big = s::align_positions_to_columns(std::vector<float>(3000, 1.0f), std::vector<float>(6000, 1.0f));
  ASSERT_EQ(big.size(), 3000u);
  for (std::size_t i = 0; i < big.size(); ++i) ASSERT_EQ(big[i], i);
}

}  // namespace
