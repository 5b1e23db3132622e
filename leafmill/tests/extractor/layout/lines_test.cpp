/*
 * Checks how positioned text items become ordered lines. group_single_column joins items by
 * baseline, gap and capitalisation. order_columns_with_policy reads items within given column
 * ranges, handling spanning rows, stragglers and newspaper columns, and the reading_order helpers
 * find row splits, prose sides and text bands beside or below images.
 * group_into_lines_with_thresholds_and_regions_impl is run with per-page thresholds, page-number
 * removal, chart and image regions and several threads. The probe's lines and columns commands are
 * run on a generated two-column paper, both as item JSON and as a PDF.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "extractor/layout/column_order.hpp"
#include "extractor/layout/grouping.hpp"
#include "extractor/layout/lines.hpp"
#include "extractor/reading_order.hpp"
#include "item_json.hpp"
#include "json/json.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace layout = leafmill::extractor::layout;
namespace reading_order = leafmill::extractor::reading_order;
using layout::ColumnRange;
using leafmill::types::TextItem;
using leafmill::types::TextLine;

// Same helper as in the folio tests: a 10-pt item, 10 pt tall, on page 1 unless told otherwise.
TextItem at(std::string text, float x, float y, float width, std::uint32_t page = 1, float size = 10.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, size).size(size).page(page);
}

// Joins a line's item texts with single spaces, so a line holding "a" and "b" reads "a b".
std::string text_of(const TextLine& line) {
  std::string out;
  for (const auto& item : line.items) out += (out.empty() ? "" : " ") + item.text;
  return out;
}

std::vector<std::string> texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(text_of(line));
  return out;
}

TEST(GroupSingleColumn, Cases) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::vector<std::string> lines;
  };
  auto bold = [](TextItem item) {
    item.bold = true;
    return item;
  };
  // Every case uses join threshold 0.2. Baselines 2.9 apart join, while 3.0 apart split. An item 1
  // pt lower that starts inside the first item's span (75, within 72..102) becomes a line of its
  // own.
  const std::vector<Case> cases = {
      {"baselines 2.9 apart", {at("a", 72, 700, 30), at("b", 110, 702.9f, 10)}, {"a b"}},
      {"baselines 3.0 apart", {at("a", 72, 700, 30), at("b", 110, 703, 10)}, {"a", "b"}},
      {"stacked line below", {at("a", 72, 700, 30), at("b", 75, 699, 10)}, {"a", "b"}},
      {"two pages", {at("a", 72, 700, 30, 1), at("b", 110, 700, 10, 2)}, {"a", "b"}},
      {"wide gap, lower case", {at("Three big dogs", 72, 700, 100), at("and then we went", 203, 700, 100)},
       {"Three big dogs", "and then we went"}},
      {"wide gap, capital", {at("Three big dogs", 72, 700, 100), at("And then we went", 203, 700, 100)},
       {"Three big dogs And then we went"}},
      {"wide gap after a bold line", {bold(at("Three big dogs", 72, 700, 100)), at("And then we went", 203, 700, 100)},
       {"Three big dogs", "And then we went"}},
      {"gap at the limit", {at("Three big dogs", 72, 700, 100), at("and then we went", 202, 700, 100)},
       {"Three big dogs and then we went"}},
      {"scrambled, half upward",
       {at("1", 72, 100, 5), at("2", 72, 700, 5), at("3", 72, 200, 5), at("4", 72, 600, 5), at("5", 72, 300, 5)},
       {"2", "4", "5", "3", "1"}},
      {"scrambled, 40 % upward",
       {at("1", 72, 700, 5), at("2", 72, 100, 5), at("3", 72, 600, 5), at("4", 72, 50, 5), at("5", 72, 500, 5),
        at("6", 72, 0, 5)},
       {"1", "2", "3", "4", "5", "6"}},
  };
  // "Three big dogs" ends at 172. A 31-pt gap before a lower-case start splits, while 30 joins; a
  // capital start joins after 31 unless the first item is bold. Scrambled input is sorted top to
  // bottom when 2 of its 4 steps go upward, but kept in stream order at 2 of 5.
  for (const auto& c : cases) {
    EXPECT_EQ(texts(layout::group_single_column(c.items, false, 0.2f)), c.lines) << c.name;
  }
}

TEST(GroupSingleColumn, LineKeyThresholdAndFirstBaseline) {
  // The line takes its y from the first item, 700, not from b's 701.5, and carries the threshold
  // passed in.
  const auto lines = layout::group_single_column({at("a", 72, 700, 30), at("b", 110, 701.5f, 10)}, false, 0.3f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].y, 700.0f);
  EXPECT_EQ(lines[0].join_threshold, 0.3f);
  // An item rotated from 135 to 225 degrees, or by -135, keys its line at 710, which is 10 pt (its
  // height) above its y. Rotations of 134.9 and 225.1 keep 700.
  for (const auto& [rotation, y] : std::vector<std::pair<float, float>>{{135, 710}, {225, 710}, {134.9f, 700}, {225.1f, 700}, {-135, 710}}) {
    auto item = at("a", 72, 700, 30);
    item.rotation = rotation;
    EXPECT_EQ(layout::group_single_column({item}, false, 0.1f).at(0).y, y) << rotation;
  }
  // Empty input gives no lines.
  EXPECT_TRUE(layout::group_single_column({}, false, 0.1f).empty());
}

// `count` lines of one column from y `top` down at `pitch`.
void column(std::vector<TextItem>& items, const std::string& name, float x, float width, int count, float top = 700.0f,
            float pitch = 12.0f) {
  // Line k sits at top - pitch * k, so the defaults give 700, 688, 676 and so on.
  for (int k = 0; k < count; ++k) {
    items.push_back(at(name + std::to_string(k), x, top - pitch * static_cast<float>(k), width));
  }
}

// Two columns, each 230 wide, meeting at x 302.
const std::vector<ColumnRange> TWO = {{72, 302}, {302, 532}};

TEST(OrderColumns, SpanningTitleAndFooter) {
  std::vector<TextItem> items;
  // Ten lines per column run from 700 down to 592. The footer crosses both columns at y 50, and
  // the title is two items meeting at the gutter (150 to 300, then 302 to 452).
  column(items, "L", 72, 220, 10);
  column(items, "R", 312, 220, 10);
  items.push_back(at("footer", 72, 50, 460));
  items.push_back(at("Title", 150, 750, 150));
  items.push_back(at("here", 302, 750, 150));
  const auto lines = layout::order_columns_with_policy(items, TWO, 0.1f, 1, false, false);
  const auto t = texts(lines);
  ASSERT_EQ(t.size(), 22u);
  // The title row comes first as one line, then all of the left column, all of the right, and the
  // footer last: 1 + 10 + 10 + 1 lines.
  EXPECT_EQ(t.front(), "Title here");
  EXPECT_EQ(t[1], "L0");
  EXPECT_EQ(t[11], "R0");
  EXPECT_EQ(t.back(), "footer");
}

TEST(OrderColumns, SpanningRows) {
  // A title row that breaks at the gutter is not spanning; an item across both columns is.
  std::vector<TextItem> items = {at("Left", 150, 750, 140), at("Right", 312, 750, 140), at("across", 250, 400, 100)};
  // Left ends at 290 and Right starts at 312, a 22-pt break. None of the three items is marked,
  // not even the lone "across".
  EXPECT_EQ(layout::identify_spanning_lines(items, TWO), (std::vector<std::uint8_t>{0, 0, 0}));
  std::vector<TextItem> title = {at("A", 150, 750, 150), at("B", 302, 750, 150), at("C", 72, 700, 10)};
  // A and B, 2 pt apart across the gutter, are marked when another row is on the page; on their
  // own, in the next check, they are not.
  EXPECT_EQ(layout::identify_spanning_lines(title, TWO), (std::vector<std::uint8_t>{1, 1, 0}));
  std::vector<TextItem> two = {at("A", 150, 750, 150), at("B", 302, 750, 150)};
  EXPECT_EQ(layout::identify_spanning_lines(two, TWO), (std::vector<std::uint8_t>{0, 0}));
  std::vector<TextItem> page;
  column(page, "L", 72, 220, 3);
  // The right column starts 6 pt lower, so none of its rows shares a baseline with the left
  // column.
  column(page, "R", 312, 220, 3, 694);
  page.push_back(at("across", 250, 400, 100));
  const auto t = texts(layout::order_columns_with_policy(page, TWO, 0.1f, 1, false, false));
  // The check is only that the item crossing the gutter survives ordering, not where it lands.
  EXPECT_NE(std::ranges::find(t, "across"), t.end());
}

TEST(OrderColumns, Stragglers) {
  std::vector<TextLine> lines;
  // Twenty lines run from 700 down to 472; then come two more, 200 pt lower, at 272 and 260.
  for (int k = 0; k < 20; ++k) lines.push_back({{at("l", 72, 700.0f - 12.0f * static_cast<float>(k), 10)}, 700.0f - 12.0f * static_cast<float>(k), 1, 0.1f});
  lines.push_back({{at("s1", 72, 272, 10)}, 272, 1, 0.1f});
  lines.push_back({{at("s2", 72, 260, 10)}, 260, 1, 0.1f});
  // main keeps the twenty lines, and stragglers holds the two low lines in their order.
  const auto split = layout::split_column_stragglers(lines);
  EXPECT_EQ(split.main.size(), 20u);
  ASSERT_EQ(split.stragglers.size(), 2u);
  EXPECT_EQ(split.stragglers[0].items[0].text, "s1");

  // Through the policy: two such columns are newspaper columns; the stragglers trail both
  // columns, and the band flag keeps them in place.
  std::vector<TextItem> items;
  column(items, "L", 72, 220, 20);
  column(items, "R", 312, 220, 20);
  // Ls sits in the left column, 200 pt below L19 at 472.
  items.push_back(at("Ls", 72, 272, 220));
  const auto policy = texts(layout::order_columns_with_policy(items, TWO, 0.1f, 1, false, false));
  EXPECT_EQ(policy.back(), "Ls");
  // Without the band flag, Ls comes after the right column, which starts at index 20.
  EXPECT_EQ(policy[20], "R0");
  const auto band = texts(layout::order_columns_with_policy(items, TWO, 0.1f, 1, true, false));
  // With the flag, Ls follows L19 directly and R0 moves to index 21.
  EXPECT_EQ(band[20], "Ls");
  EXPECT_EQ(band[21], "R0");
}

// Builds `count` single-item lines on page 1, from `top` down at `pitch`.
std::vector<TextLine> lines_at(int count, float top, float pitch) {
  std::vector<TextLine> lines;
  for (int k = 0; k < count; ++k) {
    const float y = top - pitch * static_cast<float>(k);
    lines.push_back({{at("x", 72, y, 10)}, y, 1, 0.1f});
  }
  return lines;
}

TEST(NewspaperLayout, Cases) {
  struct Case {
    const char* name;
    std::vector<std::vector<TextLine>> lines;
    std::vector<ColumnRange> columns;
    bool newspaper;
  };
  // 16 and 20 lines count as newspaper columns, and so do 15 and 30 lines sharing the first
  // baseline. 4 and 20 lines do not, nor do 15 lines starting 6 pt higher. Column widths of 100
  // and 300 fail where 170 and 400 pass, and a single column does not qualify.
  const std::vector<Case> cases = {
      {"16 and 20 lines", {lines_at(16, 700, 12), lines_at(20, 700, 12)}, TWO, true},
      {"4 and 20 lines", {lines_at(4, 700, 12), lines_at(20, 700, 12)}, TWO, false},
      {"15 and 30 lines side by side", {lines_at(15, 700, 12), lines_at(30, 700, 12)}, TWO, true},
      {"15 and 30 lines at other heights", {lines_at(15, 706, 12), lines_at(30, 700, 12)}, TWO, false},
      {"widths 100 and 300", {lines_at(6, 700, 60), lines_at(24, 700, 20)}, {{72, 172}, {172, 472}}, false},
      {"widths 170 and 400", {lines_at(6, 700, 60), lines_at(24, 700, 20)}, {{72, 242}, {242, 642}}, true},
      {"one column", {lines_at(20, 700, 12)}, {{72, 532}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout::is_newspaper_layout(c.lines, c.columns), c.newspaper) << c.name;
  }
}

TEST(OrderColumns, RowOrderMergesLinesAtOneHeight) {
  // Three lines per column: neither newspaper columns nor enough lines for column order.
  std::vector<TextItem> items = {at("R0", 312, 700, 100), at("L0", 72, 700, 100), at("L1", 72, 680, 100),
                                 at("R1", 312, 681, 100), at("L2", 72, 660, 100), at("R2", 312, 640, 100)};
  const auto lines = layout::order_columns_with_policy(items, TWO, 0.4f, 1, false, false);
  // L1 at 680 and R1 at 681 merge into one line, while L2 (660) and R2 (640) stay apart; the lines
  // run top to bottom.
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"L0 R0", "L1 R1", "L2", "R2"}));
  EXPECT_EQ(lines[0].y, 700.0f);
  EXPECT_EQ(lines[1].y, 681.0f);  // the first line after sorting keeps its y
  EXPECT_EQ(lines[1].join_threshold, 0.4f);
}

TEST(ReadingOrder, AlignedRowSplitAndProseSides) {
  const TextItem left = at("alpha beta gamma delta", 100, 500, 100);
  // The left item ends at 200. A gap of 7.9 gives no split, while 8.0 does: the split scores the
  // gap and falls at its middle, 204.
  for (const auto& [gap, splits] : std::vector<std::pair<float, bool>>{{7.9f, false}, {8.0f, true}}) {
    const TextItem right = at("epsilon zeta eta theta", 200 + gap, 500, 100);
    const std::vector<const TextItem*> row = {&left, &right};
    const auto split = reading_order::aligned_row_split(0, 1000, row, 0);
    EXPECT_EQ(split.has_value(), splits) << gap;
    if (split) {
      EXPECT_EQ(split->score, gap);
      EXPECT_EQ(split->x, 200 + gap / 2);
    }
  }
  struct Case {
    const char* text;
    bool prose;
  };
  // Two words are not prose and four are. Ten CJK characters with no space count as prose, and
  // empty text does not.
  for (const auto& c : std::vector<Case>{{"abcde fghij", false},
                                         {"abcd efgh ijkl mnop", true},
                                         {"\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57", true},
                                         {"", false}}) {
    const TextItem item = at(c.text, 0, 0, 10);
    const std::vector<const TextItem*> side = {&item};
    EXPECT_EQ(reading_order::side_is_prose(side), c.prose) << c.text;
  }
}

// Runs the full entry with only the thresholds, chart regions and removal flag set; the other
// inputs stay empty.
std::vector<TextLine> group(std::vector<TextItem> items, bool remove = false, const layout::JoinThresholds& thresholds = {},
                            const leafmill::markdown::ChartRegionsByPage& charts = {}) {
  return layout::group_into_lines_with_thresholds_and_regions_impl(std::move(items), thresholds, {}, charts, {}, remove);
}

TEST(GroupIntoLines, PagesThresholdsAndPageNumbers) {
  // Items given in page order 3, 1, 3, 2 come out grouped as pages 1, 2, 3. Page 2 takes its 0.25
  // from the map, and page 1 takes the default 0.1.
  const auto lines = group({at("c", 72, 700, 10, 3), at("a", 72, 700, 10, 1), at("d", 72, 600, 10, 3), at("b", 72, 700, 10, 2)},
                           false, {{2, 0.25f}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].page, 1u);
  EXPECT_EQ(lines[1].page, 2u);
  EXPECT_EQ(lines[2].page, 3u);
  EXPECT_EQ(lines[0].join_threshold, 0.1f);
  EXPECT_EQ(lines[1].join_threshold, 0.25f);

  const std::vector<TextItem> folios = {at("Body", 72, 700, 100, 1), at("1", 300, 30, 5, 1), at("Body", 72, 700, 100, 2),
                                        at("2", 300, 30, 5, 2)};
  // With removal on, the lone numbers at y 30 go; with it off, they stay as lines.
  EXPECT_EQ(texts(group(folios, true)), (std::vector<std::string>{"Body", "Body"}));
  EXPECT_EQ(texts(group(folios, false)), (std::vector<std::string>{"Body", "1", "Body", "2"}));
  EXPECT_TRUE(group({}, true).empty());
}

TEST(GroupIntoLines, FolioLikeDigitsStayOutOfColumnDetection) {
  // Ten rows on the left, nine on the right, 60 points apart: 19 items are too few for columns,
  // 20 are enough.
  // One column merges each row into one line; two columns keep the sides apart.
  struct Case {
    const char* text;
    float y;
    std::size_t lines;
  };
  // "12" at 99.9 is a page-number candidate and stays out of column detection. The 19 body items
  // then give one column: its 9 shared rows merge into 9 lines, plus L9 and the number, 11 lines
  // in all. At y 100 or 720, or as "12345" or "1a", the item counts as the 20th, giving two
  // columns and 10 + 9 + 1 lines.
  for (const auto& c : std::vector<Case>{{"12", 99.9f, 11}, {"12", 100, 20}, {"12", 720, 20}, {"12345", 50, 20}, {"1a", 50, 20}}) {
    std::vector<TextItem> items;
    // Row by row, so that one column joins the two items of a row.
    for (int k = 0; k < 10; ++k) {
      const float y = 700.0f - 60.0f * static_cast<float>(k);
      items.push_back(at("L" + std::to_string(k), 72, y, 220));
      if (k < 9) items.push_back(at("R" + std::to_string(k), 312, y, 220));
    }
    items.push_back(at(c.text, 72, c.y, 10));
    const auto lines = group(items);
    EXPECT_EQ(lines.size(), c.lines) << c.text << " at " << c.y;
    const auto t = texts(lines);
    // The digit item is kept as a line in every case, since removal is off here.
    EXPECT_NE(std::ranges::find(t, c.text), t.end()) << c.text;
  }
}

TEST(GroupIntoLines, BandsWithTheirOwnColumns) {
  std::vector<TextItem> items;
  // Three 140-wide columns of ten lines run from 700 to 592. Below them, from 552, comes a band of
  // two 215-wide columns of fifteen lines each.
  column(items, "A", 72, 140, 10);
  column(items, "B", 222, 140, 10);
  column(items, "C", 372, 140, 10);
  column(items, "D", 72, 215, 15, 552);
  column(items, "E", 297, 215, 15, 552);
  const auto banded = texts(group(items));
  // Each band is read column by column: A0, B0 and C0 at 0, 10 and 20, D0 at 30 and E0 at 45, 60
  // lines in all.
  ASSERT_EQ(banded.size(), 60u);
  EXPECT_EQ(banded[0], "A0");
  EXPECT_EQ(banded[10], "B0");
  EXPECT_EQ(banded[20], "C0");
  EXPECT_EQ(banded[30], "D0");
  EXPECT_EQ(banded[45], "E0");
  // A chart entry, even without a box, keeps the page out of the banded layout.
  const auto charted = texts(group(items, false, {}, {{1, {}}}));
  // Its upper rows run across the page's own columns: read row by row.
  ASSERT_GE(charted.size(), 2u);
  // With the chart entry, B0 follows A0 straight away, where the banded reading put A1.
  EXPECT_EQ(charted[1], "B0") << ::testing::PrintToString(charted);
  EXPECT_EQ(banded[1], "A1");
}

TEST(ReadingOrder, PairedColumnImages) {
  // Two columns split at 302; three large images, two stacked in the right column.
  const std::vector<leafmill::markdown::ChartBox> images = {
      {312, 500, 530, 700}, {312, 280, 530, 480}, {72, 600, 292, 700}};
  // The images are one in the left column and two stacked in the right. With five right-column
  // rows (690 down to 642) a band is found; a sixth row, at 630, takes it away.
  for (const auto& [right_rows, band] : std::vector<std::pair<int, bool>>{{5, true}, {6, false}}) {
    std::vector<TextItem> items;
    column(items, "L", 72, 220, 10);
    column(items, "R", 312, 220, right_rows, 690);
    const auto found = reading_order::paired_column_images(items, images, TWO, 72, 460);
    EXPECT_EQ(found.has_value(), band) << right_rows;
    if (found) {
      // The band runs 3 pt beyond the left column's first and last baselines, 700 and 592, and
      // splits where the two ranges meet, at 302.
      EXPECT_EQ(found->upper, 703.0f);
      EXPECT_EQ(found->lower, 589.0f);
      EXPECT_EQ(found->split, 302.0f);
    }
  }
}

}  // namespace

namespace {

// A three-page paper: a title across both columns on page 1, two columns of 24 lines, a
// full-width footer line and the page number alone at the foot.
std::string paper_json() {
  std::string out;
  for (std::uint32_t page = 1; page <= 3; ++page) {
    std::vector<TextItem> items;
    // Page 1 opens with two 18-pt title items, meeting near the gutter at 300 and 303.
    if (page == 1) {
      items.push_back(at("Layout analysis of", 150, 730, 150, 1, 18));
      items.push_back(at("printed pages", 303, 730, 150, 1, 18));
    }
    for (int k = 0; k < 24; ++k) {
      const float y = 700.0f - 12.0f * static_cast<float>(k);
      items.push_back(at("L" + std::to_string(k), 72, y, 220, page));
      items.push_back(at("R" + std::to_string(k), 312, y, 220, page));
    }
    items.push_back(at("Proceedings of the workshop", 72, 50, 460, page));
    // The number sits alone at x 300, y 30, inside the foot band used by the folio tests.
    items.push_back(at(std::to_string(page), 300, 30, 5, page));
    for (const auto& item : items) out += leafmill_test::item_json_line(item) + "\n";
  }
  return out;
}

// Runs the probe's lines command and parses each output line as one JSON object. A failing status
// is recorded, but parsing still runs.
std::vector<json::ordered_json> probe_lines(const std::vector<std::string>& args) {
  std::vector<std::string> command{LEAFMILL_PROBE, "lines"};
  command.insert(command.end(), args.begin(), args.end());
  const auto result = testsupport::run_program(command);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<json::ordered_json> lines;
  std::size_t start = 0;
  while (start < result.out.size()) {
    const auto end = result.out.find('\n', start);
    lines.push_back(json::ordered_json::parse(result.out.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The same paper as a PDF: an 18-pt title centred over both columns on page 1, 24 lines
// per column at 12-pt pitch, a full-width footer line at y 50 and the page number alone at y 30.
std::string paper_pdf() {
  std::vector<testsupport::PdfPage> pages(3);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto& page = pages[p];
    // One run: the extraction makes it one item, so its "column" is the range holding its centre.
    if (p == 0) page.text(172.9, 730, 18, "Layout analysis of printed pages");
    for (int k = 0; k < 24; ++k) {
      const double y = 700 - 12 * k;
      // The parentheses and the backslash in these texts reach the probe's output unchanged, as
      // the expected texts below show.
      page.text(72, y, 10, "Left line " + std::to_string(k) + " of the running text (body)");
      page.text(312, y, 10, "Right line " + std::to_string(k) + " of the running text \\ body");
    }
    page.text(72, 50, 10, "Proceedings of the workshop on reading order, held in the autumn of the year");
    // Page numbers 1 to 3, at x 303.
    page.text(303, 30, 10, std::to_string(p + 1));
  }
  testsupport::PdfWriter w;
  w.add_drawn_document(pages);
  return w.bytes();
}

// The paper as item JSON and as a PDF (whose extraction makes the title one item, so its
// "column" is the range holding its centre) read the same way.
TEST(ProbeLines, TwoColumnPaper) {
  struct Form {
    std::string file;
    std::string bytes;
    std::string left, right, footer;  // column lines are left + k, right + k (+ tail)
    std::string tail;
    bool title_column_null;
  };
  const std::vector<Form> forms = {
      {"paper.jsonl", paper_json(), "L", "R", "Proceedings of the workshop", "", true},
      {"paper.pdf", paper_pdf(), "Left line ", "Right line ",
       "Proceedings of the workshop on reading order, held in the autumn of the year", " of the running text", false},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.file);
    testsupport::TempDir dir("leafmill-lines");
    const auto path = (dir / form.file).string();
    testsupport::write_file(path, form.bytes);
    const auto lines = probe_lines({path});
    // One title line, then 49 lines per page (24 left, 24 right and the footer), with the page
    // numbers removed.
    ASSERT_EQ(lines.size(), 1u + 3u * 49u);
    EXPECT_EQ(lines[0]["page"], 1);
    EXPECT_EQ(lines[0]["y"], 730);
    EXPECT_EQ(lines[0]["text"], "Layout analysis of printed pages");
    // In the JSON form the title is two items meeting across the gutter, and it gets a null
    // column.
    if (form.title_column_null) EXPECT_EQ(lines[0]["column"], nullptr);
    const std::string left_tail = form.tail.empty() ? "" : form.tail + " (body)";
    const std::string right_tail = form.tail.empty() ? "" : form.tail + " \\ body";
    for (std::size_t page = 0; page < 3; ++page) {
      // Page p's column lines start after the title and the earlier pages, at 1 + 49p.
      const std::size_t first = page == 0 ? 1 : 1 + 49 * page;
      for (std::size_t k = 0; k < 24; ++k) {
        const auto& left = lines[first + k];
        const auto& right = lines[first + 24 + k];
        EXPECT_EQ(left["text"], form.left + std::to_string(k) + left_tail);
        EXPECT_EQ(left["column"], 0);
        EXPECT_EQ(left["page"], page + 1);
        EXPECT_EQ(right["text"], form.right + std::to_string(k) + right_tail);
        EXPECT_EQ(right["column"], 1);
        EXPECT_EQ(right["y"], 700 - 12 * static_cast<int>(k));
      }
      EXPECT_EQ(lines[first + 48]["text"], form.footer);
      EXPECT_EQ(lines[first + 48]["page"], page + 1);
    }
    const auto kept = probe_lines({path, "--keep-folios"});
    // --keep-folios adds one line per page, holding each number once.
    EXPECT_EQ(kept.size(), lines.size() + 3);
    for (const std::string number : {"1", "2", "3"}) {
      EXPECT_EQ(std::ranges::count_if(lines, [&](const auto& l) { return l["text"] == number; }), 0);
      EXPECT_EQ(std::ranges::count_if(kept, [&](const auto& l) { return l["text"] == number; }), 1);
    }
    // One page: its page number is still judged against the other pages.
    const auto second = probe_lines({path, "--pages", "2"});
    ASSERT_EQ(second.size(), 49u);
    EXPECT_TRUE(std::ranges::all_of(second, [](const auto& l) { return l["page"] == 2; }));
    // The lone requested page still loses its number: 24 + 24 + 1 lines, starting with its left
    // column.
    EXPECT_EQ(second.front()["text"], form.left + "0" + left_tail);
  }
}

TEST(ProbeColumnsPdf, TwoRangesMeetingAtTheGutterCentre) {
  testsupport::TempDir dir("leafmill-columns-pdf");
  const auto pdf = (dir / "paper.pdf").string();
  testsupport::write_file(pdf, paper_pdf());
  // The gutter from the extracted items of page 1: the left column's right edge, the right
  // column's left edge and its right edge.
  const auto extracted = testsupport::run_program({LEAFMILL_PROBE, "extract", pdf, "--pages", "1"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // Starting values of 0 and 1000 let the first item on either side set the edges.
  double left_end = 0, right_start = 1000, right_end = 0;
  std::size_t start = 0;
  while (start < extracted.out.size()) {
    const auto end = extracted.out.find('\n', start);
    const auto item = json::ordered_json::parse(extracted.out.substr(start, end - start));
    start = end + 1;
    const double x = item["x"], w = item["width"], y = item["y"];
    // Only page 1's body lines, between y 400 and 710, set the gutter, which keeps the title and
    // the footer out.
    if (item["page"] != 1 || y < 400 || y > 710) continue;
    if (x < 300) {
      left_end = std::max(left_end, x + w);
    } else {
      right_start = std::min(right_start, x);
      right_end = std::max(right_end, x + w);
    }
  }
  ASSERT_LT(left_end, right_start);
  const double centre = (left_end + right_start) / 2;

  const auto result = testsupport::run_program({LEAFMILL_PROBE, "columns", pdf});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream out(result.out);
  std::string line;
  for (int page = 1; page <= 3; ++page) {
    ASSERT_TRUE(std::getline(out, line)) << result.out;
    double l0 = 0, r0 = 0, l1 = 0, r1 = 0;
    int p = 0;
    // Each page gives one line, "page<tab>l0-r0,l1-r1", holding two ranges.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d\t%lf-%lf,%lf-%lf", &p, &l0, &r0, &l1, &r1), 5) << line;
    EXPECT_EQ(p, page);
    EXPECT_EQ(l0, 72) << line;
    EXPECT_NEAR(r0, centre, 2.0) << line;  // the coverage histogram's bins are 2 pt wide
    // The ranges meet: the right one starts where the left one ends.
    EXPECT_EQ(l1, r0) << line;
    EXPECT_NEAR(r1, right_end, 0.01) << line;
  }
  // Exactly three pages are listed, with no further lines.
  EXPECT_FALSE(std::getline(out, line)) << result.out;
}

TEST(ProbeLinesPdf, UnreadableFileFails) {
  testsupport::TempDir dir("leafmill-lines-pdf");
  // The file is a header with no body: both commands must exit 1 and write to stderr.
  testsupport::write_file(dir / "bad.pdf", "%PDF-1.7\nnothing here\n");
  for (const std::string command : {"lines", "columns"}) {
    const auto result = testsupport::run_program({LEAFMILL_PROBE, command, (dir / "bad.pdf").string()});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_FALSE(result.err.empty()) << command;
  }
}

}  // namespace

namespace {

TEST(GroupIntoLines, ImageRegionsInReadingDirection) {
  // Two items per row: ten rows on the left, five beside two stacked images on the right.
  const leafmill::markdown::ChartRegionsByPage images = {
      {1, {{312, 500, 530, 700}, {312, 280, 530, 480}, {72, 600, 292, 700}}}};
  for (const bool hebrew : {false, true}) {
    // The Hebrew word switches the reading direction the test checks.
    const std::string word = hebrew ? "\u05E9\u05DC\u05D5\u05DD" : "word";
    std::vector<TextItem> items = {at(word + " title", 72, 760, 460)};
    for (int k = 0; k < 10; ++k) {
      const float y = 700.0f - 12.0f * static_cast<float>(k);
      // Each left row's two items meet at 182 (72 + 110), and the right rows sit 10 pt below the
      // left ones.
      items.push_back(at(word, 72, y, 110));
      items.push_back(at(word, 182, y, 110));
      if (k < 5) {
        items.push_back(at(word, 312, y - 10.0f, 110));
        items.push_back(at(word, 422, y - 10.0f, 110));
      }
    }
    const auto lines = layout::group_into_lines_with_thresholds_and_regions_impl(items, {}, {}, {}, images, false);
    // The title, ten left rows and five right rows, each row one line: 16 in all.
    ASSERT_EQ(lines.size(), 16u) << hebrew;
    EXPECT_EQ(lines[0].y, 760.0f) << hebrew;  // the part above stays first
    // Region order: one column part after the other, the right one first for right-to-left text.
    const bool right_first = lines[1].items[0].x >= 302.0f;
    EXPECT_EQ(right_first, hebrew);
    // Latin text reads the ten left rows first, so the right rows start at index 11. Hebrew text
    // reads the five right rows first, so the left rows start at index 6.
    EXPECT_EQ(lines[hebrew ? 6 : 11].items[0].x >= 302.0f, !hebrew);
  }
}

}  // namespace

namespace {

TEST(ReadingOrder, LocalFlowBelowFullWidthImage) {
  // One image spans the page from 72 to 532, with its lower edge at y 400, above the text.
  const std::vector<leafmill::markdown::ChartBox> image = {{72, 400, 532, 860}};
  for (const auto& [rows, band] : std::vector<std::pair<int, bool>>{{5, true}, {3, false}}) {
    std::vector<TextItem> items;
    for (int k = 0; k < rows; ++k) {
      // Rows run from 320 down. Each row's left item ends at 272, and the right item starts at
      // 300.
      const float y = 320.0f - 12.0f * static_cast<float>(k);
      items.push_back(at("alpha beta gamma delta", 72, y, 200));
      items.push_back(at("epsilon zeta eta theta", 300, y, 200));
    }
    const auto found = reading_order::local_flow_below_full_width_image(items, image, 72, 460);
    EXPECT_EQ(found.has_value(), band) << rows;
    if (found) {
      // Five rows give a band from 323 down to 269, 3 pt beyond the first and last baselines (320
      // and 272). It splits at 286, the middle of the 272..300 gap. Three rows give no band.
      EXPECT_EQ(found->upper, 323.0f);
      EXPECT_EQ(found->lower, 269.0f);
      EXPECT_EQ(found->split, 286.0f);
    }
  }
}

}  // namespace

namespace {

// Pages laid out on page workers give the lines of one thread, in page order, whether the
// items come page by page or interleaved.
TEST(GroupIntoLines, PageWorkersKeepPageOrder) {
  std::vector<TextItem> in_order;
  for (std::uint32_t page = 1; page <= 30; ++page) {
    // Every third page has a 200-wide left item ending at 272, beside a right item at 330; the
    // other pages leave a 4-pt gap from 192 to 196.
    const bool columns = page % 3 == 0;
    for (int row = 0; row < 8; ++row) {
      const float y = 700.0f - 14.0f * static_cast<float>(row);
      const std::string tag = "p" + std::to_string(page) + "r" + std::to_string(row);
      in_order.push_back(at(tag + " left words", 72, y, columns ? 200 : 120, page));
      in_order.push_back(at(tag + " right words", columns ? 330 : 196, y, 120, page));
    }
  }
  auto interleaved = in_order;
  // A stable sort by y alone mixes the pages row by row, while keeping page order within each row.
  std::stable_sort(interleaved.begin(), interleaved.end(),
                   [](const TextItem& a, const TextItem& b) { return a.y > b.y; });
  for (const auto* items : {&in_order, &interleaved}) {
    // The last argument is the thread count; one thread gives lines already in page order.
    const auto one = layout::group_into_lines_with_thresholds_and_regions_impl(*items, {}, {}, {}, {}, false, 1);
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(std::ranges::is_sorted(one, {}, &TextLine::page));
    for (const unsigned threads : {2u, 8u}) {
      const auto on_threads =
          layout::group_into_lines_with_thresholds_and_regions_impl(*items, {}, {}, {}, {}, false, threads);
      // Two and eight threads must give the same line texts, in the same order.
      EXPECT_EQ(texts(on_threads), texts(one)) << threads << " threads";
    }
  }
}

}  // namespace
