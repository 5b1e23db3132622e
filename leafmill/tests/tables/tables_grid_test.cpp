#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "item_json.hpp"
#include "tables/detect_rects.hpp"

namespace {

namespace tables = leafmill::tables;
namespace rects = leafmill::tables::detect_rects;
using leafmill::types::TextItem;
using leafmill_test::item;
using Cells = std::vector<std::vector<std::string>>;

// A word of width 20 whose centre and baseline sit at (cx, y).
TextItem word(std::string text, float cx, float y) { return item(std::move(text)).box(cx - 10.0f, y, 20.0f, 10.0f); }

// Three columns 100-200-300-400 and two rows 700-680-660.
const std::vector<float> kColumns = {100.0f, 200.0f, 300.0f, 400.0f};
const std::vector<float> kRows = {700.0f, 680.0f, 660.0f};

TEST(AssignItemsToGrid, PlacementAtTheEdges) {
  const std::vector<TextItem> items = {
      word("near", 98.5f, 690.0f),   // centre 1.5 left of the first edge: placed
      word("far", 97.5f, 690.0f),    // 2.5 left: not placed
      word("tie", 201.0f, 690.0f),   // within 2 of the edge between columns 0 and 1: left column
      word("low", 250.0f, 679.0f),   // within 2 of the edge between rows 0 and 1: upper row
      item("other").box(140.0f, 665.0f, 20.0f, 10.0f).page(2),
      word("last", 350.0f, 665.0f),
  };
  const auto [cells, indices] = rects::assign_items_to_grid(items, kColumns, kRows, 1);
  EXPECT_EQ(cells, (Cells{{"near tie", "low", ""}, {"", "", "last"}}));
  // Items of other pages are never placed, but the indices still count them.
  EXPECT_EQ(indices, (std::vector<std::size_t>{0, 2, 3, 5}));
}

TEST(AssignItemsToGrid, EmptyGridHasEmptyCells) {
  const auto [cells, indices] = rects::assign_items_to_grid({}, kColumns, kRows, 1);
  EXPECT_EQ(cells, (Cells{{"", "", ""}, {"", "", ""}}));
  EXPECT_TRUE(indices.empty());
}

TEST(AssignItemsToGrid, ScriptsAndRotatedRuns) {
  // Rows 700-680-660-640-620.
  const std::vector<float> rows = {700.0f, 680.0f, 660.0f, 640.0f, 620.0f};
  const std::vector<TextItem> items = {
      item("10").box(140.0f, 685.0f, 20.0f, 10.0f).size(10.0f),
      // Raised 12 points above its base line, near the top of row 0: it still belongs to row 0.
      item("3").box(161.0f, 697.0f, 4.0f, 6.0f).size(6.0f).script_offset(12.0f),
      // Vertical runs: the first covers the centres of three rows other than its own, the second
      // only that of row 1 and sits in the row of its lower end, row 2.
      item("Spanning").box(245.0f, 625.0f, 10.0f, 70.0f).rotation(90.0f),
      item("Label").box(345.0f, 645.0f, 10.0f, 30.0f).rotation(90.0f),
  };
  const auto [cells, indices] = rects::assign_items_to_grid(items, kColumns, rows, 1);
  EXPECT_EQ(cells[0][0], "10<sup>3</sup>");
  EXPECT_EQ(cells[2][2], "Label");
  for (const auto& row : cells) {
    EXPECT_EQ(row[1], "");
  }
  EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 3}));
}

TEST(AssignItemsToGrid, CellText) {
  struct Case {
    std::vector<TextItem> items;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{item("(").box(140.0f, 690.0f, 3.0f, 10.0f), item("12").box(144.0f, 690.0f, 10.0f, 10.0f),
        item(")").box(155.0f, 690.0f, 3.0f, 10.0f)},
       "(12)"},
      {{item("a  b").box(140.0f, 690.0f, 20.0f, 10.0f)}, "a  b"},
      // Upper line first, then left to right; exact line y, no tolerance.
      {{item("second").box(150.0f, 685.0f, 20.0f, 10.0f), item("first").box(110.0f, 690.0f, 20.0f, 10.0f)},
       "first second"},
      // Two Hebrew runs laid out right to left read from the right.
      {{item("\u05e2\u05d5\u05dc\u05dd").box(110.0f, 690.0f, 20.0f, 10.0f).size(10.0f),
        item("\u05e9\u05dc\u05d5\u05dd").box(140.0f, 690.0f, 20.0f, 10.0f).size(10.0f)},
       "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
      // More Latin than Hebrew letters: left to right.
      {{item("\u05e9").box(170.0f, 690.0f, 5.0f, 10.0f), item("Hello").box(110.0f, 690.0f, 20.0f, 10.0f),
        item("world").box(135.0f, 690.0f, 20.0f, 10.0f)},
       "Hello world \u05e9"},
  };
  for (const auto& c : cases) {
    const auto [cells, indices] = rects::assign_items_to_grid(c.items, kColumns, kRows, 1);
    EXPECT_EQ(cells[0][0], c.want);
  }
}

TEST(SnapEdges, KeepsValuesFartherThanToleranceFromTheLastKept) {
  EXPECT_EQ(rects::snap_edges(std::vector<float>{30.0f, 14.0f, 10.0f, 17.0f}, 6.0f),
            (std::vector<float>{10.0f, 17.0f, 30.0f}));
  EXPECT_EQ(rects::snap_edges(std::vector<float>{16.0f, 10.0f}, 6.0f), (std::vector<float>{10.0f}));
  EXPECT_EQ(rects::snap_edges(std::vector<float>{16.5f, 10.0f}, 6.0f), (std::vector<float>{10.0f, 16.5f}));
  EXPECT_TRUE(rects::snap_edges(std::vector<float>{}, 6.0f).empty());
}

// A mosaic of touching cells, `columns` wide and `rows` high, from (100, 700) down.
std::vector<rects::Rect> mosaic(std::size_t columns, std::size_t rows, float width = 40.0f, float height = 20.0f) {
  std::vector<rects::Rect> out;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      out.push_back({100.0f + width * static_cast<float>(c), 700.0f - height * static_cast<float>(r + 1), width, height});
    }
  }
  return out;
}

// One word per cell for the given rows (text "rRcC") in a mosaic like the above.
std::vector<TextItem> words_in(std::size_t columns, std::vector<std::size_t> rows, float width = 40.0f) {
  std::vector<TextItem> out;
  for (const std::size_t r : rows) {
    for (std::size_t c = 0; c < columns; ++c) {
      out.push_back(word("r" + std::to_string(r) + "c" + std::to_string(c),
                         100.0f + width * (static_cast<float>(c) + 0.5f), 700.0f - 20.0f * static_cast<float>(r + 1) + 6.0f));
    }
  }
  return out;
}

template <class T>
bool holds(const rects::GridAttempt& attempt) {
  return std::holds_alternative<T>(attempt);
}

TEST(TryBuildGrid, AcceptsAFilledMosaic) {
  const auto attempt = rects::try_build_grid(words_in(3, {0, 1, 2, 3}), mosaic(3, 4), 1, {}, false);
  ASSERT_TRUE(holds<tables::Table>(attempt));
  const auto& table = std::get<tables::Table>(attempt);
  EXPECT_EQ(table.column_positions, (std::vector<float>{120.0f, 160.0f, 200.0f}));
  EXPECT_EQ(table.row_positions, (std::vector<float>{690.0f, 670.0f, 650.0f, 630.0f}));
  EXPECT_EQ(table.cells[3], (std::vector<std::string>{"r3c0", "r3c1", "r3c2"}));
  EXPECT_EQ(table.item_indices.size(), 12u);
}

TEST(TryBuildGrid, Rejections) {
  const std::vector<bool> none;
  // One column of rectangles: two x edges.
  EXPECT_TRUE(holds<rects::NoGrid>(rects::try_build_grid(words_in(1, {0, 1, 2}), mosaic(1, 3), 1, none, false)));
  // 27 columns: 28 x edges.
  EXPECT_TRUE(holds<rects::NoGrid>(
      rects::try_build_grid(words_in(27, {0, 1, 2}, 20.0f), mosaic(27, 3, 20.0f), 1, none, false)));
  EXPECT_TRUE(holds<tables::Table>(
      rects::try_build_grid(words_in(25, {0, 1, 2}, 20.0f), mosaic(25, 3, 20.0f), 1, none, false)));
  // Text in one row only: sparse, so that the caller may retry strictly.
  EXPECT_TRUE(holds<rects::Sparse>(rects::try_build_grid(words_in(3, {1}), mosaic(3, 4), 1, none, false)));
  // Strict with 8 rows needs 4 rows with text.
  EXPECT_TRUE(holds<rects::Sparse>(rects::try_build_grid(words_in(3, {0, 2, 4}), mosaic(3, 8), 1, none, true)));
  EXPECT_FALSE(holds<rects::Sparse>(rects::try_build_grid(words_in(3, {0, 2, 4, 6}), mosaic(3, 8), 1, none, true)));
  // No text at all.
  EXPECT_TRUE(holds<rects::NoGrid>(rects::try_build_grid({}, mosaic(3, 4), 1, none, false)));
}

TEST(TryBuildGrid, ThreeTenthsOfTheCellsMustBeCovered) {
  // A cell is covered by a rectangle that spans its column and reaches into its row band, so a
  // rectangle also covers the rows it touches above and below.
  const auto all = mosaic(9, 10);
  std::vector<rects::Rect> boxes;
  for (std::size_t r = 0; r < 10; ++r) {
    boxes.push_back(all[r * 9]);  // column 0: 10 cells
  }
  for (std::size_t c = 1; c < 9; ++c) {
    boxes.push_back(all[c]);  // row 0 of the others: rows 0 and 1 covered, 16 cells
  }
  const auto items = words_in(9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_TRUE(holds<rects::NoGrid>(rects::try_build_grid(items, boxes, 1, {}, false)));  // 26 of 90
  boxes.push_back(all[5 * 9 + 1]);
  EXPECT_TRUE(holds<tables::Table>(rects::try_build_grid(items, boxes, 1, {}, false)));  // 29 of 90
}

TEST(TryBuildGrid, StrictModeRefusesLongCells) {
  auto items = words_in(3, {0, 1, 2, 3});
  items[4].text = std::string(200, 'x');
  EXPECT_TRUE(holds<tables::Table>(rects::try_build_grid(items, mosaic(3, 4), 1, {}, true)));
  items[4].text = std::string(201, 'x');
  EXPECT_TRUE(holds<rects::NoGrid>(rects::try_build_grid(items, mosaic(3, 4), 1, {}, true)));
  EXPECT_TRUE(holds<tables::Table>(rects::try_build_grid(items, mosaic(3, 4), 1, {}, false)));
}

TEST(TryBuildGrid, EmptyEdgeColumnsAreTrimmedEmptyMiddleOnesRefused) {
  auto items = words_in(4, {0, 1, 2, 3});
  std::erase_if(items, [](const TextItem& i) { return i.text.ends_with("c0"); });
  const auto trimmed = rects::try_build_grid(items, mosaic(4, 4), 1, {}, false);
  ASSERT_TRUE(holds<tables::Table>(trimmed));
  EXPECT_EQ(std::get<tables::Table>(trimmed).column_positions, (std::vector<float>{160.0f, 200.0f, 240.0f}));
  EXPECT_EQ(std::get<tables::Table>(trimmed).cells[0], (std::vector<std::string>{"r0c1", "r0c2", "r0c3"}));
  auto holed = words_in(4, {0, 1, 2, 3});
  std::erase_if(holed, [](const TextItem& i) { return i.text.ends_with("c1"); });
  EXPECT_TRUE(holds<rects::NoGrid>(rects::try_build_grid(holed, mosaic(4, 4), 1, {}, false)));
}

TEST(TryBuildGrid, ATallBoxMergesItsRowsOnlyInNarrowGrids) {
  for (const std::size_t columns : {4u, 12u}) {
    const float width = columns == 4 ? 40.0f : 20.0f;
    auto boxes = mosaic(columns, 4, width);
    // Column 0 of rows 0 to 2 is one tall box instead of three cells.
    std::erase_if(boxes, [](const rects::Rect& r) { return r.x == 100.0f && r.y > 630.0f; });
    boxes.push_back({100.0f, 640.0f, width, 60.0f});
    const auto attempt = rects::try_build_grid(words_in(columns, {0, 1, 2, 3}, width), boxes, 1, {}, false);
    ASSERT_TRUE(holds<tables::Table>(attempt)) << columns;
    const auto& cells = std::get<tables::Table>(attempt).cells;
    if (columns == 4) {
      EXPECT_EQ(cells[0][0], "r0c0 r1c0 r2c0");
      EXPECT_EQ(cells[1][0], "");
      EXPECT_EQ(cells[2][0], "");
    } else {
      EXPECT_EQ(cells[0][0], "r0c0");
      EXPECT_EQ(cells[1][0], "r1c0");
    }
    EXPECT_EQ(cells[3][0], "r3c0");
  }
}

TEST(ClusterXPositions, Anchors) {
  const TextItem lone = item("a").box(100.0f, 700.0f, 50.0f, 10.0f);
  const std::vector<tables::RegionItem> one = {{0, &lone}};
  EXPECT_TRUE(rects::cluster_x_positions(one).empty());
  const TextItem upper = item("a").box(100.0f, 700.0f, 50.0f, 10.0f);
  const TextItem lower = item("b").box(100.0f, 600.0f, 50.0f, 10.0f);
  const std::vector<tables::RegionItem> two = {{0, &upper}, {1, &lower}};
  EXPECT_EQ(rects::cluster_x_positions(two), (std::vector<float>{100.0f}));
}

std::string words(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += i == 0 ? "w" : " w";
  }
  return out;
}

TEST(HasDominantProseCell, SixtyWordsAndAThirdOfAll) {
  EXPECT_FALSE(rects::has_dominant_prose_cell(Cells{{words(59)}}));
  EXPECT_TRUE(rects::has_dominant_prose_cell(Cells{{words(60), words(40)}, {words(40), words(40)}}));
  EXPECT_FALSE(rects::has_dominant_prose_cell(Cells{{words(60), words(40)}, {words(40), words(41)}}));
  EXPECT_FALSE(rects::has_dominant_prose_cell(Cells{}));
}

// A run of text from x to x + width on baseline y.
TextItem run(std::string text, float x, float y, float width) { return item(std::move(text)).box(x, y, width, 10.0f); }

TEST(ProseRunsAcross, SixWordsOverTwoInnerEdges) {
  const std::vector<float> edges = {100.0f, 200.0f, 300.0f, 400.0f};
  const std::string six = "one two three four five six";
  struct Case {
    const char* name;
    TextItem item;
    std::size_t runs;
  };
  const std::vector<Case> cases = {
      {"over both inner edges", run(six, 110, 690, 280), 1},
      {"over one inner edge", run(six, 110, 690, 150), 0},
      {"five words over both", run("one two three four five", 110, 690, 280), 0},
      {"ends within 2 of the edge", run(six, 110, 690, 191.5f), 0},
      {"over the outer edges only", run(six, 90, 690, 120), 0},
  };
  for (const auto& c : cases) {
    const std::vector<tables::RegionItem> selection = {{0, &c.item}};
    EXPECT_EQ(rects::prose_runs_across(selection, edges), c.runs) << c.name;
  }
}

TEST(TryBuildGrid, ProseRunningAcrossTheColumnsIsNoTable) {
  // A filled 3 x 4 mosaic with lines of running text drawn over it, as a page background and
  // bands drawn around a page of prose give: three such lines make it no table, two do not.
  const auto boxes = mosaic(3, 4);
  auto items = words_in(3, {0, 1, 2, 3});
  const std::string line = "a line of running text that crosses the columns";
  for (const float y : {692.0f, 672.0f}) items.push_back(run(line, 102, y, 110));
  EXPECT_TRUE(holds<tables::Table>(rects::try_build_grid(items, boxes, 1, {}, false)));
  items.push_back(run(line, 102, 652, 110));
  EXPECT_TRUE(holds<rects::NoGrid>(rects::try_build_grid(items, boxes, 1, {}, false)));
}

TEST(TryBuildGrid, StackedPageBoxesAreNoGrid) {
  // A Chromium print: the header strip drawn in two pieces, the page's box, the footer strip in
  // two pieces. Each edge is drawn in one row only, and the other boxes cut through it.
  const std::vector<rects::Rect> boxes = {
      {0, 767.2f, 103.5f, 9.8f}, {103.5f, 767.2f, 508.5f, 9.8f}, {27.8f, 28.4f, 556, 735.8f},
      {0, 15, 569.2f, 9.8f},     {569.2f, 15, 42.8f, 9.8f},
  };
  const std::vector<TextItem> items = {
      run("12/14/26, 9:55 AM", 24, 769.5f, 74), run("The Quick Start Guide", 296, 769.5f, 123),
      run("The Quick Start Guide", 34, 744, 377), run("Release 3.19.0", 34, 720, 150),
      run("file:///quick-start.html", 24, 17.2f, 210), run("1/1", 575, 17.2f, 13),
  };
  EXPECT_TRUE(holds<rects::NoGrid>(rects::try_build_grid(items, boxes, 1, {}, false)));
  // The same strips over a body of cells whose edges run on down are a table.
  std::vector<rects::Rect> cells = {{0, 767.2f, 103.5f, 9.8f}, {103.5f, 767.2f, 508.5f, 9.8f}};
  std::vector<TextItem> words = {run("Name", 24, 769.5f, 30), run("Value", 300, 769.5f, 30)};
  for (int r = 0; r < 3; ++r) {
    const float y = 747.2f - 20.0f * static_cast<float>(r);
    cells.push_back({0, y, 103.5f, 20});
    cells.push_back({103.5f, y, 508.5f, 20});
    words.push_back(run("n" + std::to_string(r), 10, y + 6, 10));
    words.push_back(run("v" + std::to_string(r), 300, y + 6, 10));
  }
  EXPECT_TRUE(holds<tables::Table>(rects::try_build_grid(words, cells, 1, {}, false)));
}

}  // namespace
