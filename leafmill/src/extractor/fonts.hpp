#pragma once
// Font objects and the records the font readers share: descendants and program streams of
// font dictionaries, program bytes, the name inside a bare CFF program, the font style record
// and the per-document cache of what was read from each embedded program.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cff.hpp"  // relative, so tools outside the library can include this header
#include "leafmill/pdf.hpp"

namespace leafmill::extractor::fonts {

using pdf::Object;
using pdf::ObjectId;

struct FontStyle {
  std::optional<std::uint16_t> weight;
  bool italic = false;
  bool bold = false;
  std::uint8_t monospace = 2;      // 0 false, 1 true, 2 undetermined
  std::uint8_t bold_source = 255;  // smaller is stronger; 255 no evidence
  bool operator==(const FontStyle&) const = default;
};

// The /Encoding of a Type 1 program.
struct StandardBuiltinEncoding {
  bool operator==(const StandardBuiltinEncoding&) const = default;
};
struct CustomBuiltinEncoding {
  std::vector<std::pair<std::uint8_t, std::string>> codes;  // ascending code order
  bool operator==(const CustomBuiltinEncoding&) const = default;
};
using BuiltinEncoding = std::variant<StandardBuiltinEncoding, CustomBuiltinEncoding>;

struct FontMaps;
struct EncodingResult;

// A page's fonts by resource name, each an indirect object: pages that list the same fonts
// share one set of font maps.
using FontListKey = std::vector<std::pair<std::string, ObjectId>>;
// The font maps of this many font lists are kept, the least recently used going first: pages
// near one another mostly repeat a few lists, and a document of many lists stays bounded.
inline constexpr std::size_t PAGE_FONT_MAPS_KEPT = 16;
// Fonts whose own maps are kept at most (a document of many fonts stays bounded).
inline constexpr std::size_t SINGLE_FONT_MAPS_KEPT = 4096;

// What was read from each embedded program, kept for one document's extraction. Entries are
// added, never removed.
struct FontStyleCache {
  std::map<ObjectId, FontStyle> program_styles;
  std::map<ObjectId, std::set<std::uint8_t>> blank_code_cache;
  std::map<ObjectId, std::map<std::string, std::optional<std::string>>> glyph_name_cache;
  std::map<ObjectId, std::optional<BuiltinEncoding>> builtin_encoding_cache;
  // Each indirect font's /Encoding dictionary as read; null when it has none.
  std::map<ObjectId, std::shared_ptr<const EncodingResult>> font_encodings;
  // Most recently used last.
  std::vector<std::pair<FontListKey, std::shared_ptr<const FontMaps>>> page_font_maps;
  // The maps of one font under one resource name: a page whose list was not met before is put
  // together from these rather than read font by font again. Emptied when it reaches
  // SINGLE_FONT_MAPS_KEPT entries.
  std::map<std::pair<std::string, ObjectId>, std::shared_ptr<const FontMaps>, std::less<>> single_font_maps;
};

std::optional<Object> resolve_dict(pdf::Document& doc, const Object& obj);
std::optional<Object> resolve_array(pdf::Document& doc, const Object& obj);

// The first element of /DescendantFonts when it is (or refers to) a dictionary.
std::optional<Object> get_descendant_cid_font(const Object& font, pdf::Document& doc);

enum class ProgramKey : std::uint8_t { FontFile2, FontFile3 };
struct ProgramStream {
  Object stream;
  ProgramKey key;
};
// The descriptor's /FontFile2 stream, else its /FontFile3 stream; each only when given by
// reference. /FontFile (Type 1) is never used.
std::optional<ProgramStream> font_program_entry(const Object& font, pdf::Document& doc);
std::optional<Object> font_program_stream(const Object& font, pdf::Document& doc);

// The style of a font from its descriptor, its name and its embedded program (the program's
// style is read once per program object and kept in the cache).
FontStyle font_style(pdf::Document& doc, const Object& font, FontStyleCache& cache);

// The object number of the font's embedded program (FontFile2, else FontFile3, by reference);
// for an Identity-H/V Type0 font without one, its descendant's when that is given by reference.
std::optional<std::uint32_t> get_font_file2_obj_num(pdf::Document& doc, const Object& font);

// The program stream's bytes, filters decoded; its raw bytes when decoding fails or passes
// the program size bound.
std::optional<std::string> font_file_data(pdf::Document& doc, ObjectId id);

}  // namespace leafmill::extractor::fonts
