/*
 * Checks the record types. It covers the neutral style that image, link and form field items
 * carry, what the text item maker stores, and a size cap on TextItem. It also covers copy, move
 * and assign for TextItemKind, and string comparison and copying for SharedName. It ends with
 * PdfRect normalisation of negative sizes and saturating addition of CidDecodeStats.
 */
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
    // All three makers set monospace to 2 and bold_source to 255 rather than zero; the test pins
    // exactly those values.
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
  // An image item's text wraps its name. A form field's text is "label: value", or just the value
  // when the label is empty.
  EXPECT_EQ(items[0].text, "[Image: Im1]");
  EXPECT_TRUE(items[0].kind.is_image());
  EXPECT_TRUE(items[1].kind.is_link());
  EXPECT_EQ(items[2].text, "name: value");
  EXPECT_EQ(make_form_field_item("", "value", box, 3).text, "value");
  EXPECT_TRUE(items[2].kind.is_form_field());
}

TEST(TextItemRecords, TextItemCarriesRenderMode) {
  // "F1" ends up in font_key and the last argument, 0, in render_mode, which is set for text items
  // while the other makers leave it empty.
  const auto item = make_text_item("abc", {0, 0, 10, 5}, 90.0f, 12.0f, 1, "Helvetica", "F1", 0);
  EXPECT_TRUE(item.kind.is_text());
  ASSERT_TRUE(item.render_mode.has_value());
  EXPECT_EQ(*item.render_mode, 0);
  EXPECT_EQ(item.font_key, "F1");
  EXPECT_EQ(item.monospace, 2);
}

// A long document holds hundreds of thousands of items: the record must not grow back.
static_assert(sizeof(TextItem) <= 128);

TEST(TextItemRecords, KindsCopyMoveAndAssignAsValues) {
  const TextItemKind kinds[] = {TextItemKind::text(), TextItemKind::image(), TextItemKind::link("https://a.test/"),
                                TextItemKind::form_field()};
  for (const auto& kind : kinds) {
    // same_kind holds only when kind and other are the same element, so each of the four kinds
    // differs from the other three, link included.
    for (const auto& other : kinds) EXPECT_EQ(kind.same_kind(other), &kind == &other);
    TextItemKind copy = kind;
    EXPECT_TRUE(copy.same_kind(kind));
    TextItemKind moved = std::move(copy);
    EXPECT_TRUE(moved.same_kind(kind));
    TextItemKind assigned = TextItemKind::link("https://b.test/");
    assigned = moved;
    EXPECT_TRUE(assigned.same_kind(kind));
    assigned = assigned;  // self-assignment keeps the URI
    EXPECT_TRUE(assigned.same_kind(kind));
  }
  TextItemKind link = TextItemKind::link("https://a.test/");
  TextItemKind copy = link;
  // A copied link owns its own URI string: the pointers differ, and writing through the copy
  // leaves the original's URI as it was.
  ASSERT_NE(copy.uri(), link.uri());
  *copy.uri() = "https://c.test/";
  EXPECT_EQ(*link.uri(), "https://a.test/");
  TextItemKind replaced = TextItemKind::text();
  // Move-assigning a link into a text kind makes it a link that holds the moved URI.
  replaced = std::move(copy);
  ASSERT_TRUE(replaced.is_link());
  EXPECT_EQ(*replaced.uri(), "https://c.test/");
  // An empty URI still makes a link kind.
  EXPECT_TRUE(TextItemKind::link("").is_link());
}

TEST(TextItemRecords, FontNamesCompareAsStrings) {
  const SharedName empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.str(), "");
  EXPECT_TRUE(SharedName("").empty());
  const SharedName name = std::string("LMRoman10-Regular");
  const SharedName copy = name;
  // Copies share one data pointer, yet equality compares content, so a separately built name and a
  // string literal also compare equal.
  EXPECT_EQ(copy.data(), name.data());
  EXPECT_EQ(copy, name);
  EXPECT_EQ(name, SharedName("LMRoman10-Regular"));
  EXPECT_EQ(name, "LMRoman10-Regular");
  EXPECT_FALSE(name == SharedName("LMRoman10-Bold"));
  EXPECT_LT(SharedName("A"), SharedName("B"));
  TextItem item;
  item.font = "F2";
  // Giving item a new font after the copy leaves the copy's font unchanged.
  TextItem other = item;
  item.font = "F3";
  EXPECT_EQ(other.font, "F2");
  EXPECT_EQ(item.font, "F3");
  EXPECT_EQ(std::string_view(item.font), "F3");
}

TEST(TextItemRecords, LinkTextAndUriChangeIndependently) {
  // make_link_item sets the text to the URI, but the text and the kind's URI are separate strings,
  // as the checks on both below show.
  TextItem link = make_link_item("https://a.test/", {}, 1);
  TextItem copy = link;
  link.text = "changed";
  ASSERT_NE(link.kind.uri(), nullptr);
  EXPECT_EQ(*link.kind.uri(), "https://a.test/");
  *link.kind.uri() = "https://b.test/";
  EXPECT_EQ(link.text, "changed");
  EXPECT_EQ(*copy.kind.uri(), "https://a.test/");
  EXPECT_EQ(copy.text, "https://a.test/");
  // Kinds other than link return a null uri.
  EXPECT_EQ(make_image_item("I", {}, 1, std::nullopt).kind.uri(), nullptr);
}

TEST(PdfRectRecord, FlippedRectangleNormalisesToSameArea) {
  // A negative width and height extend left and down from 10,20, covering x 6 to 10 and y 14 to
  // 20, the same area as plain. Bounds are min x, min y, max x, max y.
  const PdfRect flipped{10.0f, 20.0f, -4.0f, -6.0f, 1};
  const PdfRect plain{6.0f, 14.0f, 4.0f, 6.0f, 1};
  EXPECT_EQ(flipped.normalized(), plain.normalized());
  EXPECT_EQ(plain.normalized(), (PdfRect::Bounds{6.0f, 14.0f, 10.0f, 20.0f}));
}

TEST(CidDecodeStatsRecord, AdditionSaturates) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  // codes gives max-1 + 3, which clamps to max; gap_filled gives 5 + 7 = 12; missing gives 0 +
  // max, which is exactly max.
  tounicode::CidDecodeStats a{max - 1, 5, 0};
  a += tounicode::CidDecodeStats{3, 7, max};
  EXPECT_EQ(a.codes, max);
  EXPECT_EQ(a.gap_filled, 12u);
  EXPECT_EQ(a.missing, max);
}

}  // namespace
}  // namespace leafmill::types
