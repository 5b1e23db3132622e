/*
 * Builds, reads and writes text items for tests. ItemBuilder sets an item's fields one call at a
 * time, and line() gathers items into a TextLine on one page. parse_item_json accepts either one
 * JSON object holding items, rects, lines and struct_tables arrays, or newline-separated item
 * objects; members left out keep the record defaults. item_json_line writes an item as one JSON
 * object using the member names read_item accepts, with non-finite floats written as null.
 */
#include "item_json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "json/json.hpp"
#include "text/text.hpp"

namespace leafmill_test {

using leafmill::types::TextItem;
using leafmill::types::TextItemKind;

// The page defaults to 1, so items that never call page() land on the first page.
ItemBuilder::ItemBuilder(std::string text) {
  item_.text = std::move(text);
  item_.page = 1;
}
ItemBuilder& ItemBuilder::box(float x, float y, float width, float height) {
  item_.x = x;
  item_.y = y;
  item_.width = width;
  item_.height = height;
  return *this;
}
ItemBuilder& ItemBuilder::size(float font_size) {
  item_.font_size = font_size;
  return *this;
}
ItemBuilder& ItemBuilder::page(std::uint32_t page) {
  item_.page = page;
  return *this;
}
ItemBuilder& ItemBuilder::rotation(float degrees) {
  item_.rotation = degrees;
  return *this;
}
ItemBuilder& ItemBuilder::kind(TextItemKind kind) {
  item_.kind = std::move(kind);
  return *this;
}
ItemBuilder& ItemBuilder::bold(bool on) {
  item_.bold = on;
  return *this;
}
ItemBuilder& ItemBuilder::italic(bool on) {
  item_.italic = on;
  return *this;
}
ItemBuilder& ItemBuilder::script_offset(float offset) {
  item_.script_offset = offset;
  return *this;
}
ItemBuilder& ItemBuilder::font(std::string name) {
  item_.font = std::move(name);
  return *this;
}
ItemBuilder& ItemBuilder::underline(bool on) {
  item_.underline = on;
  return *this;
}
ItemBuilder& ItemBuilder::mcid(std::int64_t id) {
  item_.mcid = id;
  return *this;
}

// Every item's page is overwritten with the line's page so the items and the line agree.
leafmill::types::TextLine line(std::vector<TextItem> items, float y, std::uint32_t page) {
  leafmill::types::TextLine built;
  for (auto& item : items) item.page = page;
  built.items = std::move(items);
  built.y = y;
  built.page = page;
  return built;
}

namespace {

using json::ordered_json;

// A missing member leaves the field untouched. A member of the wrong type throws from get, and
// parse_item_json turns that into an error string.
template <class T>
void read_member(const ordered_json& object, const char* name, T& field) {
  if (const auto found = object.find(name); found != object.end()) {
    field = found->template get<T>();
  }
}

// SharedName fields are read as a std::string and then assigned.
void read_member(const ordered_json& object, const char* name, leafmill::types::SharedName& field) {
  if (const auto found = object.find(name); found != object.end()) field = found->get<std::string>();
}

// A null member resets the optional, and an absent one leaves it untouched.
template <class T>
void read_optional(const ordered_json& object, const char* name, std::optional<T>& field) {
  if (const auto found = object.find(name); found != object.end()) {
    if (found->is_null()) {
      field.reset();
    } else {
      field = found->template get<T>();
    }
  }
}

// A missing kind means Text, and an object {"Link": uri} gives a link with that URI. A name string
// is also accepted, where "Link" takes its URI from the separate uri member, empty if absent. An
// unknown name, or any other shape, throws.
TextItemKind read_kind(const ordered_json& object) {
  const auto found = object.find("kind");
  if (found == object.end()) {
    return TextItemKind::text();
  }
  std::string uri;
  read_member(object, "uri", uri);
  std::string name;
  if (found->is_object() && found->size() == 1 && found->contains("Link")) {
    return TextItemKind::link(found->at("Link").get<std::string>());
  }
  name = found->get<std::string>();
  if (name == "Text") return TextItemKind::text();
  if (name == "Image") return TextItemKind::image();
  if (name == "Link") return TextItemKind::link(uri);
  if (name == "FormField") return TextItemKind::form_field();
  throw std::invalid_argument(fmt::format("unknown kind \"{}\"", name));
}

// Each member is read on its own, so an object with only "text" gives a default item with that
// text.
TextItem read_item(const ordered_json& object) {
  if (!object.is_object()) {
    throw std::invalid_argument("an item is not an object");
  }
  TextItem item;
  read_member(object, "text", item.text);
  read_member(object, "x", item.x);
  read_member(object, "y", item.y);
  read_member(object, "width", item.width);
  read_member(object, "height", item.height);
  read_member(object, "rotation", item.rotation);
  read_member(object, "font_size", item.font_size);
  read_member(object, "page", item.page);
  read_member(object, "font", item.font);
  read_member(object, "font_key", item.font_key);
  item.kind = read_kind(object);
  read_optional(object, "mcid", item.mcid);
  read_member(object, "script_offset", item.script_offset);
  read_member(object, "bold", item.bold);
  read_member(object, "italic", item.italic);
  read_member(object, "underline", item.underline);
  read_member(object, "strikethrough", item.strikethrough);
  read_member(object, "width_is_measured", item.width_is_measured);
  read_optional(object, "fill_rgb", item.fill_rgb);
  read_optional(object, "stroke_rgb", item.stroke_rgb);
  read_optional(object, "weight", item.weight);
  read_member(object, "monospace", item.monospace);
  read_member(object, "bold_source", item.bold_source);
  read_optional(object, "render_mode", item.render_mode);
  read_member(object, "pua_remapped", item.pua_remapped);
  return item;
}

leafmill::types::PdfRect read_rect(const ordered_json& object) {
  leafmill::types::PdfRect rect;
  read_member(object, "x", rect.x);
  read_member(object, "y", rect.y);
  read_member(object, "width", rect.width);
  read_member(object, "height", rect.height);
  read_member(object, "page", rect.page);
  return rect;
}

leafmill::types::PdfLine read_line(const ordered_json& object) {
  leafmill::types::PdfLine line;
  read_member(object, "x1", line.x1);
  read_member(object, "y1", line.y1);
  read_member(object, "x2", line.x2);
  read_member(object, "y2", line.y2);
  read_member(object, "page", line.page);
  return line;
}

// A structure table: {"rows":[...]} or the rows alone; a row: {"cells":[...]} or the cells alone;
// a cell: {"mcids":[[MCID, page], ...], "is_header": bool}.
leafmill::structure_tree::StructTable read_struct_table(const ordered_json& value) {
  // Accepts either an object holding the named array or the array itself; the result is a
  // reference into v, so nothing is copied.
  auto list = [](const ordered_json& v, const char* name) -> const ordered_json& {
    const ordered_json& inner = v.is_object() && v.contains(name) ? v.at(name) : v;
    if (!inner.is_array()) {
      throw std::invalid_argument(fmt::format("\"{}\" is not an array", name));
    }
    return inner;
  };
  leafmill::structure_tree::StructTable table;
  for (const auto& row_value : list(value, "rows")) {
    auto& row = table.rows.emplace_back();
    for (const auto& cell_value : list(row_value, "cells")) {
      auto& cell = row.cells.emplace_back();
      read_member(cell_value, "is_header", cell.is_header);
      read_member(cell_value, "mcids", cell.mcids);
    }
  }
  return table;
}

// Any one of the four keys marks the wrapped form. A single item object has none of them, so it
// goes to the line-by-line path.
bool is_wrapped(const ordered_json& value) {
  return value.is_object() &&
         (value.contains("items") || value.contains("rects") || value.contains("lines") || value.contains("struct_tables"));
}

void read_wrapped(const ordered_json& value, PageContent& content) {
  // A missing array is skipped, and a member that is not an array throws.
  auto each = [&](const char* name, auto&& read) {
    if (const auto found = value.find(name); found != value.end()) {
      if (!found->is_array()) {
        throw std::invalid_argument(fmt::format("\"{}\" is not an array", name));
      }
      for (const auto& element : *found) {
        read(element);
      }
    }
  };
  each("items", [&](const ordered_json& e) { content.items.push_back(read_item(e)); });
  each("rects", [&](const ordered_json& e) { content.rects.push_back(read_rect(e)); });
  each("lines", [&](const ordered_json& e) { content.lines.push_back(read_line(e)); });
  each("struct_tables", [&](const ordered_json& e) { content.struct_tables.push_back(read_struct_table(e)); });
}

}  // namespace

// The whole text is tried first as one wrapped object. If it fails to parse or is not wrapped,
// each line is parsed as one item, so a one-line item file is parsed twice.
std::expected<PageContent, std::string> parse_item_json(std::string_view json_text) {
  PageContent content;
  try {
    if (auto whole = json::parse(json_text); whole && is_wrapped(*whole)) {
      read_wrapped(*whole, content);
      return content;
    }
    std::size_t line_number = 0;
    std::size_t start = 0;
    // Using <= lets a last line with no newline be read. Trailing or empty input yields an empty
    // segment that is skipped, so empty text gives empty content.
    while (start <= json_text.size()) {
      const auto end = std::min(json_text.find('\n', start), json_text.size());
      const auto line = text::trim(json_text.substr(start, end - start));
      // Blank lines are still counted, so an error names the line in the file.
      ++line_number;
      start = end + 1;
      if (line.empty()) {
        continue;
      }
      auto value = json::parse(line);
      if (!value) {
        return std::unexpected(fmt::format("line {}: {}", line_number, value.error()));
      }
      content.items.push_back(read_item(*value));
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return content;
}

std::expected<PageContent, std::string> read_item_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("cannot read {}", path.string()));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Reaching end of file is the normal end of rdbuf; any other failure counts as a read error.
  if (!in && !in.eof()) {
    return std::unexpected(fmt::format("cannot read {}", path.string()));
  }
  return parse_item_json(bytes.str());
}

// fmt writes the shortest form that reads back as the same float, and reparsing keeps that short
// text. So 0.1f is written as 0.1 rather than its widened double digits; a failed parse gives
// null.
ordered_json float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  return json::parse(fmt::format("{}", value)).value_or(nullptr);
}

namespace {

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return ordered_json(*value);
}

// Any kind that is not an image, link or form field is written as "Text".
const char* kind_name(const TextItemKind& kind) {
  if (kind.is_image()) return "Image";
  if (kind.is_link()) return "Link";
  if (kind.is_form_field()) return "FormField";
  return "Text";
}

}  // namespace

// Every member is written, with null for empty optionals, in the insertion order ordered_json
// keeps, so equal items give identical lines.
std::string item_json_line(const TextItem& item) {
  ordered_json j = ordered_json::object();
  j["text"] = item.text;
  j["x"] = float_json(item.x);
  j["y"] = float_json(item.y);
  j["width"] = float_json(item.width);
  j["height"] = float_json(item.height);
  j["rotation"] = float_json(item.rotation);
  j["font_size"] = float_json(item.font_size);
  j["page"] = item.page;
  j["font"] = item.font.str();
  j["font_key"] = item.font_key.str();
  j["kind"] = kind_name(item.kind);
  // Only links have a uri; read_kind takes it back for the "Link" name.
  if (const auto* uri = item.kind.uri()) j["uri"] = *uri;
  j["mcid"] = optional_json(item.mcid);
  j["script_offset"] = float_json(item.script_offset);
  j["bold"] = item.bold;
  j["italic"] = item.italic;
  j["underline"] = item.underline;
  j["strikethrough"] = item.strikethrough;
  j["width_is_measured"] = item.width_is_measured;
  j["fill_rgb"] = optional_json(item.fill_rgb);
  j["stroke_rgb"] = optional_json(item.stroke_rgb);
  j["weight"] = optional_json(item.weight);
  j["monospace"] = item.monospace;
  j["bold_source"] = item.bold_source;
  j["render_mode"] = optional_json(item.render_mode);
  j["pua_remapped"] = item.pua_remapped;
  return json::dump(j);
}

}  // namespace leafmill_test
