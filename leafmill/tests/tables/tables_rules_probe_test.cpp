// The ruled-line and cell-mosaic detectors end to end through the probe, on page content written
// as item JSON (items, filled rectangles and stroked rules).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "item_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using leafmill::types::PdfLine;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;

// Holds the items, filled rectangles and stroked rules of one page; json() writes all three
// arrays, and every rect and line is written with page 1 whatever it holds.
struct Content {
  std::vector<TextItem> items;
  std::vector<PdfRect> rects;
  std::vector<PdfLine> lines;

  // Every word gets the same box, 24 wide (6 × 4) and 10 tall, at size 10 in Helvetica, whatever
  // its length, so only its x and y place it in a column or row.
  void text(std::string text, float x, float y) {
    items.push_back(leafmill_test::item(std::move(text)).box(x, y, 6.0f * 4.0f, 10.0f).size(10.0f).font("Helvetica"));
  }
  // A horizontal rule at height y from x0 to x1; the trailing 1 is the page.
  void rule(float y, float x0 = 60.0f, float x1 = 460.0f) { lines.push_back({x0, y, x1, y, 1}); }

  std::string json() const {
    std::string out = "{\"items\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A comma goes before every element except the first, so an empty list writes as [].
      out += (i ? "," : "") + leafmill_test::item_json_line(items[i]);
    }
    out += "],\"rects\":[";
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const auto& r = rects[i];
      // Doubled braces are literal braces in fmt, so only the single {} fields take values.
      out += fmt::format("{}{{\"x\":{},\"y\":{},\"width\":{},\"height\":{},\"page\":1}}", i ? "," : "", r.x, r.y,
                         r.width, r.height);
    }
    out += "],\"lines\":[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      out += fmt::format("{}{{\"x1\":{},\"y1\":{},\"x2\":{},\"y2\":{},\"page\":1}}", i ? "," : "", l.x1, l.y1, l.x2,
                         l.y2);
    }
    return out + "]}";
  }
};

// Each run writes to the same page.json in the fixture's temp directory, so a second run in one
// test replaces the first page before the probe reads it.
class ProbeRuledTables : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"leafmill-ruled"};

  testsupport::ProgramResult run(const Content& content, std::string detector) {
    const auto path = dir / "page.json";
    testsupport::write_file(path, content.json());
    return testsupport::run_program({LEAFMILL_PROBE, "tables", path.string(), "--page", "1", "--detector", detector});
  }
};

// A header and four body rows between rules; rows 15 points apart from y 665 down.
void regional_table(Content& c, float top, std::string first_header) {
  const std::vector<float> xs = {72.0f, 150.0f, 260.0f, 380.0f};
  const std::vector<std::vector<std::string>> rows = {{first_header, "2022", "2023", "Change"},
                                                      {"North", "12", "14", "+2"},
                                                      {"South", "20", "18", "-2"},
                                                      {"East", "7", "9", "+2"},
                                                      {"West", "11", "11", "0"}};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The header sits 14 below top and the body starts 35 below it; for top 560 that gives a
    // header at 546 and body rows at 525, 510, 495 and 480.
    const float y = r == 0 ? top - 14.0f : top - 35.0f - 15.0f * static_cast<float>(r - 1);
    for (std::size_t c2 = 0; c2 < xs.size(); ++c2) {
      c.text(rows[r][c2], xs[c2], y);
    }
  }
}

// Comma-separated indices from first up to first + count - 1; (20, 3) gives "20,21,22", and a
// count of 0 gives an empty string.
std::string items_list(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    out += (i > first ? "," : "") + std::to_string(i);
  }
  return out;
}

const std::string kRegionalMarkdown =
    "|Region|2022|2023|Change|\n|---|---|---|---|\n|North|12|14|+2|\n|South|20|18|-2|\n|East|7|9|+2|\n|West|11|11|0|\n";

// Rule 680 falls between the header at 686 and the first body row at 665, and rule 600 falls below
// the last body row at 620, so the body has no rules inside it.
TEST_F(ProbeRuledTables, ThreeRulesAroundAHeaderAndItsBody) {
  Content c;
  regional_table(c, 700.0f, "Region");
  for (const float y : {700.0f, 680.0f, 600.0f}) {
    c.rule(y);
  }
  const auto found = run(c, "rules");
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "table 1 rules rows=5 columns=4 toc=no items=" + items_list(0, 20) + "\n" + kRegionalMarkdown + "\n");

  // A rule under every body row: a ruled form, not a table of this kind.
  for (const float y : {660.0f, 645.0f, 630.0f, 615.0f}) {
    // With these rules added, a rule now lies under each of the body rows at 665, 650, 635 and
    // 620, giving seven rules in all.
    c.rule(y);
  }
  const auto ruled = run(c, "rules");
  EXPECT_EQ(ruled.out, "no tables\n");
}

// Column rules stand at 200 and 300 only, with none at the outer ends 100 and 400, and the header
// words at 710 lie outside the ruled box.
TEST_F(ProbeRuledTables, OpenEdgeGridWithItsHeaderAboveTheTopRule) {
  Content c;
  for (const float y : {700.0f, 680.0f, 660.0f, 640.0f}) {
    c.rule(y, 100.0f, 400.0f);
  }
  for (const float x : {200.0f, 300.0f}) {
    c.lines.push_back({x, 640.0f, x, 700.0f, 1});
  }
  c.text("Name", 130.0f, 710.0f);
  c.text("Size", 230.0f, 710.0f);
  c.text("Kind", 330.0f, 710.0f);
  for (int r = 0; r < 3; ++r) {
    // Body rows at 686, 666 and 646 each fall inside one 20-point band between neighbouring rules.
    const float y = 686.0f - 20.0f * static_cast<float>(r);
    c.text("a" + std::to_string(r), 130.0f, y);
    c.text("b" + std::to_string(r), 230.0f, y);
    c.text("c" + std::to_string(r), 330.0f, y);
  }
  const auto found = run(c, "rules");
  EXPECT_EQ(found.out, "table 1 rules rows=4 columns=3 toc=no items=" + items_list(0, 12) +
                           "\n|Name|Size|Kind|\n|---|---|---|\n|a0|b0|c0|\n|a1|b1|c1|\n|a2|b2|c2|\n\n");
}

// The lower table is built first, so its items are 0 to 19 and the upper table's are 20 to 39; the
// output still lists the upper table first.
TEST_F(ProbeRuledTables, StackedTablesSplitAtTheirCaption) {
  Content c;
  regional_table(c, 560.0f, "Cost");
  regional_table(c, 700.0f, "Region");
  for (const float y : {700.0f, 680.0f, 600.0f, 560.0f, 540.0f, 460.0f}) {
    c.rule(y);
  }
  // The caption at 575 sits in the 40-point gap between the rules at 600 and 560, which separates
  // the two tables' rules.
  c.text("Table 2: Costs", 72.0f, 575.0f);
  const auto found = run(c, "rules");
  const std::string costs = "|Cost|2022|2023|Change|\n|---|---|---|---|\n|North|12|14|+2|\n|South|20|18|-2|\n"
                            "|East|7|9|+2|\n|West|11|11|0|\n";
  EXPECT_EQ(found.out, "table 1 rules rows=5 columns=4 toc=no items=" + items_list(20, 20) + "\n" +
                           kRegionalMarkdown + "\ntable 2 rules rows=5 columns=4 toc=no items=" + items_list(0, 20) +
                           "\n" + costs + "\n");
}

TEST_F(ProbeRuledTables, MosaicOfCellRectangles) {
  Content c;
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 3; ++col) {
      // Twelve 80 by 20 rectangles tile x 100 to 340; the top row spans y 680 to 700 and each row
      // below is 20 lower.
      c.rects.push_back({100.0f + 80.0f * static_cast<float>(col), 680.0f - 20.0f * static_cast<float>(r), 80.0f, 20.0f, 1});
    }
  }
  // The copy is taken before any words are added, so sparse holds only the rectangles.
  Content sparse = c;
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 3; ++col) {
      // Word rc starts at x 128 + 80c and y 686 - 20r, inside its own cell; w00 lies in the cell
      // from 680 to 700.
      c.text(fmt::format("w{}{}", r, col), 128.0f + 80.0f * static_cast<float>(col), 686.0f - 20.0f * static_cast<float>(r));
    }
  }
  const auto found = run(c, "grid");
  EXPECT_EQ(found.out, "table 1 grid rows=4 columns=3 toc=no items=" + items_list(0, 12) +
                           "\n|w00|w01|w02|\n|---|---|---|\n|w10|w11|w12|\n|w20|w21|w22|\n|w30|w31|w32|\n\n");
  for (int col = 0; col < 3; ++col) {
    // Only row 1 (the cells from 660 to 680) gets words, so three of the twelve cells hold text.
    sparse.text(fmt::format("w1{}", col), 128.0f + 80.0f * static_cast<float>(col), 666.0f);
  }
  EXPECT_EQ(run(sparse, "grid").out, "no tables (sparse grid)\n");
  // The first three rectangles are row 0, so a single row of cells remains.
  sparse.rects.resize(3);  // one row of cells: no grid
  EXPECT_EQ(run(sparse, "grid").out, "no tables (no grid)\n");
}

}  // namespace
