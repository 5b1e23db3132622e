#pragma once
// What the interpreter needs to place and scale text of each font of one resource dictionary:
// glyph widths (from the font or the standard-font metrics), whether a font is composite, and
// the size factor and y-flip of Type 3 fonts.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts.hpp"
#include "leafmill/pdf.hpp"

namespace leafmill::extractor::fonts {

// Resource names (lossily decoded, no "/") with their font dictionaries, in ascending byte order.
using FontList = std::vector<std::pair<std::string, pdf::Object>>;

struct FontWidthInfo {
  std::map<std::uint16_t, std::uint16_t> widths;  // code -> width in glyph units
  float scale = 0.001f;                           // glyph units to text space
  std::uint16_t default_width = 0;
  std::uint16_t space_width = 250;
  bool two_byte = false;  // codes are big-endian byte pairs
  // The space width that word gaps inside TJ arrays are measured against, when a better one than
  // `space_width` is known (a composite font whose code 32 shows a visible glyph).
  std::optional<std::uint16_t> gap_space_width;
  bool operator==(const FontWidthInfo&) const = default;
};

// A /W walk inserts at most this many widths.
inline constexpr std::size_t MAX_WIDTH_ENTRIES = 65536;

std::map<std::string, FontWidthInfo> build_font_widths(pdf::Document& doc, const FontList& fonts,
                                                       FontStyleCache& cache);
std::optional<FontWidthInfo> parse_font_widths(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache);
std::optional<FontWidthInfo> parse_type0_widths(pdf::Document& doc, const pdf::Object& font);
std::optional<FontWidthInfo> parse_simple_font_widths(pdf::Document& doc, const pdf::Object& font);
// Widths of a standard font without its own, through the font's one-byte reading.
std::optional<FontWidthInfo> base14_font_widths(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache);

// The advance of one shown string in text space, horizontal scaling not applied.
float compute_string_width_ts(std::string_view bytes, const FontWidthInfo& info, float font_size, float char_spacing,
                              float word_spacing);

// Name -> true for Type0 fonts, false for other fonts whose /Subtype is a name given directly.
std::map<std::string, bool> build_font_kinds(const FontList& fonts);
// Type 3 fonts whose glyph box, after the font matrix, is far from one text-space unit tall.
std::map<std::string, float> build_type3_scales(pdf::Document& doc, const FontList& fonts);
// Type 3 fonts whose font matrix turns the y axis upside down.
std::set<std::string> build_type3_y_flips(pdf::Document& doc, const FontList& fonts);

}  // namespace leafmill::extractor::fonts
