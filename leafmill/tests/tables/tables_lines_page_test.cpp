// The ruled-line detector of a page end to end: which hypotheses it builds under its two
// switches, the page-wide grid's limits, separate rule runs, dense text rows between rules and
// the rebuilding of a run's table from its text lines.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "item_json.hpp"
#include "tables/detect_lines.hpp"
#include "tables/tables.hpp"

namespace {

namespace lines = leafmill::tables::detect_lines;
using leafmill::tables::Table;
using leafmill::types::PdfLine;
using leafmill::types::TextItem;
using lines::RuleSegment;
using Cells = std::vector<std::vector<std::string>>;

TextItem word(std::string text, float x, float y, float width = 20.0f, float height = 8.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, height).size(height);
}
PdfLine hline(float y, float x0, float x1) { return {x0, y, x1, y, 1}; }
PdfLine vline(float x, float y0, float y1) { return {x, y0, x, y1, 1}; }

std::vector<RuleSegment> horizontal_rules(const std::vector<PdfLine>& segments) {
  return lines::rule_segments_of_page(segments, 1).horizontal;
}

std::vector<Table> detect(const std::vector<TextItem>& items, const std::vector<PdfLine>& segments, bool anchors,
                          bool alternatives) {
  return lines::detect_tables_from_lines_inner(items, segments, 1, anchors, alternatives);
}

// A grid ruled at the given heights and column edges with one word in the middle of every cell.
struct Grid {
  std::vector<TextItem> items;
  std::vector<PdfLine> segments;
};
Grid ruled_grid(const std::vector<float>& ys, const std::vector<float>& xs) {
  Grid g;
  for (const float y : ys) {
    g.segments.push_back(hline(y, xs.front(), xs.back()));
  }
  for (const float x : xs) {
    g.segments.push_back(vline(x, ys.back(), ys.front()));
  }
  for (std::size_t r = 0; r + 1 < ys.size(); ++r) {
    for (std::size_t c = 0; c + 1 < xs.size(); ++c) {
      const float cx = (xs[c] + xs[c + 1]) * 0.5f;
      g.items.push_back(word(fmt::format("r{}c{}", r, c), cx - 4.0f, (ys[r] + ys[r + 1]) * 0.5f, 8.0f));
    }
  }
  return g;
}

TEST(DetectTablesFromLines, NoUsableRules) {
  const std::vector<TextItem> items = {word("a", 110.0f, 690.0f), word("b", 210.0f, 690.0f)};
  const std::vector<PdfLine> short_or_slanted = {hline(700.0f, 100.0f, 119.0f), {100.0f, 650.0f, 300.0f, 660.0f, 1},
                                                 vline(100.0f, 600.0f, 619.0f), {100.0f, 600.0f, 110.0f, 800.0f, 1}};
  EXPECT_TRUE(detect(items, short_or_slanted, true, true).empty());
  // One horizontal rule, however many vertical ones.
  const std::vector<PdfLine> one_rule = {hline(700.0f, 100.0f, 400.0f), vline(100.0f, 600.0f, 700.0f),
                                         vline(250.0f, 600.0f, 700.0f), vline(400.0f, 600.0f, 700.0f)};
  EXPECT_TRUE(detect(items, one_rule, true, true).empty());
}

TEST(DetectTablesFromLines, PageSizedFrameNeedsFiveRules) {
  // Four rules each way around 550 x 750: a page frame, not a table; a fifth rule makes it one.
  const std::vector<float> xs = {30.0f, 213.0f, 396.0f, 580.0f};
  auto frame = ruled_grid({780.0f, 530.0f, 280.0f, 30.0f}, xs);
  EXPECT_TRUE(detect(frame.items, frame.segments, false, false).empty());
  frame.segments.push_back(hline(700.0f, 30.0f, 580.0f));
  const auto found = detect(frame.items, frame.segments, false, false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].column_positions, xs);
  EXPECT_EQ(found[0].row_positions, (std::vector<float>{780.0f, 700.0f, 530.0f, 280.0f}));
  EXPECT_EQ(found[0].cells.size(), 4u);
  EXPECT_EQ(found[0].item_indices.size(), 9u);
}

TEST(DetectTablesFromLines, EvenlyRuledTextIsNoGridUnlessColumnRulesCrossIt) {
  const std::vector<float> xs = {100.0f, 250.0f, 400.0f};
  const std::vector<float> even = {700.0f, 680.0f, 660.0f, 640.0f, 620.0f, 600.0f};
  const std::vector<float> uneven = {700.0f, 680.0f, 660.0f, 640.0f, 617.0f, 600.0f};
  // Horizontal rules only, each drawn in pieces that end at the column edges.
  const auto without_column_rules = [&](const std::vector<float>& ys) {
    auto g = ruled_grid(ys, xs);
    std::erase_if(g.segments, [](const PdfLine& l) { return l.x1 == l.x2; });
    std::vector<PdfLine> pieces;
    for (const auto& l : g.segments) {
      for (std::size_t c = 0; c + 1 < xs.size(); ++c) pieces.push_back(hline(l.y1, xs[c], xs[c + 1]));
    }
    g.segments = pieces;
    return g;
  };
  const auto paper = without_column_rules(even);
  EXPECT_TRUE(detect(paper.items, paper.segments, false, false).empty());
  const auto uneven_paper = without_column_rules(uneven);
  EXPECT_EQ(detect(uneven_paper.items, uneven_paper.segments, false, false).size(), 1u);
  // Rules down the columns make evenly spaced one-line rows a table.
  const auto table = ruled_grid(even, xs);
  EXPECT_EQ(detect(table.items, table.segments, false, false).size(), 1u);
}

TEST(DetectTablesFromLines, AtMostTwentyColumns) {
  for (const std::size_t edges : {21u, 22u}) {
    std::vector<float> xs;
    for (std::size_t i = 0; i < edges; ++i) {
      xs.push_back(50.0f + 25.0f * static_cast<float>(i));
    }
    const auto g = ruled_grid({700.0f, 680.0f, 660.0f}, xs);
    EXPECT_EQ(detect(g.items, g.segments, false, false).size(), edges == 21u ? 1u : 0u) << edges;
  }
}

// Two tables of three columns one above the other, their rules drawn in pieces that end at the
// column edges, with a wide blank band between them.
Grid stacked_piece_tables() {
  Grid g;
  for (const float top : {700.0f, 500.0f}) {
    for (int r = 0; r < 4; ++r) {
      const float y = top - 20.0f * static_cast<float>(r);
      for (const float x0 : {100.0f, 200.0f, 300.0f}) {
        g.segments.push_back(hline(y, x0, x0 + 100.0f));
      }
    }
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        g.items.push_back(word(fmt::format("t{}r{}c{}", top, r, c), 130.0f + 100.0f * static_cast<float>(c),
                               top - 14.0f - 20.0f * static_cast<float>(r)));
      }
    }
  }
  return g;
}

TEST(DetectTablesFromLines, SeparateRuleRunsBeatThePageGrid) {
  const auto g = stacked_piece_tables();
  // Alone, all the rules make one page-wide grid over both tables.
  const auto page_grid = detect(g.items, g.segments, false, false);
  ASSERT_EQ(page_grid.size(), 1u);
  EXPECT_EQ(page_grid[0].item_indices.size(), 18u);
  // With the alternatives each run is a table of its own, top first, and the page grid that takes
  // items of both is dropped.
  const auto runs = detect(g.items, g.segments, false, true);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].row_positions.front(), 700.0f);
  EXPECT_EQ(runs[1].row_positions.front(), 500.0f);
  EXPECT_EQ(runs[0].cells, (Cells{{"t700r0c0", "t700r0c1", "t700r0c2"},
                                  {"t700r1c0", "t700r1c1", "t700r1c2"},
                                  {"t700r2c0", "t700r2c1", "t700r2c2"}}));
  EXPECT_EQ(runs[1].item_indices, (std::vector<std::size_t>{9, 10, 11, 12, 13, 14, 15, 16, 17}));
  const auto runs_alone = lines::build_independent_segment_grid_tables(g.items, horizontal_rules(g.segments), 1);
  EXPECT_EQ(runs_alone.size(), 2u);
}

TEST(DetectTablesFromLines, HeaderAnchoredTablesOnlyWithTheirSwitch) {
  // A header and four body rows between three rules: the columns follow the header's words.
  std::vector<TextItem> items;
  const std::vector<float> xs = {72.0f, 150.0f, 260.0f, 380.0f};
  const Cells rows = {{"Region", "2022", "2023", "Change"}, {"North", "12", "14", "+2"}, {"South", "20", "18", "-2"},
                      {"East", "7", "9", "+2"}, {"West", "11", "11", "0"}};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const float y = r == 0 ? 686.0f : 665.0f - 15.0f * static_cast<float>(r - 1);
    for (std::size_t c = 0; c < xs.size(); ++c) {
      items.push_back(word(rows[r][c], xs[c], y, 24.0f, 10.0f));
    }
  }
  const std::vector<PdfLine> rules = {hline(700.0f, 60.0f, 460.0f), hline(680.0f, 60.0f, 460.0f),
                                      hline(600.0f, 60.0f, 460.0f)};
  const auto anchored = detect(items, rules, true, true);
  ASSERT_EQ(anchored.size(), 1u);
  EXPECT_EQ(anchored[0].cells, rows);
  EXPECT_TRUE(detect(items, rules, false, true).empty());
  EXPECT_TRUE(detect(items, rules, false, false).empty());
}

// A table of numbers between five long rules with no column rules; the body rows carry `body`
// texts in four columns.
struct DensePage {
  std::vector<TextItem> items;
  std::vector<PdfLine> segments;
};
DensePage dense_page(std::vector<float> rule_ys, bool digits = true) {
  DensePage p;
  for (const float y : rule_ys) {
    p.segments.push_back(hline(y, 100.0f, 500.0f));
  }
  const std::vector<float> xs = {110.0f, 210.0f, 310.0f, 410.0f};
  const std::vector<std::string> header = {"Item", "Spring", "Summer", "Autumn"};
  for (std::size_t c = 0; c < xs.size(); ++c) {
    p.items.push_back(word(header[c], xs[c], 688.0f, 30.0f));
  }
  int n = 0;
  for (const float y : {668.0f, 658.0f, 638.0f, 613.0f}) {
    for (std::size_t c = 0; c < xs.size(); ++c) {
      const std::string text = c == 0 ? fmt::format("row{}", (char)('a' + n)) : digits ? fmt::format("{}", 10 + n) : "n/a";
      p.items.push_back(word(text, xs[c], y, 30.0f));
      ++n;
    }
  }
  return p;
}

std::optional<Table> dense(const DensePage& p) {
  const auto rules = lines::rule_segments_of_page(p.segments, 1);
  return lines::build_dense_row_anchor_table(p.items, rules.horizontal, rules.vertical, 1);
}

TEST(DenseRowAnchorTable, RowsOfNumbersBetweenRules) {
  const std::vector<float> uneven = {700.0f, 680.0f, 650.0f, 625.0f, 600.0f};
  const auto table = dense(dense_page(uneven));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->column_positions, (std::vector<float>{100.0f, 160.0f, 260.0f, 360.0f, 500.0f}));
  EXPECT_EQ(table->row_positions, (std::vector<float>{688.0f, 668.0f, 658.0f, 638.0f, 613.0f}));
  EXPECT_EQ(table->cells[0], (std::vector<std::string>{"Item", "Spring", "Summer", "Autumn"}));
  EXPECT_EQ(table->cells[1], (std::vector<std::string>{"rowa", "11", "12", "13"}));
  EXPECT_EQ(table->item_indices.size(), 20u);
  // The detector offers it as an alternative and, alone on the page, keeps it.
  const auto p = dense_page(uneven);
  EXPECT_EQ(detect(p.items, p.segments, true, true).size(), 1u);
  EXPECT_TRUE(detect(p.items, p.segments, false, false).empty());

  struct Case {
    const char* name;
    std::vector<float> rules;
  };
  const Case refused[] = {
      {"equal spacing", {700.0f, 680.0f, 660.0f, 640.0f, 620.0f}},
      {"equal over three gaps", {700.0f, 670.0f, 650.0f, 630.0f, 610.0f}},
      {"one gap over 2.5 times the median", {700.0f, 690.0f, 670.0f, 650.0f, 595.0f}},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(dense(dense_page(c.rules))) << c.name;
  }
  EXPECT_FALSE(dense(dense_page(uneven, false))) << "no digits in the body";
}

TEST(DenseRowAnchorTable, OneColumnRuleAtMost) {
  auto p = dense_page({700.0f, 680.0f, 650.0f, 625.0f, 600.0f});
  p.segments.push_back(vline(205.0f, 590.0f, 710.0f));
  EXPECT_TRUE(dense(p));
  p.segments.push_back(vline(305.0f, 590.0f, 710.0f));
  EXPECT_FALSE(dense(p));
  p.segments.back() = vline(207.0f, 590.0f, 710.0f);  // within 3 of the first: one column rule
  EXPECT_TRUE(dense(p));
}

TEST(DenseRowAnchorTable, AtMostTwentyFiveAnchors) {
  for (const std::size_t anchors : {25u, 26u}) {
    DensePage p;
    for (const float y : {700.0f, 680.0f, 650.0f, 625.0f, 600.0f}) {
      p.segments.push_back(hline(y, 100.0f, 500.0f));
    }
    for (const float y : {688.0f, 660.0f, 638.0f}) {
      for (std::size_t i = 0; i < anchors; ++i) {
        p.items.push_back(word(std::to_string(i), 102.0f + 15.0f * static_cast<float>(i), y, 6.0f));
      }
    }
    EXPECT_EQ(dense(p).has_value(), anchors == 25u) << anchors;
  }
}

// A two-column table of four rows found under a run of rules, over `lines` text lines whose
// first `both` lines fill both columns.
TEST(RefineSegmentGridTextRows, OneRowPerTextLine) {
  const std::vector<PdfLine> segments = {hline(700.0f, 100.0f, 400.0f), hline(540.0f, 100.0f, 400.0f)};
  const auto rules = horizontal_rules(segments);
  const Table ruled({100.0f, 250.0f, 400.0f}, {700.0f, 660.0f, 620.0f, 580.0f}, Cells(4, {"x", "y"}), {0});
  auto page = [](std::size_t both) {
    std::vector<TextItem> items;
    for (std::size_t i = 0; i < 10; ++i) {
      const float y = 690.0f - 15.0f * static_cast<float>(i);
      items.push_back(word(fmt::format("k{}", i), 120.0f, y));
      if (i < both) {
        items.push_back(word(fmt::format("v{}", i), 270.0f, y));
      }
    }
    return items;
  };
  const auto rebuilt = lines::refine_segment_grid_text_rows(ruled, rules, page(5), 1);
  ASSERT_EQ(rebuilt.cells.size(), 10u);
  EXPECT_EQ(rebuilt.column_positions, ruled.column_positions);
  EXPECT_EQ(rebuilt.cells[0], (std::vector<std::string>{"k0", "v0"}));
  EXPECT_EQ(rebuilt.cells[9], (std::vector<std::string>{"k9", ""}));
  EXPECT_EQ(rebuilt.row_positions[1], 675.0f);
  EXPECT_EQ(rebuilt.item_indices.size(), 15u);
  EXPECT_EQ(lines::refine_segment_grid_text_rows(ruled, rules, page(4), 1).cells.size(), 4u) << "4 of 10 lines";
  // An item centred more than 2 outside every column is left out.
  auto outside = page(10);
  outside.push_back(word("far", 395.0f, 690.0f));
  const auto kept = lines::refine_segment_grid_text_rows(ruled, rules, outside, 1);
  ASSERT_EQ(kept.cells.size(), 10u);
  EXPECT_EQ(kept.cells[0], (std::vector<std::string>{"k0", "v0"}));
  EXPECT_EQ(kept.item_indices.size(), 20u);
}

TEST(RefineSegmentGridTextRows, FilledCellsNeededGrowWithColumns) {
  const std::vector<PdfLine> segments = {hline(700.0f, 100.0f, 600.0f), hline(600.0f, 100.0f, 600.0f)};
  const auto rules = horizontal_rules(segments);
  struct Case {
    std::size_t columns;
    std::size_t filled;
    bool rebuilt;
  };
  const Case cases[] = {{3, 2, true}, {3, 1, false}, {5, 3, true}, {5, 2, false}};
  for (const auto& c : cases) {
    std::vector<float> edges;
    for (std::size_t i = 0; i <= c.columns; ++i) {
      edges.push_back(100.0f + 500.0f / static_cast<float>(c.columns) * static_cast<float>(i));
    }
    const Table ruled(edges, {700.0f, 650.0f}, Cells(2, std::vector<std::string>(c.columns)), {});
    std::vector<TextItem> items;
    for (int line = 0; line < 4; ++line) {
      for (std::size_t k = 0; k < c.filled; ++k) {
        items.push_back(word("w", edges[k] + 5.0f, 690.0f - 20.0f * static_cast<float>(line)));
      }
    }
    EXPECT_EQ(lines::refine_segment_grid_text_rows(ruled, rules, items, 1).cells.size(), c.rebuilt ? 4u : 2u)
        << c.columns << " columns, " << c.filled << " filled";
  }
}

}  // namespace
