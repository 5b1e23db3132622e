/*
 * Builds the CMapEntry of a font: its ToUnicode map as primary, plus an alternate and a fallback.
 * These are drawn from a glyph-keyed remap of that map and from a reading derived from the font's
 * CMap encoding or embedded program. font_cmap_entry computes the remap and the derived reading,
 * repairs codes whose destinations are controls in the map and in the remap, then ranks the maps
 * by how many entries the ToUnicode stream gave. Control repair tries the derived reading, then
 * the program's reading, and finally turns blank glyphs with positive width into spaces. When no
 * ToUnicode stream parses, a map built from the embedded program alone becomes the only reading.
 */
#include "tounicode/entry.hpp"

#include <algorithm>
#include <numeric>

#include "extractor/encodings.hpp"
#include "extractor/fonts.hpp"
#include "fonts/font_constants.hpp"
#include "fonts/mac_glyph_order.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"
#include "tounicode/program.hpp"

namespace leafmill::tounicode {
namespace {

using pdf::Object;

// CIDs examined by the CIDToGIDMap test, whatever the map's length.
constexpr std::size_t MAX_CIDS_EXAMINED = 1024;

// Counts range records and single entries, not the codes they cover.
std::size_t entry_count(const ToUnicodeCMap& map) { return map.ranges.size() + map.entries.size(); }

bool is_identity_name(const std::optional<std::string>& name) { return name == "Identity-H" || name == "Identity-V"; }

// Returns the least source code among the first key of entries and every range's low end, or none
// for an empty map.
std::optional<std::uint16_t> smallest_source_code(const ToUnicodeCMap& map) {
  std::optional<std::uint16_t> least;
  if (!map.entries.empty()) least = map.entries.begin()->first;
  for (const auto& r : map.ranges) {
    if (!least || r.low < *least) least = r.low;
  }
  return least;
}

// The descendant's W array: every CID from 0 to 65,535 that an entry covers, with the first
// covering entry's width (none when that entry gives no number). Built once per call, so each
// code is one look-up instead of one walk of the array.
class WIndex {
 public:
  // Walks the two W forms. The form c [w1 w2 …] gives CIDs c, c+1, … one width each, and c_first
  // c_last w gives one width to the whole range. A malformed item stops the walk but keeps the
  // entries already painted. In the array form, CIDs above 0xFFFF are dropped and negative ones
  // skipped.
  WIndex(const Object& descendant, pdf::Document& doc) {
    auto entry = objects::get(descendant, "W");
    if (!entry) return;
    auto array = objects::resolved_array(doc, *entry);
    if (!array) return;
    std::vector<Object> items;
    try {
      items = array->getArrayAsVector();
    } catch (...) {
      return;
    }
    std::size_t i = 0;
    while (i < items.size()) {
      auto first = objects::integer(items[i]);
      if (!first || i + 1 >= items.size()) return;
      if (auto widths = objects::resolved_array(doc, items[i + 1])) {
        std::vector<Object> values;
        try {
          values = widths->getArrayAsVector();
        } catch (...) {
          return;
        }
        for (std::size_t k = 0; k < values.size(); ++k) {
          const std::int64_t cid = *first + static_cast<std::int64_t>(k);
          if (cid > 0xFFFF) break;
          if (cid >= 0) paint(cid, cid, objects::number(values[k]));
        }
        i += 2;
      } else if (auto last = objects::integer(items[i + 1])) {
        std::optional<double> width;
        // A range form cut short at the array's end still covers its CIDs, with no width.
        if (i + 2 < items.size()) width = objects::number(items[i + 2]);
        paint(*first, *last, width);
        i += 3;
      } else {
        return;
      }
    }
  }

  // none: no entry covers the CID; a covered CID gives its width, or none inside.
  std::optional<std::optional<double>> find(std::uint16_t cid) const {
    // slots_ stays empty until the first paint, so an index with nothing painted finds nothing.
    if (slots_.empty() || slots_[cid] == EMPTY) return std::nullopt;
    return widths_[slots_[cid]];
  }

 private:
  // Slot value of a CID that no entry covers.
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;

  // Marks the uncovered CIDs of lo..hi; an earlier entry keeps its CIDs. `next_` skips covered
  // runs, so every CID is marked once however many entries overlap.
  void paint(std::int64_t lo, std::int64_t hi, std::optional<double> width) {
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, 0xFFFF);
    if (lo > hi) return;
    // Allocated on first use: 65,536 slots plus one extra next_ cell, so find_next(0x10000) stays
    // in range and ends the loop after CID 0xFFFF.
    if (slots_.empty()) {
      slots_.assign(0x10000, EMPTY);
      next_.resize(0x10001);
      std::iota(next_.begin(), next_.end(), 0u);
    }
    // The width is stored even when every CID of the range is already covered.
    const auto index = static_cast<std::uint32_t>(widths_.size());
    widths_.push_back(width);
    auto cid = find_next(static_cast<std::uint32_t>(lo));
    while (cid <= static_cast<std::uint32_t>(hi)) {
      slots_[cid] = index;
      next_[cid] = cid + 1;
      cid = find_next(cid + 1);
    }
  }
  // Returns the first uncovered CID at or after cid: an uncovered CID points to itself and a
  // covered one points forward. The second loop points every visited cell straight at the result.
  // Painting 5..7 and then 3..9 marks 3, 4, 8 and 9 for the second entry, finding 8 from 5 by way
  // of 6 and 7.
  std::uint32_t find_next(std::uint32_t cid) {
    std::uint32_t root = cid;
    while (next_[root] != root) root = next_[root];
    while (next_[cid] != root) {
      const auto up = next_[cid];
      next_[cid] = root;
      cid = up;
    }
    return root;
  }

  // Per CID, an index into widths_ or EMPTY.
  std::vector<std::uint32_t> slots_;
  // Forward links over CIDs 0 to 0x10000, read through find_next.
  std::vector<std::uint32_t> next_;
  // One width per painted entry, in W order.
  std::vector<std::optional<double>> widths_;
};

// The remapped reading of an Identity-encoded font whose ToUnicode map seems keyed by glyph.
std::optional<ToUnicodeCMap> remapped_reading(const ToUnicodeCMap& to_unicode, const Object& font, pdf::Document& doc,
                                              LazyProgram& program) {
  // Only Identity-H or Identity-V fonts qualify, and only maps whose least source code is 3 or
  // above.
  if (!is_identity_name(objects::resolved_name(doc, objects::get(font, "Encoding")))) return std::nullopt;
  auto least = smallest_source_code(to_unicode);
  if (!least || *least < 3) return std::nullopt;
  auto descendant = extractor::fonts::get_descendant_cid_font(font, doc);
  if (!descendant) return std::nullopt;
  // A descendant with a Subtype other than CIDFontType2 is refused; one without a Subtype passes.
  if (auto subtype = objects::resolved_name(doc, objects::get(*descendant, "Subtype")); subtype && *subtype != "CIDFontType2") {
    return std::nullopt;
  }
  auto cid_to_gid = get_cid_to_gid_map(*descendant, doc);
  // The CIDToGIDMap test looks at the first 1,024 CIDs whose glyph is nonzero and differs from the
  // CID. It counts how many of them have a usable destination keyed by the CID and how many keyed
  // by the glyph. A map keyed by CID more often is kept as written. A tie, including zero CIDs
  // examined, goes on to the remap.
  if (cid_to_gid) {
    std::size_t examined = 0;
    std::size_t cid_tally = 0;
    std::size_t glyph_tally = 0;
    for (std::size_t cid = 0; cid < cid_to_gid->size() && examined < MAX_CIDS_EXAMINED; ++cid) {
      const auto glyph = (*cid_to_gid)[cid];
      if (glyph == 0 || glyph == cid) continue;
      ++examined;
      if (usable_destination(to_unicode.destination(static_cast<std::uint16_t>(cid)))) ++cid_tally;
      if (usable_destination(to_unicode.destination(glyph))) ++glyph_tally;
    }
    if (glyph_tally < cid_tally) return std::nullopt;
    // When the remap cannot be built, the W test below still runs.
    if (auto remapped = build_cmap_with_cid_to_gid_map(to_unicode, *cid_to_gid)) return remapped;
  }
  // The W-array test: a W that starts below CID 3 and does not reach the map's highest code.
  auto w = objects::get(*descendant, "W");
  if (!w) return std::nullopt;
  auto array = objects::resolved_array(doc, *w);
  if (!array) return std::nullopt;
  std::optional<std::int64_t> first;
  try {
    if (array->getArrayNItems() == 0) return std::nullopt;
    first = objects::integer(array->getArrayItem(0));
  } catch (...) {
    return std::nullopt;
  }
  // The low 16 bits of W's first CID must be below 3.
  if (!first || objects::low16(*first) >= 3) return std::nullopt;
  // If W covers the map's highest source code, the map is kept as written.
  if (auto top = to_unicode.max_source_cid()) {
    if (!std::holds_alternative<NotFound>(w_array_lookup(*descendant, doc, *top))) return std::nullopt;
  }
  auto sequential = to_unicode.remap_to_sequential();
  // Without a CIDToGIDMap, and when bytes_within_bound gives bytes, the embedded program decides:
  // if it reads the map as written, the sequential remap is dropped.
  if (!cid_to_gid) {
    if (const auto& bytes = program.bytes_within_bound()) {
      if (program_reads_cmap_as_written(to_unicode, sequential, *bytes) == true) return std::nullopt;
    }
  }
  return sequential;
}

}  // namespace

// Reads codes through the font's CMap encoding to CIDs, then CIDs through the built-in UCS-2 map
// of the descendant's Ordering. An Identity encoding returns that UCS-2 map unchanged, its codes
// being the CIDs. Otherwise each code whose CID has a non-control destination gets an entry. Any
// unreadable step returns none, as does a map left with no entries.
std::optional<ToUnicodeCMap> build_cmap_from_encoding(const Object& font, pdf::Document& doc) {
  auto value = objects::get(font, "Encoding");
  if (!value) return std::nullopt;
  auto resolved = doc.resolve(*value);
  if (!resolved) return std::nullopt;
  std::optional<EncodingCMap> encoding;
  bool identity = false;
  try {
    if (resolved->isName()) {
      auto name = objects::name(*resolved);
      if (is_identity_name(name)) {
        identity = true;
      } else if (name) {
        encoding = load_builtin_encoding_cmap(*name);
      }
    } else if (resolved->isStream()) {
      auto decoded = doc.decode_stream(*resolved, constants::MAX_CMAP_STREAM_BYTES);
      if (decoded.ok()) encoding = parse_encoding_cmap_stream(decoded.bytes);
    }
  } catch (...) {
    return std::nullopt;
  }
  if (!identity && !encoding) return std::nullopt;
  auto descendant = extractor::fonts::get_descendant_cid_font(font, doc);
  if (!descendant) return std::nullopt;
  auto info_value = objects::get(*descendant, "CIDSystemInfo");
  if (!info_value) return std::nullopt;
  auto info = objects::resolved_dict(doc, *info_value);
  if (!info) return std::nullopt;
  auto ordering_value = objects::get(*info, "Ordering");
  if (!ordering_value) return std::nullopt;
  std::string ordering;
  try {
    auto ordering_obj = doc.resolve(*ordering_value);
    if (!ordering_obj || !ordering_obj->isString()) return std::nullopt;
    ordering = text::decode_utf8_lossy(ordering_obj->getStringValue());
  } catch (...) {
    return std::nullopt;
  }
  auto ucs2 = build_cmap_from_builtin_cmap(ordering);
  if (!ucs2) return std::nullopt;
  if (identity) return ucs2;
  ToUnicodeCMap out;
  for (const auto& [code, cid] : encoding->cids) {
    auto d = ucs2->destination(cid);
    if (d && !destination_is_control(d->text())) out.entries[code] = d->str();
  }
  if (out.entries.empty()) return std::nullopt;
  out.code_bytes = encoding->code_bytes;
  // Codes of mixed lengths (Shift-JIS, EUC, UTF-8) or longer than two bytes cannot be cut by a
  // fixed width: the decoder follows the code space instead.
  const auto& space = encoding->code_space;
  const bool fixed_width = std::all_of(space.begin(), space.end(), [&](const CodeSpaceRange& r) {
    return r.length == space.front().length && r.length <= 2;
  });
  if (!fixed_width) {
    out.code_space = space;
  }
  // Gap fills are recomputed after the entries, code width and code space are set.
  out.refresh_gap_fills();
  return out;
}

// Keys a Type0 font by its object number when it has no ToUnicode and a non-Identity encoding,
// given by name or by stream. A direct font object, one with a non-positive number, and every
// other kind of font get no key.
std::optional<std::uint32_t> encoding_reading_key(const Object& font, pdf::Document& doc) {
  if (objects::direct_name(font, "Subtype") != "Type0" || objects::get(font, "ToUnicode")) return std::nullopt;
  auto value = objects::get(font, "Encoding");
  if (!value) return std::nullopt;
  auto resolved = doc.resolve(*value);
  if (!resolved) return std::nullopt;
  try {
    if (resolved->isName()) {
      if (is_identity_name(objects::name(*resolved))) return std::nullopt;
    } else if (!resolved->isStream()) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
  auto id = objects::object_id(font);
  if (!id || id->getObj() <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(id->getObj());
}

namespace {

// Control destination codes not in excluded; codes of 256 and above are never excluded.
std::vector<std::uint16_t> remaining_controls(const ToUnicodeCMap& map, const std::set<std::uint8_t>& excluded) {
  std::vector<std::uint16_t> out;
  for (auto code : map.control_destination_codes()) {
    if (code < 256 && excluded.contains(static_cast<std::uint8_t>(code))) continue;
    out.push_back(code);
  }
  return out;
}

// Replaces control destinations in up to three steps, each on the codes still left: first from the
// derived reading, then, when recover_from_program is set, from the program's own reading, and
// last by turning blank glyphs into spaces. For a simple font, the codes its own encoding lists
// are left alone. received_entries is the map's size before any repair.
void repair_controls(ToUnicodeCMap& map, const Object& font, pdf::Document& doc, const std::optional<ToUnicodeCMap>& derived,
                     LazyProgram& program, EntryOptions options, std::size_t received_entries) {
  const auto controls = map.control_destination_codes();
  if (controls.empty()) return;
  std::set<std::uint8_t> excluded;
  if (objects::direct_name(font, "Subtype") != "Type0") {
    if (auto encoding = extractor::fonts::parse_font_encoding(doc, font)) excluded = encoding->codes;
  }
  auto remaining = remaining_controls(map, excluded);
  if (derived && !remaining.empty()) {
    map.recover_codes(remaining, *derived);
    remaining = remaining_controls(map, excluded);
  }
  if (!remaining.empty() && options.recover_from_program) {
    bool done = false;
    // The program's reading is tried here only when the fallback is limited and the map gave 10 or
    // more entries. In the other cases, font_cmap_entry already made it the derived reading when
    // no encoding reading existed.
    if (options.limit_program_fallback && received_entries >= 10 && program.reading()) {
      map.recover_codes(remaining, *program.reading());
      remaining = remaining_controls(map, excluded);
      done = remaining.empty();
    }
    // Blank glyphs are checked when the program reading left codes or was not tried.
    if (!done) {
      if (auto descendant = extractor::fonts::get_descendant_cid_font(font, doc)) {
        blank_cid_glyph_spaces(remaining, map, *descendant, doc, program);
      }
    }
  }
  // Gap fills are rebuilt only when the set of control codes changed.
  if (map.control_destination_codes() != controls) map.refresh_gap_fills();
}

std::optional<double> direct_or_referenced_number(pdf::Document& doc, const Object& dict, std::string_view key) {
  auto value = objects::get(dict, key);
  if (!value) return std::nullopt;
  auto resolved = doc.resolve(*value);
  if (!resolved) return std::nullopt;
  return objects::number(*resolved);
}

}  // namespace

// Usable means present, non-empty, not a control and free of U+FFFD.
bool usable_destination(const std::optional<Destination>& d) {
  if (!d) return false;
  const auto text = d->text();
  return !text.empty() && !destination_is_control(text) && text.find("\xEF\xBF\xBD") == std::string_view::npos;
}

// Maps each code to a glyph through the program's own CID table, else through the CIDToGIDMap,
// skipping codes it sends to 0 or does not reach, else to the code itself. It collects the codes
// whose outline is blank and whose advance is positive. Returns true once it has written a space
// for each such code.
bool blank_cid_glyph_spaces(std::span<const std::uint16_t> codes, ToUnicodeCMap& map, const Object& descendant,
                            pdf::Document& doc, LazyProgram& program) {
  const auto& bytes = program.bytes();
  if (!bytes || codes.empty()) return false;
  auto glyphs = ProgramGlyphs::open(*bytes);
  if (!glyphs) return false;
  const auto& face = glyphs->face;
  // An sfnt with neither glyf nor CFF outlines cannot be judged.
  if (face.is_sfnt() && !face.has_table("glyf") && !face.has_table("CFF ")) return false;
  auto cid_to_gid = get_cid_to_gid_map(descendant, doc);
  const WIndex widths(descendant, doc);
  const auto dw = direct_or_referenced_number(doc, descendant, "DW");
  const std::uint32_t count = face.glyph_count();
  std::vector<std::uint16_t> blank;
  std::size_t checked = 0;
  for (auto code : codes) {
    std::uint32_t glyph = code;
    if (glyphs->cid_to_glyph) {
      auto it = glyphs->cid_to_glyph->find(code);
      if (it == glyphs->cid_to_glyph->end()) continue;
      glyph = it->second;
    } else if (cid_to_gid) {
      if (code >= cid_to_gid->size() || (*cid_to_gid)[code] == 0) continue;
      glyph = (*cid_to_gid)[code];
    }
    if (glyph >= count) continue;
    ++checked;
    if (face.outline(static_cast<std::uint16_t>(glyph)) != font_program::Outline::Blank) continue;
    bool positive = true;
    // A W width decides when W gives one. A CID that W covers without a number, or does not cover,
    // falls to DW, and with neither the advance counts as positive. A zero width is not positive.
    if (auto w = widths.find(code); w && *w) {
      positive = **w > 0;
    } else if (dw) {
      positive = *dw > 0;
    }
    if (positive) blank.push_back(code);
  }
  if (blank.empty()) return false;
  // With three or more glyphs checked, a font with no inked glyph at all gives no spaces, so
  // outlines that all read blank do not turn every control into a space. The scan stops at the
  // first inked glyph.
  if (checked >= 3) {
    bool inked = false;
    for (std::uint32_t g = 0; g < count && !inked; ++g) {
      inked = face.outline(static_cast<std::uint16_t>(g)) == font_program::Outline::Inked;
    }
    if (!inked) return false;
  }
  for (auto code : blank) map.entries[code] = std::string(1, ' ');
  return true;
}

// n is the map's entry count before repair, and it sets the ranking. With under 10 entries, the
// derived reading leads when there is one, the ToUnicode map becomes the alternate and the remap
// is dropped; with no derived reading the map leads and the remap is the alternate. With
// rank_by_size and a derived reading larger than the map, the derived reading is the alternate and
// the remap the fallback. Otherwise the remap is the alternate and the derived reading the
// fallback.
CMapEntry font_cmap_entry(ToUnicodeCMap to_unicode, const Object& font, pdf::Document& doc, EntryOptions options) {
  LazyProgram program(font, doc, false);
  const std::size_t n = entry_count(to_unicode);
  // The remap is computed from the map as received, before its controls are repaired.
  auto remapped = remapped_reading(to_unicode, font, doc, program);
  auto derived = build_cmap_from_encoding(font, doc);
  // With the limit on, a map of 10 or more entries takes no program reading as its derived
  // reading.
  if (!derived && (!options.limit_program_fallback || n < 10)) derived = program.reading();
  repair_controls(to_unicode, font, doc, derived, program, options, n);
  if (remapped) repair_controls(*remapped, font, doc, derived, program, options, n);

  CMapEntry entry;
  if (n < 10 && derived) {
    entry.primary = std::move(*derived);
    entry.alternate = std::move(to_unicode);
    return entry;
  }
  if (n < 10) {
    entry.primary = std::move(to_unicode);
    entry.alternate = std::move(remapped);
    return entry;
  }
  if (options.rank_by_size && remapped && derived && entry_count(*derived) > n) {
    entry.primary = std::move(to_unicode);
    entry.alternate = std::move(derived);
    entry.fallback = std::move(remapped);
    return entry;
  }
  entry.primary = std::move(to_unicode);
  entry.alternate = std::move(remapped);
  entry.fallback = std::move(derived);
  return entry;
}

std::optional<CMapEntry> build_cmap_entry_from_stream(std::string_view bytes, const Object& font, pdf::Document& doc) {
  // A parsed stream is ranked by size, with program recovery and no fallback limit.
  if (auto map = ToUnicodeCMap::parse(bytes)) {
    return font_cmap_entry(std::move(*map), font, doc, {.rank_by_size = true, .recover_from_program = true,
                                                        .limit_program_fallback = false});
  }
  // An unparsable stream gives way to a map from the embedded program, tried as Type0 and then as
  // a simple font, with no alternate or fallback.
  auto fallback = build_fallback_cmap_for_type0(font, doc);
  if (!fallback) fallback = build_fallback_cmap_for_simple(font, doc);
  if (!fallback) return std::nullopt;
  return CMapEntry{std::move(*fallback), std::nullopt, std::nullopt};
}

std::optional<ToUnicodeCMap> build_fallback_cmap_for_type0(const Object& font, pdf::Document& doc) {
  if (objects::direct_name(font, "Subtype") != "Type0") return std::nullopt;
  std::optional<std::string> bytes;
  // Without an embedded program, program_fallback_cmap is still called, with no bytes.
  if (auto stream = embedded_font_program_stream(font, doc)) bytes = program_bytes(doc, *stream, false);
  return program_fallback_cmap(font, doc, bytes);
}

std::optional<ToUnicodeCMap> build_fallback_cmap_for_simple(const Object& font, pdf::Document& doc) {
  auto subtype = objects::direct_name(font, "Subtype");
  if (!subtype || *subtype == "Type0") return std::nullopt;
  auto stream = embedded_font_program_stream(font, doc);
  if (!stream) return std::nullopt;
  auto bytes = program_bytes(doc, *stream, false);
  // A simple font needs program bytes.
  if (!bytes) return std::nullopt;
  return program_fallback_cmap(font, doc, bytes);
}

}  // namespace leafmill::tounicode
