// leafmill-probe fonts FILE: every font dictionary of the document with its descendant,
// embedded program stream and parsed ToUnicode map, one block per font in object order.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "extractor/base14.hpp"
#include "extractor/encodings.hpp"
#include "extractor/fonts.hpp"
#include "fonts/font_constants.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/tounicode.hpp"
#include "objects/objects.hpp"
#include "probe.hpp"
#include "fonts/mac_glyph_order.hpp"
#include "text/text.hpp"
#include "tounicode/internal.hpp"
#include "tounicode/program.hpp"

namespace {

using namespace leafmill;

// Only the object number is shown; the generation number is left out.
std::string id_text(const pdf::ObjectId& id) { return std::to_string(id.getObj()); }

// NAMES is indexed by the enumerator's underlying value, so its order has to follow BaseEncoding's
// enumerator order.
std::string_view encoding_name(types::BaseEncoding e) {
  static constexpr std::string_view NAMES[] = {"StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding",
                                               "MacExpertEncoding", "Symbol", "ZapfDingbats"};
  return NAMES[static_cast<std::size_t>(e)];
}

// Joins "code=value" pairs with single spaces in the map's own iteration order. Codes are cast to
// int so byte-sized keys print as numbers, and an empty map prints "-".
std::string code_list(const auto& map, auto&& value) {
  std::string out;
  for (const auto& [code, v] : map) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}={}", static_cast<int>(code), value(v));
  }
  return out.empty() ? "-" : out;
}

std::string chars_text(char32_t c) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)); }

// The simple-font encoding, the standard 14 table and the program's fallback map.
void print_font_readings(pdf::Document& doc, const pdf::Object& font) {
  const auto subtype = objects::direct_name(font, "Subtype");
  // A font is composite when Subtype is Type0 or starts with CIDFontType. For composite fonts the
  // named-encoding and parsed-encoding lines are skipped.
  const bool composite = subtype && (*subtype == "Type0" || subtype->starts_with("CIDFontType"));
  if (auto named = extractor::fonts::named_encoding(doc, font); named && !composite) {
    fmt::print("  encoding name {}\n", *named);
  }
  // parse_font_encoding is not called at all for composite fonts. Each of its four tables is
  // printed through code_list.
  if (auto result = composite ? std::nullopt : extractor::fonts::parse_font_encoding(doc, font)) {
    fmt::print("  encoding base {}\n", result->base_encoding ? encoding_name(*result->base_encoding) : "none");
    fmt::print("  encoding chars {}\n", code_list(result->chars, chars_text));
    fmt::print("  encoding texts {}\n", code_list(result->texts, [](const std::string& t) { return '"' + t + '"'; }));
    fmt::print("  encoding unknown {}\n", code_list(result->unknown_names, [](const std::string& t) { return t; }));
    fmt::print("  encoding numbered {}\n", code_list(result->numbered_names, [](const std::string& t) { return t; }));
  }
  // The built-in encoding and base-14 lines are printed whether or not the font is composite.
  if (auto builtin = extractor::fonts::builtin_base_encoding(doc, font)) {
    fmt::print("  builtin encoding {}\n", encoding_name(*builtin));
  }
  if (auto base = objects::get(font, "BaseFont")) {
    if (auto name = objects::name(*base)) {
      if (const auto* table = extractor::base14::base14_table(*name)) {
        fmt::print("  base14 {} ({} widths)\n", table->name, table->widths.size());
      }
    }
  }
  // The map is labelled "program" when the font program's bytes are available, and "collection"
  // otherwise.
  tounicode::LazyProgram program(font, doc, false);
  if (const auto& map = program.reading()) {
    fmt::print("  program map {} ({} entries)\n", program.bytes() ? "program" : "collection", map->entries.size());
  }
  // The remaining lines are printed only for fonts that have an identity Type0 descendant; every
  // other font stops here.
  auto identity = tounicode::identity_type0_descendant(font, doc);
  if (!identity) return;
  fmt::print("  cid_to_gid_is_identity {}\n", tounicode::cid_to_gid_is_identity(*identity, doc));
  // The Mac glyph-order map is tried only when program bytes exist, and prints "none" when it
  // cannot be built.
  if (program.bytes()) {
    auto mac = mac_glyph_order::build_cmap_from_mac_glyph_order(*program.bytes());
    fmt::print("  mac order map {}\n", mac ? fmt::format("{} entries", mac->entries.size()) : "none");
  }
  fmt::print("  cid_values_look_like_unicode {}\n", tounicode::cid_values_look_like_unicode(*identity));
}

// In the header, a Subtype or BaseFont entry that exists but is not a name prints "?", and a
// missing entry prints "none".
void print_font(pdf::Document& doc, const pdf::ObjectId& id, const pdf::Object& font) {
  const auto subtype = objects::get(font, "Subtype");
  const auto base_font = objects::get(font, "BaseFont");
  fmt::print("font {}: subtype {}, basefont {}\n", id_text(id),
             subtype ? objects::name(*subtype).value_or("?") : "none",
             base_font ? objects::name(*base_font).value_or("?") : "none");
  auto descendant = extractor::fonts::get_descendant_cid_font(font, doc);
  if (descendant) {
    auto did = objects::object_id(*descendant);
    fmt::print("  descendant {}\n", did ? id_text(*did) : "direct");
  }
  // A composite font's program hangs off its descendant's descriptor.
  auto program = extractor::fonts::font_program_entry(descendant ? *descendant : font, doc);
  if (program) {
    auto pid = objects::object_id(program->stream);
    fmt::print("  program {} ({})\n", pid ? id_text(*pid) : "direct",
               program->key == extractor::fonts::ProgramKey::FontFile2 ? "FontFile2" : "FontFile3");
  }
  print_font_readings(doc, font);
  // ToUnicode is followed in stages: resolve the stream, decode it, then parse it. The first stage
  // that fails prints one line naming the stream's object number (or "direct") and ends this
  // font's block.
  auto to_unicode = objects::get(font, "ToUnicode");
  if (!to_unicode) return;
  auto stream = objects::resolved_stream(doc, *to_unicode);
  auto tid = objects::object_id(*to_unicode);
  const std::string where = tid ? id_text(*tid) : "direct";
  if (!stream) {
    fmt::print("  tounicode {}: not a stream\n", where);
    return;
  }
  // Decoding is capped at MAX_CMAP_STREAM_BYTES, and a stream that cannot be decoded under that
  // cap is reported as not decodable.
  auto decoded = doc.decode_stream(*stream, constants::MAX_CMAP_STREAM_BYTES);
  if (!decoded.ok()) {
    fmt::print("  tounicode {}: not decodable\n", where);
    return;
  }
  auto map = tounicode::ToUnicodeCMap::parse(decoded.bytes);
  if (!map) {
    fmt::print("  tounicode {}: maps nothing\n", where);
    return;
  }
  std::string line = fmt::format("  tounicode {}: code_bytes {}, {} ranges, {} entries, {} gap fills", where,
                                 map->code_bytes, map->ranges.size(), map->entries.size(), map->gap_fills.size());
  // The base name is appended only when the decoded bytes name one.
  if (auto base = tounicode::tounicode_base_name(decoded.bytes)) line += ", base " + *base;
  fmt::print("{}\n", line);
}

int run(std::span<const std::string_view> args) {
  if (args.size() != 1) return 2;
  // The file is read whole in binary mode and loaded directly, without the test facade's load
  // settings.
  std::ifstream in{std::string(args[0]), std::ios::binary};
  if (!in) {
    std::fprintf(stderr, "cannot read %.*s\n", static_cast<int>(args[0].size()), args[0].data());
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = pdf::Document::load(std::move(bytes));
  if (!doc) {
    std::fprintf(stderr, "cannot load: %s\n", doc.error().message.c_str());
    return 1;
  }
  // Walks every object id in the document. Only dictionaries whose Type entry is the name Font are
  // printed, so a font dictionary without /Type is not listed.
  for (const auto& id : doc->object_ids()) {
    auto obj = doc->object(id);
    if (!obj) continue;
    auto type = objects::get(*obj, "Type");
    if (!obj->isDictionary() || !type || objects::name(*type) != "Font") continue;
    print_font(*doc, id, *obj);
  }
  return 0;
}

const probe::Command reg{"fonts", "fonts FILE", run};

}  // namespace
