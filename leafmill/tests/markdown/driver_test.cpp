// The page driver on records, with detectors that return given tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_json.hpp"
#include "markdown/driver.hpp"

namespace {

namespace md = leafmill::markdown;
using leafmill::types::TextItem;

const leafmill::extractor::layout::JoinThresholds no_thresholds;

TextItem word(std::string text, float x, float y, std::uint32_t page = 1) {
  const float width = static_cast<float>(text.size()) * 5.0f;
  return leafmill_test::item(std::move(text)).box(x, y, width, 10.0f).size(10.0f).page(page);
}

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
  EXPECT_EQ(md::image_name("[Image: Im3]"), "Im3");
  EXPECT_EQ(md::image_name("[Image: "), "[Image: ");
  EXPECT_EQ(md::image_name("[Image: Im3"), "[Image: Im3");
}

TEST(PageDriver, TableItemsLeaveTheText) {
  md::TableDetectors fakes;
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
  EXPECT_EQ(out.find("North 12"), std::string::npos) << out;
}

TEST(PageDriver, OnePageOfALongerDocument) {
  leafmill::MarkdownOptions options;
  options.strip_furniture = false;
  options.page_markers = true;
  const auto out = convert({word("Harbour", 72, 700, 7)}, {}, options, 10);
  EXPECT_NE(out.find("<!-- Page 7 -->"), std::string::npos) << out;
}

md::convert::PositionedMarkdown block(std::string markdown) { return {std::move(markdown), std::nullopt, 0, 0}; }

TEST(ContinuedTables, Merge) {
  md::convert::BlocksByPage blocks;
  blocks[4] = {block("|A|B|C|\n|---|---|---|\n|1|2|3|\n\nNote: four\n")};
  blocks[5] = {block("|A|B|C|\n|---|---|---|\n|4|5|6|\n")};
  blocks[6] = {block("|7|8|9|\n|---|---|---|\n|10|11|12|\n")};
  auto merged = blocks;
  md::merge_continued_tables(merged, {});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[4].front().markdown, "|A|B|C|\n|---|---|---|\n|1|2|3|\n|4|5|6|\n|7|8|9|\n|10|11|12|\n\nNote: four\n");

  auto wider = blocks;
  wider[5] = {block("|A|B|C|D|\n|---|---|---|---|\n|4|5|6|7|\n")};
  md::merge_continued_tables(wider, {});
  EXPECT_EQ(wider.size(), 3u);

  auto excluded = blocks;
  md::merge_continued_tables(excluded, {5});
  EXPECT_EQ(excluded.size(), 3u);
}

}  // namespace
