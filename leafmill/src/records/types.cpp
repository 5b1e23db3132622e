/*
 * Builds TextItem records for text, images, links and form fields, each starting from `placed` for
 * text, box, page and kind, and adds stream output for SharedName and corner normalisation for
 * PdfRect.
 */
#include "leafmill/types.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

namespace leafmill::types {
namespace {

TextItem placed(std::string text, ItemBox box, std::uint32_t page, TextItemKind kind) {
  TextItem item;
  item.text = std::move(text);
  item.x = box.x;
  item.y = box.y;
  item.width = box.width;
  item.height = box.height;
  item.page = page;
  item.kind = std::move(kind);
  return item;
}

}  // namespace

TextItem make_text_item(std::string text, ItemBox box, float rotation, float font_size, std::uint32_t page,
                        SharedName font, SharedName font_key, std::uint8_t render_mode) {
  TextItem item = placed(std::move(text), box, page, TextItemKind::text());
  item.rotation = rotation;
  item.font_size = font_size;
  item.font = std::move(font);
  item.font_key = std::move(font_key);
  item.render_mode = render_mode;
  return item;
}

TextItem make_image_item(std::string_view resource_name, ItemBox box, std::uint32_t page,
                         std::optional<std::int64_t> mcid) {
  // An image item carries a placeholder text built from its resource name.
  TextItem item = placed(fmt::format("[Image: {}]", resource_name), box, page, TextItemKind::image());
  item.mcid = mcid;
  return item;
}

TextItem make_link_item(const std::string& uri, ItemBox box, std::uint32_t page) {
  // The URI serves both as the item's text and as the link kind's target.
  return placed(uri, box, page, TextItemKind::link(uri));
}

TextItem make_form_field_item(std::string_view full_name, std::string_view value, ItemBox box, std::uint32_t page) {
  // Without a field name only the value is kept; otherwise the text reads "name: value".
  std::string text = full_name.empty() ? std::string(value) : fmt::format("{}: {}", full_name, value);
  return placed(std::move(text), box, page, TextItemKind::form_field());
}

std::ostream& operator<<(std::ostream& out, const SharedName& name) { return out << name.str(); }

PdfRect::Bounds PdfRect::normalized() const noexcept {
  // Works with negative sizes: x 10 with width -4 gives left 6 and right 10.
  return Bounds{std::min(x, x + width), std::min(y, y + height), std::max(x, x + width), std::max(y, y + height)};
}

}  // namespace leafmill::types
