// Underline and strike-through: the rule tests and the page's rule post-pass.
#include "extractor/underline.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using leafmill::types::PdfRect;
using leafmill::types::TextItem;
namespace ul = leafmill::extractor::underline;

// Builds a page 1 item whose height equals its font size.
TextItem word(std::string text, float x, float y, float width, float size) {
  TextItem item;
  item.text = std::move(text);
  item.x = x;
  item.y = y;
  item.width = width;
  item.height = size;
  item.font_size = size;
  item.page = 1;
  return item;
}

// A stroked segment from (x1, y1) to (x2, y2), with line width 0.5 unless another is given.
ul::UnderlineLine stroke(float x1, float y1, float x2, float y2, float width = 0.5f) {
  return {x1, y1, x2, y2, width, 1};
}

struct Marks {
  std::vector<bool> underline;
  std::vector<bool> strike;
};

// Runs the post-pass on a copy of the items and returns their underline and strike flags in input
// order.
Marks mark(std::vector<TextItem> items, const std::vector<ul::UnderlineLine>& segments,
           const std::vector<PdfRect>& rects = {}) {
  ul::mark_underline_and_strike(items, segments, rects, 1);
  Marks m;
  for (const auto& i : items) {
    m.underline.push_back(i.underline);
    m.strike.push_back(i.strikethrough);
  }
  return m;
}

TEST(Underline, RuleUnderMeasuredWordUnderlinesIt) {
  // The word spans 100 to 140 at baseline 700. A rule 1 below it over the same span underlines it
  // and does not strike it.
  const auto m = mark({word("word", 100, 700, 40, 10)}, {stroke(100, 699, 140, 699)});
  EXPECT_EQ(m.underline, std::vector<bool>{true});
  EXPECT_EQ(m.strike, std::vector<bool>{false});
}

TEST(Underline, FilledFlatRectangleUnderlines) {
  // A filled rectangle 40 wide and 1 high, its bottom at 698.5, acts as a rule just under the
  // baseline.
  const auto m = mark({word("word", 100, 700, 40, 10)}, {}, {PdfRect{100, 698.5f, 40, 1, 1}});
  EXPECT_EQ(m.underline, std::vector<bool>{true});
}

TEST(Underline, RuleUnderSpreadCellsIsARowSeparator) {
  // One rule 340 long under four cells 40 wide, spread 60 apart, marks none of them.
  const auto m = mark({word("a1", 100, 700, 40, 10), word("b1", 200, 700, 40, 10), word("c1", 300, 700, 40, 10),
                       word("d1", 400, 700, 40, 10)},
                      {stroke(100, 699, 440, 699)});
  EXPECT_EQ(m.underline, std::vector<bool>(4, false));
  EXPECT_EQ(m.strike, std::vector<bool>(4, false));
}

TEST(Underline, StrikeNeedsASnugRule) {
  // The strike band of a 10-point word at 700 is 701.2 to 705.5.
  EXPECT_EQ(mark({word("word", 100, 700, 40, 10)}, {stroke(97, 703, 143, 703)}).strike, std::vector<bool>{true});
  // A rule overhanging the word by 3 on each side strikes it; one overhanging by 10 on each side
  // does not.
  EXPECT_EQ(mark({word("word", 100, 700, 40, 10)}, {stroke(90, 703, 150, 703)}).strike, std::vector<bool>{false});
}

TEST(Underline, FootnoteNumberIsStruckWithItsWord) {
  // The number sits raised so the rule misses its own strike band: only the attachment takes it.
  const auto m = mark({word("word", 100, 700, 40, 10), word("1", 140.5f, 704, 3, 6)}, {stroke(100, 703, 144, 703)});
  EXPECT_EQ(m.strike, (std::vector<bool>{true, true}));
}

TEST(Underline, OneRuleStrikesOneItemAndUnderlinesAnother) {
  // The rule at 703 lies in low's strike band and 1 below high's baseline, so the one rule strikes
  // low and underlines high.
  const auto m = mark({word("low", 100, 700, 40, 10), word("high", 100, 704, 40, 10)}, {stroke(100, 703, 140, 703)});
  EXPECT_EQ(m.strike, (std::vector<bool>{true, false}));
  EXPECT_EQ(m.underline, (std::vector<bool>{false, true}));
}

TEST(Underline, BareListMarkers) {
  // A marker alone is bare, with or without spaces around it. A marker followed by a word, a
  // doubled marker, and + are not bare.
  const std::pair<const char*, bool> cases[] = {{" \u2022 ", true}, {"-", true},         {"\u25A1", true},
                                                {"\u2022 word", false}, {"\u2022\u2022", false}, {"+", false}};
  for (const auto& [text, bare] : cases) EXPECT_EQ(ul::is_bare_list_marker(text), bare) << text;
}

TEST(Underline, StrikeCandidateAndOwnerBands) {
  const std::vector<TextItem> items{word("word", 0, 0, 40, 12)};
  struct Case {
    ul::Rule rule;
    bool strike;
    bool owner;
  };
  // The 12-point word spans 0 to 40 at baseline 0. Each case gives a rule's left end, right end
  // and height, and checks it against the strike test and the underline owner test.
  const Case cases[] = {
      {{0, 40, 2.4f}, true, false},   // inside the strike band
      {{0, 40, 0.6f}, false, true},   // the underline band reaches 1 above the base
      {{0, 20, 2.4f}, false, false},  // half the width is not covered
      {{0, 40, -3.0f}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!ul::strike_candidate_indices(items, c.rule).empty(), c.strike) << c.rule.y << " " << c.rule.x_max;
    EXPECT_EQ(ul::has_snug_text_owner(items, c.rule), c.owner) << c.rule.y << " " << c.rule.x_max;
  }
}

TEST(Underline, AttachedNumbers) {
  // The 6-point item starts 0.5 past its owner's end, under a rule that covers it. Only a short
  // run of digits attaches; five digits, spaced digits and a letter do not.
  const std::pair<const char*, bool> cases[] = {{"12", true}, {"12345", false}, {"1 2", false}, {"a", false}};
  for (const auto& [text, reported] : cases) {
    const std::vector<TextItem> items{word("word", 100, 700, 40, 10), word(text, 140.5f, 701, 4, 6)};
    const std::vector<std::size_t> owners{0};
    const auto found = ul::attached_number_indices(items, owners, ul::Rule{100, 146, 703});
    EXPECT_EQ(found == std::vector<std::size_t>{1}, reported) << text;
  }
}

TEST(Underline, RulingRuleFilter) {
  const std::vector<TextItem> cells{word("a", 100, 700, 30, 10), word("b", 150, 700, 30, 10),
                                    word("c", 200, 700, 30, 10)};
  // Three short rules, one under each cell of a row, are all discarded.
  const std::vector<ul::Rule> row{{100, 130, 699}, {150, 180, 699}, {200, 230, 699}};
  EXPECT_TRUE(ul::discard_repeated_ruling_rules(row, cells, {}, {}, 1).empty());

  const std::vector<TextItem> lines{word("Name", 100, 700, 40, 10), word("Name", 100, 680, 40, 10),
                                    word("Name", 100, 660, 40, 10)};
  // Rules running 160 past the word's end under each of three lines are discarded, while rules
  // matching the words' 40-point width are kept.
  const std::vector<ul::Rule> long_rules{{100, 300, 699}, {100, 300, 679}, {100, 300, 659}};
  EXPECT_TRUE(ul::discard_repeated_ruling_rules(long_rules, lines, {}, {}, 1).empty());
  const std::vector<ul::Rule> snug_rules{{100, 140, 699}, {100, 140, 679}, {100, 140, 659}};
  EXPECT_EQ(ul::discard_repeated_ruling_rules(snug_rules, lines, {}, {}, 1).size(), 3u);
  // A vertical stroke at a rule's end makes it part of a box: support fails, repetition drops.
  const std::vector<ul::UnderlineLine> box_sides{stroke(100, 650, 100, 710), stroke(140, 650, 140, 710)};
  EXPECT_TRUE(ul::discard_repeated_ruling_rules(snug_rules, lines, {}, box_sides, 1).empty());

  const std::vector<TextItem> heading{word("Heading", 100, 700, 60, 14)};
  // A single rule under a heading is kept, with no repeats to count against it.
  const std::vector<ul::Rule> one{{100, 160, 698}};
  EXPECT_EQ(ul::discard_repeated_ruling_rules(one, heading, {}, {}, 1).size(), 1u);
}

// Windowed neighbour searches give the same marks as the plain loops on random pages whose
// values sit on a coarse grid, so that bands and gaps meet exactly at their bounds.
TEST(Underline, WindowedSearchMatchesPairwise) {
  // A fixed seed makes each round reproducible, so a failing round can be replayed.
  std::mt19937 rng(20261214);
  // grid draws an integer in [lo, hi] and multiplies it by the step, keeping every value on a
  // coarse grid.
  auto grid = [&](int lo, int hi, float step) { return std::uniform_int_distribution<int>(lo, hi)(rng) * step; };
  const char* texts[] = {"word", "1", "23", "\u2022", "Title", "x y", "-"};
  int marked = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<TextItem> items;
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < n; ++i) {
      auto item = word(texts[std::uniform_int_distribution<int>(0, 6)(rng)], grid(0, 40, 5), grid(0, 40, 2.5f),
                       grid(0, 12, 5), grid(2, 24, 0.5f));
      // Rotations come out as 0, 180 or 360.
      item.rotation = grid(0, 2, 180);
      items.push_back(item);
    }
    std::vector<ul::UnderlineLine> segments;
    const int s = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < s; ++i) {
      const float x = grid(0, 40, 5);
      const float y = grid(0, 40, 2.5f);
      // Every fourth segment is near vertical, rising 5 to 50. The rest run 5 to 100 to the right,
      // rise at most 1, and take a line width from 0 to 2.5.
      if (i % 4 == 3) {
        segments.push_back(stroke(x, y, x + grid(-1, 1, 1), y + grid(2, 20, 2.5f)));
      } else {
        segments.push_back(stroke(x, y, x + grid(1, 20, 5), y + grid(0, 2, 0.5f), grid(0, 5, 0.5f)));
      }
    }
    std::vector<PdfRect> rects;
    const int r = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int i = 0; i < r; ++i) {
      // Widths and heights of the rectangles may be zero or negative.
      rects.push_back(PdfRect{grid(0, 40, 5), grid(0, 40, 2.5f), grid(-4, 20, 2.5f), grid(-4, 12, 1), 1});
    }
    auto windowed = items;
    auto pairwise = items;
    // Both searches run on separate copies of the same page, so any difference in flags comes from
    // the search mode alone.
    ul::mark_underline_and_strike(windowed, segments, rects, 1, ul::Search::Windowed);
    ul::mark_underline_and_strike(pairwise, segments, rects, 1, ul::Search::Pairwise);
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(windowed[i].underline, pairwise[i].underline) << "round " << round << " item " << i;
      ASSERT_EQ(windowed[i].strikethrough, pairwise[i].strikethrough) << "round " << round << " item " << i;
      marked += windowed[i].underline + windowed[i].strikethrough;
    }
  }
  // At least one mark over all rounds shows that the comparison did not see only unmarked pages.
  EXPECT_GT(marked, 0);
}

// The rule filter's indexed repetition test keeps the same rules as the plain loop over pages of
// many rules: equal rules under every line, rules of near lengths shifted along the line, rules
// stacked within a few points, all on a coarse grid so that ratios and overlaps meet their bounds.
TEST(Underline, RepetitionIndexMatchesPlainLoop) {
  std::mt19937 rng(69208);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::size_t kept_total = 0;
  std::size_t dropped_total = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<TextItem> items;
    std::vector<ul::Rule> rules;
    // Each page has 3 to 120 lines. In every third round the lines sit 1 apart, so their rules
    // stack within a few points; otherwise they sit 14 apart.
    const int lines = pick(3, 120);
    const float spacing = round % 3 == 0 ? 1.0f : 14.0f;  // every third page stacks its lines
    for (int i = 0; i < lines; ++i) {
      const float y = 100.0f + spacing * static_cast<float>(i);
      const float left = 100.0f + 10.0f * static_cast<float>(pick(0, 8));
      items.push_back(word("Word", left, y, static_cast<float>(pick(4, 40)), 10));
      // Lengths are multiples of 5 from 5 to 60. Starts shift up to 20 either way from the word's
      // left edge in steps of 2.5, and each rule drops 0 to 2 below its baseline in half points.
      const float length = 20.0f * static_cast<float>(pick(1, 12)) / 4.0f;
      const float start = left + 2.5f * static_cast<float>(pick(-8, 8));
      rules.push_back({start, start + length, y - static_cast<float>(pick(0, 4)) * 0.5f});
    }
    const auto windowed = ul::discard_repeated_ruling_rules(rules, items, {}, {}, 1, ul::Search::Windowed);
    const auto pairwise = ul::discard_repeated_ruling_rules(rules, items, {}, {}, 1, ul::Search::Pairwise);
    // Kept rules are compared position by position, so the two modes must also keep them in the
    // same order.
    ASSERT_EQ(windowed.size(), pairwise.size()) << "round " << round;
    for (std::size_t k = 0; k < windowed.size(); ++k) {
      ASSERT_EQ(windowed[k].x_min, pairwise[k].x_min) << "round " << round << " rule " << k;
      ASSERT_EQ(windowed[k].x_max, pairwise[k].x_max) << "round " << round << " rule " << k;
      ASSERT_EQ(windowed[k].y, pairwise[k].y) << "round " << round << " rule " << k;
    }
    kept_total += windowed.size();
    dropped_total += rules.size() - windowed.size();
  }
  // Both outcomes occur, so the comparison covers the repetition test's two answers.
  EXPECT_GT(kept_total, 0u);
  EXPECT_GT(dropped_total, 0u);
}

}  // namespace
