// The tables probe's align detector end to end, on pages written as item JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using leafmill::types::TextItem;

// Argument order is text, x, y, size, width, while the box takes x, y, width, then height; the
// type size serves as the box height.
TextItem at(std::string text, float x, float y, float size, float width) {
  return leafmill_test::item(std::move(text)).box(x, y, width, size).size(size);
}

// Writes each item as one JSON line into page.jsonl in a temporary directory, then runs the
// probe's tables command on page 1 with the align detector and a body size of 10. Any extra flags
// go after these, and the call returns the probe's standard output.
std::string run_align(const std::vector<TextItem>& items, std::vector<std::string> extra = {}) {
  testsupport::TempDir dir("leafmill-align");
  std::string json;
  for (const auto& item : items) json += leafmill_test::item_json_line(item) + "\n";
  testsupport::write_file(dir / "page.jsonl", json);
  std::vector<std::string> args = {LEAFMILL_PROBE, "tables", (dir / "page.jsonl").string(), "--page", "1",
                                   "--detector", "align", "--body-size", "10"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto result = testsupport::run_program(args);
  // A nonzero status is reported with the probe's error text, but the output is still returned so
  // that the caller's checks run.
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// Lines of 10 pt body prose at x 72, 400 wide and 14 apart: six lines from 720 end at 650.
std::vector<TextItem> prose(float top, int lines) {
  std::vector<TextItem> items;
  for (int r = 0; r < lines; ++r) {
    items.push_back(at("The committee met twice this year and agreed on the budget for the coming season", 72,
                       top - 14.0f * static_cast<float>(r), 10, 400));
  }
  return items;
}

TEST(ProbeAlignTables, SmallTypeTableUnderBodyHeader) {
  auto items = prose(720, 6);
  // Headers in body type at y 620 stand 14 above the first 8 pt row at 606. The rows then step 12
  // down to 558.
  items.push_back(at("Region", 72, 620, 10, 32));
  items.push_back(at("2022", 200, 620, 10, 22));
  items.push_back(at("2023", 300, 620, 10, 22));
  const char* names[] = {"North", "South", "East", "West", "Central"};
  for (int r = 0; r < 5; ++r) {
    const float y = 606.0f - 12.0f * static_cast<float>(r);
    items.push_back(at(names[r], 72, y, 8, 24));
    items.push_back(at(std::to_string(10 + r) + ".5", 200, y, 8, 16));
    items.push_back(at(std::to_string(20 + r) + ".75", 300, y, 8, 18));
  }
  const auto out = run_align(items);
  // Items 0 to 5 are the prose lines, so the table's indices start at 6. The six rows are the
  // header plus five data rows.
  EXPECT_TRUE(out.starts_with("table 1 align rows=6 columns=3 toc=no items=6,7,8,9,"));
  EXPECT_NE(out.find("\n|Region|2022|2023|\n|---|---|---|\n|North|10.5|20.75|\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("table 2"), std::string::npos) << out;
}

TEST(ProbeAlignTables, ContentsPage) {
  std::vector<TextItem> items;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"Introduction", "1"}, {"Background", "3"}, {"Methods", "7"}, {"Discussion", "12"}, {"Results", "15"}};
  for (std::size_t r = 0; r < entries.size(); ++r) {
    const float y = 700.0f - 20.0f * static_cast<float>(r);
    const auto& [title, page] = entries[r];
    // Titles take 5.5 points a character: "Introduction" ends at 72 + 66 = 138. Its leader then
    // starts at 141 and is 294 wide, ending at 435, which is 10 before the "1" at 445.
    const float title_end = 72.0f + 5.5f * static_cast<float>(title.size());
    const float width = 5.0f * static_cast<float>(page.size());
    items.push_back(at(title, 72, y, 10, title_end - 72.0f));
    // The leader ends 10 points before the right-aligned number.
    items.push_back(at(". . . . . . . . . . . . . . . . . . . .", title_end + 3.0f, y, 10, 450.0f - width - 10.0f - title_end - 3.0f));
    items.push_back(at(page, 450.0f - width, y, 10, width));
  }
  // A contents list prints as tab-separated rows rather than a pipe table. Its indices cover all
  // fifteen items: title, leader and number on each of five rows.
  EXPECT_EQ(run_align(items),
            "table 1 align rows=5 columns=2 toc=yes items=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14\n"
            "Introduction\t1\nBackground\t3\nMethods\t7\nDiscussion\t12\nResults\t15\n\n");
}

TEST(ProbeAlignTables, BodyTypeColumnsAndProse) {
  const std::vector<std::vector<std::string>> rows = {{"Name", "Role", "Office"},     {"Alice", "Engineer", "Berlin"},
                                                      {"Bob", "Manager", "Paris"},    {"Carol", "Designer", "Rome"},
                                                      {"Dave", "Analyst", "Oslo"},    {"Eve", "Tester", "Madrid"}};
  std::vector<TextItem> items;
  const float xs[] = {72, 200, 330};
  // Rows 16 apart in 10 pt type, each cell 5 points a character wide.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      items.push_back(at(rows[r][c], xs[c], 700.0f - 16.0f * static_cast<float>(r), 10,
                         5.0f * static_cast<float>(rows[r][c].size())));
    }
  }
  const auto out = run_align(items);
  EXPECT_TRUE(out.starts_with("table 1 align rows=6 columns=3 toc=no items=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n"
                              "|Name|Role|Office|\n|---|---|---|\n|Alice|Engineer|Berlin|\n"))
      << out;
  // The small-type pass alone finds nothing in body type.
  EXPECT_EQ(run_align(items, {"--small-type-only"}), "no tables\n");
  // Thirty aligned prose lines in one column give no table.
  EXPECT_EQ(run_align(prose(700, 30)), "no tables\n");
}

TEST(ProbeAlignTables, BadBodySize) {
  // Each value, zero, text, negative or not a number, must make the probe exit with status 2.
  for (const auto* bad : {"0", "x", "-3", "nan"}) {
    const auto result = testsupport::run_program({LEAFMILL_PROBE, "tables", "x.json", "--page", "1", "--body-size", bad});
    EXPECT_EQ(result.status, 2) << bad;
  }
}

}  // namespace
