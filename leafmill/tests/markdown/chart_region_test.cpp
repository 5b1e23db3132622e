#include <gtest/gtest.h>

#include <vector>

#include "item_json.hpp"
#include "leafmill/markdown.hpp"

namespace {

using leafmill::markdown::ChartBox;
using leafmill::markdown::item_is_in_chart_region;
using leafmill_test::item;

TEST(MarkdownChartRegion, Membership) {
  const std::vector<ChartBox> box = {{100, 300, 400, 500}};
  struct Case {
    const char* name;
    leafmill::types::TextItem item;
    bool in;
  };
  const std::vector<Case> cases = {
      {"tick 12 below", item("2020").box(240, 288, 20, 8).size(8), true},
      {"tick 25 below", item("2020").box(240, 275, 20, 8).size(8), false},
      {"bullet 5 below", item("\u2022").box(240, 295, 4, 8).size(8), false},
      {"bullet inside", item("\u2022").box(240, 400, 4, 8).size(8), true},
      {"long 200 wide 5 below", item("A long sentence under the chart").box(150, 295, 200, 10).size(10), true},
      {"long 400 wide 5 below", item("A long sentence under the chart").box(50, 295, 400, 10).size(10), false},
      {"centre 25 right", item("x").box(420, 400, 10, 8).size(8), false},
      {"caption 15 below", item("Figure 2: tides over the year and more").box(50, 285, 400, 10).size(10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(item_is_in_chart_region(c.item, box), c.in) << c.name;
  EXPECT_FALSE(item_is_in_chart_region(item("2020").box(240, 400, 20, 8).size(8), {}));
}

}  // namespace
