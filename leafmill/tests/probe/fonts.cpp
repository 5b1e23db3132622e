// leafmill-probe fonts FILE: every font dictionary of the document with its descendant,
// embedded program stream and parsed ToUnicode map, one block per font in object order.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "extractor/fonts.hpp"
#include "font_constants.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/tounicode.hpp"
#include "objects.hpp"
#include "probe.hpp"
#include "tounicode/internal.hpp"

namespace {

using namespace leafmill;

std::string id_text(const pdf::ObjectId& id) { return std::to_string(id.getObj()); }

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
  auto to_unicode = objects::get(font, "ToUnicode");
  if (!to_unicode) return;
  auto stream = objects::resolved_stream(doc, *to_unicode);
  auto tid = objects::object_id(*to_unicode);
  const std::string where = tid ? id_text(*tid) : "direct";
  if (!stream) {
    fmt::print("  tounicode {}: not a stream\n", where);
    return;
  }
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
  if (auto base = tounicode::tounicode_base_name(decoded.bytes)) line += ", base " + *base;
  fmt::print("{}\n", line);
}

int run(std::span<const std::string_view> args) {
  if (args.size() != 1) return 2;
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
