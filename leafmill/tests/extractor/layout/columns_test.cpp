/*
 * Tests column detection and the prose check on synthetic text items, and runs the probe's columns
 * command on JSON lines. The helpers `at` and `block` build items by position; `two_columns` is
 * the common two-column page. Case tables cover several inputs: no usable items, too few items, a
 * too-narrow span, real gutters, narrow strips of bullets, numbers or labels, blocks at different
 * heights, and the XY-cut fallback that `skip_xy_cut` disables. Each expected column is a (left,
 * right) pair.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "extractor/layout/columns.hpp"
#include "item_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using leafmill::extractor::layout::ColumnRange;
using leafmill::extractor::layout::columns_have_prose;
using leafmill::extractor::layout::detect_columns;
using leafmill::types::TextItem;
using leafmill::types::TextItemKind;
using Columns = std::vector<ColumnRange>;

}  // namespace

namespace leafmill::extractor::layout {
// Declared in the type's own namespace so gtest finds it by argument-dependent lookup and prints
// failing ranges as "(left, right)" instead of raw bytes.
void PrintTo(const ColumnRange& c, std::ostream* os) { *os << "(" << c.left << ", " << c.right << ")"; }
}  // namespace leafmill::extractor::layout

namespace {

// The box's height equals the font size, so a 10-pt item is 10 tall.
TextItem at(std::string text, float x, float y, float width, float size = 10.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, size).size(size);
}

// `lines` items of one block, from y `top` down at 12-pt pitch.
void block(std::vector<TextItem>& items, float x, float width, int lines, float top = 700.0f,
           const std::string& text = "words of running text") {
  // Each line sits 12 pt below the last: with top 700 and 30 lines, the last is at y 352.
  for (int k = 0; k < lines; ++k) items.push_back(at(text, x, top - 12.0f * static_cast<float>(k), width));
}

// Blocks span 72–292 and 312–532, leaving a 20-pt gap whose midpoint, 302, is the expected split.
std::vector<TextItem> two_columns() {
  std::vector<TextItem> items;
  block(items, 72, 220, 30);
  block(items, 312, 220, 30);
  return items;
}

TEST(DetectColumns, Cases) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    bool skip_xy_cut;
    Columns expected;
  };
  std::vector<Case> cases;
  {
    std::vector<TextItem> images;
    for (int k = 0; k < 30; ++k) {
      // Thirty image items stacked 10 pt apart; images alone are expected to yield no columns.
      images.push_back(leafmill_test::item("[Image: Im1]").box(72, 100.0f + 10.0f * static_cast<float>(k), 100, 10).kind(TextItemKind::image()));
    }
    cases.push_back({"only images", images, false, {}});
  }
  {
    std::vector<TextItem> nan_x;
    // All 19 items have a NaN x, so no position is usable and no columns are expected.
    for (int k = 0; k < 19; ++k) nan_x.push_back(at("word", std::numeric_limits<float>::quiet_NaN(), 700, 20));
    cases.push_back({"no finite x", nan_x, false, {}});
  }
  {
    std::vector<TextItem> few;
    // Ten plus nine lines give 19 items, which is expected to be too few to split, so one range
    // 72–532 comes back.
    block(few, 72, 220, 10);
    block(few, 312, 220, 9);
    cases.push_back({"19 candidates", few, false, {{72, 532}}});
    std::vector<TextItem> narrow;
    // Blocks cover 72–152 and 172–271, a total span of 199 pt, which is expected to stay one
    // column.
    block(narrow, 72, 80, 30);
    block(narrow, 172, 99, 30);
    cases.push_back({"199-pt span", narrow, false, {{72, 271}}});
  }
  cases.push_back({"two prose columns", two_columns(), false, {{72, 302}, {302, 532}}});
  {
    auto headed = two_columns();
    headed.push_back(at("A heading across both columns", 72, 730, 460));
    cases.push_back({"full-width heading", headed, false, {{72, 302}, {302, 532}}});
  }
  {
    std::vector<TextItem> edge;
    block(edge, 72, 200, 30);  // two abutting items per line: neither is wide
    block(edge, 272, 228, 30);
    block(edge, 520, 12, 30);
    cases.push_back({"gutter at the edge", edge, false, {{72, 532}}});
  }
  {
    std::vector<TextItem> bullets;
    // A 5-pt bullet strip of 20 lines beside two 25-line blocks: the bullets merge into one range
    // 72–372, while the "1." strip in the next case splits off at 89.
    block(bullets, 72, 5, 20, 700, "\u2022");
    block(bullets, 100, 136, 25);
    block(bullets, 236, 136, 25);
    cases.push_back({"bullet strip", bullets, false, {{72, 372}}});
    std::vector<TextItem> numbered;
    block(numbered, 72, 5, 20, 700, "1.");
    block(numbered, 100, 136, 25);
    block(numbered, 236, 136, 25);
    cases.push_back({"numbered strip", numbered, false, {{72, 89}, {89, 372}}});
  }
  {
    std::vector<TextItem> apart;
    block(apart, 72, 220, 20, 700);
    // The left block runs from y 700 down to 472 and the right block from 400 down, so no height
    // is shared and no split is expected.
    block(apart, 312, 220, 20, 400);
    cases.push_back({"blocks at different heights", apart, false, {{72, 532}}});
  }
  {
    std::vector<TextItem> six;
    // The gaps are 160–190, 250–260, 320–330, 390–410 and 470–480; the expected splits 175, 325
    // and 400 are midpoints of three of them.
    for (const float x : {100.0f, 190.0f, 260.0f, 330.0f, 410.0f, 480.0f}) block(six, x, 60, 20);
    cases.push_back({"five gutters", six, false, {{100, 175}, {175, 325}, {325, 400}, {400, 540}}});
  }
  {
    // The sides overlap in height by a quarter of the text's height: too little for a gutter,
    // enough for the XY cut.
    std::vector<TextItem> staggered;
    // Left lines step 200/19 pt from 700 down to 500, and right lines from 580 down to 380.
    for (int k = 0; k < 20; ++k) staggered.push_back(at("words", 72, 700.0f - 200.0f / 19.0f * static_cast<float>(k), 220));
    for (int k = 0; k < 20; ++k) staggered.push_back(at("words", 312, 580.0f - 200.0f / 19.0f * static_cast<float>(k), 220));
    // The same items give one range when the XY cut is skipped and split at 302 when it runs.
    cases.push_back({"failed gaps, XY cut skipped", staggered, true, {{72, 532}}});
    cases.push_back({"failed gaps, XY cut", staggered, false, {{72, 302}, {302, 532}}});
  }
  {
    // Items across the gutter keep every bin above the gap threshold; the valley remains.
    std::vector<TextItem> valley;
    block(valley, 72, 220, 30);
    block(valley, 312, 220, 30);
    // Twelve 40-wide items at 282–322 cross the 292–312 gutter every 24 pt; the split is expected
    // at 297 even with the XY cut skipped.
    for (int k = 0; k < 12; ++k) valley.push_back(at("across", 282, 700.0f - 24.0f * static_cast<float>(k), 40));
    cases.push_back({"shallow valley", valley, true, {{72, 297}, {297, 532}}});
  }
  {
    auto stray = two_columns();
    // An item at x 20072 lies far right of the page; the expected ranges ignore it.
    stray.push_back(at("stray", 20072, 700, 20));
    cases.push_back({"stray item far away", stray, false, {{72, 302}, {302, 532}}});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(detect_columns(c.items, 1, c.skip_xy_cut), c.expected) << c.name;
  }
}

TEST(DetectColumns, LabelStripsAreReadWithTheirLinesInReadingOrder) {
  // Names in a narrow strip, each on the first line of its description: a table, read row by
  // row. A column for the table builders, not for reading order.
  std::vector<TextItem> names;
  // Name items 30 wide at 72–102, every 36 pt, so each lands on every third line of the 12-pt
  // description blocks.
  for (int k = 0; k < 8; ++k) names.push_back(at("name", 72, 700.0f - 36.0f * static_cast<float>(k), 30));
  for (const float x : {150.0f, 275.0f, 400.0f}) block(names, x, x == 400.0f ? 130.0f : 125.0f, 24);
  // With the fourth argument true the strip joins one range; with it false it stays split at 126.
  EXPECT_EQ(detect_columns(names, 1, false, true), (Columns{{72, 530}}));
  EXPECT_EQ(detect_columns(names, 1, false, false), (Columns{{72, 126}, {126, 530}}));
  // Line numbers on the baselines of the lines beside them.
  std::vector<TextItem> numbered;
  block(numbered, 72, 5, 20, 700, "1.");
  block(numbered, 100, 136, 25);
  block(numbered, 236, 136, 25);
  EXPECT_EQ(detect_columns(numbered, 1, false, true), (Columns{{72, 372}}));
  // The same strip set between the lines, or of longer texts, stays a column of its own.
  std::vector<TextItem> offset;
  // The names sit 6 pt below the description lines instead of on them.
  for (int k = 0; k < 8; ++k) offset.push_back(at("name", 72, 694.0f - 36.0f * static_cast<float>(k), 30));
  for (const float x : {150.0f, 275.0f, 400.0f}) block(offset, x, x == 400.0f ? 130.0f : 125.0f, 24);
  EXPECT_EQ(detect_columns(offset, 1, false, true), (Columns{{72, 126}, {126, 530}}));
  std::vector<TextItem> notes;
  // Longer label text in the same positions also keeps its own column.
  for (int k = 0; k < 8; ++k) notes.push_back(at("a short note", 72, 700.0f - 36.0f * static_cast<float>(k), 30));
  for (const float x : {150.0f, 275.0f, 400.0f}) block(notes, x, x == 400.0f ? 130.0f : 125.0f, 24);
  EXPECT_EQ(detect_columns(notes, 1, false, true), (Columns{{72, 126}, {126, 530}}));
}

TEST(DetectColumns, OtherPagesAreNotLookedAt) {
  auto items = two_columns();
  // Every item moves to page 2, so page 1 should find nothing.
  for (auto& item : items) item.page = 2;
  EXPECT_TRUE(detect_columns(items, 1, false).empty());
  EXPECT_EQ(detect_columns(items, 2, false).size(), 2u);
}

TEST(ColumnsHaveProse, Cases) {
  const Columns two = {{72, 302}, {302, 532}};
  struct Case {
    const char* name;
    Columns columns;
    std::vector<TextItem> items;
    bool prose;
  };
  std::vector<Case> cases;
  cases.push_back({"two prose columns", two, two_columns(), true});
  // A left column only 119 pt wide (72–191) is expected to fail the prose check.
  cases.push_back({"narrow column", {{72, 191}, {191, 532}}, two_columns(), false});
  {
    std::vector<TextItem> seven;
    block(seven, 72, 220, 30);
    // The right column holds just seven items.
    block(seven, 312, 220, 7);
    cases.push_back({"seven members", two, seven, false});
    // Eight members on seven lines: two share the last line.
    auto lines = seven;
    // 700 − 12×6 = 628, the seventh line's y, so eight items share seven lines.
    lines.push_back(at("more", 400, 700 - 12 * 6, 40));
    cases.push_back({"seven lines", two, lines, false});
  }
  {
    // Four items on every line of the right column.
    std::vector<TextItem> split;
    block(split, 72, 220, 30);
    for (int k = 0; k < 10; ++k) {
      // Four 50-wide items per line at x 312, 367, 422 and 477, over ten lines.
      for (int i = 0; i < 4; ++i) split.push_back(at("w", 312.0f + 55.0f * static_cast<float>(i), 700.0f - 12.0f * static_cast<float>(k), 50));
    }
    cases.push_back({"four items per line", two, split, false});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(columns_have_prose(c.columns, std::span<const TextItem>(c.items)), c.prose) << c.name;
  }
}

TEST(ProbeColumns, RangesPerPage) {
  testsupport::TempDir dir("leafmill-columns");
  std::string lines;
  // Page 1 gets both columns; page 2 keeps only the left items, since every right item has x 312 >
  // 300.
  for (auto item : two_columns()) lines += leafmill_test::item_json_line(item) + "\n";
  for (auto item : two_columns()) {
    item.page = 2;
    if (item.x > 300) continue;
    lines += leafmill_test::item_json_line(item) + "\n";
  }
  testsupport::write_file(dir / "items.jsonl", lines);
  const auto result = testsupport::run_program({LEAFMILL_PROBE, "columns", (dir / "items.jsonl").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // One line per page: the page number, a tab, then comma-separated left-right ranges; page 2's
  // only range is 72–292 (72 + 220).
  EXPECT_EQ(result.out, "1\t72-302,302-532\n2\t72-292\n");
}

}  // namespace
