/*
 * Builds code-to-text maps from a font's embedded TrueType, OpenType or CFF program, and runs the
 * tests that compare such maps against the program. embedded_font_program_stream finds the
 * program. For a Type0 font it looks only through an Identity-H or Identity-V descendant.
 * program_bytes decodes the stream, and program_fallback_cmap opens it as a face. It then turns
 * glyphs into text from Unicode cmap subtables first, then from glyph names, then from private-use
 * values. Composite maps are renumbered through a CIDToGIDMap stream, or else taken from a
 * built-in collection map chosen by the CIDSystemInfo Ordering. LazyProgram caches the bytes and
 * that map per font, so each is computed at most once.
 */
#include "tounicode/program.hpp"

#include <algorithm>
#include <mutex>

#include "extractor/fonts.hpp"
#include "fonts/font_constants.hpp"
#include "leafmill/glyph_names.hpp"
#include "leafmill/text_utils.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill::tounicode {
namespace {

using font_program::Face;

// Accepts Unicode scalar values: anything up to U+10FFFF except the surrogates D800–DFFF. So
// 0xD800 fails and 0x10FFFF passes.
bool is_scalar_value(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
// Covers only the Basic Multilingual Plane private use area, E000–F8FF.
bool is_pua(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Picks the subtables whose pairs feed cmap_glyph_chars. Formats 8 and 14 are excluded on any
// platform. Unlike unicode_subtable, this also admits Windows Symbol (3,0).
bool takes_part(const font_program::CMapSubtable& s) {
  if (s.format == 8 || s.format == 14) return false;
  if (s.platform == 0) return true;
  if (s.platform == 3 && (s.encoding == 0 || s.encoding == 1)) return true;
  return s.platform == 3 && s.encoding == 10 && (s.format == 12 || s.format == 13);
}

// The Unicode subtables the written-glyph test consults (no Symbol subtables).
bool unicode_subtable(const font_program::CMapSubtable& s) {
  if (s.platform == 0) return true;
  if (s.platform == 3 && s.encoding == 1) return true;
  return s.platform == 3 && s.encoding == 10 && (s.format == 12 || s.format == 13);
}

std::optional<std::string> direct_subtype(const pdf::Object& font) { return objects::direct_name(font, "Subtype"); }

// The glyph's own name: the post table's, or without one the CFF charset's.
std::optional<std::string> glyph_name(const Face& face, std::uint16_t glyph) {
  // A post name wins outright; the CFF charset is consulted only when the post table gives no
  // name.
  if (auto name = face.post_name(glyph)) return name;
  return face.cff_name(glyph);
}

// refresh_gap_fills runs after the entries and code width are set, so the map's derived gap fills
// match the final entries.
ToUnicodeCMap map_of(std::map<std::uint16_t, std::string> entries, std::uint8_t code_bytes) {
  ToUnicodeCMap map;
  map.entries = std::move(entries);
  map.code_bytes = code_bytes;
  map.refresh_gap_fills();
  return map;
}

}  // namespace

// Tries an sfnt face first, and only if that fails a bare CFF program.
std::optional<Face> open_program(std::string_view bytes) {
  if (auto face = font_program::open_face(std::string(bytes))) return face;
  return font_program::open_bare_cff(std::string(bytes));
}

// Type0 fonts whose Encoding is not Identity-H or Identity-V yield no program. Any other subtype
// is read from its own descriptor.
std::optional<pdf::Object> embedded_font_program_stream(const pdf::Object& font, pdf::Document& doc) {
  auto subtype = direct_subtype(font);
  if (!subtype) return std::nullopt;
  if (*subtype == "Type0") {
    auto descendant = identity_type0_descendant(font, doc);
    if (!descendant) return std::nullopt;
    return extractor::fonts::font_program_stream(*descendant, doc);
  }
  return extractor::fonts::font_program_stream(font, doc);
}

// The resolved Encoding must be a name. An accessor that throws counts as not a name, which yields
// nullopt.
std::optional<pdf::Object> identity_type0_descendant(const pdf::Object& font, pdf::Document& doc) {
  auto encoding = objects::get(font, "Encoding");
  if (!encoding) return std::nullopt;
  auto resolved = doc.resolve(*encoding);
  if (!resolved) return std::nullopt;
  bool is_name = false;
  try {
    is_name = resolved->isName();
  } catch (...) {
  }
  if (!is_name) return std::nullopt;
  auto name = objects::name(*resolved);
  if (name != "Identity-H" && name != "Identity-V") return std::nullopt;
  return extractor::fonts::get_descendant_cid_font(font, doc);
}

// A successful, non-empty decode is returned as is. Otherwise the raw, undecoded stream is tried.
std::optional<std::string> program_bytes(pdf::Document& doc, const pdf::Object& stream, bool bounded) {
  // The unbounded reading still stops at the program cap of the font readers.
  const std::size_t cap = bounded ? PROGRAM_BOUND : constants::MAX_FONT_PROGRAM_BYTES;
  auto decoded = doc.decode_stream(stream, cap);
  if (decoded.ok() && !decoded.bytes.empty()) return std::move(decoded.bytes);
  decoded.bytes.clear();
  // In bounded mode, a program that decodes past PROGRAM_BOUND is refused rather than read raw. A
  // raw stream over the bound is refused as well.
  if (bounded && decoded.status == pdf::DecodeResult::Status::LimitExceeded) return std::nullopt;
  auto raw = doc.raw_stream(stream);
  if (!raw) return std::nullopt;
  if (bounded && raw->size() > PROGRAM_BOUND) return std::nullopt;
  return raw;
}

// emplace keeps the first character reached for each glyph, scanning subtables in face order. If
// glyph 5 is reached by U+0041 in an earlier subtable and by U+0061 in a later one, it keeps 'A'.
GlyphChars cmap_glyph_chars(const Face& face) {
  GlyphChars chars;
  for (const auto& subtable : face.cmaps()) {
    if (!takes_part(subtable)) continue;
    for (const auto& [code, glyph] : face.code_points(subtable)) {
      if (is_scalar_value(code)) chars.emplace(glyph, static_cast<char32_t>(code));
    }
  }
  return chars;
}

// Priority runs as follows: a non-PUA cmap character, then the glyph-name text, then the PUA
// character as a last resort. For example, glyph 7 mapped to U+F041 with the post name "A" gives
// "A". A post name that does not convert does not fall through to the CFF name.
std::optional<std::string> glyph_text(const Face& face, const GlyphChars& chars, std::uint16_t glyph) {
  std::optional<char32_t> pua;
  if (auto it = chars.find(glyph); it != chars.end()) {
    if (!is_pua(it->second)) return text::encode_utf8(it->second);
    pua = it->second;
  }
  if (auto name = face.post_name(glyph)) {
    if (auto text = glyph_names::glyph_name_to_string(*name)) return text;
  } else if (auto cff = face.cff_name(glyph)) {
    if (auto text = glyph_names::glyph_name_to_string(*cff)) return text;
  }
  if (pua) return text::encode_utf8(*pua);
  return std::nullopt;
}

std::optional<GlyphTexts> build_gid_to_unicode(const Face& face, const GlyphChars& chars) {
  GlyphTexts texts;
  // Glyph ids are 16-bit, so at most 65,536 glyphs are walked.
  const std::uint32_t count = std::min<std::uint32_t>(face.glyph_count(), 0x10000);
  for (std::uint32_t g = 0; g < count; ++g) {
    if (auto text = glyph_text(face, chars, static_cast<std::uint16_t>(g))) texts.emplace(g, std::move(*text));
  }
  // A cmap can point past glyph_count, and those glyphs get text too. This can only happen when
  // count is below 65,536.
  for (const auto& [glyph, c] : chars) {
    if (glyph >= count) {
      if (auto text = glyph_text(face, chars, glyph)) texts.emplace(glyph, std::move(*text));
    }
  }
  if (texts.empty()) return std::nullopt;
  return texts;
}

// Keys are glyph ids written as 2-byte codes. Only an sfnt face is opened here, never a bare CFF.
std::optional<ToUnicodeCMap> build_cmap_from_truetype(std::string_view bytes) {
  auto face = font_program::open_face(std::string(bytes));
  if (!face) return std::nullopt;
  auto texts = build_gid_to_unicode(*face, cmap_glyph_chars(*face));
  if (!texts) return std::nullopt;
  return map_of(std::move(*texts), 2);
}

std::optional<ToUnicodeCMap> build_simple_cmap_from_truetype(std::string_view bytes) {
  auto face = font_program::open_face(std::string(bytes));
  if (!face) return std::nullopt;
  auto texts = build_gid_to_unicode(*face, cmap_glyph_chars(*face));
  if (!texts) return std::nullopt;
  const auto& subtables = face->cmaps();
  // Finds the first subtable in face order with this platform and encoding, whatever its format.
  auto first = [&](std::uint16_t platform, std::uint16_t encoding) {
    return std::find_if(subtables.begin(), subtables.end(),
                        [&](const auto& s) { return s.platform == platform && s.encoding == encoding; });
  };
  std::map<std::uint16_t, std::string> entries;
  // Mac Roman (1,0) is used directly. Failing that, Windows Symbol (3,0) is read with codes
  // shifted by 0xF000, so byte 0x41 looks up U+F041. Failing that, Windows Unicode BMP (3,1) is
  // used unshifted.
  auto chosen = first(1, 0);
  std::uint32_t offset = 0;
  if (chosen == subtables.end()) {
    chosen = first(3, 0);
    offset = 0xF000;
  }
  if (chosen == subtables.end()) {
    chosen = first(3, 1);
    offset = 0;
  }
  if (chosen != subtables.end()) {
    // Only codes 0x20–0xFF are looked up, so control codes never get an entry here.
    for (std::uint32_t code = 0x20; code <= 0xFF; ++code) {
      auto glyph = face->glyph_of(*chosen, code + offset);
      if (!glyph) continue;
      if (auto it = texts->find(*glyph); it != texts->end()) entries.emplace(code, strip_pua_text(it->second));
    }
  } else {
    // With no suitable subtable, glyph ids below 256 stand in for the codes, and their text is
    // kept without strip_pua_text.
    for (const auto& [glyph, text] : *texts) {
      if (glyph < 256) entries.emplace(glyph, text);
    }
  }
  if (entries.empty()) return std::nullopt;
  return map_of(std::move(entries), 1);
}

// Reads big-endian pairs, so bytes 01 02 give glyph 0x0102. A trailing odd byte is ignored, and
// fewer than two bytes yields nullopt.
std::optional<std::vector<std::uint16_t>> parse_cid_to_gid_stream(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  // Only 65,536 CIDs have a 16-bit code.
  const std::size_t count = std::min<std::size_t>(bytes.size() / 2, 0x10000);
  std::vector<std::uint16_t> out(count);
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[2 * k]) << 8) |
                                        static_cast<unsigned char>(bytes[2 * k + 1]));
  }
  return out;
}

std::optional<std::vector<std::uint16_t>> get_cid_to_gid_map(const pdf::Object& descendant, pdf::Document& doc) {
  // An absent entry, or one that is not a stream (such as the name Identity), gives nullopt.
  auto entry = objects::get(descendant, "CIDToGIDMap");
  if (!entry) return std::nullopt;
  auto stream = objects::resolved_stream(doc, *entry);
  if (!stream) return std::nullopt;
  // The first 65,536 entries are all a 16-bit code can reach; the rest is never decoded.
  auto decoded = doc.decode_stream(*stream, 2u * 0x10000);
  // Only a failed decode is rejected. A decode cut off at the cap still parses what it produced.
  if (decoded.status == pdf::DecodeResult::Status::Failed) return std::nullopt;
  return parse_cid_to_gid_stream(decoded.bytes);  // a longer stream keeps its first 131,072 bytes
}

// Index k is the CID and the vector value is its glyph. If cid_to_gid[3] is 17 and glyph 17 reads
// "A", then CID 3 maps to "A". CIDs whose glyph has no destination are left out.
std::optional<ToUnicodeCMap> build_cmap_with_cid_to_gid_map(const ToUnicodeCMap& by_glyph,
                                                            const std::vector<std::uint16_t>& cid_to_gid) {
  std::map<std::uint16_t, std::string> entries;
  const std::size_t count = std::min<std::size_t>(cid_to_gid.size(), 0x10000);
  for (std::size_t k = 0; k < count; ++k) {
    if (auto dest = by_glyph.destination(cid_to_gid[k])) entries.emplace(static_cast<std::uint16_t>(k), dest->str());
  }
  if (entries.empty()) return std::nullopt;
  return map_of(std::move(entries), 2);
}

namespace {

// For each Adobe-Korea1 CID the smallest Unicode value the built-in UniKS-UCS2-H sends to it.
const std::map<std::uint16_t, std::string>& korea1_entries() {
  // call_once builds the table once, even under concurrent callers. If the built-in CMap fails to
  // load, the table stays empty for the life of the process, and callers treat empty as no map.
  static std::once_flag once;
  static std::map<std::uint16_t, std::string> entries;
  std::call_once(once, [] {
    auto cmap = load_builtin_encoding_cmap("UniKS-UCS2-H");
    if (!cmap) return;
    std::map<std::uint16_t, char32_t> smallest;
    for (const auto& [code, cid] : cmap->cids) {
      if (!is_scalar_value(code)) continue;
      // Keeps the smallest code per CID. Codes 0xAC00 and 0x3131 both sending CID 100 leave
      // 0x3131.
      auto [it, added] = smallest.emplace(cid, code);
      if (!added && code < it->second) it->second = code;
    }
    for (const auto& [cid, c] : smallest) entries.emplace(cid, text::encode_utf8(c));
  });
  return entries;
}

// The Ordering string of the descendant's CIDSystemInfo.
std::optional<std::string> cid_system_ordering(const pdf::Object& descendant, pdf::Document& doc) {
  // Ordering must be a string. A non-string, a missing dictionary or an accessor that throws gives
  // nullopt. Bytes that are not valid UTF-8 are decoded lossily.
  auto info_entry = objects::get(descendant, "CIDSystemInfo");
  if (!info_entry) return std::nullopt;
  auto info = objects::resolved_dict(doc, *info_entry);
  if (!info) return std::nullopt;
  auto ordering_entry = objects::get(*info, "Ordering");
  if (!ordering_entry) return std::nullopt;
  try {
    if (!ordering_entry->isString()) return std::nullopt;
    return text::decode_utf8_lossy(ordering_entry->getStringValue());
  } catch (...) {
    return std::nullopt;
  }
}

// Collections read through their built-in UCS2 map; KR is Adobe's newer Korean collection.
bool has_ucs2_map(std::string_view ordering) {
  return ordering == "GB1" || ordering == "CNS1" || ordering == "Japan1" || ordering == "KR";
}

}  // namespace

// Accepts exactly the orderings build_cmap_from_cid_system_info can serve.
bool has_collection_map(const pdf::Object& descendant, pdf::Document& doc) {
  auto ordering = cid_system_ordering(descendant, doc);
  return ordering && (has_ucs2_map(*ordering) || *ordering == "Korea1");
}

std::optional<ToUnicodeCMap> build_cmap_from_cid_system_info(const pdf::Object& descendant, pdf::Document& doc) {
  auto found = cid_system_ordering(descendant, doc);
  if (!found) return std::nullopt;
  const std::string& ordering = *found;
  if (has_ucs2_map(ordering)) return build_cmap_from_builtin_cmap(ordering);
  if (ordering == "Korea1") {
    const auto& entries = korea1_entries();
    if (entries.empty()) return std::nullopt;
    // map_of takes its entries by value, so the shared static table is copied and stays intact.
    return map_of(entries, 2);
  }
  return std::nullopt;
}

// For Identity Type0 fonts, the glyph map from the program comes first, renumbered through
// CIDToGIDMap when that is a stream yielding entries. Otherwise the glyph map is used with CIDs
// taken as glyph ids. Only when the program gives nothing does the collection map apply. Simple
// fonts need the program bytes.
std::optional<ToUnicodeCMap> program_fallback_cmap(const pdf::Object& font, pdf::Document& doc,
                                                   const std::optional<std::string>& bytes) {
  auto subtype = direct_subtype(font);
  if (!subtype) return std::nullopt;
  if (*subtype == "Type0") {
    auto descendant = identity_type0_descendant(font, doc);
    if (!descendant) return std::nullopt;
    if (bytes) {
      if (auto by_glyph = build_cmap_from_truetype(*bytes)) {
        if (auto cid_to_gid = get_cid_to_gid_map(*descendant, doc)) {
          if (auto by_cid = build_cmap_with_cid_to_gid_map(*by_glyph, *cid_to_gid)) return by_cid;
        }
        return by_glyph;
      }
    }
    return build_cmap_from_cid_system_info(*descendant, doc);
  }
  if (!bytes) return std::nullopt;
  return build_simple_cmap_from_truetype(*bytes);
}

// Walks both W forms: "c [w1 w2 …]" and "cfirst clast w". For [10 [500 600]], CID 11 gives 600;
// for [20 30 400], CID 25 gives 400. Any malformed entry ends the whole scan with NotFound.
WidthLookup w_array_lookup(const pdf::Object& descendant, pdf::Document& doc, std::int64_t cid) {
  auto entry = objects::get(descendant, "W");
  if (!entry) return NotFound{};
  auto array = objects::resolved_array(doc, *entry);
  if (!array) return NotFound{};
  std::vector<pdf::Object> items;
  try {
    items = array->getArrayAsVector();
  } catch (...) {
    return NotFound{};
  }
  // A covering entry whose width is not a number gives CoveredWithoutWidth rather than NotFound.
  auto width_of = [&](const pdf::Object& obj) -> WidthLookup {
    if (auto value = objects::number(obj)) return *value;
    return CoveredWithoutWidth{};
  };
  std::size_t i = 0;
  while (i < items.size()) {
    auto first = objects::integer(items[i]);
    if (!first) return NotFound{};
    if (i + 1 >= items.size()) return NotFound{};
    // The width list may be an indirect reference, since it is resolved.
    if (auto widths = objects::resolved_array(doc, items[i + 1])) {
      std::vector<pdf::Object> values;
      try {
        values = widths->getArrayAsVector();
      } catch (...) {
        return NotFound{};
      }
      const auto n = static_cast<std::int64_t>(values.size());
      // Requiring n > 0 keeps an empty list from matching.
      if (cid >= *first && n > 0 && cid <= *first + n - 1) return width_of(values[static_cast<std::size_t>(cid - *first)]);
      i += 2;
    } else if (auto last = objects::integer(items[i + 1])) {
      if (cid >= *first && cid <= *last) {
        if (i + 2 < items.size()) return width_of(items[i + 2]);
        return CoveredWithoutWidth{};
      }
      i += 3;
    } else {
      return NotFound{};
    }
  }
  return NotFound{};
}

namespace {

// Counts codes, taken as glyph ids, whose destination the program itself gives that glyph. Glyph 0
// and ids past the last glyph are skipped. The count stops after MAX_CODES_EXAMINED codes across
// all runs.
std::size_t count_read_as_written(const ToUnicodeCMap& map, const Face& face) {
  const std::uint32_t glyphs = face.glyph_count();
  if (glyphs == 0) return 0;
  const bool has_cmap = face.has_table("cmap");
  std::size_t examined = 0;
  std::size_t written = 0;
  for (const auto& run : map.mapped_runs()) {
    const std::uint32_t start = std::max<std::uint32_t>(run.start, 1);
    const std::uint32_t end = std::min<std::uint32_t>(run.end, glyphs - 1);
    for (std::uint32_t code = start; code <= end; ++code) {
      if (examined == MAX_CODES_EXAMINED) return written;
      ++examined;
      const auto g = static_cast<std::uint16_t>(code);
      auto dest = map.destination(g);
      if (!dest) continue;
      const std::string destination = dest->str();
      // Skips empty or control destinations and any containing U+FFFD, whose UTF-8 bytes are EF BF
      // BD.
      if (destination.empty() || destination_is_control(destination) ||
          destination.find("\xEF\xBF\xBD") != std::string::npos) {
        continue;
      }
      const std::string expanded = text_utils::expand_ligatures(destination);
      bool read = false;
      if (has_cmap) {
        std::vector<char32_t> candidates;
        auto points = text::code_points(destination);
        if (points.size() == 1) {
          candidates.push_back(points.front());
        } else {
          // A multi-character destination such as "fi" is tried through each U+FB00–U+FB06
          // ligature whose expansion matches. Here that gives U+FB01.
          for (char32_t lig = 0xFB00; lig <= 0xFB06; ++lig) {
            if (text_utils::expand_ligatures(text::encode_utf8(lig)) == expanded) candidates.push_back(lig);
          }
        }
        for (char32_t candidate : candidates) {
          for (const auto& subtable : face.cmaps()) {
            if (!unicode_subtable(subtable)) continue;
            if (auto glyph = face.glyph_of(subtable, candidate)) {
              // The first Unicode subtable that maps the candidate decides, even when it names
              // another glyph.
              read = *glyph == g;
              break;
            }
          }
          if (read) break;
        }
      }
      // Falls back to the glyph name, compared after ligature expansion on both sides.
      if (!read) {
        if (auto name = glyph_name(face, g)) {
          if (auto text = glyph_names::glyph_name_to_string(*name)) read = text_utils::expand_ligatures(*text) == expanded;
        }
      }
      if (read) ++written;
    }
  }
  return written;
}

}  // namespace

// Opens the program as sfnt or bare CFF. A tie gives nullopt, so callers must handle a third
// outcome.
std::optional<bool> program_reads_cmap_as_written(const ToUnicodeCMap& first, const ToUnicodeCMap& second,
                                                  std::string_view bytes) {
  auto face = open_program(bytes);
  if (!face) return std::nullopt;
  const auto a = count_read_as_written(first, *face);
  const auto b = count_read_as_written(second, *face);
  if (a == b) return std::nullopt;
  return a > b;
}

// A missing entry counts as identity. An unresolvable entry, a stream or a non-Identity name all
// give false.
bool cid_to_gid_is_identity(const pdf::Object& descendant, pdf::Document& doc) {
  auto entry = objects::get(descendant, "CIDToGIDMap");
  if (!entry) return true;
  auto resolved = doc.resolve(*entry);
  if (!resolved) return false;
  try {
    if (!resolved->isName()) return false;
  } catch (...) {
    return false;
  }
  return objects::name(*resolved) == "Identity";
}

// W must be a direct array, because no document is given to resolve it. The distinct CIDs it lists
// are collected, each masked to 16 bits, up to 65,536 of them.
bool cid_values_look_like_unicode(const pdf::Object& descendant) {
  auto entry = objects::get(descendant, "W");
  if (!entry) return false;
  std::vector<pdf::Object> items;
  try {
    if (!entry->isArray()) return false;
    items = entry->getArrayAsVector();
  } catch (...) {
    return false;
  }
  auto direct_integer = [](pdf::Object& obj) -> std::optional<std::int64_t> {
    try {
      if (obj.isInteger()) return obj.getIntValue();
    } catch (...) {
    }
    return std::nullopt;
  };
  std::vector<bool> seen(0x10000, false);
  std::size_t count = 0;
  auto add = [&](std::uint32_t cid) {
    if (!seen[cid]) {
      seen[cid] = true;
      ++count;
    }
  };
  std::size_t i = 0;
  while (i < items.size() && count < 0x10000) {
    auto first = direct_integer(items[i]);
    // A non-integer start is skipped one item at a time, so a malformed entry does not stop the
    // scan.
    if (!first) {
      ++i;
      continue;
    }
    const auto c = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*first) & 0xFFFF);
    if (i + 1 >= items.size()) {
      add(c);
      break;
    }
    bool is_array = false;
    std::size_t n = 0;
    try {
      is_array = items[i + 1].isArray();
      if (is_array) n = static_cast<std::size_t>(items[i + 1].getArrayNItems());
    } catch (...) {
    }
    if (is_array) {
      // The array form covers start through start+n-1, and it wraps modulo 65,536.
      for (std::size_t k = 0; k < n && count < 0x10000; ++k) add(static_cast<std::uint32_t>((c + k) & 0xFFFF));
      i += 2;
      continue;
    }
    if (i + 2 >= items.size()) {
      ++i;
      continue;
    }
    if (auto last = direct_integer(items[i + 1])) {
      const auto l = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*last) & 0xFFFF);
      // The range form adds CIDs only when last is at least first. A non-integer last still skips
      // three items.
      for (std::uint32_t v = c; l >= c && v <= l; ++v) add(v);
    }
    i += 3;
  }
  if (count == 0) return false;
  // Takes the element at index count/2 in ascending order. For the CIDs {10, 70, 80, 90}, target 2
  // picks 80, which gives true.
  std::size_t target = count / 2;
  for (std::uint32_t v = 0; v < 0x10000; ++v) {
    if (!seen[v]) continue;
    if (target == 0) return v > 64;
    --target;
  }
  return false;
}

const std::optional<std::string>& LazyProgram::bytes() {
  // The outer optional marks that a read happened, so a missing or unreadable program is cached as
  // nullopt and never read again.
  if (!bytes_) {
    auto stream = embedded_font_program_stream(font_, doc_);
    bytes_ = stream ? program_bytes(doc_, *stream, bounded_) : std::nullopt;
  }
  return *bytes_;
}

// This shares bytes_ with bytes(), so whichever runs first fixes the bound for both.
const std::optional<std::string>& LazyProgram::bytes_within_bound() {
  if (!bytes_) {
    auto stream = embedded_font_program_stream(font_, doc_);
    bytes_ = stream ? program_bytes(doc_, *stream, true) : std::nullopt;
  }
  return *bytes_;
}

const std::optional<ToUnicodeCMap>& LazyProgram::reading() {
  // Goes through bytes(), so the program is read with bounded_ if nothing has read it yet. A
  // nullopt result is cached as well.
  if (!reading_) reading_ = program_fallback_cmap(font_, doc_, bytes());
  return *reading_;
}

// cid_to_glyph is built only for CID-keyed programs that are bare CFF or CFF-flavoured sfnt. It
// asks each glyph, up to 65,536, for its CID. When several glyphs share a CID, emplace keeps the
// lowest glyph.
std::optional<ProgramGlyphs> ProgramGlyphs::open(std::string bytes) {
  auto face = open_program(bytes);
  if (!face) return std::nullopt;
  ProgramGlyphs out{std::move(*face), std::nullopt};
  if (!out.face.is_sfnt() || out.face.has_cff()) {
    if (out.face.is_cid_keyed()) {
      std::map<std::uint16_t, std::uint16_t> cids;
      const std::uint32_t count = std::min<std::uint32_t>(out.face.glyph_count(), 0x10000);
      for (std::uint32_t g = 0; g < count; ++g) {
        if (auto cid = out.face.cid_of(static_cast<std::uint16_t>(g))) cids.emplace(*cid, static_cast<std::uint16_t>(g));
      }
      out.cid_to_glyph = std::move(cids);
    }
  }
  return out;
}

}  // namespace leafmill::tounicode
