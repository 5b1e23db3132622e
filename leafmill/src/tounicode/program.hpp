#pragma once
// Code-to-text maps read from embedded TrueType, OpenType and CFF programs: the fallback map
// of a simple or Identity-encoded composite font, the CIDToGIDMap renumbering, the maps of the
// CID character collections, and the tests the decoding entry makes on a program.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fonts/font_program.hpp"  // relative, so tools outside the library can include this header
#include "leafmill/pdf.hpp"
#include "leafmill/tounicode.hpp"

namespace leafmill::tounicode {

// Decoded program bytes past this are refused by the bounded reading.
inline constexpr std::size_t PROGRAM_BOUND = 8u << 20;
// Codes examined per map by program_reads_cmap_as_written.
inline constexpr std::size_t MAX_CODES_EXAMINED = 1024;

using GlyphChars = std::map<std::uint16_t, char32_t>;
using GlyphTexts = std::map<std::uint16_t, std::string>;

std::optional<pdf::Object> embedded_font_program_stream(const pdf::Object& font, pdf::Document& doc);
std::optional<pdf::Object> identity_type0_descendant(const pdf::Object& font, pdf::Document& doc);
std::optional<std::string> program_bytes(pdf::Document& doc, const pdf::Object& stream, bool bounded);

std::optional<ToUnicodeCMap> program_fallback_cmap(const pdf::Object& font, pdf::Document& doc,
                                                   const std::optional<std::string>& bytes);
std::optional<ToUnicodeCMap> build_cmap_from_truetype(std::string_view bytes);
std::optional<ToUnicodeCMap> build_simple_cmap_from_truetype(std::string_view bytes);

GlyphChars cmap_glyph_chars(const font_program::Face& face);
std::optional<std::string> glyph_text(const font_program::Face& face, const GlyphChars& chars, std::uint16_t glyph);
std::optional<GlyphTexts> build_gid_to_unicode(const font_program::Face& face, const GlyphChars& chars);

std::optional<std::vector<std::uint16_t>> get_cid_to_gid_map(const pdf::Object& descendant, pdf::Document& doc);
std::optional<std::vector<std::uint16_t>> parse_cid_to_gid_stream(std::string_view bytes);
std::optional<ToUnicodeCMap> build_cmap_with_cid_to_gid_map(const ToUnicodeCMap& by_glyph,
                                                            const std::vector<std::uint16_t>& cid_to_gid);
// The descendant names a character collection whose CID-to-Unicode map is built in.
bool has_collection_map(const pdf::Object& descendant, pdf::Document& doc);
std::optional<ToUnicodeCMap> build_cmap_from_cid_system_info(const pdf::Object& descendant, pdf::Document& doc);

// The width a descendant's W array gives a CID.
struct CoveredWithoutWidth {
  bool operator==(const CoveredWithoutWidth&) const = default;
};
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
using WidthLookup = std::variant<double, CoveredWithoutWidth, NotFound>;
WidthLookup w_array_lookup(const pdf::Object& descendant, pdf::Document& doc, std::int64_t cid);

// Whether `first` reads more of the program's glyphs as they are written than `second` (true),
// fewer (false) or as many (none); none too when the bytes are no face.
std::optional<bool> program_reads_cmap_as_written(const ToUnicodeCMap& first, const ToUnicodeCMap& second,
                                                  std::string_view bytes);

// CIDs are glyph indices: no CIDToGIDMap, or the name Identity.
bool cid_to_gid_is_identity(const pdf::Object& descendant, pdf::Document& doc);
// The CIDs the descendant's W array (given directly) lists look like Unicode values: their
// upper median is above 64.
bool cid_values_look_like_unicode(const pdf::Object& descendant);

// The embedded program of one font, read at most once, on demand.
class LazyProgram {
 public:
  LazyProgram(const pdf::Object& font, pdf::Document& doc, bool bounded) : font_(font), doc_(doc), bounded_(bounded) {}
  const std::optional<std::string>& bytes();
  // The bytes, read with the size bound when nothing has read them yet.
  const std::optional<std::string>& bytes_within_bound();
  const std::optional<ToUnicodeCMap>& reading();

 private:
  pdf::Object font_;
  pdf::Document& doc_;
  bool bounded_;
  std::optional<std::optional<std::string>> bytes_;
  std::optional<std::optional<ToUnicodeCMap>> reading_;
};

// A program opened for glyph tests: the face (or bare CFF) and, for a CID-keyed CFF program,
// its CID-to-glyph map.
struct ProgramGlyphs {
  font_program::Face face;
  std::optional<std::map<std::uint16_t, std::uint16_t>> cid_to_glyph;
  static std::optional<ProgramGlyphs> open(std::string bytes);
};

// Opens the bytes as a face, else as a bare CFF program.
std::optional<font_program::Face> open_program(std::string_view bytes);

}  // namespace leafmill::tounicode
