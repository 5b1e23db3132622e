#pragma once
// PostScript glyph names to Unicode text: the Adobe Glyph List, the ZapfDingbats names, the TeX
// math extension names, and the "uniXXXX" / "uXXXX[XX]" / ligature-name rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace leafmill::glyph_names {

// The name's Unicode text, or none. Suffixes after the first "." are dropped and "_" joins
// components ("f_f_i" gives the three letters).
std::optional<std::string> glyph_name_to_string(std::string_view name);

// The exact table entry for `name` (no name rules applied).
std::optional<char32_t> glyph_to_unicode(std::string_view name);

// The number of names in the table.
std::size_t glyph_table_size();

enum class NumberedKind : std::uint8_t { Cid, GlyphIndex };
struct NumberedGlyph {
  NumberedKind kind;
  std::uint16_t number;
  bool operator==(const NumberedGlyph&) const = default;
};
// Names that only carry a number: "glyph12", "index3", "gid7", "cid0065", "g17", "G7".
std::optional<NumberedGlyph> numbered_glyph_name(std::string_view name);

// The one known private glyph: "g431" of the Aptos family is the "ff" ligature.
std::optional<char32_t> private_glyph_to_char(std::string_view name, std::optional<std::string_view> base_font);

}  // namespace leafmill::glyph_names
