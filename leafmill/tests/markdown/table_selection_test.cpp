// Which detectors the driver runs on a page and which of their tables it keeps, with fakes that
// return given tables and count their calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_json.hpp"
#include "markdown/driver.hpp"

namespace {

namespace md = leafmill::markdown;
using leafmill::tables::Table;
using leafmill::types::PdfLine;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;

const leafmill::extractor::layout::JoinThresholds no_thresholds;
const md::ChartRegionsByPage no_charts;
const std::vector<leafmill::structure_tree::StructTable> one_struct_table(1);

// `n` words down the page, 20 points apart.
std::vector<TextItem> words(std::size_t n) {
  std::vector<TextItem> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(leafmill_test::item("word" + std::to_string(i))
                      .box(72.0f, 700.0f - 20.0f * static_cast<float>(i), 30.0f, 10.0f)
                      .size(10.0f));
  }
  return out;
}

// A one-column table over the given item indices whose only cell names it.
Table table_of(std::vector<std::size_t> indices, const std::string& name) {
  Table t;
  t.column_positions = {72.0f, 200.0f};
  t.row_positions = {700.0f, 680.0f};
  t.cells = {{name, "x"}, {"1", "2"}};
  t.item_indices = std::move(indices);
  return t;
}

struct Calls {
  int lines = 0;
  int columns = 0;
  std::vector<std::size_t> alignment;  // items per call
  std::vector<std::size_t> segments;   // segments per ruled-line call
};

std::string convert(std::vector<TextItem> items, const md::TableDetectors& d, std::span<const PdfRect> rects = {},
                    std::span<const PdfLine> lines = {}, bool tagged = false) {
  md::MarkdownInputs inputs{.join_thresholds = no_thresholds, .chart_regions = &no_charts, .page_count = 1};
  if (tagged) inputs.struct_tables = one_struct_table;
  leafmill::MarkdownOptions options;
  options.strip_furniture = false;
  return md::convert_items_with_detectors(std::move(items), options, rects, lines, inputs, d);
}

md::TableDetectors counting(Calls& calls) {
  md::TableDetectors d;
  d.lines = [&calls](std::span<const TextItem>, std::span<const PdfLine> segments, std::uint32_t, bool, bool) {
    ++calls.lines;
    calls.segments.push_back(segments.size());
    return std::vector<Table>{};
  };
  d.columns = [&calls](std::span<const TextItem>, std::uint32_t) {
    ++calls.columns;
    return std::optional<Table>{};
  };
  d.alignment = [&calls](std::span<const TextItem> items, bool, float, float) {
    calls.alignment.push_back(items.size());
    return std::vector<Table>{};
  };
  return d;
}

bool has(const std::string& out, const std::string& name) { return out.find("|" + name + "|") != std::string::npos; }

TEST(TableSelection, TaggedCoverageAndOverlappingRectTables) {
  for (const auto& [covered, kept] : std::vector<std::pair<std::size_t, bool>>{{3, true}, {2, false}}) {
    Calls calls;
    auto d = counting(calls);
    d.struct_tree = [covered](std::span<const TextItem>, std::span<const leafmill::structure_tree::StructTable>,
                              std::uint32_t) {
      std::vector<std::size_t> indices;
      for (std::size_t i = 0; i < covered; ++i) indices.push_back(i);
      return std::vector<Table>{table_of(indices, "Tagged")};
    };
    d.rects = [](std::span<const TextItem>, std::span<const PdfRect>, std::uint32_t) {
      return leafmill::tables::detect_rects::RectTables{{table_of({1, 5}, "Shares"), table_of({4}, "Apart")}, {}};
    };
    const auto out = convert(words(6), d, {}, {}, true);
    EXPECT_EQ(has(out, "Tagged"), kept) << covered;
    EXPECT_EQ(has(out, "Shares"), !kept) << covered;
    EXPECT_TRUE(has(out, "Apart")) << covered;
    // Once a table was kept, no ruled-line search.
    EXPECT_EQ(calls.lines, 0);
    EXPECT_EQ(out.find("word4"), std::string::npos) << out;
  }
}

// A tagged table whose cells tag the given ids on page 1, one cell per id, two cells a row.
std::vector<leafmill::structure_tree::StructTable> struct_table_of(const std::vector<std::int64_t>& ids) {
  leafmill::structure_tree::StructTable table;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i % 2 == 0) table.rows.emplace_back();
    leafmill::structure_tree::StructTableCell cell;
    cell.mcids.push_back({ids[i], 1});
    table.rows.back().cells.push_back(cell);
  }
  return {table};
}

TEST(TableSelection, SmallTaggedTableKeptWhenTheTagsAccountForIt) {
  // Eight words down the page; the tagged table holds three of them (words 2 to 4), less than half.
  const auto cells = struct_table_of({12, 13, 14, 15});
  struct Case {
    std::vector<std::size_t> table;
    std::int64_t mcid_of_3;  // -1: untagged
    bool kept;
  };
  for (const auto& [table, mcid_of_3, kept] : std::vector<Case>{
           {{2, 3, 4}, 13, true},
           // An item within the table's bounds that the table leaves out.
           {{2, 4}, 13, false},
           // An item taken in although no cell tags it, as a recovered title row is.
           {{2, 3, 4}, -1, false},
       }) {
    Calls calls;
    auto d = counting(calls);
    d.struct_tree = [table](std::span<const TextItem>, std::span<const leafmill::structure_tree::StructTable>,
                            std::uint32_t) { return std::vector<Table>{table_of(table, "Tagged")}; };
    auto items = words(8);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].mcid = static_cast<std::int64_t>(10 + i);
    if (mcid_of_3 < 0) {
      items[3].mcid.reset();
    } else {
      items[3].mcid = mcid_of_3;
    }
    md::MarkdownInputs inputs{.join_thresholds = no_thresholds, .chart_regions = &no_charts, .page_count = 1};
    inputs.struct_tables = cells;
    leafmill::MarkdownOptions options;
    options.strip_furniture = false;
    const auto out = md::convert_items_with_detectors(items, options, {}, {}, inputs, d);
    EXPECT_EQ(has(out, "Tagged"), kept) << table.size() << " " << mcid_of_3 << "\n" << out;
  }
}

TEST(TableSelection, EmptyRegionDividesByOne) {
  Calls calls;
  auto d = counting(calls);
  d.struct_tree = [](std::span<const TextItem>, std::span<const leafmill::structure_tree::StructTable>, std::uint32_t) {
    return std::vector<Table>{table_of({}, "Empty")};
  };
  // The region holds one item, the table none of it.
  auto items = words(1);
  EXPECT_FALSE(has(convert(items, d, {}, {}, true), "Empty"));
}

TEST(TableSelection, AlignmentPerHintBandThenTheRest) {
  Calls calls;
  auto d = counting(calls);
  d.rects = [](std::span<const TextItem>, std::span<const PdfRect>, std::uint32_t) {
    leafmill::tables::detect_rects::RectHintRegion hint;
    hint.top = 690.0f;
    hint.bottom = 650.0f;  // grown by 15: y from 635 to 705 holds words 0..3
    hint.left = 60.0f;
    hint.right = 300.0f;
    return leafmill::tables::detect_rects::RectTables{{}, {hint}};
  };
  convert(words(10), d);
  // The band of four words is too small to search; the six words after it are searched once.
  ASSERT_EQ(calls.alignment.size(), 1u);
  EXPECT_EQ(calls.alignment[0], 6u);
}

TEST(TableSelection, AlignmentNeedsSixItems) {
  for (const auto& [n, searched] : std::vector<std::pair<std::size_t, std::size_t>>{{5, 0}, {6, 1}}) {
    Calls calls;
    convert(words(n), counting(calls));
    EXPECT_EQ(calls.alignment.size(), searched) << n;
  }
}

TEST(TableSelection, ColumnTablesOnlyOnLightlyDrawnRegions) {
  struct Row {
    std::size_t rects;
    std::size_t lines;
    int calls;
  };
  for (const auto& row : {Row{5, 3, 1}, Row{6, 0, 0}, Row{0, 4, 0}}) {
    std::vector<PdfRect> rects;
    for (std::size_t i = 0; i < row.rects; ++i) rects.push_back({400.0f, 100.0f + 30.0f * i, 5.0f, 5.0f, 1});
    std::vector<PdfLine> lines;
    for (std::size_t i = 0; i < row.lines; ++i) lines.push_back({400.0f, 100.0f + 30.0f * i, 430.0f, 100.0f + 30.0f * i, 1});
    Calls calls;
    convert(words(3), counting(calls), rects, lines);
    EXPECT_EQ(calls.columns, row.calls) << row.rects << " " << row.lines;
  }
}

TEST(TableSelection, ThinRulePass) {
  struct Row {
    std::size_t count;
    float width;
    float height;
    bool pass;
  };
  for (const auto& row : {Row{9, 12.0f, 1.0f, false}, Row{10, 12.0f, 1.0f, true}, Row{10, 10.0f, 1.99f, true},
                          Row{10, 9.99f, 1.0f, false}}) {
    std::vector<PdfRect> rects;
    for (std::size_t i = 0; i < row.count; ++i) {
      rects.push_back({400.0f, 100.0f + 30.0f * static_cast<float>(i), row.width, row.height, 1});
    }
    Calls calls;
    convert(words(3), counting(calls), rects);
    // The region's own ruled-line search sees no rules; the thin-rule pass hands over its segments.
    const bool thin = std::find(calls.segments.begin(), calls.segments.end(), row.count) != calls.segments.end();
    EXPECT_EQ(thin, row.pass) << row.count << " " << row.width << "x" << row.height;
  }
}

}  // namespace
