#include "extractor/fonts.hpp"

#include "font_constants.hpp"
#include "objects.hpp"
#include "text/text.hpp"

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

std::optional<std::string> cff_font_name(std::span<const std::uint8_t> data) {
  const std::uint64_t size = data.size();
  if (size < 4 || data[0] != 1) return std::nullopt;
  const std::uint64_t start = data[2];
  if (start + 3 > size) return std::nullopt;
  const std::uint64_t count = std::uint64_t{data[start]} << 8 | data[start + 1];
  const std::uint64_t off_size = data[start + 2];
  if (count == 0 || off_size < 1 || off_size > 4) return std::nullopt;
  auto offset = [&](std::uint64_t k) -> std::optional<std::uint64_t> {
    const std::uint64_t at = start + 3 + k * off_size;
    if (at + off_size > size) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < off_size; ++i) value = value << 8 | data[at + i];
    return value;
  };
  const auto o0 = offset(0);
  const auto o1 = offset(1);
  if (!o0 || !o1 || *o0 < 1 || *o1 < *o0) return std::nullopt;
  const std::uint64_t base = start + 2 + (count + 1) * off_size;
  if (base + *o1 > size) return std::nullopt;
  const auto* first = reinterpret_cast<const char*>(data.data()) + base + *o0;
  return text::decode_utf8_lossy(std::string_view(first, *o1 - *o0));
}

}  // namespace leafmill::extractor::fonts
