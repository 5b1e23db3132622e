/*
 * Unit tests of the markdown preprocessing measures, the line merges and heading detection, all
 * driven by hand-built TextLine values. one makes a single-run line at a given y with an optional
 * Look (size, bold, page, x, font), and texts turns lines back into strings for comparison. The
 * measures are the body size and its correction, the heading size tiers and the paragraph gap
 * threshold. The merges are drop caps, heading and bold continuation lines, and bold runs. The
 * heading tests cover levels, numbered section sequences, parsing of numbers and displaced
 * baselines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "builders.hpp"
#include "markdown/heading.hpp"
#include "markdown/preprocess.hpp"

namespace {

namespace pre = leafmill::markdown::preprocess;
namespace heading = leafmill::markdown::heading;
using leafmill::types::TextLine;
using markdown_test::one;
using markdown_test::Look;
using V = std::vector<TextLine>;

std::vector<std::string> texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text_with_formatting(false, false, false));
  return out;
}

TEST(MarkdownMeasures, BodySize) {
  // Lines of 10.96 and 10.91 are expected to give 10.9, not 11.0.
  EXPECT_FLOAT_EQ(pre::measure_body_size(V{one("a", 100, {.size = 10.96f}), one("b", 90, {.size = 10.91f})}, {}).body_size,
                  10.9f);
  // Between a line of 12 and a line of 10, the expected body size is 10.
  EXPECT_FLOAT_EQ(pre::measure_body_size(V{one("a", 100, {.size = 12}), one("b", 90, {.size = 10})}, {}).body_size, 10.0f);
  const std::vector<TextLine> small = {one("a", 100, {.size = 8}), one("b", 90, {.size = 8.9f})};
  // Sizes of 8 and 8.9 are expected to give 12.0 rather than either measured size.
  EXPECT_FLOAT_EQ(pre::measure_body_size(small, {}).body_size, 12.0f);
  // A given size of 11 takes the place of the measured one.
  EXPECT_FLOAT_EQ(pre::measure_body_size(small, 11.0f).body_size, 11.0f);
}

TEST(MarkdownMeasures, BodySizeCorrectionFromLargeProse) {
  std::vector<TextLine> lines;
  float y = 800;
  // Twenty number-only lines at size 11 run from y 788 down to 560 in 12 point steps.
  for (int i = 0; i < 20; ++i) lines.push_back(one("12 34", y -= 12, {.size = 11}));
  // Ten prose lines at size 24 follow, 30 points apart.
  for (int i = 0; i < 10; ++i) lines.push_back(one("the tide rose over the wall", y -= 30, {.size = 24}));
  auto with_text = lines;
  for (int i = 0; i < 2; ++i) with_text.push_back(one("short note here", y -= 12, {.size = 11}));
  const float body = pre::measure_body_size(with_text, {}).body_size;
  // The number lines make 11 the measured body size, yet the correction raises it to 24, the size
  // of the prose lines.
  EXPECT_FLOAT_EQ(body, 11.0f);
  EXPECT_FLOAT_EQ(pre::correct_body_size(with_text, body), 24.0f);
  // Only 7 text lines: fewer than eight, no correction.
  std::vector<TextLine> few(lines.begin(), lines.begin() + 25);
  // The first 25 lines are the 20 number lines and 5 prose lines. The two notes bring the text
  // lines up to the seven that the comment counts.
  few.push_back(one("short note here", 50, {.size = 11}));
  few.push_back(one("short note here", 40, {.size = 11}));
  EXPECT_FLOAT_EQ(pre::correct_body_size(few, 11.0f), 11.0f);
}

TEST(MarkdownMeasures, HeadingTiers) {
  // 24 and 23.8 are expected to fall into one tier and 18 into a second. "d", at body size, adds
  // none.
  EXPECT_EQ(pre::compute_heading_tiers(V{one("A", 700, {.size = 24}), one("B", 600, {.size = 23.8f}),
                                        one("C", 500, {.size = 18}), one("d", 400)},
                                       10.0f),
            (std::vector<float>{24.0f, 18.0f}));
  // Only bold lines at 1.1 x body: the tiers come from them.
  EXPECT_EQ(pre::compute_heading_tiers(V{one("Scope", 700, {.size = 11, .bold = true}), one("body", 600)}, 10.0f),
            (std::vector<float>{11.0f}));
  // A large blank line counts in the first pass, not in the fallback.
  EXPECT_EQ(pre::compute_heading_tiers(V{one("  ", 700, {.size = 30})}, 10.0f), (std::vector<float>{30.0f}));
  // A blank line that is only bold at 11 yields no tier, because the fallback skips blank text.
  EXPECT_TRUE(pre::compute_heading_tiers(V{one("  ", 700, {.size = 11, .bold = true})}, 10.0f).empty());
}

TEST(MarkdownMeasures, ParagraphThreshold) {
  // at builds one "x" line per y value. Lines from index split_page_from onward go on page 2, and
  // the default of 99 keeps all of them on page 1.
  const auto at = [](std::vector<float> ys, std::uint32_t split_page_from = 99) {
    std::vector<TextLine> lines;
    for (std::size_t i = 0; i < ys.size(); ++i) lines.push_back(one("x", ys[i], {.page = i >= split_page_from ? 2u : 1u}));
    return lines;
  };
  // The gaps are 12, 12, 12, 14 and 30. The expected 15.6 equals 1.3 × 12.
  EXPECT_FLOAT_EQ(pre::compute_paragraph_threshold(at({500, 488, 476, 464, 450, 420}), 10.0f), 15.6f);
  // Without the final 30 gap, the gaps 12, 12, 12 and 14 give 18.0, which equals 1.8 × the 10
  // point body.
  EXPECT_FLOAT_EQ(pre::compute_paragraph_threshold(at({500, 488, 476, 464, 450}), 10.0f), 18.0f);
  // Across pages, zero and negative gaps are not counted.
  EXPECT_FLOAT_EQ(pre::compute_paragraph_threshold(at({500, 488, 476, 476, 490, 700, 688}, 5), 10.0f), 18.0f);
}

TEST(MarkdownMerges, DropCaps) {
  // The drop cap "T" comes last and sits 5 points above the lowercase line it belongs to. The
  // merge puts it in front of that line and the cap line goes away.
  const auto merged = pre::merge_drop_caps(
      {one("Harbour Survey", 700, {.size = 24}), one("he history of the region", 650), one("T", 655, {.size = 40})}, 10.0f);
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"Harbour Survey", "The history of the region"}));
  // The roman cap "I." loses its period when joined, giving "In the past".
  const auto roman = pre::merge_drop_caps({one("Intro", 700), one("n the past", 650), one("I.", 655, {.size = 40})}, 10.0f);
  EXPECT_EQ(texts(roman), (std::vector<std::string>{"Intro", "In the past"}));
  // No lowercase-starting line before it on its page: the drop cap goes, nothing else changes.
  const auto alone = pre::merge_drop_caps(
      {one("he end", 700, {.page = 1}), one("T", 700, {.size = 40, .page = 2}), one("he start", 650, {.page = 2})}, 10.0f);
  // The page 1 line that starts "he" is not used for the page 2 cap, and "he start" stays unjoined
  // even though it follows the cap.
  EXPECT_EQ(texts(alone), (std::vector<std::string>{"he end", "he start"}));
}

TEST(MarkdownMerges, HeadingAndBoldContinuation) {
  const std::vector<float> tiers = {24.0f};
  // Both lines are in the 24 tier and 26 points apart on one page, so they join into one heading.
  const auto near = pre::merge_heading_lines({one("Harbour", 700, {.size = 24}), one("Survey", 674, {.size = 24})}, tiers,
                                             nullptr, 10.0f);
  EXPECT_EQ(texts(near), (std::vector<std::string>{"Harbour Survey"}));
  // At 50 points apart they stay separate.
  EXPECT_EQ(pre::merge_heading_lines({one("Harbour", 700, {.size = 24}), one("Survey", 650, {.size = 24})}, tiers, nullptr,
                                     10.0f)
                .size(),
            2u);
  // Across a page break they stay separate.
  EXPECT_EQ(pre::merge_heading_lines({one("Harbour", 700, {.size = 24}), one("Survey", 674, {.size = 24, .page = 2})},
                                     tiers, nullptr, 10.0f)
                .size(),
            2u);
  const std::vector<float> two = {24.0f, 18.0f};
  // Lines from different tiers, 24 and 18, stay separate.
  EXPECT_EQ(pre::merge_heading_lines({one("Harbour", 700, {.size = 24}), one("Survey", 680, {.size = 18})}, two, nullptr,
                                     10.0f)
                .size(),
            2u);

  const Look bold{.bold = true};
  EXPECT_EQ(texts(pre::merge_heading_lines({one("Notes on the", 700, bold), one("harbour walls", 688, bold)}, {}, nullptr,
                                           10.0f)),
            (std::vector<std::string>{"Notes on the harbour walls"}));
  // Each of these pairs stays split. In the first the line ends in a colon, in the second the next
  // line starts uppercase, and in the third the two lines together reach 22 words.
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"Notes on the:", "harbour walls"},
           {"Notes on the", "Harbour walls"},
           {"one two three four five six seven eight nine ten eleven", "twelve thirteen fourteen fifteen sixteen "
                                                                        "seventeen eighteen nineteen twenty x y"}}) {
    EXPECT_EQ(pre::merge_heading_lines({one(first, 700, bold), one(second, 688, bold)}, {}, nullptr, 10.0f).size(), 2u)
        << first << " / " << second;
  }
}

TEST(MarkdownMerges, BoldRuns) {
  const Look bold{.bold = true};
  // title builds four lines: a wide plain line at x 60, the bold line under test, a second bold
  // line whose x is 72 + second_x, and a body line far below at 600.
  const auto title = [&](const std::string& first, float second_x) {
    return std::vector<TextLine>{one("The body text above the title runs wide here", 714, {.x = 60}), one(first, 700, bold),
                                 one("Tide tables", 688, {.bold = true, .x = 72 + second_x}),
                                 one("Body text far below the title", 600)};
  };
  // With the numbered "2.3 Harbour", the two bold lines are expected to join, leaving three lines.
  // With a plain "Harbour", all four stay.
  EXPECT_EQ(pre::merge_bold_runs(title("2.3 Harbour", 3), 10.0f, 15.0f).size(), 3u);
  EXPECT_EQ(pre::merge_bold_runs(title("Harbour", 3), 10.0f, 15.0f).size(), 4u);
  std::vector<TextLine> four;
  for (int i = 0; i < 4; ++i) four.push_back(one("2.3 Bold line", 700.0f - 12.0f * static_cast<float>(i), bold));
  // Four numbered bold lines in a row, 12 apart, are expected to stay four separate lines.
  EXPECT_EQ(pre::merge_bold_runs(four, 10.0f, 15.0f).size(), 4u);
}

TEST(MarkdownMerges, NoMergeVariable) {
  // The earlier value is saved so it can be put back at the end. That happens only if the variable
  // was set before the test.
  const char* saved = std::getenv("LM_NO_MERGE");
  const std::string old = saved ? saved : "";
  ::setenv("LM_NO_MERGE", "", 1);
  // Set but empty, the variable is expected to turn merging off.
  EXPECT_TRUE(pre::bold_run_merge_disabled());
  ::setenv("LM_NO_MERGE", "\xFF", 1);
  // Another set value is expected to leave merging on, and so is removing the variable.
  EXPECT_FALSE(pre::bold_run_merge_disabled());
  ::unsetenv("LM_NO_MERGE");
  EXPECT_FALSE(pre::bold_run_merge_disabled());
  if (saved) ::setenv("LM_NO_MERGE", old.c_str(), 1);
}

TEST(MarkdownHeading, DominantSizeAndEffectiveLevel) {
  const auto mixed = leafmill_test::line(
      {leafmill_test::item("ab").size(12).box(0, 0, 12, 12), leafmill_test::item("cd").size(14).box(20, 0, 14, 14)}, 0);
  // The items have sizes 12 and 14 and widths 12 and 14. Size 14 is expected to dominate, and an
  // empty item list gives no size.
  EXPECT_EQ(heading::dominant_font_size(mixed.items), 14.0f);
  EXPECT_EQ(heading::dominant_font_size({}), std::nullopt);
  const std::vector<float> tiers = {18.0f, 14.0f};
  // A bold line at 14.2 with a body of 12.9 is expected at level 2, the tier of 14.
  EXPECT_EQ(pre::effective_heading_level(one("Scope", 100, {.size = 14.2f, .bold = true}), tiers, nullptr, 12.9f), 2u);
  // The same size without bold gets no level.
  EXPECT_EQ(pre::effective_heading_level(one("Scope", 100, {.size = 14.2f}), tiers, nullptr, 12.9f), std::nullopt);
  // At 16 with a body of 10, above the 14 tier but below 18, the expected level is 3.
  EXPECT_EQ(pre::effective_heading_level(one("Scope", 100, {.size = 16}), tiers, nullptr, 10.0f), 3u);
  // Without tiers the ratio alone decides; below 1.2 x body nothing.
  const std::vector<std::pair<float, std::optional<std::size_t>>> ratios = {
      {20.0f, 1}, {15.0f, 2}, {12.5f, 3}, {12.0f, 4}, {11.9f, std::nullopt}};
  for (const auto& [size, level] : ratios) {
    // With a body of 10, these sizes are ratios of 2.0, 1.5, 1.25, 1.2 and 1.19. They are expected
    // at levels 1 to 4, and the last at none.
    EXPECT_EQ(pre::effective_heading_level(one("Scope", 100, {.size = size}), {}, nullptr, 10.0f), level) << size;
  }
}

TEST(MarkdownHeading, NumberedSequences) {
  std::vector<TextLine> lines;
  for (std::uint32_t page = 1; page <= 3; ++page) {
    // Three pages of four body lines each, at indices 0–3, 4–7 and 8–11.
    for (int i = 0; i < 4; ++i) lines.push_back(one("Body text of the survey runs on here", 600.0f - 12.0f * i, {.page = page}));
  }
  lines[0] = one("1. Introduction", 700, {.size = 14, .bold = true, .page = 1, .font = "Helvetica-Bold"});
  lines[4] = one("1.2. Scope", 700, {.size = 14, .bold = true, .page = 2, .font = "Helvetica-Bold"});
  lines[8] = one("2. Results", 700, {.size = 14, .bold = true, .page = 3, .font = "Helvetica-Bold"});
  const auto levels = heading::classify_heading_sequences(lines, {}, {}, 10.0f);
  // "1." and its child "1.2." on the next page pair as levels 1 and 2. "2. Results" is expected to
  // get no level here.
  EXPECT_EQ(levels, (heading::LevelMap{{0, 1}, {4, 2}}));
  // Excluded lines are no candidates.
  EXPECT_TRUE(heading::classify_heading_sequences(lines, {}, {0}, 10.0f).empty());
  // Parent and child on one page under 3 indices apart do not pair.
  std::vector<TextLine> close = lines;
  // The child moves to index 1 on page 1, one index after its parent, and page 2 loses its
  // numbered line.
  close[1] = one("1.2. Scope", 690, {.size = 14, .bold = true, .page = 1, .font = "Helvetica-Bold"});
  close[4] = one("Body text of the survey runs on here", 700, {.page = 2});
  EXPECT_TRUE(heading::classify_heading_sequences(close, {}, {}, 10.0f).empty());
}

TEST(MarkdownHeading, NumberingAndGroupLimits) {
  // The roman "IV." is expected to parse to the single part 4 with the roman flag set.
  EXPECT_EQ(heading::section_numbering("IV. Methods")->parts, (std::vector<std::uint32_t>{4}));
  EXPECT_TRUE(heading::section_numbering("IV. Methods")->roman);
  // Lowercase roman numerals are expected not to parse, and neither is a number with no closing
  // period.
  EXPECT_EQ(heading::section_numbering("iv. Methods"), std::nullopt);
  EXPECT_EQ(heading::section_numbering("1.2 Scope"), std::nullopt);
  // A second decimal number later in the text counts; a year with a trailing period does not.
  EXPECT_TRUE(heading::has_additional_decimal_numbering("1. See table 3.2"));
  EXPECT_FALSE(heading::has_additional_decimal_numbering("1. See 2021."));
  // "1. See table 3.2" is no candidate: its would-be child finds no parent.
  std::vector<TextLine> lines = {
      one("1. See table 3.2", 700, {.size = 14, .bold = true, .page = 1}),
      one("1.2. Scope", 700, {.size = 14, .bold = true, .page = 2}),
  };
  EXPECT_TRUE(heading::classify_heading_sequences(lines, {}, {}, 10.0f).empty());
  // A group larger than max(n / 5, 4): 5 numbered members among 10 lines.
  std::vector<TextLine> crowded;
  for (std::uint32_t page = 1; page <= 5; ++page) {
    // Page 1 holds "1. Alpha" and pages 2 to 5 hold "1.2." to "1.5.". Each is followed by a body
    // line, ten lines in all.
    crowded.push_back(one(page == 1 ? "1. Alpha" : "1." + std::to_string(page) + ". Beta", 700, {.size = 14, .bold = true, .page = page}));
    crowded.push_back(one("Body text of the survey runs on here", 600, {.page = page}));
  }
  // Five members exceed max(10 / 5, 4) = 4, so no levels are given.
  EXPECT_TRUE(heading::classify_heading_sequences(crowded, {}, {}, 10.0f).empty());
  crowded.resize(4);  // two members: a pair
  // The first four lines keep "1. Alpha" and "1.2. Beta" on pages 1 and 2, which makes a pair with
  // two levels.
  EXPECT_EQ(heading::classify_heading_sequences(crowded, {}, {}, 10.0f).size(), 2u);
}

}  // namespace

namespace {

TEST(MarkdownHeading, DisplacedBaselinePeers) {
  // "Left" spans 72 to 92 and "Right" starts at 116, so this one line has a 24 point gap between
  // its items.
  const auto split = leafmill_test::line({leafmill_test::item("Left").box(72, 700, 20, 10).size(10),
                                          leafmill_test::item("Right").box(116, 700, 25, 10).size(10)},
                                         700);
  const V lines = {one("Above", 720), split, one("Beside", 701, {.x = 300}), one("Same", 700, {.page = 2, .x = 80}),
                   one("Other page", 700, {.page = 2, .x = 300})};
  EXPECT_TRUE(heading::has_displaced_baseline_peer(lines, 1));   // 24 pt gap between its items
  EXPECT_TRUE(heading::has_displaced_baseline_peer(lines, 2));   // split line 1 pt higher, 228 pt left
  EXPECT_FALSE(heading::has_displaced_baseline_peer(lines, 0));  // 19 pt higher: no peer
  // "Same" on page 2 has "Other page", at the same y and at x 300, as its peer.
  EXPECT_TRUE(heading::has_displaced_baseline_peer(lines, 3));
  const V alone = {one("Same", 700, {.page = 1, .x = 80}), one("Other page", 700, {.page = 2, .x = 300})};
  // With the two lines on different pages, neither has a peer.
  EXPECT_FALSE(heading::has_displaced_baseline_peer(alone, 0));
}

}  // namespace
