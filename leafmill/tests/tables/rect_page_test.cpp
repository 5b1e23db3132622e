// The rectangle detector of a page and the hint regions it reports when it builds no table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "item_json.hpp"
#include "tables/cluster_rects.hpp"
#include "tables/rect_page.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using dr::Rect;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;

// Builds a text item with a 20 by 8 box at (x, y) and font size 8, the size shared by every word
// in this file.
TextItem word(std::string text, float x, float y) {
  return leafmill_test::item(std::move(text)).box(x, y, 20.0f, 8.0f).size(8.0f);
}

// Touching cells of `w` x `h` from (x, top) down, `rows` x `columns`.
std::vector<PdfRect> mosaic(float x, float top, int rows, int columns, float w = 80.0f, float h = 20.0f) {
  std::vector<PdfRect> out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // Cell (r, c) sits at x + w*c with its bottom at top - h*(r+1), so row 0 spans top - h to
      // top. For example, mosaic(100, 700, 4, 3) gives columns at 100, 180 and 260 and row bottoms
      // of 680, 660, 640 and 620. The trailing 1 is the page that the page-1 and page-2 calls
      // below tell apart.
      out.push_back({x + w * static_cast<float>(c), top - h * static_cast<float>(r + 1), w, h, 1});
    }
  }
  return out;
}

TEST(TablesFromRects, TooFewRectanglesGiveNothing) {
  const std::vector<TextItem> items = {word("a", 110.0f, 690.0f)};
  // With no rectangles at all, the lone word gives no table.
  EXPECT_TRUE(dr::detect_tables_from_rects(items, {}, 1).tables.empty());
  // Three usable cells; the rest are under 5 pt on a side.
  auto rects = mosaic(100.0f, 700.0f, 1, 3);
  // Six slivers 4.9 wide fall just under the 5 pt side named above, so only the three 80 x 20
  // cells count.
  for (int i = 0; i < 6; ++i) {
    rects.push_back({100.0f + 4.0f * static_cast<float>(i), 650.0f, 4.9f, 30.0f, 1});
  }
  const auto found = dr::detect_tables_from_rects(items, rects, 1);
  // Too few rectangles give neither a table nor a hint region.
  EXPECT_TRUE(found.tables.empty());
  EXPECT_TRUE(found.hints.empty());
}

TEST(TablesFromRects, CellMosaicNamesTheCallersItems) {
  std::vector<TextItem> items;
  // Item 0 is an image, so each word's index in `items` is one more than its order of creation.
  items.push_back(leafmill_test::item("[Image: Im1]").box(100.0f, 600.0f, 50.0f, 50.0f).kind(
      leafmill::types::TextItemKind::image()));
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Word (r, c) starts 30 pt into its cell at x 130 + 80c and sits at y 686 - 20r, inside row
      // r's span of 680 - 20r to 700 - 20r.
      items.push_back(word(fmt::format("w{}{}", r, c), 130.0f + 80.0f * c, 686.0f - 20.0f * r));
    }
  }
  const auto found = dr::detect_tables_from_rects(items, mosaic(100.0f, 700.0f, 4, 3), 1);
  ASSERT_EQ(found.tables.size(), 1u);
  EXPECT_TRUE(found.hints.empty());
  const auto& table = found.tables[0];
  // Column positions are the cell centres: 100 + 40, 180 + 40 and 260 + 40.
  EXPECT_EQ(table.column_positions, (std::vector<float>{140.0f, 220.0f, 300.0f}));
  EXPECT_EQ(table.cells.size(), 4u);
  EXPECT_EQ(table.cells[0], (std::vector<std::string>{"w00", "w01", "w02"}));
  // Indices point into the caller's vector: the twelve words are 1 to 12, and the image at 0 is
  // left out.
  EXPECT_EQ(table.item_indices, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // On another page nothing is found.
  EXPECT_TRUE(dr::detect_tables_from_rects(items, mosaic(100.0f, 700.0f, 4, 3), 2).tables.empty());
}

std::vector<Rect> cells(float x, float top, int rows, int columns, float w, float h) {
  std::vector<Rect> out;
  for (const auto& r : mosaic(x, top, rows, columns, w, h)) {
    // Drops the page field and keeps only the position and size for the detect_rects Rect.
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

std::vector<Rect> joined(std::vector<Rect> a, const std::vector<Rect>& b) {
  // `a` is taken by value, so the caller's vector is untouched and the result is `a` followed by
  // `b`.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RectHintRegions, LargeGridsKeptOnlyInPairs) {
  const auto one = cells(100.0f, 700.0f, 6, 5, 20.0f, 10.0f);  // 30 cells, 100 x 60
  // A single 30-cell grid gives no hint region on its own.
  EXPECT_TRUE(dr::rect_hint_regions(one, {}, {}).empty());
  const auto two = joined(one, cells(100.0f, 400.0f, 6, 5, 20.0f, 10.0f));
  const auto regions = dr::rect_hint_regions(two, {}, {});
  // Two copies of the grid, one at top 700 and one at top 400, give one region each, and the first
  // region is the upper grid.
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].rects.size(), 30u);
  // The bounds follow from the cells: the bottom is 700 - 6*10 = 640 and the right edge is 100 +
  // 5*20 = 200.
  EXPECT_EQ(regions[0].top, 700.0f);
  EXPECT_EQ(regions[0].bottom, 640.0f);
  EXPECT_EQ(regions[0].left, 100.0f);
  EXPECT_EQ(regions[0].right, 200.0f);
}

TEST(RectHintRegions, UnresolvedClusterWithTextAround) {
  // The cluster spans x 100 to 300 and y 550 to 700.
  const auto cluster = cells(100.0f, 700.0f, 6, 2, 100.0f, 25.0f);  // 200 x 150
  const std::vector<std::vector<Rect>> unresolved = {cluster};
  std::vector<TextItem> items;
  for (int i = 0; i < 5; ++i) {
    items.push_back(word("t", 110.0f, 680.0f - 25.0f * static_cast<float>(i)));
  }
  // Five items, all inside the cluster at x 110, give no region.
  EXPECT_TRUE(dr::rect_hint_regions(cluster, items, unresolved).empty()) << "five items";
  items.push_back(word("t", 310.0f, 560.0f));  // within 15 of the right edge
  const auto regions = dr::rect_hint_regions(cluster, items, unresolved);
  // Adding a sixth item 10 pt past the right edge at 300 gives one region that carries all 6 x 2 =
  // 12 cells.
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].rects.size(), 12u);
}

TEST(RectHintRegions, SideBySideRegionsMerge) {
  auto region = [](float left, float right, float bottom, float top) {
    dr::RectHintRegion r;
    r.rects = {Rect{left, bottom, right - left, top - bottom}};
    r.left = left;
    r.right = right;
    r.bottom = bottom;
    r.top = top;
    return r;
  };
  // The two regions are 40 pt apart across (260 to 300) and share 520 to 690 in height. They merge
  // into one box spanning 100 to 400 by 500 to 700 that keeps both rectangles.
  const auto merged = dr::merge_overlapping_hints({region(300.0f, 400.0f, 500.0f, 700.0f), region(100.0f, 260.0f, 520.0f, 690.0f)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].left, 100.0f);
  EXPECT_EQ(merged[0].right, 400.0f);
  EXPECT_EQ(merged[0].bottom, 500.0f);
  EXPECT_EQ(merged[0].top, 700.0f);
  EXPECT_EQ(merged[0].rects.size(), 2u);
  struct Case {
    const char* name;
    dr::RectHintRegion other;
  };
  // Each case keeps the pair apart. The first has a 50 pt gap. The second has a combined width of
  // 100 to 501, which is 401. The third shares only 605 to 690 in height, which is 85, exactly
  // half the first region's 170.
  const Case apart[] = {
      {"50 apart", region(310.0f, 400.0f, 500.0f, 700.0f)},
      {"wider than 400 together", region(300.0f, 501.0f, 500.0f, 700.0f)},
      {"half the lower height shared", region(300.0f, 400.0f, 605.0f, 860.0f)},
  };
  for (const auto& c : apart) {
    EXPECT_EQ(dr::merge_overlapping_hints({region(100.0f, 260.0f, 520.0f, 690.0f), c.other}).size(), 2u) << c.name;
  }
}

TEST(RectHintRegions, SmallPageOfLowRectangles) {
  // Five touching rectangles 20 high, 100 tall together; the cluster's low ones make the region.
  const auto five = cells(100.0f, 700.0f, 5, 1, 150.0f, 20.0f);
  const auto regions = dr::rect_hint_regions(five, {}, {});
  ASSERT_EQ(regions.size(), 1u);
  // The small-page region keeps its bounds of 700 and 600 but lists no rectangles.
  EXPECT_TRUE(regions[0].rects.empty());
  EXPECT_EQ(regions[0].top, 700.0f);
  EXPECT_EQ(regions[0].bottom, 600.0f);
  // Seven rectangles are no small page.
  EXPECT_TRUE(dr::rect_hint_regions(cells(100.0f, 700.0f, 7, 1, 150.0f, 20.0f), {}, {}).empty());
}

TEST(ClusterRects, RectanglesPastTheBucketCapJoinNothing) {
  // Each big rectangle (with the touch margin, 0 to 1023 on both axes) fills 16 x 16 buckets.
  for (const std::size_t big : {std::size_t{16383}, std::size_t{16384}}) {
    // Each big rectangle covers 3 to 1020 on both axes, and the copies are identical, so they all
    // land in the same 256 buckets.
    std::vector<Rect> rects(big, Rect{3.0f, 3.0f, 1017.0f, 1017.0f});
    // 16384 copies fill the bucket entries exactly to MAX_BUCKET_ENTRIES, while 16383 copies leave
    // 256 entries free, one more rectangle's worth.
    ASSERT_EQ(big * 256, big == 16384 ? dr::MAX_BUCKET_ENTRIES : dr::MAX_BUCKET_ENTRIES - 256);
    for (int i = 0; i < 6; ++i) {
      // Six touching 10 x 10 squares, far from the big ones at x 5000 to 5060, can group only with
      // each other.
      rects.push_back(Rect{5000.0f + 10.0f * static_cast<float>(i), 5000.0f, 10.0f, 10.0f});
    }
    const auto clusters = dr::cluster_rects(rects, 6);
    // The squares hold indices big to big + 5, so the check looks for a cluster whose first index
    // is one of theirs. Such a cluster appears while the cap is not reached and is missing once it
    // is.
    const bool small_cluster = std::any_of(clusters.begin(), clusters.end(), [&](const auto& c) { return c.front() >= big; });
    EXPECT_EQ(small_cluster, big == 16383) << big;
  }
}

}  // namespace
