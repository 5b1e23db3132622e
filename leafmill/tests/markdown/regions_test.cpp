/*
 * Unit tests for the markdown region code, checked on hand-made geometry. They cover side-by-side
 * column splits, the prose split on chart pages, keeping rectangles inside a band, and
 * page_regions. page_regions draws hint regions from grids of touching rectangles and drops a
 * column split that a ruled table crosses. The last group feeds per-page split ranges and chart
 * layouts to assemble_lines. It checks which lines come out and in what order, comparing with the
 * plain grouping call where no split applies. item() builds each text item with its box and page,
 * and grid() builds the rectangle layouts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extractor/layout/grouping.hpp"
#include "item_json.hpp"
#include "markdown/regions.hpp"

namespace {

namespace md = leafmill::markdown;
using leafmill::markdown::ChartBox;
using leafmill::markdown::SplitRange;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;
using leafmill::types::TextLine;
using leafmill_test::item;

using Ranges = std::vector<SplitRange>;

// Two columns of 20 short words each: left edges 72, 76, ... 148 and 178, 182, ... 254, one
// row of each per 14 points; `right_dy` moves the right column's rows.
std::vector<TextItem> two_columns(std::size_t count = 40, float right_dy = 0.0f) {
  // The first 20 items form the left column and the rest the right; with fewer than 40 items the
  // right column is short.
  std::vector<TextItem> items;
  for (std::size_t i = 0; i < count; ++i) {
    const bool right = i >= 20;
    const auto k = static_cast<float>(i % 20);
    items.push_back(item("word").box(right ? 178.0f + 4.0f * k : 72.0f + 4.0f * k, 700.0f - 14.0f * k + (right ? right_dy : 0.0f),
                                     10, 10));
  }
  return items;
}

TEST(MarkdownRegions, SideBySide) {
  // One item short of 40 gives no split. With 40, the gutter is at 163, midway between the left
  // edges 148 and 178, and the ranges run from the leftmost to the rightmost left edge, 72 to 254.
  EXPECT_TRUE(md::split_side_by_side(two_columns(39)).empty());
  EXPECT_EQ(md::split_side_by_side(two_columns()), (Ranges{{72, 163}, {163, 254}}));

  auto outer = two_columns();
  outer.back().x = 1000.0f;  // the gutter's midpoint now lies in the outer fifth of the x range
  // With the x range 72 to 1000, the gutter at 163 sits about 10% in from the left, inside the
  // outer fifth.
  EXPECT_TRUE(md::split_side_by_side(outer).empty());

  // Three groups of 20: gutters 109 points apart are two gutters; 40 points apart one.
  const auto three = [](float step, float third) {
    std::vector<TextItem> items;
    for (int i = 0; i < 20; ++i) {
      const auto k = static_cast<float>(i);
      items.push_back(item("word").box(72.0f + 4.0f * k, 700.0f - 14.0f * k, 10, 10));
      // Under the 0.5 step the middle items are 1 wide, so they stay narrower than their 0.5
      // spacing would otherwise let them overlap.
      items.push_back(item("word").box(178.0f + step * k, 700.0f - 14.0f * k, step < 1.0f ? 1.0f : 10.0f, 10));
      items.push_back(item("word").box(third + 4.0f * k, 700.0f - 14.0f * k, 10, 10));
    }
    return items;
  };
  EXPECT_TRUE(md::split_side_by_side(three(4.0f, 290.0f)).empty());
  const auto one_gutter = md::split_side_by_side(three(0.5f, 217.5f));
  ASSERT_EQ(one_gutter.size(), 2u);
  // The single gutter matches the two-column case, ending the first range at 163.
  EXPECT_EQ(one_gutter[0].right, 163.0f);

  // Labels beside their amounts on the same rows are one list; on unrelated rows two bodies.
  const auto ledger = [](float dy) {
    std::vector<TextItem> items;
    for (int i = 0; i < 20; ++i) {
      const float y = 700.0f - 14.0f * static_cast<float>(i);
      items.push_back(item("Harbour dues").box(72, y, 80, 10));
      items.push_back(item("1,234.50").box(300, y + dy, 40, 10));
    }
    return items;
  };
  // Amounts 7 points off the label rows, half the 14-point row pitch, no longer share rows, so the
  // two sides split.
  EXPECT_TRUE(md::split_side_by_side(ledger(0.0f)).empty());
  EXPECT_EQ(md::split_side_by_side(ledger(7.0f)).size(), 2u);
}

// `count` prose lines per column, at left edges 72 and 222.
std::vector<TextItem> prose_columns(std::size_t left, std::size_t right, float top = 700.0f) {
  // Each line is 140 wide, so the left column spans 72 to 212 and the right 222 to 362.
  std::vector<TextItem> items;
  for (std::size_t i = 0; i < left + right; ++i) {
    const bool second = i >= left;
    const auto k = static_cast<float>(second ? i - left : i);
    items.push_back(item("the harbour board met on monday").box(second ? 222.0f : 72.0f, top - 14.0f * k, 140, 10));
  }
  return items;
}

// prose_columns(6, 6) gives a split of 147, which is midway between the column edges 72 and 222.
// One line fewer on the right gives none. Shortening the words of one left line gives none too,
// although its box stays 140 wide.
TEST(MarkdownRegions, ChartProseSplit) {
  EXPECT_EQ(md::chart_page_prose_column_split(prose_columns(6, 6)), 147.0f);
  EXPECT_EQ(md::chart_page_prose_column_split(prose_columns(6, 5)), std::nullopt);
  auto short_words = prose_columns(6, 6);
  short_words[0].text = "the harbour board";
  EXPECT_EQ(md::chart_page_prose_column_split(short_words), std::nullopt);
}

TEST(MarkdownRegions, RectsInBand) {
  // The rectangles are given as x, y, width, height and page.
  const std::vector<PdfRect> rects = {
      {50, 0, 300, 10, 1},    // mostly outside the band
      {195, 0, 50, 10, 1},    // narrow, touching the band
      {90, 0, 100, 10, 1},    // wide, mostly inside
      {190, 0, -100, 10, 1},  // the same, drawn leftwards
      {120, 0, 10, 10, 2},    // another page
  };
  // A rectangle is kept when most of its x extent lies within 100 to 200 on page 1, as a negative
  // width spanning 90 to 190 is, or when it is narrow and touches the band. The 50-to-350
  // rectangle has only a third inside and is dropped. The kept ones keep their input order.
  const auto kept = md::filter_rects_to_band(rects, 1, 100, 200);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].x, 195.0f);
  EXPECT_EQ(kept[1].x, 90.0f);
  EXPECT_EQ(kept[2].x, 190.0f);
}

TEST(MarkdownRegions, ChartProseSplitOfAPage) {
  const auto items = prose_columns(8, 8);
  struct Case {
    const char* name;
    std::vector<ChartBox> boxes;
    bool split;
  };
  const std::vector<Case> cases = {
      {"40 inside both edges", {{107, 100, 187, 200}}, true},
      {"39.9 from the left edge", {{107.1f, 100, 187, 200}}, false},
      {"39.9 from the right edge", {{107, 100, 186.9f, 200}}, false},
      {"two charts", {{107, 100, 187, 200}, {107, 20, 187, 60}}, false},
  };
  for (const auto& c : cases) {
    const auto regions = md::page_regions(1, items, {}, {}, c.boxes);
    EXPECT_EQ(regions.chart_prose_split.has_value(), c.split) << c.name;
    EXPECT_EQ(regions.band.has_value(), c.split) << c.name;
    if (c.split) {
      // The band carries the chart box followed by the split x.
      EXPECT_EQ(*regions.band, (leafmill::markdown::convert::BlockBand{107, 100, 187, 200, 147})) << c.name;
    }
    // The chart split never sets the side-by-side split, and every item stays in one region.
    EXPECT_FALSE(regions.split) << c.name;
    ASSERT_EQ(regions.regions.size(), 1u) << c.name;
    EXPECT_EQ(regions.regions[0].text.items.size(), items.size()) << c.name;
  }
}

// A grid of touching cells, `cols` × `rows`, lower left corner at (x, y).
void grid(std::vector<PdfRect>& out, float x, float y, int cols, int rows, float cell_width = 10.0f) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Cells are 10 high and lie on page 1, filled row by row from the lower left.
      out.push_back({x + cell_width * static_cast<float>(c), y + 10.0f * static_cast<float>(r), cell_width, 10, 1});
    }
  }
}

TEST(MarkdownRegions, HintRegionSplit) {
  const std::vector<TextItem> items = {item("a").box(72, 700, 10, 10), item("b").box(400, 700, 72, 10)};
  const auto split_of = [&](const std::vector<PdfRect>& rects) { return md::page_regions(1, items, rects, {}, {}); };

  // Two boxes on the left stacked, one tall and one short box on the right: three pairs.
  std::vector<PdfRect> three_pairs;
  // The left boxes span x 100 to 160, one at y 600 to 650 and one at 500 to 550. On the right, a
  // 2-by-15 box spans 300 to 320 and 500 to 650, and a box 340 to 400 spans 600 to 650.
  grid(three_pairs, 100, 600, 6, 5);
  grid(three_pairs, 100, 500, 6, 5);
  grid(three_pairs, 300, 500, 2, 15);
  grid(three_pairs, 340, 600, 6, 5);
  const auto split = split_of(three_pairs);
  // The split falls at 230, midway between the left boxes' right edge 160 and the right boxes'
  // left edge 300. The outer ends come from the text: item a starts at 72 and item b ends at 400 +
  // 72 = 472.
  EXPECT_EQ(split.split_ranges, (Ranges{{72, 230}, {230, 472}}));
  EXPECT_TRUE(split.split);
  ASSERT_EQ(split.regions.size(), 2u);
  EXPECT_EQ(split.regions[0].text.page_indices, (std::vector<std::size_t>{0}));
  EXPECT_EQ(split.regions[1].text.page_indices, (std::vector<std::size_t>{1}));
  // The left region holds the 60 cells of the two left boxes, while whole_page still holds both
  // items.
  EXPECT_EQ(split.regions[0].rects.size(), 60u);
  ASSERT_TRUE(split.whole_page.has_value());
  EXPECT_EQ(split.whole_page->items.size(), 2u);

  std::vector<PdfRect> two_pairs;
  grid(two_pairs, 100, 600, 6, 5);
  grid(two_pairs, 100, 500, 6, 5);
  // Four equal boxes in a two-by-two grid give no split.
  grid(two_pairs, 300, 600, 6, 5);
  grid(two_pairs, 300, 500, 6, 5);

  std::vector<PdfRect> too_few;
  grid(too_few, 100, 600, 59, 1);
  std::vector<PdfRect> three_clusters;
  grid(three_clusters, 100, 600, 20, 1);
  grid(three_clusters, 100, 500, 20, 1);
  grid(three_clusters, 320, 500, 20, 1);
  std::vector<PdfRect> three_large;
  grid(three_large, 100, 600, 6, 5);
  grid(three_large, 100, 500, 6, 5);
  grid(three_large, 300, 500, 2, 15);
  // This fourth box has one row instead of five, which is enough to lose the split.
  grid(three_large, 340, 600, 6, 1);
  for (const auto* rects : {&two_pairs, &too_few, &three_clusters, &three_large}) {
    const auto none = split_of(*rects);
    EXPECT_TRUE(none.split_ranges.empty());
    EXPECT_FALSE(none.split);
    ASSERT_EQ(none.regions.size(), 1u);
    EXPECT_EQ(none.regions[0].rects.size(), rects->size());
  }

  // The median width is the upper one: with 60 cells 6 wide and 60 cells 10 wide, a cell 80
  // wide (more than 10 × 6, not more than 10 × 10) stays and completes the fourth box.
  std::vector<PdfRect> medians;
  grid(medians, 100, 600, 6, 5, 6.0f);
  grid(medians, 100, 500, 6, 5, 6.0f);
  grid(medians, 300, 500, 2, 15);
  grid(medians, 340, 600, 6, 5);
  // The last cell, at (390, 640), is swapped for an 80-wide cell at y 650.
  medians.pop_back();
  medians.push_back({340, 650, 80, 10, 1});
  EXPECT_EQ(split_of(medians).split_ranges.size(), 2u);
}

TEST(MarkdownRegions, SideBySideSplitCancelledByATableAcrossIt) {
  std::vector<PdfRect> table;
  // Six cells 60 wide stack at x 100 to 160 from y 430 to 706, spanning the text rows 434 to 700
  // and ending 3 points left of the 163 gutter.
  for (int r = 0; r < 6; ++r) table.push_back({100, 430.0f + 46.0f * static_cast<float>(r), 60, 46, 1});
  // Rows of the grid go on at the right of the gutter: the split is cancelled, and the hint
  // regions (too few rectangles) give none.
  const auto cancelled = md::page_regions(1, two_columns(), table, {}, {});
  EXPECT_TRUE(cancelled.split_ranges.empty());
  EXPECT_EQ(cancelled.regions.size(), 1u);
  // Right-hand rows between the grid's rows: the split stands.
  const auto stands = md::page_regions(1, two_columns(40, 7.0f), table, {}, {});
  EXPECT_EQ(stands.split_ranges, (Ranges{{72, 163}, {163, 254}}));
  ASSERT_EQ(stands.regions.size(), 2u);
  EXPECT_EQ(stands.regions[0].text.items.size(), 20u);
}

// ---- line assembly

std::vector<std::string> texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  // Plain line text, so the tests compare words and order only.
  for (const auto& line : lines) out.push_back(line.text_with_formatting(false, false, false));
  return out;
}

// Counts the lines containing word, which shows when one item was placed in both split ranges.
std::size_t lines_holding(const std::vector<TextLine>& lines, const std::string& word) {
  std::size_t n = 0;
  for (const auto& text : texts(lines)) n += text.find(word) != std::string::npos;
  return n;
}

md::PageRegionsByPage ranges_on_page(std::uint32_t page, Ranges ranges) {
  md::PageRegionsByPage out;
  // Only split_ranges is set on the page, so the other region fields keep their defaults.
  out[page].split_ranges = std::move(ranges);
  return out;
}

TEST(MarkdownAssembly, OrdinaryDocumentsInOneCall) {
  std::vector<TextItem> items = {item("first page text").box(72, 700, 80, 10).page(1),
                                 item("second page text").box(72, 700, 80, 10).page(2),
                                 item("more first page").box(72, 680, 80, 10).page(1)};
  const leafmill::markdown::ChartRegionsByPage images = {{1, {{300, 600, 400, 700}}}};
  const auto direct =
      leafmill::extractor::layout::group_into_lines_with_thresholds_and_regions_impl(items, {}, {}, {}, images, false);
  // A page whose layout has no ranges and no chart split must group exactly as one direct grouping
  // call given the same image regions.
  const auto assembled = md::assemble_lines(items, {{1, {}}}, {}, {}, images, {});
  EXPECT_EQ(texts(assembled), texts(direct));
}

TEST(MarkdownAssembly, SplitPages) {
  const auto at = [](const char* text, float x, float y) { return item(text).box(x, y, 40, 10).page(1).build(); };
  // beta spans 299 to 339, across the 300 boundary, and appears in a line of each range. gamma,
  // starting at 302, appears only on the right.
  const auto boundary = md::assemble_lines({at("alpha", 100, 700), at("beta", 299, 660), at("gamma", 302, 620)},
                                           ranges_on_page(1, {{0, 300}, {300, 600}}), {}, {}, {}, {});
  EXPECT_EQ(lines_holding(boundary, "beta"), 2u);
  EXPECT_EQ(lines_holding(boundary, "gamma"), 1u);

  const auto order =
      md::assemble_lines({at("lower", 100, 650), at("higher", 400, 700), at("leftsame", 100, 600), at("rightsame", 400, 600),
                          item("plain").box(72, 100, 40, 10).page(2).build()},
                         ranges_on_page(1, {{0, 300}, {300, 600}}), {}, {}, {}, {});
  // Lines are ordered top-down across both ranges, with a tie on y going left range first, and
  // page 2 follows page 1.
  EXPECT_EQ(texts(order), (std::vector<std::string>{"higher", "lower", "leftsame", "rightsame", "plain"}));

  const auto single =
      md::assemble_lines({at("inside", 100, 700), at("outside", 450, 680)}, ranges_on_page(1, {{20, 400}}), {}, {}, {}, {});
  // With a single range of 20 to 400, an item at 450 lies outside every range and is dropped.
  EXPECT_EQ(texts(single), (std::vector<std::string>{"inside"}));
}

TEST(MarkdownAssembly, ChartProsePages) {
  const leafmill::markdown::ChartRegionsByPage charts = {{1, {{200, 300, 400, 500}}}};
  md::PageRegionsByPage layouts;
  layouts[1].chart_prose_split = 300.0f;
  const auto at = [](const char* text, float x, float y) { return item(text).box(x, y, 40, 10).page(1).build(); };

  // The chart spans y 300 to 500. Items at 292 and 508 fall into the strip around it, while 291.9
  // falls below and 508.5 falls above.
  const auto strip = md::assemble_lines({at("below", 20, 291.9f), at("stripbottom", 20, 292), at("above", 20, 508.5f),
                                         at("striptop", 20, 508)},
                                        layouts, charts, {}, {}, {});
  // The strip is one grouping call, which orders its own lines.
  auto strip_texts = texts(strip);
  ASSERT_EQ(strip_texts.size(), 4u);
  // Only the two strip lines are sorted, since the test leaves their order to the grouping call.
  std::sort(strip_texts.begin() + 1, strip_texts.begin() + 3);
  EXPECT_EQ(strip_texts, (std::vector<std::string>{"above", "stripbottom", "striptop", "below"}));

  const auto columns = md::assemble_lines({at("atsplit", 300, 620), at("leftone", 20, 600), at("lefttwo", 20, 560)},
                                          layouts, charts, {}, {}, {});
  // Above the strip the page splits at 300: the left lines come first in y order, and an item
  // exactly at 300 joins the right column.
  EXPECT_EQ(texts(columns), (std::vector<std::string>{"leftone", "lefttwo", "atsplit"}));

  const std::vector<TextItem> left_only = {at("one", 20, 600), at("two", 60, 600), at("three", 20, 560)};
  const auto direct =
      leafmill::extractor::layout::group_into_lines_with_thresholds_and_regions_impl(left_only, {}, {}, charts, {}, false);
  // With every item left of the split, the result matches one direct grouping call given the
  // charts.
  EXPECT_EQ(texts(md::assemble_lines(left_only, layouts, charts, {}, {}, {})), texts(direct));
}

}  // namespace
