/*
 * Covers the row-stripe detectors: is_row_stripe_pattern on bare bands, detect_row_stripe_table on
 * full-width bands with text in and between them, and detect_row_stripe_table_from_cell_rects on
 * grids of cell rectangles. The helpers bands, three_columns and grid place rectangles and items
 * at known coordinates, and each case varies one thing to find where a table stops being found.
 * Smaller checks cover the prose filters, collapse_multiline_description_rows, which folds some
 * rows into the row above, and has_stop_word with the two stop-word lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "item_json.hpp"
#include "tables/format.hpp"
#include "tables/rect_tables.hpp"
#include "tables/stop_words.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using dr::Rect;
using dr::Rows;
using leafmill::types::TextItem;

TextItem at(std::string text, float x, float y, float width = -1.0f) {
  // The width defaults to 5 pt per character, capped at 100, so "Region0" is 35 wide.
  if (width < 0.0f) width = std::min(5.0f * static_cast<float>(text.size()), 100.0f);
  return leafmill_test::item(std::move(text)).box(x, y, width, 8).size(8);
}

// Bands from y 500 down, `height` high, `gap` apart, at x 100.
std::vector<Rect> bands(std::vector<float> widths, float height = 18, float gap = 0) {
  std::vector<Rect> rects;
  float top = 500.0f;
  for (const float w : widths) {
    rects.push_back(Rect{100, top - height, w, height});
    // Bands stack downwards: with the default height of 18 and no gap they span 482 to 500, 464 to
    // 482 and so on.
    top -= height + gap;
  }
  return rects;
}

TEST(RowStripes, Pattern) {
  struct Case {
    std::vector<float> widths;
    bool stripes;
  };
  for (const auto& c : {Case{{400, 400}, false}, Case{{180, 180, 180}, false}, Case{{400, 400, 400, 300}, false},
                        Case{{400, 400, 400, 400, 300}, true}, Case{{400, 420, 380}, true}}) {
    EXPECT_EQ(dr::is_row_stripe_pattern(bands(c.widths)), c.stripes) << c.widths.size();
  }
}

// Three columns of text at x 110, 230, 350 on every line y.
std::vector<TextItem> three_columns(std::vector<float> ys, std::size_t columns = 3) {
  std::vector<TextItem> items;
  for (std::size_t r = 0; r < ys.size(); ++r) {
    const char* words[] = {"Region", "Units", "Price"};
    for (std::size_t c = 0; c < columns; ++c) {
      // Item text is the word plus the row index, placed at x 110, 230 and 350; `columns` keeps
      // only the first words.
      items.push_back(at(std::string(words[c]) + std::to_string(r), 110.0f + 120.0f * c, ys[r]));
    }
  }
  return items;
}

TEST(RowStripes, SeparatedBandsGiveRowsInTheGaps) {
  const auto rects = bands({400, 400, 400}, 18, 12);  // 482-500, 452-470, 422-440
  const auto items = three_columns({487, 473, 457, 443, 427});
  const auto table = dr::detect_row_stripe_table(items, rects, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->row_positions.size(), 5u);
  EXPECT_EQ(table->cells.size(), 5u);
  EXPECT_EQ(table->cells[1], (std::vector<std::string>{"Region1", "Units1", "Price1"}));
  // Every item is claimed by the table.
  EXPECT_EQ(table->item_indices.size(), items.size());
  // Text standing in one column is no table.
  EXPECT_FALSE(dr::detect_row_stripe_table(three_columns({487, 473, 457, 443, 427}, 1), rects, 1));
}

TEST(RowStripes, LongCells) {
  const auto rects = bands({400, 400, 400, 400});
  struct Case {
    std::size_t columns, rows, long_bytes;
    bool table;
  };
  for (const auto& c : {Case{2, 3, 501, false}, Case{2, 4, 501, true}, Case{2, 3, 500, true},
                        Case{3, 3, 2000, true}, Case{3, 3, 2001, false}}) {
    // The four text lines at 487, 469, 451 and 433 fall one into each touching band.
    auto items = three_columns({487, 469, 451, 433}, c.columns);
    // Rows past the wanted number of content rows lose their text.
    items.resize(c.rows * c.columns);
    // Item 1 is the second column of row 0, the cell grown to `long_bytes`.
    items[1].text = std::string(c.long_bytes, 'x');
    // With two columns and three rows, a 500-byte cell passes and 501 fails. A fourth row lets 501
    // through, and three columns allow up to 2000 bytes.
    EXPECT_EQ(dr::detect_row_stripe_table(items, rects, 1).has_value(), c.table)
        << c.columns << " " << c.rows << " " << c.long_bytes;
  }
}

TEST(RowStripes, EmptyColumns) {
  const auto rects = bands({400, 400, 400, 400});
  // A vertical label crossing the rows stands at an anchor but is placed in no cell.
  auto vertical = [](float x) {
    // Each vertical label is 10 wide and 60 high at y 430 to 490, rotated 90, so it spans all four
    // rows.
    return leafmill_test::item("Side").box(x, 430, 10, 60).rotation(90).size(8).build();
  };
  auto items = three_columns({487, 469, 451, 433}, 3);
  // Dropping the x 110 column leaves the vertical labels in its place, and the table keeps the
  // other two columns.
  std::erase_if(items, [](const TextItem& item) { return item.x < 200; });
  items.push_back(vertical(110));
  items.push_back(vertical(112));
  items.push_back(vertical(111));
  const auto table = dr::detect_row_stripe_table(items, rects, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells.front().size(), 2u);
  EXPECT_EQ(table->column_positions.size(), 2u);

  items = three_columns({487, 469, 451, 433}, 3);
  // Removing the middle column instead and putting the labels at x 230 gives no table.
  std::erase_if(items, [](const TextItem& item) { return item.x > 200 && item.x < 300; });
  items.push_back(vertical(230));
  items.push_back(vertical(232));
  items.push_back(vertical(231));
  EXPECT_FALSE(dr::detect_row_stripe_table(items, rects, 1));
}

TEST(RowStripes, ProseOutline) {
  const std::string wordy = "one two three four five six";
  const std::string brief = "one two";
  auto outline = [&](std::size_t wordy_cells) {
    Rows rows = {{"A", brief}, {"", brief}, {"B", brief}, {"", brief}, {"", brief}, {"", brief}};
    // Rows 0, 2 and 4, up to `wordy_cells` of them, get the six-word text in the second column.
    for (std::size_t i = 0; i < wordy_cells; ++i) rows[i * 2][1] = wordy;
    return rows;
  };
  // Three wordy cells among mostly empty first-column rows make a sparse prose outline; two do
  // not.
  EXPECT_TRUE(dr::row_stripe_is_sparse_prose_outline(outline(3)));
  EXPECT_FALSE(dr::row_stripe_is_sparse_prose_outline(outline(2)));
}

TEST(RowStripes, ProseCells) {
  const std::string sentence = "This sentence runs on, and on, with twelve words in all of it here";
  const std::string filler(120, 'x');
  // The sentence kept in the first column of both rows is not prose, but placed in the first
  // column of one row and the second of the other it is. Empty cells are not prose.
  EXPECT_FALSE(dr::row_stripe_cells_are_prose({{sentence, filler}, {sentence, filler}}));
  EXPECT_TRUE(dr::row_stripe_cells_are_prose({{sentence, filler}, {filler, sentence}}));
  EXPECT_FALSE(dr::row_stripe_cells_are_prose({{"", ""}}));
}

TEST(CellRects, SingleBandRowsFromText) {
  std::vector<Rect> rects;
  // Six 60 x 70 cell rectangles form one band across x 100 to 460 at y 400 to 470.
  for (int c = 0; c < 6; ++c) rects.push_back(Rect{100.0f + 60.0f * c, 400, 60, 70});
  std::vector<TextItem> items;
  for (const float y : {450.0f, 436.0f, 422.0f, 408.0f}) {
    for (int c = 0; c < 6; ++c) {
      items.push_back(leafmill_test::item(std::to_string(c) + "0").box(110.0f + 60.0f * c, y, 12, 10).size(10));
    }
  }
  // Only five of the six rectangles give no table.
  EXPECT_FALSE(dr::detect_row_stripe_table_from_cell_rects(items, std::span(rects).first(5), 1));
  const auto table = dr::detect_row_stripe_table_from_cell_rects(items, rects, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->row_positions.size(), 7u);
  EXPECT_EQ(table->cells.size(), 7u);
  EXPECT_EQ(table->cells.front().size(), 6u);
  EXPECT_EQ(table->cells[1], std::vector<std::string>(6));
}

// A grid of touching cell rectangles, `rows` x `columns`, 100 wide and 20 high from (100, 600)
// down, each holding a number.
struct Grid {
  std::vector<Rect> rects;
  std::vector<TextItem> items;
};
Grid grid(std::size_t rows, std::size_t columns, float width = 100) {
  Grid g;
  for (std::size_t r = 0; r < rows; ++r) {
    // Row r has its bottom at 580 - 20r, and each item is the number 10r + c, placed 10 pt in and
    // 6 pt up from its cell's lower left corner.
    const float y = 580.0f - 20.0f * static_cast<float>(r);
    for (std::size_t c = 0; c < columns; ++c) {
      const float x = 100.0f + width * static_cast<float>(c);
      g.rects.push_back(Rect{x, y, width, 20});
      g.items.push_back(at(std::to_string(r * 10 + c), x + 10, y + 6, 15));
    }
  }
  return g;
}

TEST(CellRects, RowAndColumnCounts) {
  struct Case {
    std::size_t rows, columns;
    bool table;
  };
  // Twenty rows of three columns pass and twenty-one fail, but twenty-one rows pass with four
  // columns.
  for (const auto& c : {Case{21, 3, false}, Case{20, 3, true}, Case{21, 4, true}}) {
    const auto g = grid(c.rows, c.columns);
    EXPECT_EQ(dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1).has_value(), c.table) << c.rows;
  }
  // A background ten times as tall as the cells, behind the whole grid, takes no part in the
  // columns or the text box.
  auto g = grid(12, 3);
  const auto plain = dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1);
  // The background spans x 0 to 612 and y 360 to 600, exactly behind the twelve rows (bottom 580 -
  // 20*11 = 360).
  g.rects.push_back(Rect{0, 360, 612, 240});
  const auto with_tall = dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1);
  ASSERT_TRUE(plain && with_tall);
  // Cells and columns match the run without the background.
  EXPECT_EQ(with_tall->cells, plain->cells);
  EXPECT_EQ(with_tall->column_positions, plain->column_positions);
}

TEST(CellRects, RectColumnsAgainstTextColumns) {
  // Three rect columns (4 edges) in 4 rows; the third holds a single item.
  auto g = grid(4, 3);
  g.items.clear();
  for (std::size_t r = 0; r < 4; ++r) {
    const float y = 586.0f - 20.0f * static_cast<float>(r);
    // k items sit in the first rect column and m items in the second on all four rows; the single
    // n lands in the third.
    g.items.push_back(at("k" + std::to_string(r), 110, y, 15));
    g.items.push_back(at("m" + std::to_string(r), 210, y, 15));
  }
  g.items.push_back(at("n", 310, 586, 15));
  // With only one stray item in the third rect column, the two text columns are used instead of
  // the three rect columns.
  auto table = dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->column_positions.size(), 2u);  // text columns, 3 edges
  // Four text columns (5 edges): the rect columns win.
  for (std::size_t r = 0; r < 4; ++r) {
    const float y = 586.0f - 20.0f * static_cast<float>(r);
    // p at 150 and q at 250 split each rect column's text, giving text columns at 110, 150, 210
    // and 250.
    g.items.push_back(at("p" + std::to_string(r), 150, y, 15));
    g.items.push_back(at("q" + std::to_string(r), 250, y, 15));
  }
  table = dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->column_positions.size(), 3u);
}

TEST(CellRects, ProseRunningAcrossTheColumnsIsNoTable) {
  // Shaded lines of a code block with the page's paragraphs inside the same bands: the lines of
  // running text reach over the column edges that the rectangles or the code make.
  auto g = grid(6, 3);
  ASSERT_TRUE(dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1));
  const std::string line = "a line of running text that crosses every column of the grid";
  // Each 280-wide line starts at 105 and runs to 385, across all three columns.
  for (const float y : {586.0f, 566.0f}) g.items.push_back(at(line, 105, y, 280));
  // Two crossing lines still leave a table; a third one at 546 stops it.
  EXPECT_TRUE(dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1));
  g.items.push_back(at(line, 105, 546, 280));
  EXPECT_FALSE(dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1));
}

TEST(CellRects, ABandOfTwelveLinesIsAPageNotARow) {
  // Three bands of three cells; the middle band holds `lines` lines of words in every column.
  const auto group = [](int lines) {
    Grid g;
    // Band 0 spans 580 to 600, band 1 runs from 580 down to 580 - 14*lines - 6, and band 2 is 20
    // high below it. The final 0 in `tops` is never read.
    const float tops[] = {600, 580, 580 - 14.0f * static_cast<float>(lines) - 6, 0};
    for (int b = 0; b < 3; ++b) {
      const float top = tops[b];
      const float bottom = b == 2 ? top - 20 : tops[b + 1];
      for (int c = 0; c < 3; ++c) {
        g.rects.push_back(Rect{100.0f + 100.0f * c, bottom, 100, top - bottom});
        // The middle band gets no k item; its text is the word lines alone.
        if (b != 1) g.items.push_back(at("k" + std::to_string(b * 10 + c), 110.0f + 100.0f * c, bottom + 6, 15));
      }
    }
    for (int l = 0; l < lines; ++l) {
      for (int c = 0; c < 3; ++c) {
        // Word line l sits at 566 - 14l. So 3 lines fill a 48-high middle band down to 538, and 12
        // lines fill a 174-high band down to 412.
        g.items.push_back(at("w" + std::to_string(l * 10 + c), 110.0f + 100.0f * c, 566.0f - 14.0f * l, 15));
      }
    }
    return g;
  };
  const auto few = group(3);
  // Three lines in the middle band still give a table.
  EXPECT_TRUE(dr::detect_row_stripe_table_from_cell_rects(few.items, few.rects, 1));
  const auto many = group(12);
  // Twelve lines in the middle band give no table.
  EXPECT_FALSE(dr::detect_row_stripe_table_from_cell_rects(many.items, many.rects, 1));
}

TEST(CellRects, Collapse) {
  // Four edges bound the three input rows.
  const std::vector<float> edges = {100, 80, 60, 40};
  // `narrow_wide` gives column widths of 60, 60 and 200, with the widest last.
  const std::vector<float> narrow_wide = {0, 60, 120, 320};
  struct Case {
    const char* name;
    Rows rows;
    std::vector<float> columns;
    Rows out;
    std::size_t continuations;
    std::vector<float> out_edges;
  };
  // With narrow-then-wide columns, a row holding only the last cell joins the row above, with a
  // space unless that cell was empty; edge 80 is dropped and the count is 1. Equal widths, or the
  // widest column first, leave the rows alone. A 24-character first-column label joins the row
  // above without being counted, but 25 does not, nor does a label after a one-cell row. When a
  // label and a last-cell row both fold, one row remains, the count is 0 and the edges come back
  // as given.
  const std::vector<Case> cases = {
      {"description line", {{"a", "1", "desc"}, {"", "", "more"}, {"b", "2", "x"}}, narrow_wide,
       {{"a", "1", "desc more"}, {"b", "2", "x"}}, 1, {100, 60, 40}},
      {"into an empty cell", {{"a", "1", ""}, {"", "", "more"}, {"b", "2", "x"}}, narrow_wide,
       {{"a", "1", "more"}, {"b", "2", "x"}}, 1, {100, 60, 40}},
      {"equal widths", {{"a", "1", "desc"}, {"", "", "more"}, {"b", "2", "x"}}, {0, 100, 200, 300},
       {{"a", "1", "desc"}, {"", "", "more"}, {"b", "2", "x"}}, 0, edges},
      {"widest first", {{"a", "1", "desc"}, {"", "", "more"}, {"b", "2", "x"}}, {0, 200, 260, 320},
       {{"a", "1", "desc"}, {"", "", "more"}, {"b", "2", "x"}}, 0, edges},
      {"24-character label", {{"a", "1", "desc"}, {std::string(24, 'l'), "", ""}, {"b", "2", "x"}}, narrow_wide,
       {{"a " + std::string(24, 'l'), "1", "desc"}, {"b", "2", "x"}}, 0, {100, 60, 40}},
      {"25-character label", {{"a", "1", "desc"}, {std::string(25, 'l'), "", ""}, {"b", "2", "x"}}, narrow_wide,
       {{"a", "1", "desc"}, {std::string(25, 'l'), "", ""}, {"b", "2", "x"}}, 0, edges},
      {"label after a one-cell row", {{"a", "", ""}, {"label", "", ""}, {"b", "2", "x"}}, narrow_wide,
       {{"a", "", ""}, {"label", "", ""}, {"b", "2", "x"}}, 0, edges},
      {"everything merged", {{"a", "1", "desc"}, {"label", "", ""}, {"", "", "more"}}, narrow_wide,
       {{"a label", "1", "desc more"}}, 0, edges},
  };
  for (const auto& c : cases) {
    // The call returns the rows, the row edges and the number of last-cell rows folded.
    auto [rows, out_edges, count] = dr::collapse_multiline_description_rows(c.rows, edges, c.columns);
    EXPECT_EQ(rows, c.out) << c.name;
    EXPECT_EQ(out_edges, c.out_edges) << c.name;
    EXPECT_EQ(count, c.continuations) << c.name;
  }
}

TEST(CellRects, StopWords) {
  // "don’t" with a curly apostrophe does not match the CELL list, while the straight "Don't" does,
  // and "it’s" matches in its curly form.
  EXPECT_FALSE(dr::has_stop_word("don\u2019t", dr::CELL_STOP_WORDS));
  EXPECT_TRUE(dr::has_stop_word("it\u2019s", dr::CELL_STOP_WORDS));
  EXPECT_TRUE(dr::has_stop_word("Don't", dr::CELL_STOP_WORDS));
  // The lists differ: "Don't" matches CELL_STOP_WORDS but not BOX_STOP_WORDS, and "SUCH" matches
  // BOX_STOP_WORDS while "such" does not match CELL_STOP_WORDS.
  EXPECT_FALSE(dr::has_stop_word("Don't", dr::BOX_STOP_WORDS));
  EXPECT_TRUE(dr::has_stop_word("SUCH", dr::BOX_STOP_WORDS));
  EXPECT_FALSE(dr::has_stop_word("such", dr::CELL_STOP_WORDS));

  // Cells full of stop words, of a given length, in a 4 x 3 grid.
  for (const auto& [length, table] : {std::pair{70, false}, std::pair{65, true}}) {
    auto g = grid(4, 3, 150);
    for (auto& item : g.items) {
      std::string text = "the cost of it";
      while (text.size() < static_cast<std::size_t>(length)) text += " x";
      // The text grows by " x" until it is long enough and is then cut, so every cell starts with
      // "the cost of it" and is exactly `length` characters.
      item.text = text.substr(0, static_cast<std::size_t>(length));
      item.width = 100;
    }
    // At 70 characters these cells reject the grid; at 65 they do not.
    EXPECT_EQ(dr::detect_row_stripe_table_from_cell_rects(g.items, g.rects, 1).has_value(), table) << length;
  }
}

TEST(CellRects, StopWordsWithContinuationLines) {
  // Columns 60, 60 and 200 wide; every cell about 70 characters of running words.
  const std::string words = "the cost of it all in one place for the year to come and the year gone";  // 70
  const std::string half = words.substr(0, 35);
  for (const bool wrapped : {false, true}) {
    std::vector<Rect> rects;
    std::vector<TextItem> items;
    const std::size_t rows = wrapped ? 6 : 3;
    for (std::size_t r = 0; r < rows; ++r) {
      const float y = 580.0f - 20.0f * static_cast<float>(r);
      rects.push_back(Rect{100, y, 60, 20});
      rects.push_back(Rect{160, y, 60, 20});
      rects.push_back(Rect{220, y, 200, 20});
      // In the wrapped layout, odd rows are continuations that hold only the wide third column's
      // piece.
      const bool continuation = wrapped && r % 2 == 1;
      if (!continuation) {
        items.push_back(at(words, 105, y + 6, 10));
        items.push_back(at(words, 165, y + 6, 10));
      }
      items.push_back(at(wrapped ? half : words, 225, y + 6, 10));
    }
    const auto table = dr::detect_row_stripe_table_from_cell_rects(items, rects, 1);
    // The three full rows give no table, while the six wrapped rows fold back into three and do.
    EXPECT_EQ(table.has_value(), wrapped);
    if (table) {
      EXPECT_EQ(table->cells.size(), 3u);
      // The folded third cell joins the two pieces with a single space.
      EXPECT_EQ(table->cells[0][2], half + " " + half);
    }
  }
}

}  // namespace
