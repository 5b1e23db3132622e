// The rectangle detectors of the tables probe end to end, on pages written as item JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "item_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using leafmill::types::TextItem;

// Builds an 8 pt high item of font size 8 at (x, y), 30 wide unless a width is given.
TextItem at(std::string text, float x, float y, float width = 30.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, 8).size(8);
}

// Collects JSON fragments for one page and joins them into the single object the probe reads.
// Every rectangle and line is tagged page 1, matching the `--page 1` that run passes.
struct PageJson {
  std::vector<std::string> items, rects, lines;
  void item(const TextItem& i) { items.push_back(leafmill_test::item_json_line(i)); }
  void rect(float x, float y, float w, float h) {
    // The doubled braces are fmt escapes for the literal JSON braces.
    rects.push_back(fmt::format(R"({{"x":{},"y":{},"width":{},"height":{},"page":1}})", x, y, w, h));
  }
  void line(float x1, float y1, float x2, float y2) {
    lines.push_back(fmt::format(R"({{"x1":{},"y1":{},"x2":{},"y2":{},"page":1}})", x1, y1, x2, y2));
  }
  std::string text() const {
    return fmt::format(R"({{"items":[{}],"rects":[{}],"lines":[{}]}})", fmt::join(items, ","), fmt::join(rects, ","),
                       fmt::join(lines, ","));
  }
};

class RectProbe : public ::testing::Test {
 protected:
  // Each call writes the page to a new numbered file in the temp dir, so a test that runs twice,
  // such as BarChart, never reads an earlier page. It then puts the probe path, the `tables`
  // command, the file and `--page 1` in front of the caller's arguments.
  testsupport::ProgramResult run(const PageJson& page, std::vector<std::string> args) {
    const auto path = dir_ / ("page" + std::to_string(++count_) + ".json");
    testsupport::write_file(path, page.text());
    args.insert(args.begin(), {LEAFMILL_PROBE, "tables", path.string(), "--page", "1"});
    return testsupport::run_program(args);
  }
  testsupport::TempDir dir_{"leafmill-rect-tables"};
  int count_ = 0;
};

TEST_F(RectProbe, StripedRows) {
  PageJson page;
  const char* regions[] = {"Region", "North", "South", "East", "West", "Centre", "Coast", "Hills"};
  std::string items;
  std::string expected_rows;
  for (int r = 0; r < 8; ++r) {
    // Eight touching 400 x 18 bands run from y 482 down, and each row's three items sit 5 pt above
    // its band's bottom at x 110, 230 and 350.
    const float y = 482.0f - 18.0f * static_cast<float>(r);
    page.rect(100, y, 400, 18);  // alternate greys: the colour is not recorded
    const std::string units = r == 0 ? "Units" : std::to_string(100 + r);
    const std::string price = r == 0 ? "Price" : std::to_string(r) + ".25";
    page.item(at(regions[r], 110, y + 5));
    page.item(at(units, 230, y + 5));
    page.item(at(price, 350, y + 5));
    // Indices run 3r + c, the order in which the items were added, giving 0 to 23.
    for (int c = 0; c < 3; ++c) items += fmt::format("{}{}", items.empty() ? "" : ",", 3 * r + c);
    expected_rows += fmt::format("|{}|{}|{}|\n", regions[r], units, price);
    // Row 0 is the header, so the separator line follows it in the expected Markdown.
    if (r == 0) expected_rows += "|---|---|---|\n";
  }
  const auto result = run(page, {"--detector", "rects"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The probe prints a summary line, then the Markdown rows, then a closing blank line.
  EXPECT_EQ(result.out, "table 1 rects rows=8 columns=3 toc=no items=" + items + "\n" + expected_rows + "\n");
}

TEST_F(RectProbe, StackedBoxes) {
  PageJson page;
  for (int k = 0; k < 6; ++k) {
    const float y = 476.0f - 24.0f * static_cast<float>(k);
    page.rect(100, y, 180, 24);
    // Six touching 180 x 24 boxes hold Option A to Option F. The checks confirm one column of six
    // rows and that the last label reaches the output.
    page.item(at(std::string("Option ") + static_cast<char>('A' + k), 110, y + 8, 40));
  }
  const auto result = run(page, {"--detector", "rects"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("table 1 rects rows=6 columns=1 toc=no items=0,1,2,3,4,5\n")) << result.out;
  EXPECT_NE(result.out.find("Option F"), std::string::npos) << result.out;
}

TEST_F(RectProbe, BarChart) {
  PageJson page;
  page.rect(100, 300, 300, 200);  // plot background
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
  for (int k = 0; k < 6; ++k) {
    const float x = 120.0f + 40.0f * static_cast<float>(k);
    // Bar heights come out as 40, 67, 94, 121, 60 and 87. Each bar stands on y 320, with its value
    // 3 pt above its top and its month at y 308.
    const float h = 40.0f + 22.0f * static_cast<float>(k % 4) + 5.0f * static_cast<float>(k);
    page.rect(x, 320, 20, h);
    page.item(at(std::to_string(static_cast<int>(h)), x + 2, 320 + h + 3, 12));
    page.item(at(months[k], x, 308, 18));
  }
  auto result = run(page, {"--charts"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The chart's bounds are those of the plot background: 100 to 400 across and 300 to 500 up.
  EXPECT_EQ(result.out, "chart bars 100.0 300.0 400.0 500.0\n");
  result = run(page, {"--detector", "rects"});
  // The same page read by the rects detector gives no table.
  EXPECT_EQ(result.out, "no tables\n");
}

TEST_F(RectProbe, LineChart) {
  PageJson page;
  for (int k = 0; k < 30; ++k) {
    const float x = 100.0f + 5.0f * static_cast<float>(k);
    page.line(x, 300, x, 380);
  }
  for (const float y : {300.0f, 340.0f, 380.0f}) page.line(100, y, 245, y);
  page.item(at("Figure 1", 100, 250, 40));
  const auto result = run(page, {"--charts"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The lines span 100 to 245 by 300 to 380, and the reported box is that span widened by 20 on
  // every side. The caption at y 250 lies outside it.
  EXPECT_EQ(result.out, "chart lines 80.0 280.0 265.0 400.0\n");
}

TEST_F(RectProbe, RectGuided) {
  PageJson page;
  for (int k = 0; k < 6; ++k) {
    const float x = 100.0f + 60.0f * static_cast<float>(k);
    page.rect(x, 600, 60, 15);
    // Six 60 x 15 boxes along y 600 cover x 100 to 460, and each holds one year as items 0 to 5.
    page.item(at(std::to_string(2019 + k), x + 5, 604, 20));
  }
  page.item(at("Sales 10 11", 40, 580, 60));  // left of the first boundary: left out
  // Item 7 is one item whose numbers spread across the first five boxes' columns.
  page.item(at("12 13 14 15 16", 100, 588, 200));
  const auto result = run(page, {"--detector", "rect-guided"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The second row splits item 7's text into one cell per number and leaves the sixth column
  // empty, and item 6 is missing from the indices.
  EXPECT_TRUE(result.out.starts_with("table 1 rect-guided rows=2 columns=6 toc=no items=0,1,2,3,4,5,7\n")) << result.out;
  EXPECT_NE(result.out.find("|12|13|14|15|16||"), std::string::npos) << result.out;
}

}  // namespace
