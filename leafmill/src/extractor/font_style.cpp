// The style a font declares: its descriptor's flags, angle and weight, its name, and the
// OS/2, head and post tables (or the CFF name) of its embedded program.
#include <algorithm>
#include <cmath>
#include <span>

#include "cff.hpp"
#include "fonts/font_program.hpp"
#include "fonts.hpp"
#include "leafmill/text_utils.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::fonts {

namespace {

// Bits of the descriptor's /Flags: fixed pitch, italic and force bold.
constexpr std::int64_t FIXED_PITCH = 1;
constexpr std::int64_t ITALIC = 64;
constexpr std::int64_t FORCE_BOLD = 262144;

// Weights are clamped to 100..900, and the cast drops any fraction.
std::uint16_t clamp_weight(double w) { return static_cast<std::uint16_t>(std::clamp(w, 100.0, 900.0)); }

// Big-endian readers that give none when the table is too short for the read.
std::optional<std::uint32_t> be32(const std::string& table, std::size_t at) {
  if (table.size() < at + 4) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(table.data() + at);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::optional<std::uint16_t> be16(const std::string& table, std::size_t at) {
  if (table.size() < at + 2) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(table.data() + at);
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// When the bytes open as a face, its tables decide. The OS/2 fsSelection word supplies bold and
// italic, and its weight class supplies the weight. Without OS/2, the head table's style byte
// gives bold. A nonzero post italic angle adds italic. post's fixed-pitch field gives monospace 1,
// otherwise 2.
FontStyle program_style(pdf::Document& doc, ObjectId id) {
  FontStyle style;
  auto bytes = font_file_data(doc, id);
  if (!bytes) return style;
  if (auto face = font_program::open_face(*bytes)) {
    bool italic = false;
    if (auto os2 = face->table("OS/2")) {
      const auto selection = os2->size() >= 64 ? be16(*os2, 62).value_or(0) : 0;
      style.bold = (selection & 0x20) != 0;
      italic = (selection & 0x01) != 0;
      if (auto weight = be16(*os2, 4); weight && *weight != 0) style.weight = clamp_weight(*weight);
    } else if (auto head = face->table("head"); head && head->size() > 45) {
      style.bold = (static_cast<std::uint8_t>((*head)[45]) & 1) != 0;
    }
    const auto post = face->table("post");
    if (!italic && post) italic = be32(*post, 4).value_or(0) != 0;
    style.italic = italic;
    style.monospace = post && be32(*post, 12).value_or(0) != 0 ? 1 : 2;
    // bold_source is 1 when the program's tables set bold and 255 otherwise. font_style keeps the
    // smaller of this and the descriptor's value.
    style.bold_source = style.bold ? 1 : 255;
    return style;
  }
  // Bytes that do not open as a face are read as CFF, and style then comes from words in the font
  // name.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  if (auto name = cff_font_name(std::span(data, bytes->size()))) {
    style.italic = text_utils::is_italic_font(*name);
    style.bold = text_utils::is_bold_font(*name);
    style.bold_source = style.bold ? 0 : 255;
    style.weight = text_utils::font_weight_from_name(*name);
    style.monospace = 2;
  }
  return style;
}

}  // namespace

FontStyle font_style(pdf::Document& doc, const Object& font, FontStyleCache& cache) {
  const auto subtype = objects::direct_name(font, "Subtype");
  const bool weighted = subtype == "Type0" || subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType";
  std::optional<std::uint16_t> name_weight;
  if (weighted) {
    if (auto base = objects::direct_name(font, "BaseFont")) name_weight = text_utils::font_weight_from_name(*base);
  }
  std::optional<Object> descriptor;
  // The font's own descriptor is used first, else the descendant CIDFont's.
  if (auto value = objects::get(font, "FontDescriptor")) descriptor = objects::resolved_dict(doc, *value);
  if (!descriptor) {
    if (auto descendant = get_descendant_cid_font(font, doc)) {
      if (auto value = objects::get(*descendant, "FontDescriptor")) descriptor = objects::resolved_dict(doc, *value);
    }
  }
  FontStyle style;
  if (!descriptor) {
    style.weight = name_weight;
    return style;
  }
  bool angle_italic = false;
  if (auto angle = objects::get(*descriptor, "ItalicAngle"); angle && !objects::is_indirect(*angle)) {
    // Only a direct angle counts. An absolute value of 4 or more is italic, so -12 is italic and
    // -2 is not.
    if (auto a = objects::number(*angle)) angle_italic = std::fabs(*a) >= 4.0;
  }
  std::int64_t flags = 0;
  if (auto value = objects::get(*descriptor, "Flags")) flags = objects::integer(*value).value_or(0);
  const bool force_bold = (flags & FORCE_BOLD) != 0;
  const bool fixed_pitch = (flags & FIXED_PITCH) != 0;

  FontStyle program;
  // FontFile2 is tried before FontFile3, and only the first with an object id is read. Results are
  // cached per object id, so fonts sharing a program read it once.
  for (const char* key : {"FontFile2", "FontFile3"}) {
    auto value = objects::get(*descriptor, key);
    auto id = value ? objects::object_id(*value) : std::nullopt;
    if (!id) continue;
    auto cached = cache.program_styles.find(*id);
    if (cached == cache.program_styles.end()) cached = cache.program_styles.emplace(*id, program_style(doc, *id)).first;
    program = cached->second;
    break;
  }
  style.italic = angle_italic || (flags & ITALIC) != 0 || program.italic;
  style.bold = force_bold || program.bold;
  style.bold_source = std::min<std::uint8_t>(force_bold ? 1 : 255, program.bold_source);
  style.monospace = fixed_pitch ? 1 : program.monospace;
  if (weighted) {
    std::optional<std::uint16_t> descriptor_weight;
    if (auto value = objects::get(*descriptor, "FontWeight")) {
      if (auto w = objects::number(*value); w && std::isfinite(*w) && *w >= 1.0) descriptor_weight = clamp_weight(std::round(*w));
    }
    // The weight comes from the program's weight, else the descriptor's /FontWeight (finite, at
    // least 1, rounded and clamped), else the weight from the /BaseFont name.
    style.weight = program.weight ? program.weight : descriptor_weight ? descriptor_weight : name_weight;
  }
  return style;
}

}  // namespace leafmill::extractor::fonts
