#pragma once
// The text of every shown string: the per-resource maps that decoding reads (built once per
// content stream) and the decoding of one string operand through the font's CMap entries, its
// encoding record, the font's own encoding and the generic readings.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "content_decode.hpp"
#include "encodings.hpp"
#include "font_metrics.hpp"
#include "fonts.hpp"
#include "leafmill/pdf.hpp"
#include "../tounicode/decision.hpp"  // relative, for tools outside the library
#include "../tounicode/entry.hpp"

namespace leafmill::extractor::fonts {

// A simple font's codes as its /Encoding (or its built-in encoding) names them.
struct ReaderEncoding {
  std::array<std::optional<char32_t>, 256> chars;
  BaseEncoding base = BaseEncoding::StandardEncoding;  // the table under any /Differences

  // Each byte through the table; an undefined byte reads as U+FFFD.
  std::string decode(std::string_view bytes) const;
  bool operator==(const ReaderEncoding&) const = default;
};

// None for Type0 fonts.
std::optional<ReaderEncoding> reader_encoding(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache);

// What decoding needs of the fonts of one resource dictionary, keyed by resource name.
struct FontMaps {
  // The /ToUnicode stream's object number when given by reference, else the font program's.
  std::map<std::string, std::uint32_t> font_objects;
  // Entries of /ToUnicode streams written into the font dictionary itself.
  std::map<std::string, tounicode::CMapEntry> page_cmaps;
  std::map<std::string, FontEncoding> encodings;
  std::map<std::string, ReaderEncoding> reader_encodings;
  std::map<std::string, FontWidthInfo> widths;
  std::map<std::string, bool> kinds;
  std::map<std::string, std::string> base_fonts;
  std::map<std::string, float> type3_scales;
  std::set<std::string> type3_y_flips;
  // Only fonts whose style says anything (weight, italic, bold, pitch).
  std::map<std::string, FontStyle> styles;
  // Fonts with outlines (Type0, Type1, MMType1, TrueType): the only ones faux bold applies to.
  std::set<std::string> outline_fonts;
  bool undecodable_numbered_glyphs = false;

  // Takes in the maps of fonts under other names (a name already held keeps its entries).
  void add(const FontMaps& other) {
    font_objects.insert(other.font_objects.begin(), other.font_objects.end());
    page_cmaps.insert(other.page_cmaps.begin(), other.page_cmaps.end());
    encodings.insert(other.encodings.begin(), other.encodings.end());
    reader_encodings.insert(other.reader_encodings.begin(), other.reader_encodings.end());
    widths.insert(other.widths.begin(), other.widths.end());
    kinds.insert(other.kinds.begin(), other.kinds.end());
    base_fonts.insert(other.base_fonts.begin(), other.base_fonts.end());
    type3_scales.insert(other.type3_scales.begin(), other.type3_scales.end());
    type3_y_flips.insert(other.type3_y_flips.begin(), other.type3_y_flips.end());
    styles.insert(other.styles.begin(), other.styles.end());
    outline_fonts.insert(other.outline_fonts.begin(), other.outline_fonts.end());
    undecodable_numbered_glyphs = undecodable_numbered_glyphs || other.undecodable_numbered_glyphs;
  }
};

// A font's style from its descriptor and program, its name (base font, else resource name) and,
// when still undetermined, the spread of its glyph widths.
FontStyle resource_font_style(pdf::Document& doc, const pdf::Object& font, std::string_view name,
                              const FontWidthInfo* widths, FontStyleCache& cache);

// A /ToUnicode stream in the font dictionary is decoded up to this many bytes.
inline constexpr std::size_t MAX_INLINE_TOUNICODE_BYTES = 16u << 20;

FontMaps build_font_maps(pdf::Document& doc, const FontList& fonts, const tounicode::FontCMaps& font_cmaps,
                         FontStyleCache& cache);

struct ShownText {
  std::string text;
  bool pua_remapped = false;  // symbol-font code points were mapped back
  bool operator==(const ShownText&) const = default;
};

// The text of one string operand shown with the font `font_name`; none when the operand is
// no string or gives no text.
std::optional<ShownText> extract_text_from_operand(const pdf::Object& operand, std::string_view font_name,
                                                   std::optional<std::string_view> base_font,
                                                   const tounicode::FontCMaps& document_cmaps, const FontMaps& maps,
                                                   tounicode::CMapDecisionCache& decision_cache);
// The same for an operand of a content operation (only a string is decoded).
std::optional<ShownText> extract_text_from_operand(const content_decode::Operand& operand, std::string_view font_name,
                                                   std::optional<std::string_view> base_font,
                                                   const tounicode::FontCMaps& document_cmaps, const FontMaps& maps,
                                                   tounicode::CMapDecisionCache& decision_cache);
// The same for the string's bytes.
std::optional<ShownText> extract_text_from_bytes(std::string_view bytes, std::string_view font_name,
                                                 std::optional<std::string_view> base_font,
                                                 const tounicode::FontCMaps& document_cmaps, const FontMaps& maps,
                                                 tounicode::CMapDecisionCache& decision_cache);

// One font's entries in a page's maps and what its base font name decides, looked up once (at
// Tf) rather than by name for every string shown.
struct FontEntries {
  const FontWidthInfo* widths = nullptr;
  const std::uint32_t* object = nullptr;  // FontMaps::font_objects
  const FontEncoding* encoding = nullptr;
  const tounicode::CMapEntry* page_cmap = nullptr;
  const ReaderEncoding* reader = nullptr;
  bool two_byte = false;
  bool known_simple = false;  // a font other than Type0 with its /Subtype given directly
  bool use_cp1252 = true;
  bool tex_math_symbols = false;
};
// `base_font` is the font's /BaseFont as the caller passes it to decoding.
FontEntries font_entries(const FontMaps& maps, std::string_view font_name, std::optional<std::string_view> base_font);
// The same through the font's entries; the entries point into maps that must outlive the call.
std::optional<ShownText> extract_text_from_bytes(std::string_view bytes, std::string_view font_name,
                                                 std::optional<std::string_view> base_font, const FontEntries& font,
                                                 const tounicode::FontCMaps& document_cmaps,
                                                 tounicode::CMapDecisionCache& decision_cache);
std::optional<ShownText> extract_text_from_operand(const content_decode::Operand& operand, std::string_view font_name,
                                                   std::optional<std::string_view> base_font, const FontEntries& font,
                                                   const tounicode::FontCMaps& document_cmaps,
                                                   tounicode::CMapDecisionCache& decision_cache);

bool blank_glyph_reads_as_space(const FontEncoding* enc, std::uint8_t code, std::string_view reading);
std::optional<std::string> decode_symbol_fallback(std::string_view bytes, std::optional<std::string_view> base_font);
std::string normalize_cp1252_controls(std::string text, bool enabled);
// The name a text item carries: the resource name of fonts named C2_/C0_, else the display name.
std::string item_font_name(std::string_view font_name, std::string_view display_name);

}  // namespace leafmill::extractor::fonts
