#pragma once
// Embedded TrueType subsets without cmap and glyph names whose glyphs keep the standard
// Macintosh order: recognised by the widths and shapes of their digits and letters.
#include <optional>
#include <string_view>

#include "leafmill/tounicode.hpp"

namespace leafmill::mac_glyph_order {

// A map from glyph index to the character of the glyph's standard Macintosh name, or none when
// the program does not look like such a subset.
std::optional<tounicode::ToUnicodeCMap> build_cmap_from_mac_glyph_order(std::string_view bytes);

}  // namespace leafmill::mac_glyph_order
