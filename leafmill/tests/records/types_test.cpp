#include "leafmill/types.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace leafmill::types {
namespace {

TEST(TextItemRecords, NonTextProducersCarryNeutralStyle) {
  const ItemBox box{1.0f, 2.0f, 3.0f, 4.0f};
  const TextItem items[] = {
      make_image_item("Im1", box, 1, std::nullopt),
      make_link_item("https://example.test/", box, 2),
      make_form_field_item("name", "value", box, 3),
  };
  for (const auto& item : items) {
    EXPECT_EQ(item.monospace, 2);
    EXPECT_EQ(item.bold_source, 255);
    EXPECT_FALSE(item.weight.has_value());
    EXPECT_FALSE(item.render_mode.has_value());
    EXPECT_FALSE(item.fill_rgb.has_value());
    EXPECT_FALSE(item.stroke_rgb.has_value());
    EXPECT_EQ(item.font_size, 0.0f);
    EXPECT_EQ(item.rotation, 0.0f);
    EXPECT_TRUE(item.width_is_measured);
    EXPECT_TRUE(item.font.empty());
    EXPECT_TRUE(item.font_key.empty());
    EXPECT_FALSE(item.pua_remapped);
  }
  EXPECT_EQ(items[0].text, "[Image: Im1]");
  EXPECT_TRUE(items[0].kind.is_image());
  EXPECT_TRUE(items[1].kind.is_link());
  EXPECT_EQ(items[2].text, "name: value");
  EXPECT_EQ(make_form_field_item("", "value", box, 3).text, "value");
  EXPECT_TRUE(items[2].kind.is_form_field());
}

TEST(TextItemRecords, TextItemCarriesRenderMode) {
  const auto item = make_text_item("abc", {0, 0, 10, 5}, 90.0f, 12.0f, 1, "Helvetica", "F1", 0);
  EXPECT_TRUE(item.kind.is_text());
  ASSERT_TRUE(item.render_mode.has_value());
  EXPECT_EQ(*item.render_mode, 0);
  EXPECT_EQ(item.font_key, "F1");
  EXPECT_EQ(item.monospace, 2);
}

TEST(TextItemRecords, LinkTextAndUriChangeIndependently) {
  TextItem link = make_link_item("https://a.test/", {}, 1);
  TextItem copy = link;
  link.text = "changed";
  ASSERT_NE(link.kind.uri(), nullptr);
  EXPECT_EQ(*link.kind.uri(), "https://a.test/");
  *link.kind.uri() = "https://b.test/";
  EXPECT_EQ(link.text, "changed");
  EXPECT_EQ(*copy.kind.uri(), "https://a.test/");
  EXPECT_EQ(copy.text, "https://a.test/");
  EXPECT_EQ(make_image_item("I", {}, 1, std::nullopt).kind.uri(), nullptr);
}

TEST(PdfRectRecord, FlippedRectangleNormalisesToSameArea) {
  const PdfRect flipped{10.0f, 20.0f, -4.0f, -6.0f, 1};
  const PdfRect plain{6.0f, 14.0f, 4.0f, 6.0f, 1};
  EXPECT_EQ(flipped.normalized(), plain.normalized());
  EXPECT_EQ(plain.normalized(), (PdfRect::Bounds{6.0f, 14.0f, 10.0f, 20.0f}));
}

TEST(CidDecodeStatsRecord, AdditionSaturates) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  tounicode::CidDecodeStats a{max - 1, 5, 0};
  a += tounicode::CidDecodeStats{3, 7, max};
  EXPECT_EQ(a.codes, max);
  EXPECT_EQ(a.gap_filled, 12u);
  EXPECT_EQ(a.missing, max);
}

}  // namespace
}  // namespace leafmill::types
