/*
 * Builds made-up page layouts as JSON from text runs and filled rectangles, writes each one to a
 * scratch file, runs the probe program in markdown mode on it, and checks what it prints. run,
 * rect and document build the JSON. probe passes extra flags such as --lines, --charts, --regions
 * or --keep-furniture. count and find checks then assert what was dropped, kept or put in order.
 * The cases cover repeated headers and footers, lone page numbers, two prose columns, and prose
 * columns split around a bar chart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// One item object: a text run at (x, y), half the size wide per character unless `width` is given.
std::string run(const std::string& text, float x, float y, int page, float size = 10.0f, float width = 0.0f) {
  // With the default width, "Page" at size 9 spans 4 × 9 × 0.5 = 18 points.
  if (width == 0.0f) width = static_cast<float>(text.size()) * size * 0.5f;
  // Doubled braces are literal braces in fmt, and both height and font_size take the size. The
  // text goes into the JSON exactly as given.
  return fmt::format(R"({{"text":"{}","x":{},"y":{},"width":{},"height":{},"font_size":{},"font":"Helvetica","page":{}}})",
                     text, x, y, width, size, size, page);
}

std::string rect(float x, float y, float width, float height, int page) {
  return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{},"page":{}}})", x, y, width, height, page);
}

std::string document(const std::vector<std::string>& items, const std::vector<std::string>& rects = {}) {
  return fmt::format(R"({{"items":[{}],"rects":[{}]}})", fmt::join(items, ","), fmt::join(rects, ","));
}

testsupport::ProgramResult probe(const std::string& json, std::vector<std::string> extra = {}) {
  // The static serial gives each call in the process its own file name: doc0.json, doc1.json and
  // so on.
  static int serial = 0;
  testsupport::TempDir dir("leafmill-layout");
  const auto file = dir / fmt::format("doc{}.json", serial++);
  testsupport::write_file(file, json);
  // The arguments are the probe program, the "markdown" mode and the document path, then the extra
  // flags in the order given.
  std::vector<std::string> args = {LEAFMILL_PROBE, "markdown", file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return testsupport::run_program(args);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Searching again from at + 1 counts overlapping matches, so "aaa" holds "aa" twice.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LayoutProbe, RunningHeaderAndFooterOfAReport) {
  std::vector<std::string> items;
  for (int p = 1; p <= 5; ++p) {
    // The same header run at y 760 appears on all five pages. This repeated furniture must appear
    // just once in the default output, and before the first body line.
    items.push_back(run("Quarterly Report of the Harbour Board", 72, 760, p, 9));
    for (int i = 0; i < 20; ++i) {
      items.push_back(run(fmt::format("Line {} of page {} tells of ships and tides in the harbour", i + 1, p), 72,
                          720.0f - 14.0f * static_cast<float>(i), p));
    }
    // The footer as a writer shows it: one run per word.
    items.push_back(run("Page", 280, 40, p, 9));
    // The word runs leave gaps. "Page" ends at 298, the page number starts at 301, "of" spans 308
    // to 317 and "5" starts at 319.
    items.push_back(run(std::to_string(p), 301, 40, p, 9));
    items.push_back(run("of", 308, 40, p, 9));
    items.push_back(run("5", 319, 40, p, 9));
  }
  const auto md = probe(document(items));
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_EQ(count(md.out, "Quarterly Report of the Harbour Board"), 1u) << md.out;
  EXPECT_LT(md.out.find("Quarterly Report"), md.out.find("Line 1 of page 1")) << md.out;
  // If " of 5" appears anywhere, part of a footer survived into the output.
  EXPECT_EQ(md.out.find(" of 5"), std::string::npos) << md.out;

  // With --keep-furniture the header is expected once per page, five times in all.
  const auto kept = probe(document(items), {"--keep-furniture"});
  EXPECT_EQ(count(kept.out, "Quarterly Report of the Harbour Board"), 5u) << kept.out;
}

TEST(LayoutProbe, LoneFoliosOfATwoPageDocument) {
  std::vector<std::string> items;
  for (int p = 1; p <= 2; ++p) {
    for (int i = 0; i < 12; ++i) {
      items.push_back(run(fmt::format("Line {} of page {} tells of ships and tides", i + 1, p), 72,
                          720.0f - 14.0f * static_cast<float>(i), p));
    }
    // The folio sits at y 720 − 154 − 60 = 506. That is 60 points below the last body line at 566,
    // alone at x 300.
    items.push_back(run(std::to_string(p), 300, 720.0f - 14.0f * 11.0f - 60.0f, p));
  }
  const auto md = probe(document(items), {"--lines"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_EQ(md.out.find(R"("text":"1")"), std::string::npos) << md.out;
  EXPECT_EQ(md.out.find(R"("text":"2")"), std::string::npos) << md.out;
  // 24 newlines match the 24 body lines of the two pages, one output line each under --lines, with
  // both folios gone.
  EXPECT_EQ(count(md.out, "\n"), 24u) << md.out;
}

TEST(LayoutProbe, TwoProseColumns) {
  std::vector<std::string> items;
  for (int i = 0; i < 20; ++i) {
    const float y = 720.0f - 14.0f * static_cast<float>(i);
    // With width 200 the left column spans 72 to 272 and the right one 320 to 520, leaving a 48
    // point gutter.
    items.push_back(run(fmt::format("left {} the harbour board met", i), 72, y, 1, 10, 200));
    items.push_back(run(fmt::format("right {} the tide tables came", i), 320, y, 1, 10, 200));
  }
  const auto md = probe(document(items));
  ASSERT_EQ(md.status, 0) << md.err;
  const auto last_left = md.out.find("left 19");
  ASSERT_NE(last_left, std::string::npos) << md.out;
  // Reading order must finish the whole left column, down to "left 19", before the right column
  // starts.
  EXPECT_LT(last_left, md.out.find("right 0")) << md.out;
}

// Two prose columns above and below a bar chart of six bars on a filled plot area (x 100 to
// 500, y 300 to 500) with year ticks under the bars.
std::string chart_page() {
  std::vector<std::string> items;
  for (int i = 0; i < 6; ++i) {
    const float above = 700.0f - 14.0f * static_cast<float>(i);
    const float below = 270.0f - 14.0f * static_cast<float>(i);
    items.push_back(run(fmt::format("upper left {} the harbour board met", i), 72, above, 1, 10, 200));
    items.push_back(run(fmt::format("upper right {} the tide tables came", i), 320, above, 1, 10, 200));
    items.push_back(run(fmt::format("lower left {} the harbour board met", i), 72, below, 1, 10, 200));
    items.push_back(run(fmt::format("lower right {} the tide tables came", i), 320, below, 1, 10, 200));
  }
  // The first rectangle is the filled plot area itself: 400 by 200, starting at (100, 300).
  std::vector<std::string> rects = {rect(100, 300, 400, 200, 1)};
  for (int i = 0; i < 6; ++i) {
    const float x = 130.0f + 60.0f * static_cast<float>(i);
    // The bars are 30 wide at x 130, 190, … 430 and stand on y 310 inside the plot area. Their
    // heights run from 30 to 155, so the tallest top is at 465.
    rects.push_back(rect(x, 310, 30, 30.0f + 25.0f * static_cast<float>(i), 1));
    // Each year label sits 5 points into its bar at y 304, below the bar bottoms, in 6 point type
    // and 16 wide.
    items.push_back(run(fmt::format("{}", 2019 + i), x + 5, 304, 1, 6, 16));
  }
  return document(items, rects);
}

TEST(LayoutProbe, ProseColumnsAroundABarChart) {
  const auto json = chart_page();
  const auto charts = probe(json, {"--charts"});
  ASSERT_EQ(charts.status, 0) << charts.err;
  // The expected chart box is exactly the plot area, from 100 300 to 500 500.
  EXPECT_EQ(charts.out, "page 1: 100 300 500 500\n");

  const auto regions = probe(json, {"--regions"});
  // The region report is compared byte for byte, including its trailing newline.
  EXPECT_EQ(regions.out, R"({"page":1,"ranges":[],"chart_prose_split":196,"band":[100,300,500,500,196]})"
                         "\n");

  const auto md = probe(json);
  ASSERT_EQ(md.status, 0) << md.err;
  // The expected order is: the upper rows of both columns, then the year labels, then the lower
  // left column before the lower right one.
  const std::vector<std::string> order = {"upper left 5", "upper right 0", "upper right 5", "2019",
                                          "lower left 0", "lower left 5",  "lower right 0"};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const auto a = md.out.find(order[i]);
    const auto b = md.out.find(order[i + 1]);
    ASSERT_NE(a, std::string::npos) << order[i] << "\n" << md.out;
    EXPECT_LT(a, b) << order[i] << " before " << order[i + 1] << "\n" << md.out;
  }
  // No paragraph mixes a tick label with prose.
  for (std::size_t start = 0; start < md.out.size();) {
    auto end = md.out.find("\n\n", start);
    if (end == std::string::npos) end = md.out.size();
    const auto paragraph = md.out.substr(start, end - start);
    if (paragraph.find("harbour") != std::string::npos || paragraph.find("tide") != std::string::npos) {
      // Every year label starts with "20" and no prose run contains it. So a prose paragraph
      // holding "20" has taken in a tick label.
      EXPECT_EQ(paragraph.find("20"), std::string::npos) << paragraph;
    }
    start = end + 2;
  }
}

}  // namespace
