#include <gtest/gtest.h>

#include <vector>

#include "item_json.hpp"
#include "tables/tables.hpp"

namespace {

namespace tables = leafmill::tables;
using leafmill_test::item;

TEST(CrossesOtherRows, OnlyVerticalTextOverTwoOtherRows) {
  // A label from y 100 to 160; rows at 150, 130, 110 and 90 (the item's own row is index 3).
  const std::vector<float> two_inside = {150.0f, 130.0f, 110.0f, 90.0f};
  const std::vector<float> one_inside = {170.0f, 130.0f, 90.0f};
  struct Case {
    float rotation;
    bool two;
    bool one;
  };
  const Case cases[] = {
      {90.0f, true, false},  {270.0f, true, false}, {-90.0f, true, false}, {0.0f, false, false},
      {45.0f, false, false}, {135.0f, false, false}, {180.0f, false, false}, {225.0f, false, false},
      {315.0f, false, false},
  };
  for (const auto& c : cases) {
    const leafmill::types::TextItem label = item("Region").box(100.0f, 100.0f, 10.0f, 60.0f).rotation(c.rotation);
    EXPECT_EQ(tables::crosses_other_rows(label, two_inside, 3), c.two) << c.rotation;
    EXPECT_EQ(tables::crosses_other_rows(label, one_inside, 2), c.one) << c.rotation;
  }
  const leafmill::types::TextItem label = item("Region").box(100.0f, 100.0f, 10.0f, 60.0f).rotation(90.0f);
  // The item's own row never counts; neither do rows at the very ends of its box.
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{150.0f, 130.0f}, 0));
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{158.0f, 102.0f, 130.0f}, 2));
  EXPECT_FALSE(tables::crosses_other_rows(label, std::vector<float>{}, 0));
}

}  // namespace
