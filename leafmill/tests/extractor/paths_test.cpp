// Path geometry of a page: rectangles, stroked segments and rule candidates.
#include "extractor/paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace cs = leafmill::extractor::content_stream;
namespace cd = leafmill::extractor::content_decode;
using leafmill::types::PdfRect;

// Runs the path operators of `content` (with `cm` and `w` tracked as a plain interpreter would).
cs::PageGeometry geometry_of(const std::string& content) {
  auto ops = cd::decode_content_bounded(content, 1000);
  EXPECT_TRUE(ops && *ops);
  cs::Ctm ctm{1, 0, 0, 1, 0, 0};
  float line_width = 1.0f;
  cs::PathState path(1);
  for (const auto& op : **ops) {
    if (op.op == "cm" && op.operands.size() == 6) {
      for (int i = 0; i < 6; ++i) ctm[i] = op.operands[i].number().value_or(0);
    } else if (op.op == "w" && !op.operands.empty()) {
      line_width = op.operands[0].number().value_or(0);
    } else {
      path.apply(op, ctm, line_width);
    }
  }
  return path.finish();
}

TEST(Paths, PaintedShapes) {
  struct Case {
    const char* content;
    std::size_t rects, lines;
  };
  const Case cases[] = {
      {"10 10 m 110 10 l 110 60 l 10 60 l h f", 1, 0},      // a drawn rectangle, filled
      {"10 10 m 110 10 l 110 60 l 10 60 l f", 1, 0},        // three sides: closed when filled
      {"10 10 m 110 10 l 110 60 l 10 60 l 10 10 l S", 0, 4},  // stroked: four segments, no rectangle
      {"10 10 m 110 10 l 110 60 l 10 60 l h S", 0, 0},      // a closed subpath is not stroked
      {"10 10 m 110 10 l 110 60 l 10 60 l s", 0, 4},        // s closes and strokes
      {"10 10 m 110 10 l 110 10.5 l 10 10.5 l h f", 0, 0},  // too flat for a fill rectangle
      {"10 10 m 50 50 l 60 10 l f", 0, 0},                  // a triangle
      {"10 10 100 50 re n", 1, 0},                          // every re is listed, painted or not
      {"10 10 m 20 20 c 30 30 l S", 0, 1},                  // curves add nothing
  };
  for (const auto& c : cases) {
    const auto g = geometry_of(c.content);
    EXPECT_EQ(g.rects.size(), c.rects) << c.content;
    EXPECT_EQ(g.lines.size(), c.lines) << c.content;
    EXPECT_EQ(g.rule_candidates.size(), c.lines) << c.content;
  }
}

TEST(Paths, ReRectanglesReachThePageList) {
  const auto g = geometry_of("2 0 0 -1 5 5 cm 10 10 100 50 re f");
  ASSERT_EQ(g.rects.size(), 1u);
  EXPECT_EQ(g.rects[0].x, 25.0f);
  EXPECT_EQ(g.rects[0].y, -5.0f);
  EXPECT_EQ(g.rects[0].width, 200.0f);
  EXPECT_EQ(g.rects[0].height, -50.0f);  // only a and d scale the size
  EXPECT_EQ(g.painted_rects.size(), 1u);
}

TEST(Paths, StrokeWidthInDeviceSpace) {
  const auto g = geometry_of("3 w 2 0 0 0.5 0 0 cm 0 10 m 100 10 l S 5 5 m 5 5 l S");
  ASSERT_EQ(g.rule_candidates.size(), 2u);
  EXPECT_FLOAT_EQ(g.rule_candidates[0].stroke_width, 1.5f);  // across a horizontal segment: d scales
  EXPECT_FLOAT_EQ(g.rule_candidates[1].stroke_width, 3.0f);  // a point keeps the line width
  EXPECT_FLOAT_EQ(g.lines[0].x2, 200.0f);
  EXPECT_FLOAT_EQ(g.lines[0].y1, 5.0f);
}

TEST(Paths, ClipRectangles) {
  // Two clips 0.3 apart are one; with no fill rectangle the clips are the page's rectangles.
  auto g = geometry_of("10 10 m 110 10 l 110 60 l 10 60 l h W n 10.3 10.3 m 110.3 10.3 l 110.3 60.3 l 10.3 60.3 l h W n");
  EXPECT_EQ(g.rects.size(), 1u);
  // One fill and two clips: the fill list.
  g = geometry_of(
      "10 10 m 110 10 l 110 60 l 10 60 l h W n 200 200 m 300 200 l 300 300 l 200 300 l h W n "
      "0 0 m 50 0 l 50 50 l 0 50 l h f");
  ASSERT_EQ(g.rects.size(), 1u);
  EXPECT_EQ(g.rects[0].width, 50.0f);
}

TEST(Paths, ChoiceBetweenFillsAndClips) {
  const PdfRect r{0, 0, 10, 10, 1};
  auto many = [&](int n, float step) {
    std::vector<PdfRect> v;
    for (int i = 0; i < n; ++i) v.push_back(PdfRect{i * step, 0, 10, 10, 1});
    return v;
  };
  EXPECT_EQ(cs::choose_page_rects({}, many(3, 20), many(1, 20)).size(), 3u);  // f >= 3c: fills
  EXPECT_EQ(cs::choose_page_rects({}, many(2, 20), many(4, 20)).size(), 4u);  // c > 3: clips
  EXPECT_EQ(cs::choose_page_rects({}, many(2, 20), many(3, 20)).size(), 2u);  // c <= 3: fills
  EXPECT_EQ(cs::choose_page_rects({r}, many(2, 20), many(4, 20)).size(), 1u);  // any re wins
  EXPECT_EQ(cs::dedup_rects({r, PdfRect{0.4f, 0.4f, 10.4f, 10.4f, 1}, PdfRect{0.4f, 0.4f, 10, 10, 2}}).size(), 2u);
}

}  // namespace
