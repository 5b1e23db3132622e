/*
 * Checks how text items are grouped into lines, and how the resulting line groups are ordered and
 * measured. plain_grouping is a direct reference scan. A large seeded random input checks it
 * against group_indices_into_lines, while table cases pin the thresholds with hand-built items.
 * The later tests build short lines with glyph and pass them to build_line_groups. They then read
 * back each group's item order, reordering flags, visual gaps and word-gap floor. The standalone
 * helpers for the mark-keeping sort, numeric and phrase fragments, and merge widths are checked
 * last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "extractor/line_groups.hpp"
#include "item_json.hpp"

namespace {

namespace ex = leafmill::extractor;
using leafmill::types::TextItem;
using leafmill::types::TextItemKind;
using leafmill_test::item;
using Lines = std::vector<std::vector<std::size_t>>;

// Builds a 5-wide item whose box height and font size are both size, so one argument controls the
// size the line rule uses.
TextItem sized(float y, float size, std::uint32_t page = 1, float x = 0.0f) {
  return item("a").box(x, y, 5.0f, size).size(size).page(page);
}

// Every open line of a page visited in opening order: what the bucketed index must reproduce.
Lines plain_grouping(const std::vector<TextItem>& items) {
  // One open line: samples holds distinct (y, size) pairs that candidates are measured against,
  // capped at 200 entries, while y keeps the opener's y for the coarse 5-unit window.
  struct Line {
    std::vector<std::pair<float, float>> samples;
    std::vector<std::size_t> indices;
    std::uint32_t page;
    float y;
  };
  std::vector<Line> lines;
  for (std::size_t n = 0; n < items.size(); ++n) {
    const auto& it = items[n];
    // The joining size is the box height for unrotated items and the font size otherwise. A zero,
    // negative or NaN result falls back to the font size, then to 25/3, and images always use
    // 25/3.
    float s = it.rotation == 0.0f ? it.height : it.font_size;
    if (!(s > 0.0f)) {
      s = it.font_size > 0.0f ? it.font_size : 25.0f / 3.0f;
    }
    if (it.kind.is_image()) {
      s = 25.0f / 3.0f;
    }
    Line* taker = nullptr;
    for (auto& line : lines) {
      // A line is a candidate only on the same page and strictly within 5 of its opening y. A NaN
      // y fails this comparison, so such an item never joins and always opens its own line.
      if (line.page != it.page || !(std::fabs(it.y - line.y) < 5.0f)) {
        continue;
      }
      for (const auto& [sy, ss] : line.samples) {
        // An item joins at the first sample closer than the smallest of 0.6 times the larger size,
        // the smaller size, and 5. For sizes 12 and 4 that is min(7.2, 4, 5) = 4.
        if (std::fabs(it.y - sy) < std::fmin(std::fmin(std::fmax(s, ss) * 0.6f, std::fmin(s, ss)), 5.0f)) {
          taker = &line;
          break;
        }
      }
      if (taker) {
        break;
      }
    }
    // Lines are opened and later reported in the order of their first item, which is why the
    // lowest index leads each output line.
    if (!taker) {
      lines.push_back({{{it.y, s}}, {n}, it.page, it.y});
      continue;
    }
    // A y within 0.05 of an existing sample widens that sample to the larger size instead of
    // adding a second one, so repeated baselines share one sample.
    bool found = false;
    for (auto& [sy, ss] : taker->samples) {
      if (std::fabs(sy - it.y) < 0.05f) {
        ss = std::fmax(ss, s);
        found = true;
        break;
      }
    }
    if (!found && taker->samples.size() < 200) {
      taker->samples.push_back({it.y, s});
    }
    taker->indices.push_back(n);
  }
  Lines out;
  for (auto& line : lines) {
    out.push_back(line.indices);
  }
  return out;
}

TEST(GroupIndicesIntoLines, Table) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    Lines expected;
  };
  // Each case pins one threshold. For example, 100, 103, 105 gives {0,1},{2}: 105 is exactly 5
  // from the opener 100 and the window test is strict, even though it is only 2 from the sample at
  // 103.
  const std::vector<Case> cases = {
      {"pages never share a line", {sized(100, 10, 1), sized(100, 10, 2)}, {{0}, {1}}},
      {"4.9 apart share a line", {sized(100, 10), sized(104.9f, 10)}, {{0, 1}}},
      {"5.0 from the opening y never", {sized(100, 10), sized(103, 10), sized(105, 10)}, {{0, 1}, {2}}},
      {"6-pt item 3.5 above 12-pt text joins", {sized(100, 12), sized(103.5f, 6), sized(104.5f, 6)}, {{0, 1, 2}}},
      {"an image counts as 8.333333",
       {sized(100, 10), item("[Image: Im1]").box(0, 104.9f, 50, 500).kind(TextItemKind::image()).size(0)},
       {{0, 1}}},
      {"the lowest index opens each line", {sized(200, 10), sized(100, 10), sized(201, 10)}, {{0, 2}, {1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ex::group_indices_into_lines(c.items), c.expected) << c.name;
  }
  // A 6-pt item 3.5 above adds the sample that lets a second 6-pt item 1 further up join: with
  // the 12-pt sample alone, 4.5 would be within 5 of the opener but not within 6 of a sample.
  std::vector<TextItem> scripts{sized(100, 12), sized(103.5f, 6), sized(104.9f, 4)};
  // By the plain rule, the 4-pt item at 104.9 is 1.4 from the sample (103.5, 6), under min(3.6, 4,
  // 5) = 3.6, so it joins. Against (100, 12) alone it would need to be under 4, and it is 4.9
  // away.
  EXPECT_EQ(ex::group_indices_into_lines(scripts), (Lines{{0, 1, 2}}));
  std::vector<TextItem> without{sized(100, 12), sized(104.9f, 4)};
  EXPECT_EQ(ex::group_indices_into_lines(without), (Lines{{0}, {1}}));
}

TEST(GroupIndicesIntoLines, BucketedEqualsPlainScan) {
  // The fixed seed makes the 20000 items reproducible. Drawing them around 150 shared baselines
  // with ±3 jitter puts many items within the 5-unit window of each other, spread over three
  // pages.
  std::mt19937 random(20260);
  std::uniform_real_distribution<float> y(0.0f, 800.0f);
  std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
  std::uniform_int_distribution<int> size(4, 24);
  std::uniform_int_distribution<int> page(1, 3);
  std::uniform_int_distribution<int> kind(0, 19);
  std::vector<TextItem> items;
  std::vector<float> baselines;
  for (int i = 0; i < 150; ++i) {
    baselines.push_back(y(random));
  }
  std::uniform_int_distribution<std::size_t> pick(0, baselines.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    auto it = sized(baselines[pick(random)] + jitter(random), static_cast<float>(size(random)),
                    static_cast<std::uint32_t>(page(random)));
    // About one item in twenty each becomes an image, a rotated item, a zero-height item, or an
    // item with a NaN y. This exercises the image, font-size fallback and NaN paths of the
    // reference rule.
    switch (kind(random)) {
      case 0: it.kind = TextItemKind::image(); break;
      case 1: it.rotation = 90.0f; break;
      case 2: it.height = 0.0f; break;
      case 3: it.y = std::nanf(""); break;
      default: break;
    }
    items.push_back(it);
  }
  // Whole-output equality checks membership, the order of the lines, and the order of indices
  // within each line, all at once.
  EXPECT_EQ(ex::group_indices_into_lines(items), plain_grouping(items));
}

}  // namespace

namespace {

// Builds a 10-pt glyph of the given width, so a gap in font sizes is the x difference divided by
// 10.
TextItem glyph(std::string text, float x, float width, float y = 100.0f, std::uint32_t page = 1) {
  return item(std::move(text)).box(x, y, width, 10.0f).size(10.0f).page(page);
}

// Collects group.text(k, items) for each position k, so the result follows the group's final item
// order.
std::vector<std::string> group_texts(const ex::LineGroup& group, const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < group.items.size(); ++k) {
    out.emplace_back(group.text(k, items));
  }
  return out;
}

TEST(LineGroups, OneHebrewLetterOnALatinPageReadsLeftToRight) {
  const std::vector<TextItem> items{glyph("one", 0, 30), glyph("\u05D0", 35, 5), glyph("two", 45, 30)};
  // With true as the second argument, the Hebrew letter still marks the group as reordered, yet
  // the texts come back in left-to-right x order.
  const auto groups = ex::build_line_groups(items, true);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_TRUE(groups[0].rtl_reordered);
  EXPECT_EQ(group_texts(groups[0], items), (std::vector<std::string>{"one", "\u05D0", "two"}));
}

TEST(LineGroups, WordGapFloorOfGlyphRuns) {
  // Arabic glyphs of size 10, gaps 0.05, 0.4, 0.05 and 0.4 font sizes.
  const std::vector<TextItem> five{glyph("\u0628", 0, 5), glyph("\u062A", 5.5f, 5), glyph("\u062B", 14.5f, 5),
                                   glyph("\u062C", 20, 5), glyph("\u062D", 29, 5)};
  const auto groups = ex::build_line_groups(five, false);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_TRUE(groups[0].word_gap_floor.has_value());
  // 0.225 is the midpoint of the narrow 0.05 gaps and the wide 0.4 gaps (x differences of 0.5 and
  // 4 at size 10). Each of the four gaps is recorded in visual_gaps.
  EXPECT_NEAR(*groups[0].word_gap_floor, 0.225f, 1e-5f);
  EXPECT_EQ(groups[0].visual_gaps.size(), 4u);

  const std::vector<TextItem> three{glyph("\u0628", 0, 5), glyph("\u062A", 5.5f, 5), glyph("\u062B", 14.5f, 5)};
  // Three glyphs leave only two gaps and give no floor. Four items, two of which carry two
  // letters, give none either, although their gaps follow the same pattern.
  EXPECT_FALSE(ex::build_line_groups(three, false)[0].word_gap_floor.has_value());
  const std::vector<TextItem> four{glyph("\u0628\u0628", 0, 5), glyph("\u062A", 5.5f, 5),
                                   glyph("\u062B\u062B", 14.5f, 5), glyph("\u062C", 20, 5)};
  EXPECT_FALSE(ex::build_line_groups(four, false)[0].word_gap_floor.has_value());
  // Even gaps: no wide gap at all.
  const std::vector<TextItem> even{glyph("\u0628", 0, 5), glyph("\u062A", 5.5f, 5), glyph("\u062B", 11, 5),
                                   glyph("\u062C", 16.5f, 5)};
  // Three equal 0.05 gaps yield an infinite floor rather than no value.
  EXPECT_EQ(ex::build_line_groups(even, false)[0].word_gap_floor, std::numeric_limits<float>::infinity());
}

TEST(LineGroups, ZeroWidthMarkStaysBehindItsBase) {
  // The zero-width acute at x 6 lies past f at x 3, so a plain x sort would move f ahead of it. As
  // a mark, it stays directly after its base e.
  std::vector<TextItem> items{glyph("e", 0, 10), glyph("\u0301", 6, 0), glyph("f", 3, 5)};
  std::vector<std::size_t> line{0, 1, 2};
  ex::sort_along_x_keeping_marks(line, items);
  EXPECT_EQ(line, (std::vector<std::size_t>{0, 1, 2}));
  // Once it has the text x and a width of 4, the same item sorts by x, after f.
  items[1].text = "x";
  items[1].width = 4;
  line = {0, 1, 2};
  ex::sort_along_x_keeping_marks(line, items);
  EXPECT_EQ(line, (std::vector<std::size_t>{0, 2, 1}));
}

TEST(LineGroups, TaggedBackJumpKeepsStreamOrderOnlyWithAPhraseShape) {
  // The tagged Ab starts at 20, right of the item at 10 that follows it in the stream. Stream
  // order survives only when that item's text contains a space; otherwise the line is sorted by x
  // to 1, 0, 2.
  for (const bool space : {true, false}) {
    std::vector<TextItem> items{glyph("Ab", 20, 10), glyph(space ? "continued text" : "continuedtext", 10, 60),
                                glyph("end", 75, 20)};
    items[0].mcid = 4;
    const auto groups = ex::build_line_groups(items, true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].preserve_stream_order, space);
    EXPECT_EQ(groups[0].items, space ? (std::vector<std::size_t>{0, 1, 2}) : (std::vector<std::size_t>{1, 0, 2}));
  }
}

TEST(LineGroups, PagesInOrderThenTopToBottom) {
  const std::vector<TextItem> items{glyph("p2 low", 0, 30, 100, 2), glyph("p1 low", 0, 30, 100, 1),
                                    glyph("p2 high", 0, 30, 700, 2), glyph("p1 high", 0, 30, 700, 1)};
  std::vector<std::string> order;
  for (const auto& group : ex::build_line_groups(items, true)) {
    order.push_back(items[group.items[0]].text);
  }
  // Page number orders first, then larger y reads first, so y 700 comes before y 100 on each page.
  EXPECT_EQ(order, (std::vector<std::string>{"p1 high", "p1 low", "p2 high", "p2 low"}));
}

TEST(LineGroups, FragmentShapes) {
  // Numeric fragments here accept surrounding spaces, separators and Arabic-Indic digits, but not
  // separators alone or a letter.
  EXPECT_TRUE(ex::numeric_fragment(" 12,5 "));
  EXPECT_TRUE(ex::numeric_fragment("\u0661\u066B\u0662"));
  EXPECT_FALSE(ex::numeric_fragment(",."));
  EXPECT_FALSE(ex::numeric_fragment("12a"));
  EXPECT_TRUE(ex::has_phrase_continuation_shape("  well-known"));
  EXPECT_FALSE(ex::has_phrase_continuation_shape("abcdefghijklmnopqrstuvwxyz z"));
  // A measured width far too wide for the text is cut to 0.6 font sizes per character.
  EXPECT_FLOAT_EQ(ex::effective_merge_width(glyph("a b", 0, 100)), 18.0f);
  // The cut gives 3 characters × 0.6 × size 10 = 18 for "a b", while "ab" keeps its measured 100
  // despite being just as over-wide.
  EXPECT_FLOAT_EQ(ex::effective_merge_width(glyph("ab", 0, 100)), 100.0f);
}

}  // namespace
