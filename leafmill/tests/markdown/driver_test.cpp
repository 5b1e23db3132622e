// The page driver on records, with detectors that return given tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_json.hpp"
#include "markdown/driver.hpp"

namespace {

namespace md = leafmill::markdown;
using leafmill::tables::Table;
using leafmill::types::TextItem;

// Default thresholds shared by every conversion in this file.
const leafmill::extractor::layout::JoinThresholds no_thresholds;

// Width is 5 points per byte of text, so word("Depth", ...) is 25 wide; height and font size are
// 10.
TextItem word(std::string text, float x, float y, std::uint32_t page = 1) {
  const float width = static_cast<float>(text.size()) * 5.0f;
  return leafmill_test::item(std::move(text)).box(x, y, width, 10.0f).size(10.0f).page(page);
}

// Runs the driver with the given detectors and page count; the two empty arguments and the
// thresholds are the same for every call.
std::string convert(std::vector<TextItem> items, const md::TableDetectors& detectors, leafmill::MarkdownOptions options = {},
                    std::uint32_t page_count = 1) {
  const md::MarkdownInputs inputs{.join_thresholds = no_thresholds, .page_count = page_count};
  return md::convert_items_with_detectors(std::move(items), options, {}, {}, inputs, detectors);
}

TEST(PageDriver, EmptyAndImageOnly) {
  const md::TableDetectors none;
  EXPECT_EQ(convert({}, none), "");
  leafmill::MarkdownOptions options;
  options.image_placeholders = true;
  auto image = leafmill::types::make_image_item("Im3", {72, 500, 100, 100}, 1, std::nullopt);
  const auto out = convert({image}, none, options);
  EXPECT_NE(out.find("![Image: Im3](image)"), std::string::npos) << out;
  // image_name takes the name out of "[Image: ...]" only when both the prefix and the closing
  // bracket are there; otherwise the text comes back unchanged.
  EXPECT_EQ(md::image_name("[Image: Im3]"), "Im3");
  EXPECT_EQ(md::image_name("[Image: "), "[Image: ");
  EXPECT_EQ(md::image_name("[Image: Im3"), "[Image: Im3");
}

TEST(PageDriver, TableItemsLeaveTheText) {
  md::TableDetectors fakes;
  // The fake claims, through item_indices, every item at y 600 or below, which is all but the
  // first line.
  fakes.rects = [](std::span<const TextItem> items, std::span<const leafmill::types::PdfRect>, std::uint32_t) {
    leafmill::tables::Table t;
    t.column_positions = {72, 200};
    t.row_positions = {600, 580};
    t.cells = {{"Station", "Depth"}, {"North", "12"}};
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].y <= 600.0f) t.item_indices.push_back(i);
    }
    return leafmill::tables::detect_rects::RectTables{{t}, {}};
  };
  const auto out = convert({word("Before the table.", 72, 700), word("Station", 72, 600), word("Depth", 200, 600),
                            word("North", 72, 580), word("12", 200, 580)},
                           fakes);
  EXPECT_NE(out.find("Before the table."), std::string::npos) << out;
  EXPECT_NE(out.find("|Station|Depth|"), std::string::npos) << out;
  // The claimed items must not also come out as a paragraph line.
  EXPECT_EQ(out.find("North 12"), std::string::npos) << out;
}

TEST(PageDriver, OnePageOfALongerDocument) {
  leafmill::MarkdownOptions options;
  options.strip_furniture = false;
  options.page_markers = true;
  // One item on page 7 of a ten-page document: the marker names the item's page, not the position
  // of the page among those converted.
  const auto out = convert({word("Harbour", 72, 700, 7)}, {}, options, 10);
  EXPECT_NE(out.find("<!-- Page 7 -->"), std::string::npos) << out;
}

// A block with only its markdown set; the remaining fields are empty or zero.
md::convert::PositionedMarkdown block(std::string markdown) { return {std::move(markdown), std::nullopt, 0, 0}; }

TEST(ContinuedTables, Merge) {
  md::convert::BlocksByPage blocks;
  // Pages 4 to 6 carry three-column tables; page 5 repeats the header, and page 6 starts straight
  // with data, so its first row and separator sit where a header would.
  blocks[4] = {block("|A|B|C|\n|---|---|---|\n|1|2|3|\n\nNote: four\n")};
  blocks[5] = {block("|A|B|C|\n|---|---|---|\n|4|5|6|\n")};
  blocks[6] = {block("|7|8|9|\n|---|---|---|\n|10|11|12|\n")};
  auto merged = blocks;
  md::merge_continued_tables(merged, {});
  ASSERT_EQ(merged.size(), 1u);
  // One block remains on page 4: page 5's repeated header is gone, page 6's first row becomes
  // data, and the note after page 4's table moves below all the rows.
  EXPECT_EQ(merged[4].front().markdown, "|A|B|C|\n|---|---|---|\n|1|2|3|\n|4|5|6|\n|7|8|9|\n|10|11|12|\n\nNote: four\n");

  auto wider = blocks;
  wider[5] = {block("|A|B|C|D|\n|---|---|---|---|\n|4|5|6|7|\n")};
  md::merge_continued_tables(wider, {});
  // A four-column table on page 5 matches neither neighbour, so no page is merged, not even 5 with
  // 6.
  EXPECT_EQ(wider.size(), 3u);

  auto excluded = blocks;
  md::merge_continued_tables(excluded, {5});
  // Excluding page 5 leaves it in place and also keeps page 6 from joining page 4 across it.
  EXPECT_EQ(excluded.size(), 3u);
}

// Pages that keep text: the table at the foot of page 4 goes on in the table at the head of
// page 5, with or without a repeated header row; text between them keeps them apart.
TEST(ContinuedTables, AcrossTextAtTheEdges) {
  // Blocks with a y position and x 72; on each page the first block lies higher up than the
  // second.
  const auto at = [](std::string markdown, float y) { return md::convert::PositionedMarkdown{std::move(markdown), std::nullopt, y, 72}; };
  md::convert::BlocksByPage blocks;
  blocks[4] = {at("|X|Y|\n|---|---|\n|x|y|\n", 700), at("|A|B|C|\n|---|---|---|\n|1|2|3|\n", 300)};
  blocks[5] = {at("|4|5|6|\n|---|---|---|\n|7|8|9|\n", 760), at("|P|Q|\n|---|---|\n|p|q|\n", 200)};
  const std::set<std::uint32_t> text_pages = {4, 5};
  auto merged = blocks;
  // Page 4's lower table (y 300) takes page 5's upper table (y 760); page 5's first row, |4|5|6|,
  // becomes a data row, and only the P/Q table stays on page 5.
  md::merge_continued_tables(merged, text_pages, {{4, {.foot = true}}, {5, {.head = true}}});
  ASSERT_EQ(merged[4].size(), 2u);
  EXPECT_EQ(merged[4][1].markdown, "|A|B|C|\n|---|---|---|\n|1|2|3|\n|4|5|6|\n|7|8|9|\n");
  ASSERT_EQ(merged[5].size(), 1u);
  EXPECT_EQ(merged[5][0].markdown, "|P|Q|\n|---|---|\n|p|q|\n");

  auto repeated = blocks;
  repeated[5][0].markdown = "|A|B|C|\n|---|---|---|\n|7|8|9|\n";
  md::merge_continued_tables(repeated, text_pages, {{4, {.foot = true}}, {5, {.head = true}}});
  EXPECT_EQ(repeated[4][1].markdown, "|A|B|C|\n|---|---|---|\n|1|2|3|\n|7|8|9|\n");

  // A row that the page turn cuts: its tail, with an empty first cell, carries on the last row.
  auto cut = blocks;
  // Here the tail sits in the third column, so it is appended to 3 in that same column.
  cut[5][0].markdown = "|A|B|C|\n|---|---|---|\n||| and more\n|7|8|9|\n";
  md::merge_continued_tables(cut, text_pages, {{4, {.foot = true}}, {5, {.head = true}}});
  EXPECT_EQ(cut[4][1].markdown, "|A|B|C|\n|---|---|---|\n|1|2|3 and more|\n|7|8|9|\n");

  // A foot flag on page 4 alone, a head flag on page 5 alone, or neither: each leaves both pages
  // with their two tables.
  for (const auto& edges : std::vector<md::TableEdgesByPage>{{{4, {.foot = true}}}, {{5, {.head = true}}}, {}}) {
    auto apart = blocks;
    md::merge_continued_tables(apart, text_pages, edges);
    EXPECT_EQ(apart[4].size(), 2u);
    EXPECT_EQ(apart[5].size(), 2u);
  }
}

}  // namespace

namespace {

using leafmill::structure_tree::StructRole;

TEST(PageDriver, StructureRolesReachTheWriterWhenHalfTheItemsCarryThem) {
  // Four items; the first, at body size, is tagged H1.
  const auto items = [](std::size_t with_mcid) {
    std::vector<TextItem> out;
    const char* texts[] = {"Harbour works", "The first paragraph of the report.", "It goes on below.",
                           "And it ends here."};
    for (std::size_t i = 0; i < 4; ++i) {
      auto b = leafmill_test::item(texts[i]).box(72, 700.0f - 30.0f * static_cast<float>(i), 150, 10).size(10);
      if (i < with_mcid) b.mcid(static_cast<std::int64_t>(i));
      out.push_back(b);
    }
    return out;
  };
  // Roles are keyed by page, then by mcid: mcid 0 on page 1 is H1, the others P.
  md::classify::StructRoles roles;
  roles[1][0] = StructRole::standard(StructRole::Kind::H1);
  for (std::int64_t m = 1; m < 4; ++m) roles[1][m] = StructRole::standard(StructRole::Kind::P);
  // With all four items tagged, or two of four, the H1 role makes a heading; with one of four it
  // does not.
  for (const auto& [with_mcid, heading] : std::vector<std::pair<std::size_t, bool>>{{4, true}, {2, true}, {1, false}}) {
    const md::MarkdownInputs inputs{.join_thresholds = no_thresholds, .struct_roles = &roles, .page_count = 1};
    const auto out = md::convert_items_with_detectors(items(with_mcid), {}, {}, {}, inputs, {});
    EXPECT_EQ(out.starts_with("# Harbour works"), heading) << with_mcid << "\n" << out;
  }
}

TEST(PageDriver, PageNumberFlagsReplaceTheFilter) {
  std::vector<TextItem> items = {word("The harbour report begins here.", 72, 700), word("7", 300, 40)};
  // Flags are given but none is set, so the 7 stays; without flags the driver's own filter drops
  // it, although drop_page_number_lines is off.
  const std::vector<std::uint8_t> flags = {0, 0};
  const md::MarkdownInputs flagged{.join_thresholds = no_thresholds, .page_number_flags = std::span(flags), .page_count = 1};
  leafmill::MarkdownOptions options;
  options.strip_furniture = false;
  options.drop_page_number_lines = false;
  EXPECT_NE(md::convert_items_with_detectors(items, options, {}, {}, flagged, {}).find("7"), std::string::npos);
  const md::MarkdownInputs unflagged{.join_thresholds = no_thresholds, .page_count = 1};
  EXPECT_EQ(md::convert_items_with_detectors(items, options, {}, {}, unflagged, {}).find("7"), std::string::npos);
}

TEST(PageDriver, RepeatedEdgeTextMakesAnAlignmentTableFurniture) {
  // With the top line on three pages the table is dropped; on two pages it stays.
  for (const auto& [pages, kept] : std::vector<std::pair<std::uint32_t, bool>>{{3, false}, {2, true}}) {
    std::vector<TextItem> items;
    for (std::uint32_t p = 1; p <= pages; ++p) {
      items.push_back(word("Harbour Report", 72, 780, p));
      for (int i = 0; i < 6; ++i) items.push_back(word("line" + std::to_string(i), 72, 700.0f - 40.0f * i, p));
    }
    md::TableDetectors d;
    // The fake answers a one-item table whenever the region holds the repeated top line.
    d.alignment = [](std::span<const TextItem> region, bool, float, float) {
      for (std::size_t i = 0; i < region.size(); ++i) {
        if (region[i].text == "Harbour Report") {
          Table t;
          t.column_positions = {72, 200};
          t.row_positions = {780, 760, 740};
          t.cells = {{"Edge", "x"}, {"1", "2"}};
          t.item_indices = {i};
          return std::vector<Table>{t};
        }
      }
      return std::vector<Table>{};
    };
    leafmill::MarkdownOptions options;
    options.strip_furniture = false;
    const md::MarkdownInputs inputs{.join_thresholds = no_thresholds, .page_count = pages};
    const auto out = md::convert_items_with_detectors(items, options, {}, {}, inputs, d);
    EXPECT_EQ(out.find("|Edge|") != std::string::npos, kept) << pages << "\n" << out;
  }
}

}  // namespace
