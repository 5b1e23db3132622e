/*
 * Reads the parts of a PDF font dictionary through the objects helpers: the first descendant of a
 * composite font, the embedded program stream named by its descriptor, that program's object
 * number, and a program's bytes. Each lookup returns nullopt at the first entry that is missing or
 * does not resolve to the expected kind of object. In the array reads, std::bad_alloc is rethrown
 * and any other std::exception becomes nullopt. font_program_stream is font_program_entry without
 * the key, and program_number serves both branches of get_font_file2_obj_num.
 */
#include "extractor/fonts.hpp"

#include "fonts/font_constants.hpp"
#include "objects/objects.hpp"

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
    // An empty array is caught here, before getArrayItem(0) is called.
    if (array->getArrayNItems() == 0) return std::nullopt;
    // Only the first element is read; a first element that is not a dictionary gives nullopt
    // through resolved_dict.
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
  // FontFile2 is checked before FontFile3, so a descriptor holding both reports FontFile2.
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

namespace {

// FontFile2, else FontFile3, of a descriptor: the object number when given by reference.
std::optional<std::uint32_t> program_number(const Object& descriptor) {
  for (const char* key : {"FontFile2", "FontFile3"}) {
    if (auto value = objects::get(descriptor, key)) {
      // Only the object number is kept, narrowed to 32 bits; the generation is dropped.
      if (auto id = objects::object_id(*value)) return static_cast<std::uint32_t>(id->getObj());
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> get_font_file2_obj_num(pdf::Document& doc, const Object& font) {
  // A Type0 font goes on only with an Identity encoding; any other Type0 font returns nullopt
  // without its descriptor being read.
  if (objects::direct_name(font, "Subtype") == "Type0") {
    const auto encoding = objects::direct_name(font, "Encoding");
    if (encoding != "Identity-H" && encoding != "Identity-V") return std::nullopt;
    auto value = objects::get(font, "DescendantFonts");
    auto array = value ? objects::resolved_array(doc, *value) : std::nullopt;
    if (!array) return std::nullopt;
    // The first element is kept outside the try so that its own reference can serve as the
    // fallback below.
    Object first;
    try {
      if (array->getArrayNItems() == 0) return std::nullopt;
      first = array->getArrayItem(0);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    auto descendant = objects::resolved_dict(doc, first);
    if (!descendant) return std::nullopt;
    auto descriptor_value = objects::get(*descendant, "FontDescriptor");
    auto descriptor = descriptor_value ? objects::resolved_dict(doc, *descriptor_value) : std::nullopt;
    if (!descriptor) return std::nullopt;
    if (auto number = program_number(*descriptor)) return number;
    // Fallback: the object number of /DescendantFonts[0] itself when it is a reference, which is
    // the descendant font rather than a program.
    if (auto id = objects::object_id(first)) return static_cast<std::uint32_t>(id->getObj());
    return std::nullopt;
  }
  // Every font that is not Type0, including one with no Subtype, reads its own descriptor.
  auto descriptor_value = objects::get(font, "FontDescriptor");
  auto descriptor = descriptor_value ? objects::resolved_dict(doc, *descriptor_value) : std::nullopt;
  if (!descriptor) return std::nullopt;
  return program_number(*descriptor);
}

std::optional<std::string> font_file_data(pdf::Document& doc, ObjectId id) {
  // An id that names no object gives nullopt.
  auto obj = doc.object(id);
  if (!obj) return std::nullopt;
  return objects::stream_bytes_or_raw(doc, *obj, constants::MAX_FONT_PROGRAM_BYTES);
}

}  // namespace leafmill::extractor::fonts
