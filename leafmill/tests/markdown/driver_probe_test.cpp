// The page driver through the probe on item JSON pages: ruled tables between paragraphs, a
// table over three table-only pages, the layout measure, broken words and bare URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// Builds one item as JSON, always 10 points high in 10-point Helvetica; the text is inserted as
// is, so callers pass text without quotes or backslashes.
std::string item(const std::string& text, float x, float y, int page, float width = 24.0f) {
  return fmt::format(
      R"({{"text":"{}","x":{},"y":{},"width":{},"height":10,"font_size":10,"font":"Helvetica","page":{}}})", text, x,
      y, width, page);
}

// A header and four body rows between three rules, the header row 14 points under the top rule.
void ruled_table(std::vector<std::string>& items, std::vector<std::string>& rules, int page) {
  const float xs[] = {72.0f, 150.0f, 260.0f, 380.0f};
  const std::vector<std::vector<std::string>> rows = {{"Station", "2022", "2023", "Change"},
                                                      {"North", "12", "14", "+2"},
                                                      {"South", "20", "18", "-2"},
                                                      {"East", "7", "9", "+2"},
                                                      {"West", "11", "11", "0"}};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The header row sits at 686, between the rules at 700 and 680; body rows go down by 15 from
    // 665, so row 1 is at 665 and row 4 at 620, all above the bottom rule at 600.
    const float y = r == 0 ? 686.0f : 665.0f - 15.0f * static_cast<float>(r - 1);
    for (std::size_t c = 0; c < 4; ++c) items.push_back(item(rows[r][c], xs[c], y, page));
  }
  for (const float y : {700.0f, 680.0f, 600.0f}) {
    // Each rule runs from x 60 to 460, across every column start in xs.
    rules.push_back(fmt::format(R"({{"x1":60,"y1":{},"x2":460,"y2":{},"page":{}}})", y, y, page));
  }
}

// Joins items and rules into {"items":[...],"lines":[...]}; an empty vector gives an empty array.
std::string document(const std::vector<std::string>& items, const std::vector<std::string>& rules) {
  return R"({"items":[)" + fmt::format("{}", fmt::join(items, ",")) + R"(],"lines":[)" +
         fmt::format("{}", fmt::join(rules, ",")) + "]}";
}

// Holds the four body rows only, without header and separator, so the multi-page test can repeat
// it once per page.
const std::string kBody = "|North|12|14|+2|\n|South|20|18|-2|\n|East|7|9|+2|\n|West|11|11|0|\n";

class DriverProbe : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"leafmill-driver"};

  // Writes the JSON to doc.json in the test's own directory and runs the probe's markdown command
  // on it, with any extra arguments after the path.
  testsupport::ProgramResult run(const std::string& json, std::vector<std::string> extra = {}) {
    const auto path = dir / "doc.json";
    testsupport::write_file(path, json);
    std::vector<std::string> args = {LEAFMILL_PROBE, "markdown", path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return testsupport::run_program(args);
  }
};

TEST_F(DriverProbe, RuledTableBetweenParagraphs) {
  // The first paragraph at y 740 lies above the top rule and the second at 560 below the bottom
  // rule, so the table is expected between them with a blank line on each side.
  std::vector<std::string> items = {item("The survey began at dawn and ran until the tide turned.", 72, 740, 1, 330)};
  std::vector<std::string> rules;
  ruled_table(items, rules, 1);
  items.push_back(item("The readings were checked against the harbour records.", 72, 560, 1, 330));
  const auto out = run(document(items, rules));
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "The survey began at dawn and ran until the tide turned.\n\n|Station|2022|2023|Change|\n|---|---|---|---|\n" +
                         kBody + "\nThe readings were checked against the harbour records.\n");
}

TEST_F(DriverProbe, TableOverThreeTableOnlyPages) {
  std::vector<std::string> items;
  std::vector<std::string> rules;
  for (int page = 1; page <= 3; ++page) ruled_table(items, rules, page);
  const auto out = run(document(items, rules));
  ASSERT_EQ(out.status, 0) << out.err;
  // Each page repeats the header, yet the expected output has one header and separator followed by
  // the body rows of all three pages.
  EXPECT_EQ(out.out, "|Station|2022|2023|Change|\n|---|---|---|---|\n" + kBody + kBody + kBody);
}

TEST_F(DriverProbe, ComplexityNamesTheTablePage) {
  std::vector<std::string> items = {item("Introduction to the survey of the harbour.", 72, 700, 1, 200)};
  std::vector<std::string> rules;
  ruled_table(items, rules, 2);
  // The table is on page 2 only and page 1 holds a single line, so the JSON must list page 2
  // alone.
  const auto out = run(document(items, rules), {"--complexity"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(out.out.starts_with(R"({"table_pages":[2],)")) << out.out;
  EXPECT_NE(out.out.find(R"("is_complex":true)"), std::string::npos) << out.out;
}

TEST_F(DriverProbe, BrokenWordsAndUrls) {
  const std::vector<std::string> items = {
      item("An example of the harbour survey text, written as a paragraph.", 72, 740, 1, 330),
      item("The tide gauge gave an exam-", 72, 728, 1, 150), item("ple of the readings.", 72, 716, 1, 120),
      item("Read https://example.org/report.", 72, 690, 1, 170)};
  // exam- ends one line and ple starts the next, while the first paragraph already holds example.
  // The URL's trailing period stays outside the link.
  const auto out = run(document(items, {}));
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.out.find("gave an example of the readings."), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("[https://example.org/report](https://example.org/report)."), std::string::npos) << out.out;
}

}  // namespace
