#pragma once
// The decoding entry of one font (its ToUnicode CMap, repaired, with up to two other readings
// of the same codes) and the per-document table of those entries, built once before the pages
// are read.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leafmill/pdf.hpp"
#include "leafmill/tounicode.hpp"

namespace leafmill::tounicode {

class LazyProgram;

// A destination that exists, is no control destination, is not empty and holds no U+FFFD.
bool usable_destination(const std::optional<Destination>& d);

struct CMapEntry {
  ToUnicodeCMap primary;
  std::optional<ToUnicodeCMap> alternate;
  std::optional<ToUnicodeCMap> fallback;
};

struct EntryOptions {
  bool rank_by_size = false;           // the derived reading may go ahead of the remapped one
  bool recover_from_program = false;   // control destinations may be repaired from the program
  bool limit_program_fallback = false; // the program reading is derived only for tiny ToUnicode maps
};

// The entry built from a ToUnicode map and the font around it; the map is at least kept.
CMapEntry font_cmap_entry(ToUnicodeCMap to_unicode, const pdf::Object& font, pdf::Document& doc, EntryOptions options);
// The entry of a ToUnicode stream the caller has decoded; a stream that maps nothing falls
// back to the font's program reading.
std::optional<CMapEntry> build_cmap_entry_from_stream(std::string_view bytes, const pdf::Object& font,
                                                      pdf::Document& doc);
// Codes through a composite font's encoding CMap (Identity, predefined or embedded) to CIDs, and
// through the UCS2 map of its character collection to Unicode.
std::optional<ToUnicodeCMap> build_cmap_from_encoding(const pdf::Object& font, pdf::Document& doc);
// The key under which a composite font without ToUnicode whose encoding is a predefined CMap
// other than Identity-H/V, or an embedded one, keeps its encoding reading: the font
// dictionary's own object number (a descendant may serve several encodings).
std::optional<std::uint32_t> encoding_reading_key(const pdf::Object& font, pdf::Document& doc);
std::optional<ToUnicodeCMap> build_fallback_cmap_for_type0(const pdf::Object& font, pdf::Document& doc);
std::optional<ToUnicodeCMap> build_fallback_cmap_for_simple(const pdf::Object& font, pdf::Document& doc);

// Codes (CIDs) whose glyphs draw nothing but advance become spaces in `map`. Returns whether
// pairs were stored.
bool blank_cid_glyph_spaces(std::span<const std::uint16_t> codes, ToUnicodeCMap& map, const pdf::Object& descendant,
                            pdf::Document& doc, LazyProgram& program);

// The entries of every font the pages can show text with, keyed by the object number of what
// each entry was built from. The first font to produce a key wins.
class FontCMaps {
 public:
  using Fonts = std::vector<std::pair<std::string, pdf::Object>>;  // ascending byte order of names
  using Visited = std::set<pdf::ObjectId>;

  static FontCMaps from_doc_pages_inner(pdf::Document& doc);
  // The same table, its pages read on up to `threads` threads (each through its own reading of
  // the file) when the document has pages enough to share out.
  static FontCMaps from_doc_pages_on_threads(pdf::Document& doc, unsigned threads);
  void collect_cmaps_from_fonts_inner(const Fonts& fonts, pdf::Document& doc);
  void walk_xobject_fonts(const pdf::Object& resources, pdf::Document& doc, Visited& visited);

  const CMapEntry* find(std::uint32_t number) const;
  const std::map<std::uint32_t, CMapEntry>& entries() const { return entries_; }
  // Which pass made each key: "tounicode", "program", "descendant", "encoding",
  // "simple" or "unicode".
  const std::map<std::uint32_t, std::string>& origins() const { return origins_; }
  bool empty() const { return entries_.empty(); }

 private:
  bool has(std::uint32_t key) const { return entries_.contains(key); }
  // Adds what the fonts of `pages` (and of the forms they draw) give, in page order.
  void collect_from_pages(pdf::Document& doc, std::span<const pdf::ObjectId> pages);
  void store(std::uint32_t key, CMapEntry entry, std::string_view origin);
  std::map<std::uint32_t, CMapEntry> entries_;
  std::map<std::uint32_t, std::string> origins_;
};

// A page's fonts with the leading "/" dropped, names decoded lossily, in ascending byte order.
FontCMaps::Fonts page_fonts_by_name(pdf::Document& doc, pdf::ObjectId page);

}  // namespace leafmill::tounicode
