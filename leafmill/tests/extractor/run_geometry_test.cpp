// Run geometry, word-gap helpers and the page join threshold as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "extractor/run_geometry.hpp"
#include "extractor/word_gaps.hpp"

namespace leafmill::extractor {
namespace {

using content_decode::Operand;

TEST(RunGeometry, Estimates) {
  // Each estimate is half the font size per character, counted in characters rather than bytes:
  // three characters at size 10 give 15, and the two-byte UTF-8 é gives 5.
  EXPECT_FLOAT_EQ(geometry::estimated_advance_ts("abc", 10.0f), 15.0f);
  EXPECT_FLOAT_EQ(geometry::estimated_advance_ts("\u00E9", 10.0f), 5.0f);
  EXPECT_FLOAT_EQ(geometry::estimated_advance_ts("", 10.0f), 0.0f);
  // Traced: three codes at 5 each make 15, plus 1 for each of the three codes and 2 for the one
  // space, 20 in all.
  EXPECT_FLOAT_EQ(content_stream::estimated_string_advance_ts("a b", nullptr, 10.0f, 1.0f, 2.0f), 20.0f);
  fonts::FontWidthInfo two_byte;
  two_byte.two_byte = true;
  // Three bytes of two-byte codes: two codes, no spaces.
  EXPECT_FLOAT_EQ(content_stream::estimated_string_advance_ts(std::string("\0 \0", 3), &two_byte, 10.0f, 0.0f, 5.0f),
                  10.0f);
  // An absent string estimates to zero, whatever the spacings.
  EXPECT_FLOAT_EQ(content_stream::estimated_string_advance_ts(std::nullopt, nullptr, 10.0f, 1.0f, 2.0f), 0.0f);
}

TEST(RunGeometry, BoxesAndRotations) {
  struct Case {
    Matrix m;
    bool y_flipped;
    float size;
    float scale;
    float x, y, width, height, rotation;
  };
  // Every case advances 10 on a matrix whose last two entries are the start. A zero first entry
  // gives width 0. A negative fourth entry without y_flipped moves y down by the height, 50 − 12 =
  // 38, and reports 180 degrees, while y_flipped keeps 50 and 0. Scale −1 at x 100 places the box
  // to the left, 100 − 10 = 90, with the width still 10.
  const std::vector<Case> cases = {
      {{1, 0, 0, 1, 72, 700}, false, 12, 1, 72, 700, 10, 12, 0},
      {{0, 0, 0, 1, 5, 5}, false, 12, 1, 5, 5, 0, 12, 0},
      {{1, 0, 0, -1, 50, 50}, false, 12, 1, 50, 38, 10, 12, 180},
      {{1, 0, 0, -1, 50, 50}, true, 12, 1, 50, 50, 10, 12, 0},
      {{1, 0, 0, 1, 100, 0}, false, 12, -1, 90, 0, 10, 12, 0},
  };
  for (const auto& c : cases) {
    const auto g = geometry::scaled_run_geometry(c.m, 10.0f, 3.0f, true, c.y_flipped, c.size, c.scale);
    EXPECT_FLOAT_EQ(g.x, c.x);
    EXPECT_FLOAT_EQ(g.y, c.y);
    EXPECT_FLOAT_EQ(g.width, c.width);
    EXPECT_FLOAT_EQ(g.height, c.height);
    EXPECT_FLOAT_EQ(g.rotation, c.rotation);
    EXPECT_TRUE(g.width_is_measured);
  }
  // Turns degrees into a cosine and sine pair, at 57.29578 degrees per radian, so
  // baseline_rotation sees a direction vector.
  auto at = [](float degrees) {
    const float r = degrees / 57.29578f;
    return geometry::baseline_rotation(std::cos(r), std::sin(r));
  };
  // Angles within a few thousandths of a degree of a right angle snap to it: 359.996 gives 0 and
  // 89.995 gives 90. An angle such as 45.3 comes back unchanged, and a zero vector gives 0.
  EXPECT_FLOAT_EQ(at(359.996f), 0.0f);
  EXPECT_FLOAT_EQ(at(89.995f), 90.0f);
  EXPECT_NEAR(at(45.3f), 45.3f, 1e-3f);
  EXPECT_FLOAT_EQ(geometry::baseline_rotation(0.0f, 0.0f), 0.0f);

  // The unit square's corners map to (200,300), (200,400), (150,300) and (150,400). The box
  // therefore starts at the smallest x and y, 150 and 300, and spans 50 by 100.
  const auto box = image_bbox_from_ctm({0, 100, -50, 0, 200, 300});
  EXPECT_FLOAT_EQ(box.x, 150.0f);
  EXPECT_FLOAT_EQ(box.y, 300.0f);
  EXPECT_FLOAT_EQ(box.width, 50.0f);
  EXPECT_FLOAT_EQ(box.height, 100.0f);
}

TEST(RunGeometry, ActualTextBoundsAndClips) {
  // include adds one box per call; two boxes each 10 wide, at 0 and at 10, reach max_x 20.
  content_stream::ActualTextBounds same;
  same.include(0, 0, 10, 10, 0, 1.0f, 12.0f);
  same.include(10, 0, 10, 10, 0, 1.0f, 12.0f);
  EXPECT_FALSE(same.direction_mixed);
  EXPECT_FLOAT_EQ(same.max_x, 20.0f);
  // A copy given a negative last argument, where earlier calls had a positive one, marks the
  // bounds direction_mixed.
  content_stream::ActualTextBounds mixed = same;
  mixed.include(30, 0, 10, 10, 0, 1.0f, -12.0f);
  EXPECT_TRUE(mixed.direction_mixed);
  content_stream::ActualTextBounds unscaled;
  // A zero sixth argument contributes no box, so has_bounds stays false.
  unscaled.include(0, 0, 10, 10, 0, 0.0f, 12.0f);
  EXPECT_FALSE(unscaled.has_bounds);

  types::TextItem item;
  item.x = 0.0f;
  item.width = 10.0f;
  item.y = 0.0f;
  item.height = 8.0f;
  // The item ends at x 10. A clip starting 1.5 past that end still keeps the item, and one
  // starting 3 past it drops it. No clip keeps everything, and an image item is kept even by the
  // far clip.
  const clip_boundaries::ClipRect near{11.5f, 0.0f, 50.0f, 50.0f};
  const clip_boundaries::ClipRect far{13.0f, 0.0f, 50.0f, 50.0f};
  EXPECT_TRUE(geometry::clip_keeps_item(item, near));
  EXPECT_FALSE(geometry::clip_keeps_item(item, far));
  EXPECT_TRUE(geometry::clip_keeps_item(item, std::nullopt));
  item.kind = types::TextItemKind::image();
  EXPECT_TRUE(geometry::clip_keeps_item(item, far));
}

Operand number(float v) { return Operand{v}; }
Operand string(std::string bytes) { return Operand{content_decode::String{std::move(bytes), false}}; }

// Each byte decodes as itself.
std::optional<std::string> identity(std::string_view bytes) { return std::string(bytes); }

// Builds a TJ operand list of one-glyph strings with each gap between them as a negated number, so
// TRAC with gaps 150, 150, 160 yields T, −150, R, −150, A, −160, C; gaps must hold one entry fewer
// than glyphs.
std::vector<Operand> tracked(const std::string& glyphs, const std::vector<float>& gaps) {
  std::vector<Operand> out;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (i > 0) out.push_back(number(-gaps[i - 1]));
    out.push_back(string(std::string(1, glyphs[i])));
  }
  return out;
}

TEST(WordGaps, Helpers) {
  using word_gaps::junction_takes_space;
  // A space belongs between two letters, but not before a comma, not before an existing space, and
  // not when no character precedes.
  EXPECT_FALSE(junction_takes_space(U'a', U','));
  EXPECT_TRUE(junction_takes_space(U'a', U'b'));
  EXPECT_FALSE(junction_takes_space(U'x', U' '));
  EXPECT_FALSE(junction_takes_space(std::nullopt, U'b'));

  struct Case {
    std::string glyphs;
    std::vector<float> gaps;
    std::optional<float> expected;
  };
  // Uppercase glyphs with near-equal gaps of 150 and 160 yield 150. The same gaps between
  // lowercase glyphs yield nothing, while even gaps of 110 do. One outlying gap of 500 is
  // tolerated, and a negative gap rules tracking out.
  const std::vector<Case> cases = {
      {"TRAC", {150, 150, 160}, 150.0f},
      {"trac", {150, 150, 160}, std::nullopt},
      {"trac", {110, 110, 110}, 110.0f},
      {"TRACK", {150, 150, 160, 500}, 150.0f},
      {"TRAC", {150, -20, 160}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(word_gaps::tj_tracking(tracked(c.glyphs, c.gaps), nullptr, identity, 100.0f), c.expected) << c.glyphs;
  }
  // Inserting a number right after the first gap puts two numbers in a row, which rules tracking
  // out.
  auto two_numbers = tracked("TRAC", {150, 150, 160});
  two_numbers.insert(two_numbers.begin() + 2, number(-10));
  EXPECT_EQ(word_gaps::tj_tracking(two_numbers, nullptr, identity, 100.0f), std::nullopt);

  // Tc 3 at size 10 is 300 thousandths: wider than a unit of 120.
  const auto candidate = word_gaps::word_gap_candidate("ab", "ab", nullptr, 10.0f, 3.0f, 0.0f, 120.0f, identity);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->first, "a b");
  EXPECT_FLOAT_EQ(candidate->second.trailing_spacing, 3.0f);
  EXPECT_FALSE(word_gaps::word_gap_candidate("ab", "ab", nullptr, 10.0f, 1.0f, 0.0f, 120.0f, identity));
  // 300 thousandths at size 10 is 3 points, exactly the spacing of 3, so the offset takes it back;
  // 100 thousandths is only 1 point.
  EXPECT_TRUE(word_gaps::offset_takes_spacing_back(number(300), 3.0f, 10.0f));
  EXPECT_FALSE(word_gaps::offset_takes_spacing_back(number(100), 3.0f, 10.0f));

  // A code with a zero width counts as a dependent sign and one of width 500 does not; without
  // width records no code does.
  fonts::FontWidthInfo widths;
  widths.widths = {{0x41, 500}, {0x42, 0}};
  EXPECT_TRUE(word_gaps::is_dependent_sign("B", &widths));
  EXPECT_FALSE(word_gaps::is_dependent_sign("A", &widths));
  EXPECT_FALSE(word_gaps::is_dependent_sign("B", nullptr));

  // A two-code string of zero-width signs between two offsets folds away; any other string
  // longer than one code rules the tracking out.
  widths.widths[0x43] = 500;
  const auto with_middle = [](std::string middle) {
    return std::vector<Operand>{string("A"), number(-150), string(std::move(middle)), number(-10),
                                string("A"), number(-150), string("A")};
  };
  EXPECT_EQ(word_gaps::tj_tracking(with_middle("BB"), &widths, identity, 100.0f), 150.0f);
  EXPECT_EQ(word_gaps::tj_tracking(with_middle("BC"), &widths, identity, 100.0f), std::nullopt);
  EXPECT_EQ(word_gaps::tj_tracking(with_middle("CA"), &widths, identity, 100.0f), std::nullopt);
}

TEST(WordGaps, CanvaJoinThreshold) {
  // Each glyph is 5 wide at size 10, and the next starts 5 plus gap × 10 further on, so the gaps
  // are given in ems.
  auto glyphs = [](const std::vector<float>& gaps) {
    std::vector<types::TextItem> items;
    float x = 0.0f;
    for (std::size_t i = 0; i <= gaps.size(); ++i) {
      types::TextItem item;
      item.text = "a";
      item.x = x;
      item.width = 5.0f;
      item.font_size = 10.0f;
      items.push_back(item);
      if (i < gaps.size()) x += 5.0f + gaps[i] * 10.0f;
    }
    return items;
  };
  // Eight even gaps of half an em set the threshold at 0.775; replacing one of them with a 0.3 em
  // gap drops it to 0.1.
  EXPECT_FLOAT_EQ(text_utils::compute_canva_join_threshold(glyphs(std::vector<float>(8, 0.5f))), 0.775f);
  auto with_small = std::vector<float>(8, 0.5f);
  with_small[3] = 0.3f;
  EXPECT_FLOAT_EQ(text_utils::compute_canva_join_threshold(glyphs(with_small)), 0.1f);
}

TEST(WordGaps, PendingSpaceRatio) {
  std::vector<types::TextItem> items(1);
  items[0].text = "word";
  items[0].width = 20.0f;
  items[0].font_size = 10.0f;
  items[0].page = 1;
  // The blank run starts at 21, 1 past the word's end at 20, and notes a pending space after the
  // word.
  geometry::RunGeometry blank{21.0f, 0.0f, 1.5f, 10.0f, 0.0f, true};
  const auto pending = content_stream::PendingSpace::note(std::nullopt, items, blank, 1);
  ASSERT_TRUE(pending);
  geometry::RunGeometry next{23.0f, 0.0f, 10.0f, 12.0f, 0.0f, true};
  // Resolving against a run of size 12, 20 % larger than the word's 10, leaves the text alone. The
  // same pending value can then be resolved at size 10, which appends the space.
  content_stream::PendingSpace::resolve(pending, items, next, "next", 12.0f);
  EXPECT_EQ(items[0].text, "word");  // 20% larger: no space
  content_stream::PendingSpace::resolve(pending, items, next, "next", 10.0f);
  EXPECT_EQ(items[0].text, "word ");
  // A word ending in a closing parenthesis gets no pending space.
  items[0].text = "word)";
  EXPECT_FALSE(content_stream::PendingSpace::note(std::nullopt, items, blank, 1));
}

}  // namespace
}  // namespace leafmill::extractor
