/*
 * Decides whether an embedded TrueType program that has glyf data but no cmap and no glyph names
 * still keeps the standard Macintosh glyph order, and if so maps glyphs to the characters of their
 * standard names. The entry point opens the face and rejects fonts that carry a cmap or names. It
 * then runs width tests on fixed glyph indices, using helpers that collect inked advances and
 * their means, and builds the map only when every test passes.
 */
#include "mac_glyph_order.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "font_program.hpp"
#include "leafmill/glyph_names.hpp"
#include "text/text.hpp"

namespace leafmill::mac_glyph_order {
namespace {

using font_program::Face;
using font_program::Outline;

// The advances of the glyphs in [first, last] that have an outline and an advance.
std::vector<std::uint32_t> inked_advances(const Face& face, std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint32_t> out;
  // The wider counter stops a last of 65535 from wrapping, and the glyph_count bound turns indices
  // past the end into fewer entries.
  for (std::uint32_t g = first; g <= last && g < face.glyph_count(); ++g) {
    const auto glyph = static_cast<std::uint16_t>(g);
    if (face.outline(glyph) != Outline::Inked) continue;
    if (auto advance = face.advance(glyph)) out.push_back(*advance);
  }
  return out;
}

std::optional<std::uint32_t> mean_of(const std::vector<std::uint32_t>& values) {
  // Fewer than three advances give no mean, so a sparse subset leaves the decision to the shape
  // test.
  if (values.size() < 3) return std::nullopt;
  std::uint64_t sum = 0;
  for (auto v : values) sum += v;
  return static_cast<std::uint32_t>(sum / values.size());
}

bool has_any_name(const Face& face) {
  for (std::uint32_t g = 0; g < face.glyph_count(); ++g) {
    const auto glyph = static_cast<std::uint16_t>(g);
    if (face.post_name(glyph) || face.cff_name(glyph)) return true;
  }
  return false;
}

}  // namespace

std::optional<tounicode::ToUnicodeCMap> build_cmap_from_mac_glyph_order(std::string_view bytes) {
  auto face = font_program::open_face(std::string(bytes));
  if (!face || !face->has_table("glyf") || face->has_table("cmap")) return std::nullopt;
  if (face->post_names_glyphs() || has_any_name(*face)) return std::nullopt;

  const auto digits = inked_advances(*face, 19, 28);
  if (digits.size() < 3) return std::nullopt;
  const auto [min, max] = std::minmax_element(digits.begin(), digits.end());
  // The advance spread may be at most 2% of the widest: with max 1000, min 980 passes (2000 <=
  // 2000) but 979 fails; a zero advance rejects.
  if (*min == 0 || (*max - *min) * 100 > *max * 2) return std::nullopt;

  if (face->glyph_count() > 3) {
    if (face->outline(3) != Outline::Blank || face->advance(3).value_or(0) == 0) return std::nullopt;
  }

  auto narrow = inked_advances(*face, 76, 76);
  auto l = inked_advances(*face, 79, 79);
  narrow.insert(narrow.end(), l.begin(), l.end());
  auto wide = inked_advances(*face, 80, 80);
  auto w = inked_advances(*face, 90, 90);
  wide.insert(wide.end(), w.begin(), w.end());
  bool shapes_passed = false;
  // Runs only when both sides exist; otherwise the letter means below must decide.
  if (!narrow.empty() && !wide.empty()) {
    if (*std::max_element(narrow.begin(), narrow.end()) >= *std::min_element(wide.begin(), wide.end())) {
      return std::nullopt;
    }
    shapes_passed = true;
  }
  const auto capitals = mean_of(inked_advances(*face, 36, 61));
  const auto small = mean_of(inked_advances(*face, 68, 93));
  if (capitals && small) {
    if (*small >= *capitals) return std::nullopt;
  } else if (!shapes_passed) {
    return std::nullopt;
  }

  std::map<std::uint16_t, std::string> entries;
  const auto& names = font_program::mac_glyph_names();
  // The cap keeps names[g] within the first 258 standard names.
  const std::uint32_t count = std::min<std::uint32_t>(face->glyph_count(), 258);
  for (std::uint32_t g = 0; g < count; ++g) {
    const auto glyph = static_cast<std::uint16_t>(g);
    const auto outline = face->outline(glyph);
    // Drops glyphs with neither ink nor advance, but keeps blank glyphs that have a width.
    if (outline != Outline::Inked && face->advance(glyph).value_or(0) == 0) continue;
    if (auto c = glyph_names::glyph_to_unicode(names[g])) entries.emplace(glyph, text::encode_utf8(*c));
  }
  if (entries.empty()) return std::nullopt;
  tounicode::ToUnicodeCMap map;
  map.entries = std::move(entries);
  map.code_bytes = 2;
  map.refresh_gap_fills();
  return map;
}

}  // namespace leafmill::mac_glyph_order
