/*
 * Works out what the single-byte codes of simple fonts mean from their embedded programs and
 * gathers the results into one encoding record per font resource. build_font_encodings takes fonts
 * in order of resource name and starts from the dictionary-derived result of font_encoding. It
 * then reads numbered glyph names through TrueType or CFF programs and checks Type 1 fonts for a
 * stale identity ToUnicode map. Without a base encoding it falls back to the Type 1 program's own
 * /Encoding, and it records blank glyphs of symbolic TrueType fonts. The expensive per-program
 * results (built-in encodings, glyph-name readings, blank codes) live in FontStyleCache keyed by
 * the program stream's object id, so a shared program is parsed at most once per cache.
 */
#include "extractor/program_encodings.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "extractor/type1.hpp"
#include "fonts/font_constants.hpp"
#include "fonts/font_program.hpp"
#include "leafmill/glyph_names.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"
#include "tounicode/decision.hpp"
#include "tounicode/program.hpp"

namespace leafmill::extractor::fonts {
namespace {

using font_program::Face;

// Nullopt when the font has no /FontDescriptor; otherwise whatever objects::resolved_dict makes of
// the entry.
std::optional<Object> descriptor_of(pdf::Document& doc, const Object& font) {
  auto value = objects::get(font, "FontDescriptor");
  if (!value) return std::nullopt;
  return objects::resolved_dict(doc, *value);
}

// The descriptor's entry when it is an indirect reference: its object id.
std::optional<ObjectId> program_ref(const Object& descriptor, std::string_view key) {
  auto value = objects::get(descriptor, key);
  if (!value || !objects::is_indirect(*value)) return std::nullopt;
  return value->getObjGen();
}

// The Basic Multilingual Plane's Private Use Area, plus every code point from U+F0000 upward;
// apply_program_encoding drops any reading that holds one.
bool is_private_use(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

// True when every code point is a general-category mark or has a nonzero combining class, and also
// for empty text; apply_program_encoding skips such readings, so no code reads as a lone accent.
bool only_marks(std::string_view text) {
  for (char32_t c : text::code_points(text)) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if ((mask & U_GC_M_MASK) == 0 && u_getCombiningClass(static_cast<UChar32>(c)) == 0) return false;
  }
  return true;
}

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// Nullopt unless the text is exactly one code point, so empty text and ligature readings such as
// "fi" are both rejected.
std::optional<char32_t> single_char(std::string_view text) {
  const auto chars = text::code_points(text);
  if (chars.size() != 1) return std::nullopt;
  return chars[0];
}

// One parsed program met by glyph_index_chars.
struct Program {
  Face face;
  tounicode::GlyphChars chars;  // faces only
  // Name-to-glyph indexes, built on the first by_name call that needs them and reused afterwards;
  // a present but empty map means the index was built and found no names.
  std::optional<std::map<std::string, std::uint16_t, std::less<>>> post_index;
  std::optional<std::map<std::string, std::uint16_t, std::less<>>> cff_index;

  // Looks the name up in the post table's names when this sfnt face has them, then in the CFF
  // charset. Glyphs are capped at 65536 so each index fits 16 bits, and with duplicate names
  // emplace keeps the lowest glyph.
  std::optional<std::uint16_t> by_name(std::string_view name) {
    const auto count = std::min<std::uint32_t>(face.glyph_count(), 0x10000);
    auto lookup = [&](auto& index, auto name_of) -> std::optional<std::uint16_t> {
      if (!index) {
        index.emplace();
        for (std::uint32_t g = 0; g < count; ++g) {
          if (auto n = name_of(static_cast<std::uint16_t>(g))) index->emplace(std::move(*n), static_cast<std::uint16_t>(g));
        }
      }
      auto it = index->find(name);
      if (it == index->end()) return std::nullopt;
      return it->second;
    };
    // A post table that does not know the name falls through to the CFF names instead of ending
    // the search.
    if (face.is_sfnt() && face.has_table("post") && face.post_names_glyphs()) {
      if (auto g = lookup(post_index, [&](std::uint16_t g) { return face.post_name(g); })) return g;
    }
    if (face.has_cff()) return lookup(cff_index, [&](std::uint16_t g) { return face.cff_name(g); });
    return std::nullopt;
  }

  // Linear scan returning the first glyph whose CID equals `cid`; only CID-keyed CFF programs have
  // CIDs.
  std::optional<std::uint16_t> by_cid(std::uint16_t cid) const {
    if (!face.has_cff() || !face.is_cid_keyed()) return std::nullopt;
    const auto count = std::min<std::uint32_t>(face.glyph_count(), 0x10000);
    for (std::uint32_t g = 0; g < count; ++g) {
      if (face.cid_of(static_cast<std::uint16_t>(g)) == cid) return static_cast<std::uint16_t>(g);
    }
    return std::nullopt;
  }

  // Sfnt faces are read through their cmap-derived characters and other faces through the standard
  // reading of the glyph's CFF name. Out-of-range glyphs and unnamed non-sfnt glyphs give nullopt.
  std::optional<std::string> reading(std::uint16_t glyph) const {
    if (glyph >= face.glyph_count()) return std::nullopt;
    if (face.is_sfnt()) return tounicode::glyph_text(face, chars, glyph);
    if (auto name = face.cff_name(glyph)) return glyph_names::glyph_name_to_string(*name);
    return std::nullopt;
  }
};

// Big-endian 32-bit read; the caller guarantees four bytes at `at`, as open_programs does by
// requiring more than 11 bytes before reading offset 8.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::vector<Program> open_programs(const std::string& bytes) {
  std::vector<Program> programs;
  std::uint32_t faces = 1;
  // For example, a 100-byte collection claiming a billion faces tries at most (100 - 12) / 4 = 22
  // of them.
  if (bytes.size() > 11 && bytes.starts_with("ttcf")) {
    // A header may claim billions of faces: only as many as offsets fit in the file, and at
    // most a fixed number, are tried.
    faces = std::min<std::uint64_t>({be32(bytes, 8), (bytes.size() - 12) / 4, constants::MAX_COLLECTION_FACES});
  }
  for (std::uint32_t i = 0; i < faces; ++i) {
    // Faces that fail to open are skipped, so the vector may hold fewer programs than `faces`, and
    // a later face index may sit at an earlier position.
    if (auto face = font_program::open_face(bytes, static_cast<long>(i))) {
      auto chars = tounicode::cmap_glyph_chars(*face);
      programs.push_back(Program{std::move(*face), std::move(chars), std::nullopt, std::nullopt});
    }
  }
  // Only when no sfnt face opened are the bytes tried as a bare CFF program.
  if (programs.empty()) {
    if (auto cff = font_program::open_bare_cff(bytes)) programs.push_back(Program{std::move(*cff), {}, std::nullopt, std::nullopt});
  }
  return programs;
}

// The first program whose by_name finds the name decides, even when its reading is nullopt, so
// later programs are not consulted. A name that no program knows is read as a numbered name: a
// glyph-index number in the first program only, any other number as a CID in CID-keyed CFF
// programs.
std::optional<std::string> resolve_one(std::vector<Program>& programs, const std::string& name) {
  for (auto& program : programs) {
    if (auto glyph = program.by_name(name)) return program.reading(*glyph);
  }
  auto numbered = glyph_names::numbered_glyph_name(name);
  if (!numbered || programs.empty()) return std::nullopt;
  if (numbered->kind == glyph_names::NumberedKind::GlyphIndex) return programs.front().reading(numbered->number);
  for (auto& program : programs) {
    if (!program.face.has_cff() || !program.face.is_cid_keyed()) continue;
    if (auto glyph = program.by_cid(numbered->number)) return program.reading(*glyph);
  }
  return std::nullopt;
}

// Counts distinct override texts, not codes, that are a single alphabetic character at or above
// U+00AA and also a destination of the ToUnicode map; two codes overridden to "é" count once.
std::size_t letter_count(const std::map<std::uint8_t, std::string>& overrides, const std::set<std::string>& destinations) {
  std::set<std::string_view> seen;
  for (const auto& [code, text] : overrides) {
    auto c = single_char(text);
    if (c && *c >= 0xAA && alphabetic(*c) && destinations.contains(text)) seen.insert(text);
  }
  return seen.size();
}

std::optional<std::int64_t> integer_entry(pdf::Document& doc, const Object& dict, std::string_view key) {
  auto value = objects::get(dict, key);
  if (!value) return std::nullopt;
  auto resolved = doc.resolve(*value);
  if (!resolved) return std::nullopt;
  // A failing type check is treated like an absent or non-integer entry.
  try {
    if (!resolved->isInteger()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return objects::integer(*resolved);
}

}  // namespace

std::optional<BuiltinEncoding> type1_builtin_encoding(pdf::Document& doc, ObjectId program, FontStyleCache& cache) {
  // Failures are cached as nullopt too, so an unreadable program is not parsed again.
  if (auto it = cache.builtin_encoding_cache.find(program); it != cache.builtin_encoding_cache.end()) return it->second;
  std::optional<BuiltinEncoding> encoding;
  if (auto bytes = font_file_data(doc, program)) encoding = type1::builtin_encoding(*bytes);
  cache.builtin_encoding_cache.emplace(program, encoding);
  return encoding;
}

void apply_program_encoding(pdf::Document& doc, const Object& font, FontStyleCache& cache,
                            std::optional<BaseEncoding>& base_encoding, std::map<std::uint8_t, char32_t>& code_chars,
                            std::map<std::uint8_t, std::string>& code_texts, std::set<std::uint8_t>& masked_codes) {
  // Applies only while no base encoding has been settled; build_font_encodings calls this after
  // its own fallbacks.
  if (base_encoding) return;
  // The font's /Differences named codes of which none could be read: the program cannot help.
  if (!masked_codes.empty() && code_chars.empty() && code_texts.empty()) return;
  auto subtype = objects::resolved_name(doc, objects::get(font, "Subtype"));
  if (subtype != "Type1" && subtype != "MMType1") return;
  if (auto encoding = objects::get(font, "Encoding")) {
    auto dict = objects::resolved_dict(doc, *encoding);
    // An /Encoding that does not resolve to a dictionary, or a dictionary with its own
    // /BaseEncoding, settles the base. Only a missing /Encoding or a dictionary without
    // /BaseEncoding lets the program's encoding apply.
    if (!dict || objects::get(*dict, "BaseEncoding")) return;
  }
  auto descriptor = descriptor_of(doc, font);
  if (!descriptor) return;
  auto program = program_ref(*descriptor, "FontFile");
  if (!program) return;
  auto encoding = type1_builtin_encoding(doc, *program, cache);
  if (!encoding) return;
  // A program using the standard encoding contributes only the base; codes, texts and masks stay
  // as they are.
  if (std::holds_alternative<StandardBuiltinEncoding>(*encoding)) {
    base_encoding = BaseEncoding::StandardEncoding;
    return;
  }
  const auto& custom = std::get<CustomBuiltinEncoding>(*encoding);
  const auto base_font = objects::resolved_name(doc, objects::get(font, "BaseFont"));
  ProgramReadings readings;
  std::set<std::uint8_t> defined;
  for (const auto& [code, name] : custom.codes) {
    defined.insert(code);
    // Codes named by the font's /Differences keep the dictionary's decision over the program's,
    // though they still count as defined for the masking below.
    if (masked_codes.contains(code)) continue;
    auto reading = glyph_names::glyph_name_to_string(name);
    if (!reading) {
      // Names without a standard reading get one more chance as a private glyph name, which may
      // depend on the /BaseFont.
      auto c = glyph_names::private_glyph_to_char(name, base_font ? std::optional<std::string_view>(*base_font) : std::nullopt);
      if (!c) continue;
      reading = text::encode_utf8(*c);
    }
    const auto chars = text::code_points(*reading);
    if (std::any_of(chars.begin(), chars.end(), is_private_use)) continue;
    if (only_marks(*reading)) continue;
    readings[code] = std::move(*reading);
  }
  merge_program_readings(std::move(readings), code_chars, code_texts);
  // Every code that the program's encoding leaves undefined joins masked_codes, except 0x20, which
  // stays unmasked even when undefined.
  for (unsigned code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    if (c != 0x20 && !defined.contains(c)) masked_codes.insert(c);
  }
}

// Every requested name gets an entry, nullopt when the bytes are absent, no program opens or the
// name resolves to nothing. Failures are thereby cached and glyph_index_chars never retries them.
void resolve_numbered_glyph_names(const std::optional<std::string>& bytes, const std::vector<std::string>& names,
                                  std::map<std::string, std::optional<std::string>>& entry) {
  std::vector<Program> programs;
  if (bytes) programs = open_programs(*bytes);
  for (const auto& name : names) entry[name] = programs.empty() ? std::nullopt : resolve_one(programs, name);
}

ProgramReadings glyph_index_chars(pdf::Document& doc, const Object& font,
                                  const std::vector<std::pair<std::uint8_t, std::string>>& numbered_names,
                                  FontStyleCache& cache) {
  ProgramReadings out;
  if (numbered_names.empty()) return out;
  auto descriptor = descriptor_of(doc, font);
  if (!descriptor) return out;
  // A TrueType program is preferred; FontFile3 is tried only without a FontFile2 reference.
  auto program = program_ref(*descriptor, "FontFile2");
  if (!program) program = program_ref(*descriptor, "FontFile3");
  if (!program) return out;
  auto& entry = cache.glyph_name_cache[*program];
  std::vector<std::string> missing;
  for (const auto& [code, name] : numbered_names) {
    // Names already cached, including failed ones, are skipped, and duplicates are resolved once;
    // the font bytes are fetched only when something is missing.
    if (!entry.contains(name) && std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  }
  if (!missing.empty()) resolve_numbered_glyph_names(font_file_data(doc, *program), missing, entry);
  for (const auto& [code, name] : numbered_names) {
    // Codes whose name resolved to nothing are absent from the result, so build_font_encodings can
    // tell them apart as unresolved.
    if (auto it = entry.find(name); it != entry.end() && it->second) out[code] = *it->second;
  }
  return out;
}

// A reading replaces whatever both maps held for its code: a single code point goes to code_chars
// and longer text to code_texts, never both. For example, "fi" for 0x0C sets code_texts[0x0C] and
// erases code_chars[0x0C], while empty readings leave existing entries alone.
void merge_program_readings(ProgramReadings readings, std::map<std::uint8_t, char32_t>& code_chars,
                            std::map<std::uint8_t, std::string>& code_texts) {
  for (auto& [code, reading] : readings) {
    if (reading.empty()) continue;
    if (auto c = single_char(reading)) {
      code_texts.erase(code);
      code_chars[code] = *c;
    } else {
      code_chars.erase(code);
      code_texts[code] = std::move(reading);
    }
  }
}

std::set<std::uint8_t> blank_glyph_codes(pdf::Document& doc, const Object& font, FontStyleCache& cache) {
  if (objects::resolved_name(doc, objects::get(font, "Subtype")) != "TrueType") return {};
  if (objects::get(font, "Encoding")) return {};
  auto descriptor = descriptor_of(doc, font);
  if (!descriptor) return {};
  auto flags = integer_entry(doc, *descriptor, "Flags");
  // Descriptor flag value 4 marks a symbolic font; blank codes are looked for only in symbolic
  // TrueType fonts without /Encoding.
  if (!flags || (*flags & 4) == 0) return {};
  auto program = program_ref(*descriptor, "FontFile2");
  if (!program) return {};
  // Only results past the cheap dictionary checks are cached, empty sets included.
  if (auto it = cache.blank_code_cache.find(*program); it != cache.blank_code_cache.end()) return it->second;
  std::set<std::uint8_t> blank;
  bool inked = false;
  std::size_t reached = 0;
  std::optional<Face> face;
  if (auto bytes = font_file_data(doc, *program)) face = font_program::open_face(std::move(*bytes), 0);
  if (face) {
    for (unsigned c = 0x20; c <= 0xFF; ++c) {
      std::optional<std::uint16_t> glyph;
      for (const auto& subtable : face->cmaps()) {
        if (subtable.platform == 3 && subtable.encoding == 0) {
          // A (3,0) symbol subtable is probed at the 0xF000, 0xF100 and 0xF200 offsets before the
          // bare code, and a (1,0) subtable at the bare code. Subtables are tried in face order
          // and the first hit wins.
          for (std::uint32_t code : {c + 0xF000, c + 0xF100, c + 0xF200, c}) {
            if ((glyph = face->glyph_of(subtable, code))) break;
          }
        } else if (subtable.platform == 1 && subtable.encoding == 0) {
          glyph = face->glyph_of(subtable, c);
        }
        if (glyph) break;
      }
      if (!glyph) continue;
      ++reached;
      if (face->outline(*glyph) == font_program::Outline::Inked) {
        inked = true;
      } else if (auto advance = face->advance(*glyph); advance && *advance != 0) {
        blank.insert(static_cast<std::uint8_t>(c));
      }
    }
  }
  // When three or more codes reached glyphs and none of them is inked, the whole set is discarded.
  // For example, 5 reached with 0 inked yields no blank codes, while 2 reached with 0 inked keeps
  // them.
  if (!(inked || reached < 3)) blank.clear();
  cache.blank_code_cache.emplace(*program, blank);
  return blank;
}

std::map<std::uint8_t, std::string> stale_identity_cmap_overrides(const Object& font, const EncodingResult& encoding,
                                                                  pdf::Document& doc,
                                                                  const tounicode::FontCMaps& cmaps) {
  auto to_unicode = objects::get(font, "ToUnicode");
  if (!to_unicode || !objects::is_indirect(*to_unicode)) return {};
  const auto* entry = cmaps.find(static_cast<std::uint32_t>(to_unicode->getObjectID()));
  // Only an indirect ToUnicode already parsed into `cmaps` and without an alternate map is
  // examined.
  if (!entry || entry->alternate) return {};
  const auto& map = entry->primary;

  std::size_t usable_codes = 0;
  std::set<std::string> destinations;
  std::vector<std::uint8_t> usable_list;
  for (unsigned code = 0; code < 256; ++code) {
    auto d = map.destination(static_cast<std::uint16_t>(code));
    if (!tounicode::usable_destination(d)) continue;
    ++usable_codes;
    usable_list.push_back(static_cast<std::uint8_t>(code));
    destinations.insert(d->str());
  }

  std::size_t identity = 0;
  std::map<std::uint8_t, std::string> overrides;
  // Only printable ASCII codes whose ToUnicode destination is the code itself are candidates;
  // `identity` counts them, whether or not an override follows.
  for (auto c : encoding.codes) {
    if (c < 0x21 || c > 0x7E) continue;
    auto d = map.destination(c);
    if (!tounicode::usable_destination(d) || !tounicode::slot_identity_entry(c, d->text())) continue;
    ++identity;
    const auto dest = d->text();
    if (auto it = encoding.chars.find(c); it != encoding.chars.end()) {
      const char32_t ch = it->second;
      bool ok = false;
      if (ch < 0x80) {
        const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        // A case-only difference is no override: code 0x41 mapped to "A" with encoding 'a' is
        // left, but with encoding 'B' it becomes "B". Outside ASCII, only U+00A0 counts up to
        // U+00A9 and only letters above it.
        const bool differs = dest.size() > 1 || !text::equals_ascii_ci(dest, std::string(1, static_cast<char>(ch)));
        ok = alnum && differs;
      } else if (ch <= 0xA9) {
        ok = ch == 0xA0;
      } else {
        ok = alphabetic(ch);
      }
      if (ok) overrides[c] = text::encode_utf8(ch);
    } else if (auto t = encoding.texts.find(c); t != encoding.texts.end()) {
      if (t->second != dest) overrides[c] = t->second;
    } else if (encoding.unknown_names.contains(c)) {
      // An unknown glyph name yields an empty override, which counts towards count_holds but never
      // towards letter_count.
      overrides[c] = "";
    }
  }
  if (overrides.empty()) return {};

  bool range_holds = false;
  auto first = integer_entry(doc, font, "FirstChar");
  auto last = integer_entry(doc, font, "LastChar");
  if (first && last && *first >= 0 && *first <= 65535 && *last >= 0 && *last <= 65535 && *first <= *last) {
    std::size_t outside = 0;
    for (auto code : usable_list) {
      if (code < *first || code > *last) ++outside;
    }
    // Holds when more than half of the usable codes lie outside FirstChar..LastChar; for example,
    // 10 usable with 6 outside gives 10 < 12.
    range_holds = usable_codes < 2 * outside;
  }
  // Accepts when every identity code got an override, or more than half of them and more than two.
  // With 7 identity codes, 4 overrides pass (8 > 7) and 3 fail (6 > 7 is false).
  auto count_holds = [&](std::size_t count) { return count == identity || (2 * count > identity && count > 2); };
  if (!(letter_count(overrides, destinations) > 2 || (range_holds && count_holds(overrides.size())))) return {};

  // The program must know the glyph names.
  auto descriptor = descriptor_of(doc, font);
  if (!descriptor) return {};
  auto program = program_ref(*descriptor, "FontFile3");
  if (!program) return {};
  auto stream = doc.object(*program);
  if (!stream) return {};
  // A failing type or dictionary access counts as no suitable program.
  try {
    if (!stream->isStream()) return {};
    if (objects::resolved_name(doc, objects::get(stream->getDict(), "Subtype")) != "Type1C") return {};
  } catch (...) {
    return {};
  }
  auto bytes = font_file_data(doc, *program);
  if (!bytes) return {};
  auto cff = font_program::open_bare_cff(std::move(*bytes));
  if (!cff) return {};
  std::set<std::string> names;
  const auto count = std::min<std::uint32_t>(cff->glyph_count(), 0x10000);
  for (std::uint32_t g = 0; g < count; ++g) {
    if (auto name = cff->cff_name(static_cast<std::uint16_t>(g))) names.insert(std::move(*name));
  }
  // An override survives only when its glyph name, from the encoding's known or unknown names, is
  // in the CFF charset; the acceptance tests are then repeated on what is left.
  std::erase_if(overrides, [&](const auto& item) {
    const std::string* name = nullptr;
    if (auto it = encoding.glyph_names.find(item.first); it != encoding.glyph_names.end()) {
      name = &it->second;
    } else if (auto u = encoding.unknown_names.find(item.first); u != encoding.unknown_names.end()) {
      name = &u->second;
    }
    return !name || !names.contains(*name);
  });
  if (overrides.empty()) return {};
  if (range_holds && count_holds(overrides.size())) return overrides;
  if (letter_count(overrides, destinations) > 2) return overrides;
  return {};
}

FontEncodings build_font_encodings(pdf::Document& doc, const std::vector<std::pair<std::string, Object>>& fonts,
                                   const tounicode::FontCMaps& cmaps, FontStyleCache& cache) {
  FontEncodings out;
  // Sorting pointers avoids copying the font objects; the stable sort keeps fonts of equal names
  // in input order.
  std::vector<const std::pair<std::string, Object>*> order;
  for (const auto& item : fonts) order.push_back(&item);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* item : order) {
    const auto& font = item->second;
    FontEncoding encoding;
    const bool type3 = objects::resolved_name(doc, objects::get(font, "Subtype")) == "Type3";
    if (auto result = font_encoding(doc, font, cache)) {
      encoding.base_encoding = result->base_encoding;
      encoding.masked_codes = result->codes;
      encoding.code_texts = result->texts;
      ProgramReadings readings;
      // Type 3 fonts have no embedded program, so their numbered names are never looked up.
      if (!type3) readings = glyph_index_chars(doc, font, result->numbered_names, cache);
      std::vector<std::uint8_t> unresolved;
      for (auto code : result->numbered_codes) {
        if (!readings.contains(code)) unresolved.push_back(code);
      }
      if (!unresolved.empty()) {
        bool decoded = false;
        auto to_unicode = objects::get(font, "ToUnicode");
        if (to_unicode && objects::is_indirect(*to_unicode)) {
          if (const auto* entry = cmaps.find(static_cast<std::uint32_t>(to_unicode->getObjectID()))) {
            // One unresolved code with a usable ToUnicode destination is enough to count the
            // font's numbered glyphs as decodable.
            decoded = std::any_of(unresolved.begin(), unresolved.end(),
                                  [&](std::uint8_t code) { return tounicode::usable_destination(entry->primary.destination(code)); });
          }
        }
        if (!decoded) out.undecodable_numbered_glyphs = true;
      }
      // The stale identity check sees only the dictionary-derived result, before program readings
      // are merged in, and only fonts whose own /Subtype is the name Type1.
      if ((!result->chars.empty() || !result->texts.empty() || !result->unknown_names.empty()) &&
          objects::direct_name(font, "Subtype") == "Type1" && objects::get(font, "ToUnicode")) {
        encoding.identity_overrides = stale_identity_cmap_overrides(font, *result, doc, cmaps);
      }
      encoding.code_chars = result->chars;
      merge_program_readings(std::move(readings), encoding.code_chars, encoding.code_texts);
    }
    // Program-based fallbacks run only when the dictionary gave no base encoding;
    // apply_program_encoding returns at once when builtin_base_encoding found one.
    if (!encoding.base_encoding) encoding.base_encoding = builtin_base_encoding(doc, font);
    apply_program_encoding(doc, font, cache, encoding.base_encoding, encoding.code_chars, encoding.code_texts,
                           encoding.masked_codes);
    if (auto named = named_encoding(doc, font)) encoding.named_encoding = types::from_name(*named);
    encoding.blank_codes = blank_glyph_codes(doc, font, cache);
    // A font left with no base, named encoding, codes or blank codes gets no record, even when it
    // has identity overrides or masked codes.
    if (!encoding.base_encoding && !encoding.named_encoding && encoding.code_chars.empty() &&
        encoding.code_texts.empty() && encoding.blank_codes.empty()) {
      continue;
    }
    // Names are decoded lossily from bytes, so two byte names that decode alike share one key and
    // the later font in sorted order wins.
    out.encodings.insert_or_assign(text::decode_utf8_lossy(item->first), std::move(encoding));
  }
  return out;
}

}  // namespace leafmill::extractor::fonts
