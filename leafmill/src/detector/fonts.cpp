// Font decodability: the page's font table, light decoders and the embedded-cmap tests.
#include "detector/fonts.hpp"

#include <algorithm>
#include <new>

#include "detector/content_resources.hpp"
#include "fonts/font_program.hpp"
#include "fonts/mac_glyph_order.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"
#include "tounicode/program.hpp"

namespace leafmill::detector {

using content_resources::guarded;

namespace {

std::optional<std::string> name_entry(const pdf::Object& dict, std::string_view key) {
  return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
    auto value = objects::get(dict, key);
    if (!value || !value->isName()) return std::nullopt;
    // The leading slash is dropped, and a non-name value such as an encoding dictionary gives
    // none.
    return value->getName().substr(1);
  });
}

// The bytes of a stream decoded with a cap; none past the cap. On another failure the raw bytes
// stand in when they fit under the cap. Charges the budget with what the decode produced.
std::optional<std::string> capped_bytes(pdf::Document& doc, const pdf::Object& stream, std::size_t cap,
                                        WorkBudget* budget) {
  // The cap is lowered to what the budget has left, and a spent budget refuses before any decode.
  std::size_t limit = cap;
  if (budget) {
    if (budget->spent()) return std::nullopt;
    limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, budget->left()));
  }
  auto decoded = doc.decode_stream(stream, limit);
  // The budget pays for whatever the decode produced, even when the result is refused below.
  if (budget) budget->charge(decoded.bytes.size());
  // An over-cap decode gives none with no raw fallback; other failures try the raw bytes within
  // the same limit.
  if (decoded.status == pdf::DecodeResult::Status::LimitExceeded) return std::nullopt;
  if (decoded.ok()) return std::move(decoded.bytes);
  auto raw = doc.raw_stream(stream);
  if (!raw || raw->size() > limit) return std::nullopt;
  return raw;
}

// The byte is taken as a code point from U+0000 to U+00FF, so 0xE9 becomes the two UTF-8 bytes C3
// A9.
void append_latin1(std::string& out, unsigned char b) { text::append_utf8(out, static_cast<char32_t>(b)); }

// The searched bytes are the UTF-8 form of U+FFFD.
bool contains_replacement(std::string_view t) { return t.find("\xEF\xBF\xBD") != std::string_view::npos; }

}  // namespace

void collect_fonts_from_resource_dict(pdf::Document& doc, const pdf::Object& resources, FontTable& table) {
  // Each font key is guarded separately, so one unreadable font does not stop the rest.
  guarded(0, [&] {
    auto entry = objects::get(resources, "Font");
    if (!entry) return 0;
    auto fonts = objects::resolved_dict(doc, *entry);
    if (!fonts) return 0;
    for (const auto& key : fonts->getKeys()) {
      guarded(0, [&] {
        auto value = fonts->getKey(key);
        // Only indirect fonts are recorded, keyed by object id; the first resource dictionary to
        // list an id wins.
        if (!value.isIndirect()) return 0;
        const auto id = value.getObjGen();
        if (table.contains(id)) return 0;
        auto font = objects::resolved_dict(doc, value);
        if (!font) return 0;
        FontInfo info;
        info.font_dict = *font;
        info.subtype = name_entry(*font, "Subtype");
        info.encoding = name_entry(*font, "Encoding");
        info.has_to_unicode = font->hasKey("/ToUnicode");
        table.emplace(id, std::move(info));
        return 0;
      });
    }
    return 0;
  });
}

SharedFontDecoder font_decoder(pdf::Document& doc, const pdf::Object& font) {
  const auto subtype = name_entry(font, "Subtype");
  // Without a usable ToUnicode, Type1, MMType1 and TrueType fonts decode bytes as Latin-1, and
  // other subtypes get no decoder.
  const auto by_subtype = [&]() -> SharedFontDecoder {
    if (subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType")
      return std::make_shared<const FontDecoder>(FontDecoder{FontDecoder::SingleByte{}});
    return nullptr;
  };
  auto stream = guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
    auto entry = objects::get(font, "ToUnicode");
    if (!entry) return std::nullopt;
    return objects::resolved_stream(doc, *entry);
  });
  if (!stream) return by_subtype();
  auto bytes = capped_bytes(doc, *stream, TO_UNICODE_DECODE_CAP, nullptr);
  // A ToUnicode stream over the cap, or undecodable even raw, gives no decoder at all, while one
  // that fails to parse falls back to the subtype.
  if (!bytes) return nullptr;
  auto cmap = tounicode::ToUnicodeCMap::parse(*bytes);
  if (!cmap) return by_subtype();
  FontDecoder::Mapped mapped{std::move(*cmap), subtype == "Type0"};
  // A simple font reads one byte per code, so a cmap declaring wider codes is narrowed to one byte
  // and its gap fills are rebuilt; a font with no Subtype keeps the cmap's width.
  if (subtype && *subtype != "Type0" && mapped.cmap.code_bytes != 1) {
    mapped.cmap.code_bytes = 1;
    mapped.cmap.refresh_gap_fills();
  }
  return std::make_shared<const FontDecoder>(FontDecoder{std::move(mapped)});
}

std::optional<std::string> decode_shown_string(const FontDecoder& decoder, std::string_view bytes) {
  std::string out;
  if (std::holds_alternative<FontDecoder::SingleByte>(decoder.value)) {
    // Single-byte decoding maps every byte and never fails.
    for (unsigned char b : bytes) append_latin1(out, b);
    return out;
  }
  const auto& cmap = std::get<FontDecoder::Mapped>(decoder.value).cmap;
  std::size_t n = 0, failed = 0, control = 0;
  // The code's destination when it is usable text; control destinations are failed codes that
  // do not count against acceptance.
  const auto mapped = [&](std::uint16_t code) {
    ++n;
    auto dest = cmap.destination(code);
    // A control destination emits U+FFFD and counts as failed, but also as control, so it does not
    // weigh against acceptance.
    if (dest && tounicode::destination_is_control(dest->text())) {
      text::append_utf8(out, text::REPLACEMENT_CHARACTER);
      ++failed;
      ++control;
      return true;
    }
    // A destination already holding U+FFFD is treated as unmapped.
    if (dest && !contains_replacement(dest->text())) {
      out += dest->text();
      return true;
    }
    return false;
  };
  if (cmap.code_bytes == 1) {
    for (unsigned char b : bytes) {
      if (mapped(b)) continue;
      // An unmapped byte of 32 or above is still shown as Latin-1 but counts as failed; lower
      // bytes are dropped.
      if (b >= 32) append_latin1(out, b);
      ++failed;
    }
  } else {
    // Codes are big-endian byte pairs; a trailing odd byte is neither decoded nor counted.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                    static_cast<unsigned char>(bytes[i + 1]));
      if (mapped(code)) continue;
      // When codes are Unicode, an unmapped code is its own character unless it is a surrogate, a
      // C0 control other than tab or newline, or in 0x7F..0x9F; those are dropped and counted as
      // failed.
      if (cmap.codes_are_unicode) {
        const char32_t c = code;
        const bool bad = (c >= 0xD800 && c <= 0xDFFF) || (c < 0x20 && c != U'\t' && c != U'\n') ||
                         (c >= 0x7F && c <= 0x9F);
        if (bad) {
          ++failed;
        } else {
          text::append_utf8(out, c);
        }
      } else if (auto fill = cmap.gap_fills.find(code); fill != cmap.gap_fills.end()) {
        text::append_utf8(out, fill->second);
      } else {
        text::append_utf8(out, text::REPLACEMENT_CHARACTER);
        ++failed;
      }
    }
  }
  // Acceptance allows non-control failures up to half the codes: 10 codes with 2 control
  // destinations and 4 unmapped give 6 - 2 = 4 ≤ 5, accepted, while 6 unmapped gives 6 > 5, none;
  // empty input returns an empty string.
  if (n == 0 || failed - control <= n / 2) return out;
  return std::nullopt;
}

std::optional<pdf::ObjectId> reference_id(const pdf::Object& obj) {
  return guarded(std::optional<pdf::ObjectId>(), [&]() -> std::optional<pdf::ObjectId> {
    if (!obj.isIndirect()) return std::nullopt;
    return obj.getObjGen();
  });
}

std::optional<pdf::ObjectId> font_file3_fallback(std::optional<pdf::ObjectId> given, const pdf::Object& descriptor) {
  // FontFile3 is consulted only when no FontFile2 id was given.
  if (given) return given;
  auto entry = objects::get(descriptor, "FontFile3");
  if (!entry) return std::nullopt;
  return reference_id(*entry);
}

bool has_mac_glyph_order_map(std::string bytes) {
  return mac_glyph_order::build_cmap_from_mac_glyph_order(bytes).has_value();
}

namespace {

// Callers must ensure bytes at..at+1 lie inside `t`; be16 and be32 do not check.
std::uint16_t be16(std::string_view t, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(t[at]) << 8) | static_cast<unsigned char>(t[at + 1]));
}
std::uint32_t be32(std::string_view t, std::size_t at) {
  return (std::uint32_t{be16(t, at)} << 16) | be16(t, at + 2);
}

// Codes a subtable maps, counted from its entries and groups; 0 for a subtable cut short.
std::uint64_t subtable_code_count(std::string_view t, std::size_t at) {
  const auto fits = [&](std::size_t offset, std::size_t len) { return at + offset + len <= t.size(); };
  if (!fits(0, 2)) return 0;
  const std::uint16_t format = be16(t, at);
  std::uint64_t count = 0;
  switch (format) {
    case 0:
      // Format 0 holds 256 one-byte glyph ids at offset 6; each nonzero id counts as a mapped
      // code.
      if (!fits(6, 256)) return 0;
      for (std::size_t i = 0; i < 256; ++i) count += t[at + 6 + i] != 0;
      return count;
    case 2: {
      if (!fits(6, 512)) return 0;
      std::uint16_t max_key = 0;
      // Each subHeaderKey divided by 8 is a subheader index; the largest one bounds the 8-byte
      // subheaders whose entryCount fields are summed.
      for (std::size_t i = 0; i < 256; ++i) max_key = std::max<std::uint16_t>(max_key, be16(t, at + 6 + 2 * i) / 8);
      for (std::size_t k = 0; k <= max_key; ++k) {
        const std::size_t sub = 6 + 512 + 8 * k;
        if (!fits(sub, 8)) return 0;
        count += be16(t, at + sub + 2);
      }
      return count;
    }
    case 4: {
      if (!fits(6, 2)) return 0;
      // segCountX2 halves to the segment count; end codes start at 14, and start codes follow them
      // after a 2-byte pad, at 16 + 2 × segments.
      const std::size_t segments = be16(t, at + 6) / 2;
      if (!fits(14, 4 * segments + 2)) return 0;
      for (std::size_t s = 0; s < segments; ++s) {
        const std::uint16_t end = be16(t, at + 14 + 2 * s);
        const std::uint16_t start = be16(t, at + 16 + 2 * segments + 2 * s);
        // The 0xFFFF segment ends the list; for example, one segment 0x20..0x7E before it counts
        // 95 codes.
        if (end == 0xFFFF) break;
        if (end >= start) count += end - start + 1u;
      }
      return count;
    }
    case 6:
      if (!fits(8, 2)) return 0;
      return be16(t, at + 8);
    case 10:
      if (!fits(16, 4)) return 0;
      return be32(t, at + 16);
    case 12:
    case 13: {
      if (!fits(12, 4)) return 0;
      const std::uint64_t groups = be32(t, at + 12);
      // fits(12, 4) keeps the subtraction from underflowing, and bounding the group count by the
      // remaining bytes keeps every 12-byte group read in range.
      if (groups > (t.size() - at - 16) / 12) return 0;
      for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint32_t start = be32(t, at + 16 + 12 * g);
        const std::uint32_t end = be32(t, at + 20 + 12 * g);
        if (end >= start) count += std::uint64_t{end} - start + 1;
      }
      return count;
    }
    default:  // 8 and 14 map nothing here; unknown formats neither
      return 0;
  }
}

}  // namespace

bool cmap_table_maps_codes(std::string_view t) {
  if (t.size() < 4) return false;
  // numTables is read at offset 2, and the 8-byte encoding records start at 4; a record running
  // past the end ends the search with false.
  const std::size_t tables = be16(t, 2);
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t rec = 4 + 8 * i;
    if (rec + 8 > t.size()) return false;
    const std::uint16_t platform = be16(t, rec);
    const std::uint16_t encoding = be16(t, rec + 2);
    const std::uint32_t offset = be32(t, rec + 4);
    if (offset + std::size_t{2} > t.size()) continue;
    const std::uint16_t format = be16(t, offset);
    // Platform 0 with any encoding, Windows encoding 0 or 1, and Windows encoding 10 with format
    // 12 or 13 are considered; any considered subtable mapping one code is enough.
    const bool considered = platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1)) ||
                            (platform == 3 && encoding == 10 && (format == 12 || format == 13));
    if (considered && subtable_code_count(t, offset) >= 1) return true;
  }
  return false;
}

namespace {

// The decoded bytes of the font program stored as object `id`; none past the cap or the budget.
std::optional<std::string> program_bytes(pdf::Document& doc, pdf::ObjectId id, WorkBudget* budget) {
  auto stream = guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
    auto obj = doc.object(id);
    if (!obj) return std::nullopt;
    return objects::resolved_stream(doc, *obj);
  });
  if (!stream) return std::nullopt;
  // The cap is lowered as in capped_bytes, but any non-ok decode gives none, with no raw fallback.
  std::size_t limit = FONT_PROGRAM_DECODE_CAP;
  if (budget) {
    if (budget->spent()) return std::nullopt;
    limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, budget->left()));
  }
  auto decoded = doc.decode_stream(*stream, limit);
  if (budget) budget->charge(decoded.bytes.size());
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded.bytes);
}

}  // namespace

bool embedded_font_has_cmap(pdf::Document& doc, pdf::ObjectId font_file, WorkBudget* budget) {
  auto bytes = program_bytes(doc, font_file, budget);
  if (!bytes) return false;
  // Only face 0 of the program is opened.
  auto face = font_program::open_face(std::move(*bytes), 0);
  if (!face) return false;
  auto table = face->table("cmap");
  return table && cmap_table_maps_codes(*table);
}

bool identity_h_font_has_fallback(const pdf::Object& type0_font, pdf::Document& doc, WorkBudget* budget) {
  auto descendant = guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
    auto entry = objects::get(type0_font, "DescendantFonts");
    if (!entry) return std::nullopt;
    auto array = objects::resolved_array(doc, *entry);
    if (!array || array->getArrayNItems() < 1) return std::nullopt;
    return objects::resolved_dict(doc, array->getArrayItem(0));
  });
  if (!descendant) return false;
  // Cheaper tests come first: Unicode-looking CID values, then a known collection, before any font
  // program is decoded.
  if (tounicode::cid_values_look_like_unicode(*descendant)) return true;
  // A known character collection reads CIDs through its built-in CID-to-Unicode map.
  if (tounicode::has_collection_map(*descendant, doc)) return true;
  auto descriptor = guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
    auto entry = objects::get(*descendant, "FontDescriptor");
    if (!entry) return std::nullopt;
    return objects::resolved_dict(doc, *entry);
  });
  if (!descriptor) return false;
  std::optional<pdf::ObjectId> given;
  // FontFile2 is preferred, with FontFile3 used only when no FontFile2 id is found.
  if (auto file2 = objects::get(*descriptor, "FontFile2")) given = reference_id(*file2);
  const auto id = font_file3_fallback(given, *descriptor);
  if (!id) return false;
  if (embedded_font_has_cmap(doc, *id, budget)) return true;
  // The Mac glyph-order route applies only when CIDs map to glyph ids by identity; it decodes the
  // program again, charging the budget a second time.
  if (!tounicode::cid_to_gid_is_identity(*descendant, doc)) return false;
  auto bytes = program_bytes(doc, *id, budget);
  return bytes && has_mac_glyph_order_map(std::move(*bytes));
}

}  // namespace leafmill::detector
