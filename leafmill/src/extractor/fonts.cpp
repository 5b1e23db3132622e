#include "extractor/fonts.hpp"

#include "font_constants.hpp"
#include "objects.hpp"

namespace leafmill::extractor::fonts {

std::optional<Object> resolve_dict(pdf::Document& doc, const Object& obj) { return objects::resolved_dict(doc, obj); }

std::optional<Object> resolve_array(pdf::Document& doc, const Object& obj) {
  return objects::resolved_array(doc, obj);
}

std::optional<Object> get_descendant_cid_font(const Object& font, pdf::Document& doc) {
  auto value = objects::get(font, "DescendantFonts");
  if (!value) return std::nullopt;
  auto array = objects::resolved_array(doc, *value);
  if (!array) return std::nullopt;
  try {
    if (array->getArrayNItems() == 0) return std::nullopt;
    return objects::resolved_dict(doc, array->getArrayItem(0));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ProgramStream> font_program_entry(const Object& font, pdf::Document& doc) {
  auto descriptor_value = objects::get(font, "FontDescriptor");
  if (!descriptor_value) return std::nullopt;
  auto descriptor = objects::resolved_dict(doc, *descriptor_value);
  if (!descriptor) return std::nullopt;
  for (auto [key, which] : {std::pair{"FontFile2", ProgramKey::FontFile2}, std::pair{"FontFile3", ProgramKey::FontFile3}}) {
    auto value = objects::get(*descriptor, key);
    // Only a reference counts; a reference that leads to no stream ends the search.
    if (!value || !objects::object_id(*value)) continue;
    auto stream = objects::resolved_stream(doc, *value);
    if (!stream) return std::nullopt;
    return ProgramStream{*stream, which};
  }
  return std::nullopt;
}

std::optional<Object> font_program_stream(const Object& font, pdf::Document& doc) {
  auto entry = font_program_entry(font, doc);
  if (!entry) return std::nullopt;
  return entry->stream;
}

std::optional<std::string> font_file_data(pdf::Document& doc, ObjectId id) {
  auto obj = doc.object(id);
  if (!obj) return std::nullopt;
  return objects::stream_bytes_or_raw(doc, *obj, constants::MAX_FONT_PROGRAM_BYTES);
}

}  // namespace leafmill::extractor::fonts
