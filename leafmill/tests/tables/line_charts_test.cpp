#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tables/line_charts.hpp"

namespace {

namespace dl = leafmill::tables::detect_lines;
using leafmill::types::PdfLine;
using leafmill::types::PdfRect;
using Box = dl::ChartBox;

// `count` vertical strokes from x0, `pitch` apart, from y0 to y1, and rules across them at ys.
void comb(std::vector<PdfLine>& lines, std::size_t count, float x0, float pitch, float y0, float y1,
          std::vector<float> rule_ys = {}) {
  for (std::size_t i = 0; i < count; ++i) {
    const float x = x0 + pitch * static_cast<float>(i);
    lines.push_back({x, y0, x, y1, 1});
  }
  const float x1 = x0 + pitch * static_cast<float>(count - 1);
  for (const float y : rule_ys) lines.push_back({x0, y, x1, y, 1});
}

std::vector<Box> find(const std::vector<PdfLine>& lines, const std::vector<PdfRect>& rects = {}) {
  return dl::detect_dense_line_chart_regions(lines, rects, 1);
}

TEST(LineCharts, CombThresholds) {
  struct Case {
    std::size_t strokes;
    float pitch;
    std::vector<float> rules;
    std::size_t boxes;
  };
  const std::vector<Case> cases = {
      {26, 5, {300, 340, 380}, 0},
      {27, 5, {300, 340, 380}, 1},
      {27, 4.5f, {300, 340, 380}, 0},  // spans 117, under 120
      {27, 5, {300, 302, 380}, 0},     // two rule heights within 3
      {27, 5, {300, 340}, 0},
  };
  for (const auto& c : cases) {
    std::vector<PdfLine> lines;
    comb(lines, c.strokes, 100, c.pitch, 300, 380, c.rules);
    EXPECT_EQ(find(lines).size(), c.boxes) << c.strokes << " " << c.pitch;
  }
  std::vector<PdfLine> lines;
  comb(lines, 27, 100, 5, 300, 380, {300, 340, 380});
  EXPECT_EQ(find(lines), (std::vector<Box>{{80, 280, 250, 400}}));
  // Other pages are not read; the page's own lines give the same.
  EXPECT_TRUE(dl::detect_dense_line_chart_regions(lines, {}, 2).empty());
  EXPECT_EQ(dl::detect_dense_line_chart_regions(lines, std::vector<PdfRect>{}), find(lines));
  // Strokes given in reverse order: the same boxes.
  std::reverse(lines.begin(), lines.end());
  EXPECT_EQ(find(lines), (std::vector<Box>{{80, 280, 250, 400}}));
}

TEST(LineCharts, ShortAndTiltedStrokes) {
  std::vector<PdfLine> lines;
  comb(lines, 40, 100, 5, 300, 339.9f, {300, 320, 339});
  EXPECT_TRUE(find(lines).empty());
  for (const auto& [tilt, found] : {std::pair{0.03f, true}, std::pair{0.04f, false}}) {
    std::vector<PdfLine> tilted;
    for (int i = 0; i < 27; ++i) {
      const float x = 100.0f + 5.0f * static_cast<float>(i);
      tilted.push_back({x, 300, x + 80.0f * tilt, 380, 1});
    }
    for (const float y : {300.0f, 340.0f, 380.0f}) tilted.push_back({95, y, 240, y, 1});
    EXPECT_EQ(find(tilted).size(), found ? 1u : 0u) << tilt;
  }
}

TEST(LineCharts, RunsSplitAtWideGaps) {
  // 27 + 27 strokes with a gap of 40 between them: two runs.
  std::vector<PdfLine> lines;
  comb(lines, 27, 100, 5, 300, 380);
  comb(lines, 27, 270, 5, 300, 380);
  for (const float y : {300.0f, 340.0f, 380.0f}) lines.push_back({100, y, 400, y, 1});
  EXPECT_EQ(find(lines), (std::vector<Box>{{80, 280, 250, 400}, {250, 280, 420, 400}}));
  // 26 + 27: the short piece is no run, the long one is.
  lines.clear();
  comb(lines, 26, 105, 5, 300, 380);
  comb(lines, 27, 270, 5, 300, 380);
  for (const float y : {300.0f, 340.0f, 380.0f}) lines.push_back({100, y, 400, y, 1});
  EXPECT_EQ(find(lines), (std::vector<Box>{{250, 280, 420, 400}}));
  // A regular comb cut once by a gap of 16: no long piece, but the whole comb is a run.
  lines.clear();
  comb(lines, 14, 100, 5, 300, 380);
  comb(lines, 14, 181, 5, 300, 380);
  for (const float y : {300.0f, 340.0f, 380.0f}) lines.push_back({100, y, 250, y, 1});
  EXPECT_EQ(find(lines), (std::vector<Box>{{80, 280, 266, 400}}));
}

TEST(LineCharts, WorkBudget) {
  // 3,000 strokes crossed by 6,000 rules: each rule walks the whole comb, past the step budget.
  std::vector<PdfLine> lines;
  comb(lines, 27, 100, 5, 300, 380, {300, 340, 380});
  ASSERT_EQ(find(lines).size(), 1u);
  comb(lines, 3000, 1000, 5, 300, 380);
  for (int i = 0; i < 6000; ++i) lines.push_back({1000, 300.0f + 0.01f * static_cast<float>(i), 16000, 300.0f, 1});
  EXPECT_TRUE(find(lines).empty());
}

TEST(LineCharts, NestedCandidatesKeepTheSmaller) {
  std::vector<PdfLine> lines;
  comb(lines, 30, 100, 5, 300, 400);
  comb(lines, 30, 102, 5, 300, 390);
  for (const float y : {300.0f, 350.0f, 390.0f}) lines.push_back({95, y, 255, y, 1});
  EXPECT_EQ(find(lines), (std::vector<Box>{{82, 280, 267, 410}}));
}

TEST(LineCharts, Frames) {
  // Charts at (100..245, 300..380); a second one beside, above or diagonal to it.
  auto chart_at = [](std::vector<PdfLine>& lines, float x, float y) {
    comb(lines, 30, x, 5, y, y + 80, {y, y + 40, y + 80});
  };
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> charts;
    PdfRect frame;
    std::vector<Box> boxes;
  };
  const std::vector<Case> cases = {
      {"plot frame", {{100, 300}}, {90, 290, 165, 100, 1}, {{90, 290, 255, 390}}},
      {"flipped frame", {{100, 300}}, {255, 390, -165, -100, 1}, {{90, 290, 255, 390}}},
      {"at the origin", {{100, 300}}, {0, 0, 300, 400, 1}, {{80, 280, 265, 400}}},
      {"too wide", {{100, 300}}, {90, 290, 300, 100, 1}, {{80, 280, 265, 400}}},
      {"too tall", {{100, 300}}, {90, 10, 165, 390, 1}, {{80, 280, 265, 400}}},
      {"two in a row", {{100, 300}, {260, 300}}, {90, 290, 325, 100, 1}, {{90, 290, 415, 390}}},
      {"diagonal", {{100, 300}, {260, 400}}, {90, 290, 325, 200, 1}, {{80, 280, 265, 400}, {240, 380, 425, 500}}},
      {"five charts",
       {{100, 300}, {260, 300}, {420, 300}, {580, 300}, {740, 300}},
       {90, 290, 805, 100, 1},
       {{80, 280, 265, 400}, {240, 280, 425, 400}, {400, 280, 585, 400}, {560, 280, 745, 400}, {720, 280, 905, 400}}},
  };
  for (const auto& c : cases) {
    std::vector<PdfLine> lines;
    for (const auto& [x, y] : c.charts) chart_at(lines, x, y);
    const std::vector<PdfRect> rects = {c.frame, {10, 10, 5, 5, 1}};
    EXPECT_EQ(find(lines, rects), c.boxes) << c.name;
  }
}

}  // namespace
