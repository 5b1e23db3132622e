#include <gtest/gtest.h>

#include <vector>

#include "item_json.hpp"
#include "leafmill/markdown.hpp"
#include "markdown/regions.hpp"

namespace {

namespace md = leafmill::markdown;
using leafmill::markdown::ChartBox;
using leafmill::types::PdfLine;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;
using leafmill::types::TextItemKind;
using leafmill_test::item;

// Bars 10 wide, 16 apart (6 points between neighbours: one cluster), growing by 15.
std::vector<PdfRect> bars(std::size_t count) {
  std::vector<PdfRect> rects;
  for (std::size_t i = 0; i < count; ++i) {
    const auto k = static_cast<float>(i);
    rects.push_back({100.0f + 16.0f * k, 100.0f, 10.0f, 20.0f + 15.0f * k, 1});
  }
  return rects;
}

const std::vector<TextItem> text = {item("Harbour tonnage by year").box(72, 700, 120, 10)};

TEST(MarkdownCharts, BarCharts) {
  EXPECT_TRUE(md::chart_regions_by_page({}, bars(6), {}).empty());
  const std::vector<TextItem> not_text = {item("[Image: Im1]").box(72, 700, 100, 100).kind(TextItemKind::image()),
                                          item("https://example.org").box(72, 650, 100, 10).kind(TextItemKind::link("x"))};
  EXPECT_TRUE(md::chart_regions_by_page(not_text, bars(6), {}).empty());
  EXPECT_TRUE(md::chart_regions_by_page(text, std::vector<PdfRect>{{0, 0, 612, 792, 1}}, {}).empty());
  EXPECT_TRUE(md::chart_regions_by_page(text, bars(5), {}).empty());
  const auto six = md::chart_regions_by_page(text, bars(6), {});
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(six.at(1), (std::vector<ChartBox>{{100, 100, 190, 195}}));
  // Form fields count as text; a chart on a page without text is not looked for.
  auto field = text;
  field[0].kind = TextItemKind::form_field();
  EXPECT_EQ(md::chart_regions_by_page(field, bars(6), {}).size(), 1u);
  field[0].page = 2;
  EXPECT_TRUE(md::chart_regions_by_page(field, bars(6), {}).empty());
}

TEST(MarkdownCharts, MergeScan) {
  const ChartBox a{100, 100, 200, 200};
  std::vector<ChartBox> list = {a};
  md::merge_chart_box(list, {202, 100, 300, 200});
  EXPECT_EQ(list, (std::vector<ChartBox>{{100, 100, 300, 200}}));
  list = {a};
  md::merge_chart_box(list, {300, 200, 204, 100});  // corners in any order
  EXPECT_EQ(list, (std::vector<ChartBox>{a, {204, 100, 300, 200}}));
  // Absorbing the second box grows the incoming one to within reach of the first, which the
  // scan has passed: it stays apart.
  list = {{0, 0, 10, 10}, {14, 0, 20, 10}};
  md::merge_chart_box(list, {22, 0, 30, 10});
  EXPECT_EQ(list, (std::vector<ChartBox>{{0, 0, 10, 10}, {14, 0, 30, 10}}));
  // A box moved into an absorbed box's slot is examined in turn.
  list = {{0, 0, 10, 10}, {500, 500, 510, 510}, {40, 0, 50, 10}};
  md::merge_chart_box(list, {12, 0, 38, 10});
  EXPECT_EQ(list, (std::vector<ChartBox>{{500, 500, 510, 510}, {0, 0, 50, 10}}));
}

// A dense comb of 27 strokes 5 apart (x 300 to 430, y 280 to 400) with three rules across:
// a line chart whose box, without rectangles on the page, is widened to (280, 260, 450, 420).
std::vector<PdfLine> comb() {
  std::vector<PdfLine> lines;
  for (int i = 0; i < 27; ++i) {
    const float x = 300.0f + 5.0f * static_cast<float>(i);
    lines.push_back({x, 280, x, 400, 1});
  }
  for (const float y : {300.0f, 340.0f, 380.0f}) lines.push_back({300, y, 430, y, 1});
  return lines;
}

std::vector<TextItem> prose(float left, float right) {
  std::vector<TextItem> items;
  for (int i = 0; i < 12; ++i) {
    items.push_back(item("the harbour board met on monday")
                        .box(i < 6 ? left : right, 700.0f - 14.0f * static_cast<float>(i % 6), 100, 10));
  }
  return items;
}

TEST(MarkdownCharts, LineChartsNeedProseAroundThem) {
  const auto lines = comb();
  const auto straddled = md::chart_regions_by_page(prose(220, 500), {}, lines);
  ASSERT_EQ(straddled.size(), 1u);
  EXPECT_EQ(straddled.at(1), (std::vector<ChartBox>{{280, 260, 450, 420}}));
  // One column of prose: no split, the box is dropped.
  EXPECT_TRUE(md::chart_regions_by_page(prose(72, 72), {}, lines).empty());
  // A split too close to the box's side (midpoint 311, 31 inside).
  EXPECT_TRUE(md::chart_regions_by_page(prose(122, 500), {}, lines).empty());
}

}  // namespace
