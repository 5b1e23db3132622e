// Font statistics and the layout measure, with detectors that return given tables.
#include <gtest/gtest.h>

#include <vector>

#include "item_json.hpp"
#include "markdown/analysis.hpp"
#include "markdown/table_stage.hpp"
#include "tables/detect_heuristic.hpp"

namespace {

namespace md = leafmill::markdown;
using leafmill::types::TextItem;

TextItem sized(float size, std::uint32_t page = 1, float x = 72.0f, float y = 700.0f) {
  return leafmill_test::item("word").box(x, y, 30.0f, size).size(size).page(page);
}

TEST(FontStats, KeysCountsAndBody) {
  const std::vector<TextItem> items = {sized(8.9f), sized(9.0f), sized(10.04f), sized(10.06f), sized(10.1f)};
  const auto stats = md::analysis::calculate_font_stats_from_items(items);
  EXPECT_EQ(stats.total, 4u);
  EXPECT_EQ(stats.size_counts.at(90), 1u);
  EXPECT_EQ(stats.size_counts.at(100), 2u);
  EXPECT_EQ(stats.size_counts.at(101), 1u);
  EXPECT_FALSE(stats.size_counts.contains(89));
  EXPECT_FLOAT_EQ(stats.body_size, 10.0f);

  std::vector<TextItem> tie;
  for (int i = 0; i < 10; ++i) tie.push_back(sized(12.0f));
  for (int i = 0; i < 10; ++i) tie.push_back(sized(10.0f));
  EXPECT_FLOAT_EQ(md::analysis::calculate_font_stats_from_items(tie).body_size, 10.0f);
  EXPECT_FLOAT_EQ(md::analysis::calculate_font_stats_from_items({}).body_size, 12.0f);
}

leafmill::tables::Table table_of(bool toc) {
  leafmill::tables::Table t;
  t.column_positions = {72, 200};
  t.row_positions = {700, 680};
  t.cells = {{"a", "b"}, {"c", "d"}};
  t.is_toc = toc;
  return t;
}

TEST(LayoutComplexity, TablePagesAndChartText) {
  const std::vector<leafmill::types::PdfRect> rects = {{72, 600, 100, 20, 1}};
  const std::vector<leafmill::types::PdfLine> lines = {{72, 600, 300, 600, 1}};
  md::TableDetectors fakes;
  std::vector<std::size_t> seen;
  // Page 1: only a contents list; page 2: a table from ruled lines.
  fakes.rects = [&](std::span<const TextItem> items, std::span<const leafmill::types::PdfRect>, std::uint32_t page) {
    seen.push_back(items.size());
    return leafmill::tables::detect_rects::RectTables{{table_of(true)}, {}};
  };
  fakes.lines = [&](std::span<const TextItem>, std::span<const leafmill::types::PdfLine>, std::uint32_t page, bool,
                    bool) { return page == 2 ? std::vector{table_of(false)} : std::vector<leafmill::tables::Table>{}; };

  EXPECT_EQ(md::compute_layout_complexity({}, {}, rects, lines, {}, fakes), md::LayoutComplexity{});
  EXPECT_TRUE(seen.empty());

  std::vector<TextItem> items = {sized(10, 1, 72, 700), sized(10, 1, 72, 400), sized(10, 2, 72, 700)};
  md::ChartRegionsByPage charts;
  charts[1] = {md::ChartBox{60, 380, 300, 420}};
  const auto found = md::compute_layout_complexity(items, {items, {}}, rects, lines, charts, fakes);
  EXPECT_EQ(found.table_pages, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(found.multi_column_pages.empty());
  EXPECT_TRUE(found.is_complex);
  // The item inside page 1's chart box never reached the detector.
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
}

// Pages judged on several workers give the verdicts of one pass, in page order: tables on
// every third page, two columns on every fifth, the page-number flags leaving items out of
// the column test only.
TEST(LayoutComplexity, PagesOnWorkersGiveTheVerdictsOfOnePass) {
  md::TableDetectors fakes;
  fakes.lines = [](std::span<const TextItem>, std::span<const leafmill::types::PdfLine>, std::uint32_t page, bool,
                   bool) { return page % 3 == 0 ? std::vector{table_of(false)} : std::vector<leafmill::tables::Table>{}; };
  std::vector<TextItem> items;
  std::vector<std::uint8_t> flags;
  for (std::uint32_t page = 1; page <= 60; ++page) {
    const bool two_columns = page % 5 == 0;
    for (int row = 0; row < 30; ++row) {
      const float y = 700.0f - 14.0f * static_cast<float>(row);
      items.push_back(leafmill_test::item("a line of ordinary prose").box(72, y, two_columns ? 200 : 460, 10).size(10).page(page));
      flags.push_back(0);
      if (two_columns) {
        items.push_back(leafmill_test::item("a line of ordinary prose").box(320, y, 200, 10).size(10).page(page));
        flags.push_back(0);
      }
    }
    // A page number far out to the right: left out of the column test by its flag.
    items.push_back(leafmill_test::item("7").box(560, 40, 6, 10).size(10).page(page));
    flags.push_back(1);
  }
  const auto one = md::compute_layout_complexity(items, {items, flags}, {}, {}, {}, fakes, 1);
  std::vector<std::uint32_t> thirds;
  for (std::uint32_t page = 3; page <= 60; page += 3) thirds.push_back(page);
  std::vector<std::uint32_t> fifths;
  for (std::uint32_t page = 5; page <= 60; page += 5) fifths.push_back(page);
  EXPECT_EQ(one.table_pages, thirds);
  EXPECT_EQ(one.multi_column_pages, fifths);
  for (const unsigned threads : {2u, 8u}) {
    EXPECT_EQ(md::compute_layout_complexity(items, {items, flags}, {}, {}, {}, fakes, threads), one) << threads;
  }
}

}  // namespace

namespace {

std::vector<TextItem> staff_grid(const std::string& office) {
  const std::vector<std::vector<std::string>> rows = {
      {"Name", "Role", "Office"}, {"Alice", "Engineer", office}, {"Bob", "Manager", "Paris"}, {"Carol", "Designer", "Rome"}};
  const float xs[] = {72.0f, 200.0f, 330.0f};
  std::vector<TextItem> items;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const float width = 5.0f * static_cast<float>(rows[r][c].size());
      items.push_back(leafmill_test::item(rows[r][c]).box(xs[c], 700.0f - 14.0f * static_cast<float>(r), width, 10.0f).size(10.0f));
    }
  }
  return items;
}

}  // namespace

// Under a memo the library's alignment detector answers every question as the detector itself
// does: a repeated question from memory, a question differing in one cell's text or in a setting
// afresh.
TEST(AlignmentMemo, AnswersAsTheDetectorDoes) {
  const auto berlin = staff_grid("Berlin");
  const auto vienna = staff_grid("Vienna");
  struct Question {
    const std::vector<TextItem>* items;
    bool small_type_only;
  };
  const std::vector<Question> questions = {{&berlin, false}, {&vienna, false}, {&berlin, false},
                                           {&berlin, true},  {&vienna, false}, {&berlin, true}};
  const md::AlignmentMemo memo;
  for (const auto& [items, small_only] : questions) {
    const auto direct = leafmill::tables::detect_heuristic::detect_tables_with_page_width(*items, small_only, 10.0f, 500.0f);
    const auto answered = md::library_table_detectors().alignment(*items, small_only, 10.0f, 500.0f);
    ASSERT_EQ(answered.size(), direct.size());
    for (std::size_t t = 0; t < direct.size(); ++t) {
      EXPECT_EQ(answered[t].cells, direct[t].cells);
      EXPECT_EQ(answered[t].item_indices, direct[t].item_indices);
      EXPECT_EQ(answered[t].column_positions, direct[t].column_positions);
    }
  }
  // The grid is a table whose cells carry the office asked about.
  const auto found = md::library_table_detectors().alignment(vienna, false, 10.0f, 500.0f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].cells[1][2], "Vienna");
  EXPECT_EQ(memo.answers.size(), 3u);
}
