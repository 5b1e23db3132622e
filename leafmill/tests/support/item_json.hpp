#pragma once
// Page content for tests and the probe: a small builder of text items and the item JSON form.
//
// Item JSON is either one item object per line (JSON lines) or one object
// {"items":[...],"rects":[...],"lines":[...],"struct_tables":[...]}. Item members are named as
// the fields of `TextItem`; "kind" is "Text", "Image", "Link" (its URI in "uri") or "FormField".
// Absent members keep a new item's values. Rectangles and rules are named as `PdfRect` and
// `PdfLine`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.hpp"
#include "leafmill/structure_tree.hpp"
#include "leafmill/types.hpp"

namespace leafmill_test {

class ItemBuilder {
 public:
  explicit ItemBuilder(std::string text);
  ItemBuilder& box(float x, float y, float width, float height);
  ItemBuilder& size(float font_size);
  ItemBuilder& page(std::uint32_t page);
  ItemBuilder& rotation(float degrees);
  ItemBuilder& kind(leafmill::types::TextItemKind kind);
  ItemBuilder& bold(bool on = true);
  ItemBuilder& italic(bool on = true);
  ItemBuilder& script_offset(float offset);
  ItemBuilder& font(std::string name);
  ItemBuilder& underline(bool on = true);
  ItemBuilder& mcid(std::int64_t id);
  leafmill::types::TextItem build() const { return item_; }
  operator leafmill::types::TextItem() const { return item_; }

 private:
  leafmill::types::TextItem item_;
};

// A text item on page 1.
inline ItemBuilder item(std::string text) { return ItemBuilder(std::move(text)); }

// A line of `items` at height y on `page` (the items move to that page).
leafmill::types::TextLine line(std::vector<leafmill::types::TextItem> items, float y, std::uint32_t page = 1);

struct PageContent {
  std::vector<leafmill::types::TextItem> items;
  std::vector<leafmill::types::PdfRect> rects;
  std::vector<leafmill::types::PdfLine> lines;
  std::vector<leafmill::structure_tree::StructTable> struct_tables;
};

// The content of an item JSON text; an error names what could not be read.
std::expected<PageContent, std::string> parse_item_json(std::string_view json_text);
std::expected<PageContent, std::string> read_item_json(const std::filesystem::path& path);

// A float in its shortest form as a JSON number; non-finite values are null.
json::ordered_json float_json(float value);

// One item as an item JSON line (every field, absent optionals as null, floats in their
// shortest form).
std::string item_json_line(const leafmill::types::TextItem& item);

}  // namespace leafmill_test
