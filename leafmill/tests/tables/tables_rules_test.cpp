/*
 * Unit tests for the ruled-line table detector in leafmill::tables::detect_lines, each fed
 * hand-built page content. The tests cover the detector's stages: raw page lines become horizontal
 * and vertical rule segments, which are merged into bands, grouped by span and split into runs at
 * captions or blank bands. Text between the rules is gathered into anchored rows, and tables are
 * built from text anchors or open-edge grids. Competing table hypotheses are then scored and
 * chosen so that no text item is claimed twice. Small helpers build words, rule lists and minimal
 * tables so each stage can be tested on its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "item_json.hpp"
#include "tables/detect_lines.hpp"
#include "tables/tables.hpp"

namespace {

namespace tables = leafmill::tables;
namespace lines = leafmill::tables::detect_lines;
using leafmill::types::PdfLine;
using leafmill::types::TextItem;
using leafmill_test::item;
using lines::RuleSegment;
using Rules = std::vector<RuleSegment>;
using Cells = std::vector<std::vector<std::string>>;

// A 10-point-tall word at size 10; the default width is 20, and some tests pass other widths to
// shape spans.
leafmill_test::ItemBuilder word(std::string text, float x, float y, float width = 20.0f) {
  return item(std::move(text)).box(x, y, width, 10.0f).size(10.0f);
}

// Only rotations of 90, 270 and -90 count as vertical, and only with several other row positions
// inside the box from 100 to 160; with one_inside only 130 lies inside the box, so every rotation
// gives false.
TEST(CrossesOtherRows, OnlyVerticalTextOverTwoOtherRows) {
  // A label from y 100 to 160; rows at 150, 130, 110 and 90 (the item's own row is index 3).
  const std::vector<float> two_inside = {150.0f, 130.0f, 110.0f, 90.0f};
  const std::vector<float> one_inside = {170.0f, 130.0f, 90.0f};
  struct Case {
    float rotation;
    bool two;
    bool one;
  };
  const Case cases[] = {
      {90.0f, true, false},  {270.0f, true, false}, {-90.0f, true, false}, {0.0f, false, false},
      {45.0f, false, false}, {135.0f, false, false}, {180.0f, false, false}, {225.0f, false, false},
      {315.0f, false, false},
  };
  for (const auto& c : cases) {
    const leafmill::types::TextItem label = item("Region").box(100.0f, 100.0f, 10.0f, 60.0f).rotation(c.rotation);
    EXPECT_EQ(tables::crosses_other_rows(label, two_inside, 3), c.two) << c.rotation;
    EXPECT_EQ(tables::crosses_other_rows(label, one_inside, 2), c.one) << c.rotation;
  }
  const leafmill::types::TextItem label = item("Region").box(100.0f, 100.0f, 10.0f, 60.0f).rotation(90.0f);
  // The item's own row never counts; neither do rows at the very ends of its box.
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{150.0f, 130.0f}, 0));
  // 158 and 102 lie just 2 inside the box's ends, which leaves 130 as the only row that counts.
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{158.0f, 102.0f, 130.0f}, 2));
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{}, 0));
}


// A line is taken as horizontal when its slope is at most 0.015 (3 over 200) and is placed at its
// mean y; a slope of 0.05 is neither horizontal nor vertical; the length cut is at 20; the
// near-vertical line is placed at its mean x, 50.25, running from its low to its high y; lines on
// other pages are dropped.
TEST(RuleSegmentsOfPage, LongStraightLinesOfThePage) {
  const std::vector<PdfLine> page_lines = {
      {100.0f, 500.0f, 300.0f, 503.0f, 1},   // slope 0.015: horizontal at 501.5
      {100.0f, 500.0f, 300.0f, 510.0f, 1},   // slope 0.05: neither
      {100.0f, 400.0f, 119.9f, 400.0f, 1},   // 19.9 long: dropped
      {100.0f, 400.0f, 120.0f, 400.0f, 1},   // exactly 20: kept
      {50.0f, 700.0f, 50.5f, 600.0f, 1},     // vertical at 50.25
      {100.0f, 300.0f, 300.0f, 300.0f, 2},   // another page
  };
  const auto rules = lines::rule_segments_of_page(page_lines, 1);
  EXPECT_EQ(rules.horizontal, (Rules{{501.5f, 100.0f, 300.0f}, {400.0f, 100.0f, 120.0f}}));
  EXPECT_EQ(rules.vertical, (Rules{{50.25f, 600.0f, 700.0f}}));
}

// Pieces 1.5 apart in y form one band at their mean, 500.75; whether they join into one segment
// depends only on the x gap between them, 206 - 200 = 6.
TEST(MergeHorizontalSegments, PiecesAndBands) {
  // Pieces 6.0 apart join; 6.5 apart stay two runs of the same band.
  EXPECT_EQ(lines::merge_horizontal_segments(Rules{{500.0f, 100.0f, 200.0f}, {501.5f, 206.0f, 300.0f}}),
            (Rules{{500.75f, 100.0f, 300.0f}}));
  EXPECT_EQ(lines::merge_horizontal_segments(Rules{{500.0f, 100.0f, 200.0f}, {501.5f, 206.5f, 300.0f}}),
            (Rules{{500.75f, 100.0f, 200.0f}, {500.75f, 206.5f, 300.0f}}));
  // A band is measured from its top rule: 497 is 3 below 500 although only 1.5 below 498.5.
  EXPECT_EQ(lines::merge_horizontal_segments(
                Rules{{497.0f, 100.0f, 300.0f}, {500.0f, 100.0f, 300.0f}, {498.5f, 100.0f, 300.0f}}),
            (Rules{{499.25f, 100.0f, 300.0f}, {497.0f, 100.0f, 300.0f}}));
  // An empty input gives an empty output.
  EXPECT_TRUE(lines::merge_horizontal_segments(Rules{}).empty());
}

// Each rule is compared with a group's first rule, 400 from 100 to 300: 500 and 300 each differ by
// 8 at both ends and join it, while 450 starts 8.01 away and opens its own group.
TEST(GroupRulesBySpan, EightPointsOfStartAndEnd) {
  const auto groups = lines::group_rules_by_span(Rules{
      {400.0f, 100.0f, 300.0f}, {500.0f, 108.0f, 308.0f}, {450.0f, 108.01f, 300.0f}, {300.0f, 92.0f, 292.0f}});
  ASSERT_EQ(groups.size(), 2u);
  // Top of the page first within a group.
  EXPECT_EQ(groups[0], (Rules{{500.0f, 108.0f, 308.0f}, {400.0f, 100.0f, 300.0f}, {300.0f, 92.0f, 292.0f}}));
  EXPECT_EQ(groups[1], (Rules{{450.0f, 108.01f, 300.0f}}));
  // The closest group wins, the earlier one on a tie.
  const auto closest = lines::group_rules_by_span(
      Rules{{400.0f, 100.0f, 300.0f}, {380.0f, 110.0f, 300.0f}, {360.0f, 106.0f, 300.0f}, {340.0f, 105.0f, 300.0f}});
  ASSERT_EQ(closest.size(), 2u);
  EXPECT_EQ(closest[0], (Rules{{400.0f, 100.0f, 300.0f}, {340.0f, 105.0f, 300.0f}}));
  EXPECT_EQ(closest[1], (Rules{{380.0f, 110.0f, 300.0f}, {360.0f, 106.0f, 300.0f}}));
}

// Lists the text of each row's items, row by row, in the order the row holds them.
std::vector<std::vector<std::string>> row_texts(const std::vector<lines::AnchoredRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (const auto& member : row.items) {
      out.back().push_back(member.item->text);
    }
  }
  return out;
}

TEST(CollectAnchoredRows, CaptureWindowAndRows) {
  // The rules run from x 100 to 300 and from y 400 to 500; the window reaches 6 past each end, so
  // x 306 is kept and 306.5 is dropped, and a box ending at 94 is kept while one ending at 93.9 is
  // dropped; y 502 is kept and 502.5 is dropped.
  const Rules rules = {{500.0f, 100.0f, 300.0f}, {400.0f, 100.0f, 300.0f}};
  const std::vector<TextItem> items = {
      word("in306", 306.0f, 480.0f),   word("out306.5", 306.5f, 480.0f),
      word("in94", 84.0f, 460.0f, 10.0f), word("out93.9", 83.9f, 460.0f, 10.0f),
      item("negative").box(95.0f, 440.0f, -10.0f, 10.0f),  // tested with its x alone
      word("top", 150.0f, 502.0f),      word("above", 150.0f, 502.5f),
      word("other", 150.0f, 450.0f).page(2), word("  ", 150.0f, 450.0f),
  };
  // Items on another page and whitespace-only text are left out, and rows come out top first.
  EXPECT_EQ(row_texts(lines::collect_anchored_rows(items, rules, 1)),
            (std::vector<std::vector<std::string>>{{"top"}, {"in306"}, {"in94"}, {"negative"}}));
  // Without rules there is no window, so no rows are found.
  EXPECT_TRUE(lines::collect_anchored_rows(items, Rules{}, 1).empty());
  // A row is measured from its first item: 696 is 4 below 700 although only 2 below 698.
  const std::vector<TextItem> stacked = {word("c", 150.0f, 696.0f), word("a", 150.0f, 700.0f),
                                         word("b", 160.0f, 698.0f)};
  const auto rows = lines::collect_anchored_rows(stacked, Rules{{710.0f, 100.0f, 300.0f}, {690.0f, 100.0f, 300.0f}}, 1);
  EXPECT_EQ(row_texts(rows), (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  // A row's y is that of its first item, 700, not of the mean of its items.
  EXPECT_EQ(rows[0].y, 700.0f);
  // index is the item's position in the input vector: b was given third, so it is 2.
  EXPECT_EQ(rows[0].items[1].index, 2u);
}

TEST(NearestAnchorColumn, FirstOnATie) {
  // 20 is 10 from both anchors and goes to the first; a single anchor takes any x, and an empty
  // list gives no column.
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{10.0f, 30.0f}, 20.0f), 0u);
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{10.0f, 30.0f}, 21.0f), 1u);
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{10.0f}, 900.0f), 0u);
  EXPECT_EQ(lines::nearest_anchor_column(std::vector<float>{}, 20.0f), std::nullopt);
}


// A ruled table: rules from x 60 to 460 at the given heights, a header row at y 686 and body rows
// every 15 points from y 665 down, each row's words at the given x positions.
struct RuledPage {
  // Horizontal rules of the page.
  Rules rules;
  std::vector<TextItem> items;
  // Vertical rules of the page, used as column rules.
  Rules vertical;
  // Raw page lines; the detector counts those that fall inside the table's box.
  std::vector<PdfLine> page_lines;

  std::vector<lines::TextAnchorTable> detect() const {
    return lines::detect_text_anchor_rule_tables(items, rules, vertical, page_lines, 1);
  }
};

// Builds the RuledPage described above; body words are named 10r + c, so the fourth body row reads
// 30, 31, 32, 33.
RuledPage ruled_page(std::vector<float> heights, std::vector<std::string> header, std::vector<float> xs,
                     std::size_t body_rows) {
  RuledPage page;
  for (const float h : heights) {
    page.rules.push_back({h, 60.0f, 460.0f});
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    page.items.push_back(word(header[c], xs[c], 686.0f));
  }
  for (std::size_t r = 0; r < body_rows; ++r) {
    for (std::size_t c = 0; c < xs.size(); ++c) {
      page.items.push_back(word(std::to_string(10 * r + c), xs[c], 665.0f - 15.0f * static_cast<float>(r)));
    }
  }
  return page;
}

const std::vector<float> kFourColumns = {72.0f, 150.0f, 260.0f, 380.0f};

TEST(TextAnchorRuleTables, ThreeRulesAndHeaderWords) {
  const auto page = ruled_page({700.0f, 680.0f, 600.0f}, {"Item", "2020", "2021", "Change"}, kFourColumns, 4);
  const auto found = page.detect();
  ASSERT_EQ(found.size(), 1u);
  const auto& table = found[0].table;
  // The outer boundaries are the rule ends 60 and 460; the inner ones are midpoints of
  // neighbouring header anchors: (72 + 150) / 2 = 111, (150 + 260) / 2 = 205, (260 + 380) / 2 =
  // 320.
  EXPECT_EQ(table.column_positions, (std::vector<float>{60.0f, 111.0f, 205.0f, 320.0f, 460.0f}));
  EXPECT_EQ(table.row_positions, (std::vector<float>{686.0f, 665.0f, 650.0f, 635.0f, 620.0f}));
  EXPECT_EQ(table.cells[0], (std::vector<std::string>{"Item", "2020", "2021", "Change"}));
  EXPECT_EQ(table.cells[4], (std::vector<std::string>{"30", "31", "32", "33"}));
  // 4 header words plus 16 body words; the box is taken from the rule ends and from the highest
  // and lowest rules.
  EXPECT_EQ(table.item_indices.size(), 20u);
  EXPECT_EQ(found[0].left, 60.0f);
  EXPECT_EQ(found[0].right, 460.0f);
  EXPECT_EQ(found[0].bottom, 600.0f);
  EXPECT_EQ(found[0].top, 700.0f);
}

TEST(TextAnchorRuleTables, Refusals) {
  struct Case {
    const char* what;
    RuledPage page;
    std::size_t tables;
  };
  auto base = [] { return ruled_page({700.0f, 680.0f, 600.0f}, {"Item", "2020", "2021", "Change"}, kFourColumns, 4); };
  std::vector<Case> cases;
  {
    // This rule at 640 falls between body rows 650 and 635.
    auto p = ruled_page({700.0f, 680.0f, 640.0f, 600.0f}, {"Item", "2020", "2021", "Change"}, kFourColumns, 4);
    cases.push_back({"four rules", p, 0});
  }
  cases.push_back({"three numeric headers",
                   ruled_page({700.0f, 680.0f, 600.0f}, {"2019", "2020", "2021", "Total"}, kFourColumns, 4), 0});
  {
    auto p = base();
    for (const float x : {100.0f, 200.0f, 300.0f}) {
      // These column rules run from the bottom rule to the top rule.
      p.vertical.push_back({x, 600.0f, 700.0f});
    }
    cases.push_back({"three full-height column rules", p, 0});
    p.vertical.pop_back();
    cases.push_back({"two full-height rules", p, 1});
  }
  {
    auto p = base();
    // items[6] is the third word of the first body row (4 header words, then index 2).
    p.items[6].text = std::string(241, 'x');
    cases.push_back({"a cell of 241 characters", p, 0});
    p.items[6].text = std::string(240, 'x');
    cases.push_back({"a cell of 240 characters", p, 1});
  }
  {
    auto p = base();
    // The stray word at x 60 is 12 left of the first anchor at 72.
    p.items.push_back(word("stray", 60.0f, 650.0f));
    cases.push_back({"a body item 12 left of the first anchor", p, 0});
  }
  {
    auto p = base();
    for (int i = 0; i < 200; ++i) {
      // Each short line lies inside the box from 600 to 700 and from 60 to 460 on page 1; 200 of
      // them refuse the table and 199 do not.
      p.page_lines.push_back({100.0f, 610.0f + static_cast<float>(i) * 0.1f, 110.0f, 610.0f, 1});
    }
    cases.push_back({"200 lines in the box", p, 0});
    p.page_lines.pop_back();
    cases.push_back({"199 lines in the box", p, 1});
  }
  {
    // Headers at 100 and 104 give one anchor: three columns, the first holding both words.
    auto p = ruled_page({700.0f, 680.0f, 600.0f}, {"Item", "name", "2021", "Change"}, {72.0f, 76.0f, 260.0f, 380.0f}, 4);
    const auto found = p.detect();
    ASSERT_EQ(found.size(), 1u);
    // The two words that share the first anchor are joined with a space in one cell.
    EXPECT_EQ(found[0].table.cells[0], (std::vector<std::string>{"Item name", "2021", "Change"}));
  }
  // With five or more rules only two columns of at most rules + 2 rows.
  const std::vector<float> five = {700.0f, 680.0f, 662.0f, 640.0f, 620.0f};
  cases.push_back({"five rules, four columns", ruled_page(five, {"Item", "2020", "2021", "Change"}, kFourColumns, 4), 0});
  cases.push_back({"five rules, two columns", ruled_page(five, {"Item", "Change"}, {72.0f, 380.0f}, 4), 1});
  const std::vector<float> deep = {700.0f, 680.0f, 662.0f, 640.0f, 520.0f};
  // Six body rows plus the header make 7 rows, which is rules + 2; seven body rows make 8, which
  // is refused.
  cases.push_back({"five rules, 7 rows", ruled_page(deep, {"Item", "Change"}, {72.0f, 380.0f}, 6), 1});
  cases.push_back({"five rules, 8 rows", ruled_page(deep, {"Item", "Change"}, {72.0f, 380.0f}, 7), 0});
  // The headers at 72 and 97 are 25 apart and are refused; at 72 and 102, 30 apart, they are
  // accepted.
  cases.push_back({"two headers 25 apart", ruled_page(five, {"Item", "Change"}, {72.0f, 97.0f}, 4), 0});
  cases.push_back({"two headers 30 apart", ruled_page(five, {"Item", "Change"}, {72.0f, 102.0f}, 4), 1});
  // Gaps of 20, 20, 20 and 20.1 are refused as even; gaps of 18, 22, 20 and 25 pass.
  cases.push_back({"evenly ruled", ruled_page({700.0f, 680.0f, 660.0f, 640.0f, 619.9f}, {"Item", "Change"}, {72.0f, 380.0f}, 4), 0});
  cases.push_back({"unevenly ruled", ruled_page({700.0f, 682.0f, 660.0f, 640.0f, 615.0f}, {"Item", "Change"}, {72.0f, 380.0f}, 4), 1});
  for (const auto& c : cases) {
    EXPECT_EQ(c.page.detect().size(), c.tables) << c.what;
  }
}

TEST(TextAnchorRuleTables, AVerticalLabelOverThreeRowsIsLeftOut) {
  auto page = ruled_page({700.0f, 680.0f, 600.0f}, {"Item", "2020", "2021", "Change"}, kFourColumns, 4);
  // The label's box spans y 620 to 670, across the body rows at 665, 650 and 635; it stays out of
  // the table's items, and row 4 keeps 33 in its last cell.
  page.items.push_back(item("Sideways").box(380.0f, 620.0f, 10.0f, 50.0f).rotation(90.0f));
  const auto found = page.detect();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].table.item_indices.size(), 20u);
  EXPECT_EQ(found[0].table.cells[4][3], "33");
}

TEST(TextAnchorRuleTables, SingleColumnOfParameterNames) {
  RuledPage page;
  page.rules = {{700.0f, 60.0f, 460.0f}, {680.0f, 60.0f, 460.0f}, {560.0f, 60.0f, 460.0f}};
  page.items.push_back(word("Parameters", 72.0f, 686.0f));
  const std::vector<std::string> names = {"account_id", "created_at", "status:", "amount", "currency_code", "note_text"};
  for (std::size_t r = 0; r < names.size(); ++r) {
    page.items.push_back(word(names[r], 72.0f, 665.0f - 15.0f * static_cast<float>(r)));
  }
  auto found = page.detect();
  ASSERT_EQ(found.size(), 1u);
  // All six names are joined into the second cell of the single header row; the middle boundary is
  // 200, and the row positions hold only the header's 686.
  EXPECT_EQ(found[0].table.cells,
            (Cells{{"Parameters", "account_id created_at status: amount currency_code note_text"}}));
  EXPECT_EQ(found[0].table.column_positions, (std::vector<float>{60.0f, 200.0f, 460.0f}));
  EXPECT_EQ(found[0].table.row_positions, (std::vector<float>{686.0f}));
  EXPECT_EQ(found[0].table.item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
  // Renaming this word leaves one fewer qualifying name, which is below what the single-column
  // case needs.
  page.items[5].text = "currency";  // four of six qualify
  EXPECT_TRUE(page.detect().empty());
}


// Horizontal rules at the given heights, each running from start to end.
Rules rules_at(std::vector<float> heights, float start = 100.0f, float end = 400.0f) {
  Rules out;
  for (const float h : heights) {
    out.push_back({h, start, end});
  }
  return out;
}

// The number of rules in each run, in run order.
std::vector<std::size_t> run_sizes(const std::vector<Rules>& runs) {
  std::vector<std::size_t> sizes;
  for (const auto& run : runs) {
    sizes.push_back(run.size());
  }
  return sizes;
}

TEST(SplitIndependentRuleRuns, Captions) {
  const Rules six = rules_at({700.0f, 680.0f, 660.0f, 640.0f, 620.0f, 600.0f});
  struct Case {
    const char* caption;
    std::vector<std::size_t> runs;
  };
  // Only the first two captions split the six rules at 650, between 660 and 640; a dotted number,
  // a letter, an eleven-digit number or the plural Tables leave all six together.
  const Case cases[] = {
      {"Table 2: Results", {3, 3}}, {"TABLE 12:", {3, 3}}, {"Table 2.1", {6}},
      {"Table A", {6}},             {"Table 99999999999:", {6}}, {"Tables 2", {6}},
  };
  for (const auto& c : cases) {
    // Item kind and x position are not looked at.
    const std::vector<TextItem> items = {word(c.caption, 900.0f, 650.0f)};
    EXPECT_EQ(run_sizes(lines::split_independent_rule_runs(six, items, 1)), c.runs) << c.caption;
  }
  // No rules give no runs; a single rule is one run of one.
  EXPECT_TRUE(lines::split_independent_rule_runs(Rules{}, {}, 1).empty());
  EXPECT_EQ(run_sizes(lines::split_independent_rule_runs(rules_at({700.0f}), {}, 1)), (std::vector<std::size_t>{1}));
}

TEST(SplitIndependentRuleRuns, BlankBands) {
  // The rules at 680 and 620 leave a blank 60-point band between them, and with no text the run
  // splits into 2 + 2.
  const Rules gapped = rules_at({700.0f, 680.0f, 620.0f, 600.0f});
  EXPECT_EQ(run_sizes(lines::split_independent_rule_runs(gapped, {}, 1)), (std::vector<std::size_t>{2, 2}));
  std::vector<TextItem> filled;
  for (const float y : {668.0f, 656.0f, 644.0f, 632.0f}) {
    filled.push_back(word("line", 150.0f, y));
  }
  // Words at x 150, inside the 100 to 400 span of the rules, fill the band and keep the four rules
  // as one run.
  EXPECT_EQ(run_sizes(lines::split_independent_rule_runs(gapped, filled, 1)), (std::vector<std::size_t>{4}));
  // Text beside the rules does not fill the band.
  std::vector<TextItem> beside;
  for (const float y : {668.0f, 656.0f, 644.0f, 632.0f}) {
    beside.push_back(word("line", 500.0f, y));
  }
  EXPECT_EQ(run_sizes(lines::split_independent_rule_runs(gapped, beside, 1)), (std::vector<std::size_t>{2, 2}));
  // The first and the last pair are never split by blank space.
  EXPECT_EQ(run_sizes(lines::split_independent_rule_runs(rules_at({700.0f, 640.0f, 620.0f, 560.0f}), {}, 1)),
            (std::vector<std::size_t>{4}));
}

TEST(RuleRunStream, RunsOfThreeOrMoreGroupByGroup) {
  // The caption at 650 splits the five rules into 700, 680, 660 and 640, 620; only the first run
  // has three or more rules, and the two-rule group yields nothing.
  const std::vector<Rules> groups = {rules_at({700.0f, 680.0f, 660.0f, 640.0f, 620.0f}), rules_at({500.0f, 480.0f})};
  const std::vector<TextItem> items = {word("Table 1: A", 100.0f, 650.0f)};
  EXPECT_EQ(run_sizes(lines::rule_run_stream(groups, items, 1)), (std::vector<std::size_t>{3}));
}

// An open-edge grid: rules at 700, 680 and 660 from x 100 to 400, column rules at 200 and 300,
// a header above the top rule and two rows of words.
struct OpenEdgePage {
  // run is the rule run being tested; merged stands for all of the page's merged horizontal rules
  // and starts as a copy of run.
  Rules run = rules_at({700.0f, 680.0f, 660.0f});
  Rules merged = run;
  Rules vertical = {{200.0f, 660.0f, 700.0f}, {300.0f, 660.0f, 700.0f}};
  std::vector<TextItem> items = {word("Name", 140.0f, 710.0f), word("Size", 240.0f, 710.0f),
                                 word("Kind", 340.0f, 710.0f), word("a1", 140.0f, 686.0f),
                                 word("b1", 240.0f, 686.0f),   word("c1", 340.0f, 686.0f),
                                 word("a2", 140.0f, 666.0f),   word("b2", 240.0f, 666.0f),
                                 word("c2", 340.0f, 666.0f)};

  // Builds the open-edge table for run on page 1, or nothing when the layout is refused.
  std::optional<tables::Table> build() const {
    return lines::build_open_edge_grid_table_for_rules(run, items, merged, vertical, 1);
  }
};

TEST(OpenEdgeGrid, HeaderAboveTheTopRule) {
  const OpenEdgePage page;
  const auto table = page.build();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells, (Cells{{"Name", "Size", "Kind"}, {"a1", "b1", "c1"}, {"a2", "b2", "c2"}}));
  // The outer boundaries come from the rule ends 100 and 400 and the inner ones from the column
  // rules; rows start at the header's 710, then 700 and 680, with 660 closing the last row.
  EXPECT_EQ(table->column_positions, (std::vector<float>{100.0f, 200.0f, 300.0f, 400.0f}));
  EXPECT_EQ(table->row_positions, (std::vector<float>{710.0f, 700.0f, 680.0f}));
  EXPECT_EQ(table->item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  const std::vector<Rules> groups = {page.run};
  // The group-wise entry point gives the same single table.
  EXPECT_EQ(lines::build_open_edge_grid_tables(groups, page.items, page.merged, page.vertical, 1).size(), 1u);
}

TEST(OpenEdgeGrid, Refusals) {
  struct Case {
    const char* what;
    OpenEdgePage page;
    bool table;
  };
  std::vector<Case> cases;
  {
    OpenEdgePage p;
    // Narrowing the rules to 100 to 190 makes the table 90 wide, and it is refused.
    p.run = rules_at({700.0f, 680.0f, 660.0f}, 100.0f, 190.0f);
    p.vertical = {{140.0f, 660.0f, 700.0f}};
    cases.push_back({"90 wide", p, false});
  }
  {
    OpenEdgePage p;
    // The column rules now stop at 670, 10 above the bottom rule.
    p.vertical = {{200.0f, 670.0f, 700.0f}, {300.0f, 670.0f, 700.0f}};
    cases.push_back({"column rules stop 10 above the bottom rule", p, false});
  }
  {
    OpenEdgePage p;
    // Column rules 4 in from each end leave no inner column rule.
    p.vertical = {{104.0f, 660.0f, 700.0f}, {396.0f, 660.0f, 700.0f}};
    cases.push_back({"rules only at the ends", p, false});
  }
  {
    OpenEdgePage p;
    for (int i = 0; i < 3; ++i) {
      // Moving the three header words to 733, 33 above the top rule, leaves no header text within
      // 32 of it.
      p.items[static_cast<std::size_t>(i)].y = 733.0f;
    }
    cases.push_back({"no text within 32 above the top rule", p, false});
  }
  {
    OpenEdgePage p;
    // An extra rule at 690, inside the box, is accepted only while the first header cell is blank.
    p.merged.push_back({690.0f, 100.0f, 400.0f});
    cases.push_back({"a filled first header cell and another rule in the box", p, false});
    p.items[0].text = " ";
    cases.push_back({"an empty first header cell and another rule in the box", p, true});
  }
  {
    OpenEdgePage p;
    p.items[1].text = "";
    cases.push_back({"an empty second header cell", p, false});
  }
  {
    OpenEdgePage p;
    // The word Note spans 85 to 105, so its centre, 95, lies left of the table's left edge at 100.
    p.items.push_back(word("Note", 85.0f, 712.0f));
    cases.push_back({"a header item centred left of the table", p, false});
  }
  {
    OpenEdgePage p;
    // items[8] and items[5] are c2 and c1, so the whole third body column is emptied.
    p.items[8].text = "";
    p.items[5].text = "";
    cases.push_back({"an empty column", p, false});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(c.page.build().has_value(), c.table) << c.what;
  }
}

// A minimal table: its cells, the item indices it claims, and one row position that the tests read
// as its top.
tables::Table hypothesis(std::vector<std::size_t> items, Cells cells, float top) {
  tables::Table t;
  t.cells = std::move(cells);
  t.item_indices = std::move(items);
  t.row_positions = {top};
  return t;
}

// The first row position of each table, or -1 for a table without rows, so the order of results
// can be compared.
std::vector<float> tops(const std::vector<tables::Table>& tables) {
  std::vector<float> out;
  for (const auto& t : tables) {
    out.push_back(t.row_positions.empty() ? -1.0f : t.row_positions.front());
  }
  return out;
}

TEST(TableEvidenceScore, Counts) {
  Cells three_by_four = {{"a", "b", "c", "d"}, {"e", "f", "g", ""}, {"h", "i", "j", ""}};
  // 12 items in 3 rows of 4 cells, 10 of which are filled.
  tables::Table t = hypothesis({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, three_by_four, 0.0f);
  EXPECT_EQ(lines::table_evidence_score(t), 1742u);
  // Empty cells cannot push the score below zero; rows longer than the first are no negative count.
  EXPECT_EQ(lines::table_evidence_score(hypothesis({}, {std::vector<std::string>(100)}, 0.0f)), 0u);
  EXPECT_EQ(lines::table_evidence_score(hypothesis({}, {{"a"}, {"b", "c", "d"}}, 0.0f)), 200u);
  // Two items and no cells still score 200.
  EXPECT_EQ(lines::table_evidence_score(hypothesis({1, 2}, {}, 0.0f)), 200u);
}

TEST(SelectNonOverlappingHypotheses, RankingAndOrder) {
  // Higher score wins.
  auto kept = lines::select_non_overlapping_hypotheses(
      {hypothesis({3, 4, 5}, {{"a", "b"}}, 1.0f), hypothesis({3, 4, 5}, {{"a", "b"}, {"c", "d"}}, 2.0f)});
  EXPECT_EQ(tops(kept), (std::vector<float>{2.0f}));
  // Equal (floored) scores: more items first; a full tie keeps the first.
  const std::vector<std::string> blank(1000);
  kept = lines::select_non_overlapping_hypotheses(
      {hypothesis({3, 4, 5}, {blank}, 1.0f), hypothesis({3, 4, 5, 6}, {blank}, 2.0f)});
  EXPECT_EQ(tops(kept), (std::vector<float>{2.0f}));
  kept = lines::select_non_overlapping_hypotheses({hypothesis({3, 4, 5}, {{"a"}}, 1.0f), hypothesis({3, 4, 5}, {{"a"}}, 2.0f)});
  EXPECT_EQ(tops(kept), (std::vector<float>{1.0f}));
  // A > B > C; B loses item 4 to A, and C, whose items B never claimed, stays. Top first.
  kept = lines::select_non_overlapping_hypotheses({hypothesis({5, 6, 7, 8}, {{""}}, 700.0f),
                                                   hypothesis({1, 2, 3, 4}, {{"a", "b"}}, 500.0f),
                                                   hypothesis({4, 5, 6}, {{"a", "b"}, {"c", "d"}}, 600.0f)});
  EXPECT_EQ(tops(kept), (std::vector<float>{700.0f, 500.0f}));
  // No row positions sort as y 0; tables without items are always kept.
  tables::Table unplaced = hypothesis({}, {{"x"}}, 0.0f);
  unplaced.row_positions.clear();
  // A table without rows sorts as y 0, between 10 and -10, and having no items it overlaps
  // nothing.
  kept = lines::select_non_overlapping_hypotheses({hypothesis({1}, {{"a"}}, -10.0f), unplaced, hypothesis({2}, {{"a"}}, 10.0f)});
  EXPECT_EQ(tops(kept), (std::vector<float>{10.0f, -1.0f, -10.0f}));
}

TEST(SelectTableHypothesis, CandidatesCompeteWithTheChoice) {
  std::vector<tables::Table> chosen = {hypothesis({1, 2}, {{"a"}}, 100.0f)};
  // With no candidates, the choice comes back as it was; with no choice, the candidates come out
  // top first.
  EXPECT_EQ(tops(lines::select_table_hypothesis(chosen, {})), (std::vector<float>{100.0f}));
  EXPECT_EQ(tops(lines::select_table_hypothesis({}, {hypothesis({1}, {{"a"}}, 5.0f), hypothesis({2}, {{"a"}}, 6.0f)})),
            (std::vector<float>{6.0f, 5.0f}));
  // The candidate shares item 2 with the choice and, having more items and cells, replaces it.
  EXPECT_EQ(tops(lines::select_table_hypothesis(chosen, {hypothesis({2, 3, 4}, {{"a", "b"}}, 200.0f)})),
            (std::vector<float>{200.0f}));
}

TEST(CombineNonOverlappingTables, ExtrasMayOverlapEachOther) {
  // The extra at 300 shares item 2 with the base table and is dropped; 200 and 400 share item 6
  // with each other yet are both kept, and the results are ordered top first.
  const auto combined = lines::combine_non_overlapping_tables(
      {hypothesis({1, 2}, {{"a"}}, 100.0f)},
      {hypothesis({2, 3}, {{"a"}}, 300.0f), hypothesis({5, 6}, {{"a"}}, 200.0f), hypothesis({6, 7}, {{"a"}}, 400.0f)});
  EXPECT_EQ(tops(combined), (std::vector<float>{400.0f, 200.0f, 100.0f}));
}

TEST(OverlapsMultipleTables, TwoTablesHoldingAnIndex) {
  const std::vector<tables::Table> all = {hypothesis({1, 2}, {}, 0.0f), hypothesis({2, 3}, {}, 0.0f),
                                          hypothesis({4}, {}, 0.0f)};
  // True when the given indices reach items held by two or more tables: index 2 is in two tables,
  // and 1 and 3 reach one table each; 4 is in only one table, and an empty list reaches none.
  EXPECT_FALSE(lines::overlaps_multiple_tables(std::vector<std::size_t>{}, all));
  EXPECT_FALSE(lines::overlaps_multiple_tables(std::vector<std::size_t>{4}, all));
  EXPECT_TRUE(lines::overlaps_multiple_tables(std::vector<std::size_t>{2}, all));
  EXPECT_TRUE(lines::overlaps_multiple_tables(std::vector<std::size_t>{1, 3}, all));
}

TEST(ColumnRuleSupport, DistinctRuleHeightsNearTheCandidate) {
  Rules rules = {{100.0f, 50.0f, 200.0f}, {100.0f, 52.0f, 210.0f}, {200.0f, 48.0f, 300.0f},
                 {300.0f, 300.0f, 54.9f},  {400.0f, 55.0f, 300.0f}, {500.0f, 0.0f, 10.0f}};
  // Heights 100 (twice, counted once), 200 and 300 end within 5 of x 50; 400 starts exactly 5 away.
  EXPECT_TRUE(lines::column_has_rule_support(50.0f, rules, 3));
  EXPECT_FALSE(lines::column_has_rule_support(50.0f, rules, 4));
  // Removing the rule at 300 leaves two distinct heights, fewer than 3.
  rules.erase(rules.begin() + 3);
  EXPECT_FALSE(lines::column_has_rule_support(50.0f, rules, 3));
  // With no rules the count is 0, which meets a minimum of 0 and fails a minimum of 1.
  EXPECT_TRUE(lines::column_has_rule_support(50.0f, Rules{}, 0));
  EXPECT_FALSE(lines::column_has_rule_support(50.0f, Rules{}, 1));
}

TEST(CountingRoutines, RowsCellsColumnsGaps) {
  const Cells cells = {{"a", "", ""}, {"", "", ""}, {"", "b"}, {"", "", "c", "d"}};
  // The second row is all empty, so three rows hold content; the filled cells are a, b, c and d.
  EXPECT_EQ(lines::count_content_rows(cells), 3u);
  EXPECT_EQ(lines::count_non_empty_cells(cells), 4u);
  // The column range runs from the first index up to the second: 0 to 4 covers four columns, each
  // with a filled cell, while 1 to 3 covers columns 1 and 2.
  EXPECT_EQ(lines::count_non_empty_columns(cells, 0, 4), 4u);
  EXPECT_EQ(lines::count_non_empty_columns(cells, 1, 3), 2u);
  // The gaps are absolute differences between neighbours: |10 - 4| = 6 and |4 - 7| = 3.
  EXPECT_EQ(lines::neighbour_gaps(std::vector<float>{10.0f, 4.0f, 7.0f}), (std::vector<float>{6.0f, 3.0f}));
  EXPECT_TRUE(lines::neighbour_gaps(std::vector<float>{10.0f}).empty());
}

// Pairs each item with its index and a pointer into items, so the vector must outlive the result.
std::vector<tables::RegionItem> region(const std::vector<TextItem>& items) {
  std::vector<tables::RegionItem> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back({i, &items[i]});
  }
  return out;
}

TEST(RowAnchors, ClustersOfItemSpans) {
  struct Case {
    std::vector<TextItem> items;
    std::vector<float> anchors;
  };
  // a spans 100 to 140 and b starts 3 later, so they share anchor 100; c opens anchor 200. Items
  // are taken in x order: a gap of 6 after 180 joins, while 6.5 opens a new anchor at 186.5.
  const std::vector<Case> cases = {
      {{word("a", 100.0f, 0.0f, 40.0f), word("b", 143.0f, 0.0f, 37.0f), word("c", 200.0f, 0.0f, 40.0f)},
       {100.0f, 200.0f}},
      {{word("b", 186.0f, 0.0f), word("a", 100.0f, 0.0f, 80.0f)}, {100.0f}},
      {{word("a", 100.0f, 0.0f, 80.0f), word("b", 186.5f, 0.0f)}, {100.0f, 186.5f}},
      // A negative width spans nothing: the next item 7 after its x opens a new anchor.
      {{word("a", 100.0f, 0.0f, -50.0f), word("b", 107.0f, 0.0f)}, {100.0f, 107.0f}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines::logical_row_anchors(region(c.items)), c.anchors);
  }
}

TEST(RowAnchors, PatternCoverageMidpointsNumbers) {
  std::vector<std::vector<TextItem>> storage;
  // Rows of 3, 5, 5 and 4 words at x 100, 200 and so on; of the two five-word rows, the later,
  // shifted one supplies the pattern 101 to 501.
  for (const std::size_t count : {3u, 5u, 5u, 4u}) {
    storage.emplace_back();
    for (std::size_t i = 0; i < count; ++i) {
      // The third row's anchors are 1 point right of the second's.
      const float shift = storage.size() == 3 ? 1.0f : 0.0f;
      storage.back().push_back(word("w", 100.0f * static_cast<float>(i + 1) + shift, 0.0f));
    }
  }
  std::vector<lines::AnchoredRow> rows;
  for (const auto& items : storage) {
    rows.push_back({0.0f, region(items)});
  }
  EXPECT_EQ(lines::pattern_row_anchors(rows), (std::vector<float>{101.0f, 201.0f, 301.0f, 401.0f, 501.0f}));
  EXPECT_EQ(lines::pattern_row_anchors(std::vector<lines::AnchoredRow>{}), std::nullopt);

  const std::vector<float> anchors = {100.0f, 200.0f, 300.0f, 400.0f};
  const std::vector<TextItem> covering = {word("a", 98.0f, 0.0f), word("b", 205.0f, 0.0f), word("c", 390.0f, 0.0f)};
  const std::vector<TextItem> bunched = {word("a", 98.0f, 0.0f), word("b", 102.0f, 0.0f), word("c", 390.0f, 0.0f)};
  // (3 × 4 + 3) / 4 = 3, so three of the four anchors must be hit.
  const std::size_t minimum = (3 * anchors.size() + 3) / 4;
  EXPECT_TRUE(lines::row_covers_anchors({0.0f, region(covering)}, anchors, minimum));
  // 98 and 102 both fall nearest 100, so the bunched row hits only two anchors, while 98, 205 and
  // 390 hit three.
  EXPECT_FALSE(lines::row_covers_anchors({0.0f, region(bunched)}, anchors, minimum));

  std::vector<float> boundaries = {90.0f};
  // Appends the midpoints between neighbouring anchors, 150, 250 and 350, after the existing 90.
  lines::push_anchor_midpoints(boundaries, anchors);
  EXPECT_EQ(boundaries, (std::vector<float>{90.0f, 150.0f, 250.0f, 350.0f}));
  // 2019 and 12.5% count as numbers; n/a and Total do not.
  EXPECT_EQ(lines::numeric_cell_count(Cells{{"2019", "n/a"}, {"12.5%", "Total"}}), 2u);
  // Returns the y of each row in the given order.
  EXPECT_EQ(lines::row_y_values(std::vector<lines::AnchoredRow>{{5.0f, {}}, {3.0f, {}}}), (std::vector<float>{5.0f, 3.0f}));
}

}  // namespace
