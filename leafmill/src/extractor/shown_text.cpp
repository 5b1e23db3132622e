/*
 * Turns the bytes of one shown string into text for a given resource font, and builds the per-font
 * tables that decoding depends on. build_font_maps collects, for each font, its widths, kinds,
 * encodings, style, ToUnicode map or object key, and a 256-entry reader encoding. font_entries
 * looks these up once into FontEntries. extract_text_from_bytes then tries, in order: the page's
 * inline ToUnicode map, the document map found by the font's object number, a run of U+FFFD for a
 * two-byte font showing high bytes, the simple-font encoding, and finally the generic readings.
 * The first result is passed through clean_up. The shared CMapDecisionCache receives coverage
 * counts for each font name.
 */
#include "shown_text.hpp"

#include <algorithm>
#include <new>

#include "leafmill/bidi.hpp"
#include "leafmill/text_utils.hpp"
#include "leafmill/types.hpp"
#include "objects/objects.hpp"
#include "program_encodings.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::fonts {

namespace {

using tounicode::CMapEntry;
using tounicode::Destination;
using tounicode::ToUnicodeCMap;

constexpr char32_t REPLACEMENT = 0xFFFD;

// Builds a std::string key on every look-up. The pointer returned points into the map and stays
// valid only while the map is unchanged.
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

// The part of a font name after its last "+", ASCII letters lower-cased.
std::string name_after_tag(std::string_view base_font) {
  // Example: "ABCDEF+CMR10" gives "cmr10".
  const auto plus = base_font.rfind('+');
  return text::ascii_lower(plus == std::string_view::npos ? base_font : base_font.substr(plus + 1));
}

// Bytes of one-byte fonts are read as cp1252, unless the name after the tag starts with one of the
// listed prefixes or contains "math", "symbol", "dingbat" or "emoji". Two-byte fonts never are; a
// font with no name always is.
bool use_cp1252_for(bool two_byte, std::optional<std::string_view> base_font) {
  if (two_byte) return false;
  if (!base_font) return true;
  const auto name = name_after_tag(*base_font);
  static constexpr std::string_view TEX_PREFIXES[] = {"cmr",  "cmb",  "cmmi", "cmsy", "cmex", "cmtt", "cmss", "cmti",
                                                      "ecrm", "ecbx", "ecti", "tcrm", "tctt", "msam", "msbm", "ttdc"};
  for (auto prefix : TEX_PREFIXES) {
    if (name.starts_with(prefix)) return false;
  }
  if (name.contains("math") || name.contains("symbol") || name.contains("dingbat")) return false;
  return !name.contains("emoji");
}

// Present, no control destination and free of U+FFFD; an empty destination qualifies.
bool clean(const std::optional<Destination>& d) {
  if (!d) return false;
  const auto t = d->text();
  return !tounicode::destination_is_control(t) && !t.contains("\xEF\xBF\xBD");
}
bool is_control(const std::optional<Destination>& d) { return d && tounicode::destination_is_control(d->text()); }

// Big-endian pairs; unpaired surrogates read as U+FFFD, a final odd byte is ignored.
std::string utf16be(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = static_cast<std::uint8_t>(bytes[i]) << 8 | static_cast<std::uint8_t>(bytes[i + 1]);
    // A high surrogate is paired only when a whole following unit is present. Example: D83D DE00
    // gives U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = static_cast<std::uint8_t>(bytes[i + 2]) << 8 | static_cast<std::uint8_t>(bytes[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    text::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? REPLACEMENT : unit);
  }
  return out;
}

// One call's inputs and per-call values.
struct Call {
  std::string_view bytes;
  std::string_view font_name;
  std::optional<std::string_view> base_font;
  // Call holds references, so it must not outlive the FontEntries and cache it was built from.
  const FontEntries& font;
  tounicode::CMapDecisionCache& cache;
  const FontEncoding* enc = nullptr;
  bool two_byte = false;
  bool known_simple = false;
  bool use_cp1252 = true;
  std::string_view stats_font_name;
  // The font's object number, or 0 when it has none; the composite decoder receives it.
  std::uint32_t decision_key = 0;
};

// Codes of mixed lengths, cut by the map's code space; a code the map lacks reads U+FFFD.
std::optional<std::string> decode_by_code_space(const tounicode::ToUnicodeCMap& map, Call& call) {
  std::string out;
  std::uint32_t codes = 0;
  std::uint32_t missing = 0;
  for (std::size_t pos = 0; pos < call.bytes.size();) {
    const std::size_t n = tounicode::code_length_at(map.code_space, call.bytes, pos);
    const auto d = map.destination(tounicode::code_value(call.bytes.substr(pos, n)));
    pos += n;
    ++codes;
    if (tounicode::usable_destination(d)) {
      bidi::push_glyph_characters(out, d->text());
    } else {
      ++missing;
      bidi::push_glyph_characters(out, text::encode_utf8(REPLACEMENT));
    }
  }
  // Coverage counts codes, not bytes. An empty result returns none, so the caller goes on to the
  // next source.
  call.cache.record_coverage(call.stats_font_name, {codes, 0, missing});
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> decode_with_cmap_entry(const CMapEntry& entry, Call& call) {
  // Three paths: a map with a code space cuts codes by it; a map with codes longer than one byte,
  // for a font not known to be simple, goes to the composite decoder; anything else is read byte
  // by byte below.
  if (!entry.primary.code_space.empty()) return decode_by_code_space(entry.primary, call);
  if (entry.primary.code_bytes != 1 && !call.known_simple) {
    return tounicode::decode_composite(entry, {call.bytes, call.decision_key, call.two_byte, call.stats_font_name, call.cache});
  }
  const FontEncoding* enc = call.enc;
  std::string out;
  std::string reading;
  for (char ch : call.bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    const auto r = entry.primary.destination(b);
    bool have = false;
    reading.clear();
    if (clean(r)) {
      have = true;
      reading = r->text();
      // A clean reading may still be replaced from the encoding: by an identity override when the
      // map merely repeats the slot, or by the code's text when the map reads the byte as the
      // same-numbered character.
      if (enc) {
        if (auto o = enc->identity_overrides.find(b);
            o != enc->identity_overrides.end() && tounicode::slot_identity_entry(b, reading)) {
          reading = o->second;
        } else if (auto t = enc->code_texts.find(b); t != enc->code_texts.end() && reading == text::encode_utf8(b)) {
          reading = t->second;
        }
      }
    } else {
      const bool control = is_control(r);
      // The encoding's candidate: a character, a text, or the mark of a masked code.
      std::optional<std::string> candidate;
      bool masked = false;
      if (enc) {
        if (auto c = enc->code_chars.find(b); c != enc->code_chars.end()) {
          candidate = text::encode_utf8(c->second);
        } else if (auto t = enc->code_texts.find(b); t != enc->code_texts.end()) {
          candidate = t->second;
        } else {
          masked = enc->masked_codes.contains(b);
        }
      }
      std::optional<Destination> from_fallback;
      if (entry.fallback) {
        if (auto f = entry.fallback->destination(b); clean(f)) from_fallback = f;
      }
      // When the map names a control, the encoding's own reading comes first, then U+FFFD for a
      // masked code, then the fallback map. Otherwise the fallback map comes first, then the
      // encoding, and a masked byte yields nothing.
      if (control) {
        if (candidate) {
          reading = std::move(*candidate);
          have = true;
        } else if (masked) {
          text::append_utf8(reading, REPLACEMENT);
          have = true;
        } else if (from_fallback) {
          reading = from_fallback->text();
          have = true;
        }
      } else if (from_fallback) {
        reading = from_fallback->text();
        have = true;
      } else if (candidate) {
        reading = std::move(*candidate);
        have = true;
      } else if (masked) {
        continue;
      }
      if (!have) {
        // The byte rules.
        if (b <= 0x1F) {
          if (!control) continue;
          text::append_utf8(reading, REPLACEMENT);
        } else if (!enc) {
          text::append_utf8(reading, control ? REPLACEMENT : cp1252_or_latin1(b, call.use_cp1252));
        } else if (auto c = enc->base_encoding ? types::char_for(*enc->base_encoding, b) : std::nullopt) {
          text::append_utf8(reading, *c);
        } else if (!control) {
          text::append_utf8(reading, cp1252_or_latin1(b, call.use_cp1252));
        } else {
          auto named = enc->named_encoding ? types::char_for(*enc->named_encoding, b) : std::nullopt;
          text::append_utf8(reading, named.value_or(REPLACEMENT));
        }
      }
    }
    if (blank_glyph_reads_as_space(enc, b, reading)) reading = " ";
    bidi::push_glyph_characters(out, reading);
  }
  // For two-byte fonts, coverage is counted per byte: a byte is missing when neither the primary
  // nor the fallback map has a usable destination. The count is clamped to 32 bits.
  if (call.two_byte) {
    std::uint32_t missing = 0;
    for (char ch : call.bytes) {
      const auto b = static_cast<std::uint8_t>(ch);
      const bool usable = tounicode::usable_destination(entry.primary.destination(b)) ||
                          (entry.fallback && tounicode::usable_destination(entry.fallback->destination(b)));
      if (!usable) ++missing;
    }
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(call.bytes.size(), 0xFFFFFFFFu));
    call.cache.record_coverage(call.stats_font_name, {count, 0, missing});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The simple-font encoding pass; none when it does not apply or reads nothing that counts.
std::optional<std::string> decode_with_encoding(const FontEncoding& enc, const Call& call) {
  auto touches = [&](std::uint8_t b) {
    return enc.code_chars.contains(b) || enc.code_texts.contains(b) || enc.blank_codes.contains(b) ||
           enc.masked_codes.contains(b);
  };
  // With no base encoding and no byte that any encoding table mentions, this pass has nothing to
  // add, and the generic readings decide.
  if (!enc.base_encoding &&
      std::none_of(call.bytes.begin(), call.bytes.end(), [&](char c) { return touches(static_cast<std::uint8_t>(c)); })) {
    return std::nullopt;
  }
  std::string out;
  std::string reading;
  for (char ch : call.bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    reading.clear();
    // Order: explicit character, explicit text, masked and control bytes dropped, base encoding,
    // then cp1252 or Latin-1.
    if (auto c = enc.code_chars.find(b); c != enc.code_chars.end()) {
      text::append_utf8(reading, c->second);
    } else if (auto t = enc.code_texts.find(b); t != enc.code_texts.end()) {
      reading = t->second;
    } else if (enc.masked_codes.contains(b) || b <= 0x1F) {
      continue;
    } else if (auto c = enc.base_encoding ? types::char_for(*enc.base_encoding, b) : std::nullopt) {
      text::append_utf8(reading, *c);
    } else {
      text::append_utf8(reading, cp1252_or_latin1(b, call.use_cp1252));
    }
    if (blank_glyph_reads_as_space(&enc, b, reading)) reading = " ";
    bidi::push_glyph_characters(out, reading);
  }
  if (!out.empty()) return out;
  // Every byte masked or a control byte: the string reads as nothing at all.
  const bool nothing = std::all_of(call.bytes.begin(), call.bytes.end(), [&](char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return enc.masked_codes.contains(b) || b <= 0x1F;
  });
  // An empty string, rather than none, stops the caller from falling through to the generic
  // readings, which would show these bytes.
  if (nothing) return std::string();
  return std::nullopt;
}

bool any_high(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
}

// The generic readings; none only where the font's own encoding fails a font that has tables.
std::optional<std::string> decode_generic(const Call& call, bool cmap_tried) {
  const auto bytes = call.bytes;
  // A FE FF prefix marks UTF-16BE; the rest is decoded as such.
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return utf16be(bytes.substr(2));
  // Even length of at least 4 with more than a quarter zero bytes is tried as UTF-16BE and kept
  // when score_text is positive. Example: 00 41 00 42 has 2 zeros, 8 > 4, and gives "AB".
  if (bytes.size() >= 4 && bytes.size() % 2 == 0 &&
      4 * static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0')) > bytes.size()) {
    auto t = utf16be(bytes);
    if (tounicode::score_text(t) > 0) return t;
  }
  // Bytes with the high bit set that already form valid UTF-8 are taken as they are.
  if (any_high(bytes) && text::is_valid_utf8(bytes)) return std::string(bytes);
  if (const auto* reader = call.font.reader) {
    auto t = normalize_cp1252_controls(reader->decode(bytes), call.use_cp1252);
    if (!t.contains("\xEF\xBF\xBD")) return t;
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return std::string(bytes);
    if (auto symbol = decode_symbol_fallback(bytes, call.base_font)) return symbol;
    // A font with a reader encoding gives up here when a map was tried or it has an object key,
    // and does not guess per byte.
    if (cmap_tried || call.font.object) return std::nullopt;
  }
  if (auto symbol = decode_symbol_fallback(bytes, call.base_font)) return symbol;
  std::string out;
  out.reserve(bytes.size());
  // Last resort: each byte becomes one character, read as cp1252 or Latin-1.
  for (char c : bytes) text::append_utf8(out, cp1252_or_latin1(static_cast<std::uint8_t>(c), call.use_cp1252));
  return out;
}

ShownText clean_up(std::string text, const Call& call) {
  ShownText out;
  // U+F000..U+F0FF are EF 80 80..EF 83 BF in UTF-8: text without an EF byte holds none of them.
  const auto codes = text.find('\xEF') == std::string::npos ? std::vector<char32_t>() : text::code_points(text);
  // Private-use U+F000..U+F0FF: three low bytes read as U+2022, low byte FC reads as U+2713, and
  // from U+F020 up the low byte is taken as the character. Any change sets pua_remapped.
  if (std::any_of(codes.begin(), codes.end(), [](char32_t c) { return c >= 0xF000 && c <= 0xF0FF; })) {
    std::string rebuilt;
    rebuilt.reserve(text.size());
    for (char32_t c : codes) {
      char32_t mapped = c;
      if (c >= 0xF000 && c <= 0xF0FF) {
        const auto low = c & 0xFF;
        if (low == 0xA1 || low == 0xA7 || low == 0xB7) {
          mapped = 0x2022;
        } else if (low == 0xFC) {
          mapped = 0x2713;
        } else if (c >= 0xF020) {
          mapped = c - 0xF000;
        }
      }
      if (mapped != c) out.pua_remapped = true;
      text::append_utf8(rebuilt, mapped);
    }
    text = std::move(rebuilt);
  }
  // Only fonts named "texcmmathssymbols" after the tag: five single code points are replaced by
  // ASCII operators and brackets.
  if (call.font.tex_math_symbols) {
    std::string fixed;
    for (char32_t c : text::code_points(text)) {
      switch (c) {
        case 0xBC: fixed += '='; break;
        case 0xBD: fixed += '-'; break;
        case 0xDE: fixed += ')'; break;
        case 0xF0: fixed += '('; break;
        case 0xFE: fixed += '+'; break;
        default: text::append_utf8(fixed, c);
      }
    }
    text = std::move(fixed);
  }
  out.text = normalize_cp1252_controls(std::move(text), call.use_cp1252);
  return out;
}

// A code whose reading holds a visible character: the glyph is not a space.
bool reads_visible(const tounicode::ToUnicodeCMap& map, std::uint16_t code) {
  const auto d = map.destination(code);
  if (!tounicode::usable_destination(d)) return false;
  const auto text = d->text();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(at), length);
    // A zero length means the bytes could not be decoded, and the scan stops there.
    if (length == 0) break;
    if (!text::is_white_space(c)) return true;
    at += length;
  }
  return false;
}

// Under an Identity encoding a composite font's codes are glyph numbers, and code 32 is the
// space only in fonts that happen to keep the character order; elsewhere its width is that of
// an arbitrary glyph ("=" in a TeX-made DejaVu subset, nearly an em), and the word-gap
// threshold drawn from it takes ordinary word gaps for kerning. When the font's reading says
// code 32 shows a visible character, word gaps are measured against a listed code that reads
// as a space, else code 3 (the space in fonts keeping the Macintosh glyph order) unless it too
// shows a character, else a quarter of the default width, as for a font that lists no space.
// The column split of arrays keeps the plain space width: dot leaders and number boxes are
// laid out against the em, and a lower split would break them apart.
void identity_gap_space_width(FontWidthInfo& info, const tounicode::ToUnicodeCMap& map) {
  if (!info.two_byte || !info.widths.contains(32) || !reads_visible(map, 32)) return;
  for (const auto& [code, width] : info.widths) {
    // The first listed code with a nonzero width whose single character is a space is used.
    if (width != 0 && map.single_char(code) == U' ') {
      info.gap_space_width = width;
      return;
    }
  }
  if (auto three = info.widths.find(3); three != info.widths.end() && !reads_visible(map, 3)) {
    info.gap_space_width = three->second;
    return;
  }
  // With a default width of 0, the value 250 is used instead.
  info.gap_space_width = info.default_width != 0 ? static_cast<std::uint16_t>(info.default_width / 4) : 250;
}

}  // namespace

// Each byte indexes the 256-entry table; empty slots read as U+FFFD.
std::string ReaderEncoding::decode(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) text::append_utf8(out, chars[static_cast<std::uint8_t>(c)].value_or(REPLACEMENT));
  return out;
}

// Type0 fonts get none. The base is the named encoding, else the encoding dictionary's base
// together with its differences, else the font's built-in encoding, else StandardEncoding.
// Differences overwrite the base slots; a font with a named encoding keeps no differences.
std::optional<ReaderEncoding> reader_encoding(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache) {
  if (objects::resolved_name(doc, objects::get(font, "Subtype")) == "Type0") return std::nullopt;
  std::optional<BaseEncoding> base;
  std::map<std::uint8_t, char32_t> differences;
  if (auto named = named_encoding(doc, font)) base = types::from_name(*named);
  if (!base) {
    if (auto dict = font_encoding(doc, font, cache)) {
      base = dict->base_encoding;
      differences = dict->chars;
    }
  }
  if (!base) base = builtin_base_encoding(doc, font);
  if (!base) base = BaseEncoding::StandardEncoding;
  ReaderEncoding out;
  out.base = *base;
  for (unsigned code = 0; code < 256; ++code) out.chars[code] = types::char_for(*base, static_cast<std::uint8_t>(code));
  for (const auto& [code, c] : differences) out.chars[code] = c;
  return out;
}

FontMaps build_font_maps(pdf::Document& doc, const FontList& fonts, const tounicode::FontCMaps& font_cmaps,
                         FontStyleCache& cache) {
  FontMaps maps;
  auto encodings = build_font_encodings(doc, fonts, font_cmaps, cache);
  maps.encodings = std::move(encodings.encodings);
  maps.undecodable_numbered_glyphs = encodings.undecodable_numbered_glyphs;
  maps.widths = build_font_widths(doc, fonts, cache);
  maps.kinds = build_font_kinds(fonts);
  maps.type3_scales = build_type3_scales(doc, fonts);
  maps.type3_y_flips = build_type3_y_flips(doc, fonts);
  for (const auto& [raw_name, font] : fonts) {
    const auto name = text::decode_utf8_lossy(raw_name);
    if (auto subtype = objects::direct_name(font, "Subtype")) {
      // Only these subtypes are recorded as outline fonts.
      if (*subtype == "Type0" || *subtype == "Type1" || *subtype == "MMType1" || *subtype == "TrueType") {
        maps.outline_fonts.insert(name);
      }
    }
    const std::string* base_name = nullptr;
    if (auto base = objects::get(font, "BaseFont")) {
      if (auto text = objects::name(*base)) base_name = &maps.base_fonts.insert_or_assign(name, *text).first->second;
    }
    const auto* widths = find_in(maps.widths, name);
    // The style is judged from the BaseFont name when there is one, else from the resource name.
    auto style = resource_font_style(doc, font, base_name ? std::string_view(*base_name) : std::string_view(name),
                                     widths, cache);
    if (style != FontStyle{}) maps.styles.insert_or_assign(name, style);
    if (auto to_unicode = objects::get(font, "ToUnicode")) {
      // An indirect ToUnicode is keyed by its object number and read from the document maps later.
      // A direct one, capped at MAX_INLINE_TOUNICODE_BYTES, is parsed here into page_cmaps.
      if (objects::is_indirect(*to_unicode)) {
        if (auto id = objects::object_id(*to_unicode)) maps.font_objects.insert_or_assign(name, static_cast<std::uint32_t>(id->getObj()));
      } else if (auto bytes = objects::stream_bytes_or_raw(doc, *to_unicode, MAX_INLINE_TOUNICODE_BYTES)) {
        if (auto entry = tounicode::build_cmap_entry_from_stream(*bytes, font, doc)) {
          maps.page_cmaps.insert_or_assign(name, std::move(*entry));
        }
      }
    } else if (auto key = tounicode::encoding_reading_key(font, doc)) {
      maps.font_objects.insert_or_assign(name, *key);
    } else if (auto number = get_font_file2_obj_num(doc, font)) {
      maps.font_objects.insert_or_assign(name, *number);
    }
    if (auto reader = reader_encoding(doc, font, cache)) maps.reader_encodings.insert_or_assign(name, std::move(*reader));
    // The gap space width is adjusted only for two-byte fonts under Identity-H or Identity-V that
    // have a map, the page map taking precedence over the document map.
    if (auto it = maps.widths.find(name); it != maps.widths.end() && it->second.two_byte) {
      const auto encoding = objects::resolved_name(doc, objects::get(font, "Encoding"));
      if (encoding == "Identity-H" || encoding == "Identity-V") {
        const tounicode::CMapEntry* entry = find_in(maps.page_cmaps, name);
        if (!entry) {
          if (const auto* number = find_in(maps.font_objects, name)) entry = font_cmaps.find(*number);
        }
        if (entry) identity_gap_space_width(it->second, entry->primary);
      }
    }
  }
  return maps;
}

FontStyle resource_font_style(pdf::Document& doc, const pdf::Object& font, std::string_view name,
                              const FontWidthInfo* widths, FontStyleCache& cache) {
  auto style = font_style(doc, font, cache);
  if (text_utils::is_bold_font(name)) {
    style.bold = true;
    style.bold_source = types::BOLD_SOURCE_FONT_NAME;
  }
  if (text_utils::is_italic_font(name)) style.italic = true;
  // Only nonzero widths count. When the spread is at most max(0.2% of the widest, 1), more than 11
  // widths make the font monospace, and fewer leave it undetermined; a larger spread rules it out.
  // Example: twelve widths of 600 give a spread of 0, so monospace; widths 500 and 600 give a
  // spread of 100 > 1.2, so not.
  if (style.monospace == types::MONOSPACE_UNDETERMINED && widths) {
    std::size_t count = 0;
    std::uint16_t low = UINT16_MAX;
    std::uint16_t high = 0;
    for (const auto& [code, width] : widths->widths) {
      if (width == 0) continue;
      ++count;
      low = std::min(low, width);
      high = std::max(high, width);
    }
    if (count > 0) {
      const float spread = static_cast<float>(high) - static_cast<float>(low);
      if (std::max(static_cast<float>(high) * 0.002f, 1.0f) >= spread) {
        style.monospace = count > 11 ? types::MONOSPACE_TRUE : types::MONOSPACE_UNDETERMINED;
      } else {
        style.monospace = types::MONOSPACE_FALSE;
      }
    }
  }
  return style;
}

// Every pointer refers into maps and is valid only while maps is unchanged; a missing entry gives
// null.
FontEntries font_entries(const FontMaps& maps, std::string_view font_name, std::optional<std::string_view> base_font) {
  FontEntries font;
  font.widths = find_in(maps.widths, font_name);
  font.two_byte = font.widths && font.widths->two_byte;
  const auto* kind = find_in(maps.kinds, font_name);
  font.known_simple = kind && !*kind;
  font.use_cp1252 = use_cp1252_for(font.two_byte, base_font);
  font.tex_math_symbols = base_font && name_after_tag(*base_font) == "texcmmathssymbols";
  font.object = find_in(maps.font_objects, font_name);
  font.encoding = find_in(maps.encodings, font_name);
  font.page_cmap = find_in(maps.page_cmaps, font_name);
  font.reader = find_in(maps.reader_encodings, font_name);
  return font;
}

std::optional<ShownText> extract_text_from_bytes(std::string_view bytes, std::string_view font_name,
                                                 std::optional<std::string_view> base_font,
                                                 const tounicode::FontCMaps& document_cmaps, const FontMaps& maps,
                                                 tounicode::CMapDecisionCache& decision_cache) {
  return extract_text_from_bytes(bytes, font_name, base_font, font_entries(maps, font_name, base_font), document_cmaps,
                                 decision_cache);
}

std::optional<ShownText> extract_text_from_bytes(std::string_view bytes, std::string_view font_name,
                                                 std::optional<std::string_view> base_font, const FontEntries& font,
                                                 const tounicode::FontCMaps& document_cmaps,
                                                 tounicode::CMapDecisionCache& decision_cache) {
  Call call{bytes, font_name, base_font, font, decision_cache};
  call.two_byte = font.two_byte;
  call.known_simple = font.known_simple;
  call.use_cp1252 = font.use_cp1252;
  // Coverage is recorded under the base font name when it is non-empty, else under the resource
  // name.
  call.stats_font_name = base_font && !base_font->empty() ? *base_font : font_name;
  const auto* object = font.object;
  call.decision_key = object ? *object : 0;
  call.enc = font.encoding;

  // Set when a map was present but read nothing; decode_generic then declines to guess for fonts
  // that have a reader encoding.
  bool cmap_tried = false;
  if (const auto* entry = font.page_cmap) {
    if (auto text = decode_with_cmap_entry(*entry, call)) return clean_up(std::move(*text), call);
    cmap_tried = true;
  }
  if (object) {
    if (const auto* entry = document_cmaps.find(*object)) {
      if (auto text = decode_with_cmap_entry(*entry, call)) return clean_up(std::move(*text), call);
      cmap_tried = true;
    }
  }
  // A two-byte font with no usable map that shows any high byte reads as one U+FFFD per two bytes,
  // at least one: 3 bytes give one.
  if (call.two_byte && any_high(bytes)) {
    std::string text;
    for (std::size_t i = 0; i < std::max<std::size_t>(bytes.size() / 2, 1); ++i) text::append_utf8(text, REPLACEMENT);
    return clean_up(std::move(text), call);
  }
  if (call.enc) {
    if (auto text = decode_with_encoding(*call.enc, call)) return clean_up(std::move(*text), call);
  }
  auto text = decode_generic(call, cmap_tried);
  if (!text) return std::nullopt;
  return clean_up(std::move(*text), call);
}

std::optional<ShownText> extract_text_from_operand(const pdf::Object& operand, std::string_view font_name,
                                                   std::optional<std::string_view> base_font,
                                                   const tounicode::FontCMaps& document_cmaps, const FontMaps& maps,
                                                   tounicode::CMapDecisionCache& decision_cache) {
  std::string bytes;
  // Memory exhaustion is passed on; any other failure while reading the string gives none.
  try {
    pdf::Object o = operand;
    if (!o.isString()) return std::nullopt;
    bytes = o.getStringValue();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return extract_text_from_bytes(bytes, font_name, base_font, document_cmaps, maps, decision_cache);
}

std::optional<ShownText> extract_text_from_operand(const content_decode::Operand& operand, std::string_view font_name,
                                                   std::optional<std::string_view> base_font,
                                                   const tounicode::FontCMaps& document_cmaps, const FontMaps& maps,
                                                   tounicode::CMapDecisionCache& decision_cache) {
  const auto* string = operand.get<content_decode::String>();
  if (string == nullptr) return std::nullopt;
  return extract_text_from_bytes(string->bytes, font_name, base_font, document_cmaps, maps, decision_cache);
}

std::optional<ShownText> extract_text_from_operand(const content_decode::Operand& operand, std::string_view font_name,
                                                   std::optional<std::string_view> base_font, const FontEntries& font,
                                                   const tounicode::FontCMaps& document_cmaps,
                                                   tounicode::CMapDecisionCache& decision_cache) {
  const auto* string = operand.get<content_decode::String>();
  if (string == nullptr) return std::nullopt;
  return extract_text_from_bytes(string->bytes, font_name, base_font, font, document_cmaps, decision_cache);
}

bool blank_glyph_reads_as_space(const FontEncoding* enc, std::uint8_t code, std::string_view reading) {
  // A code the encoding lists as blank reads as a space, unless its reading is empty or consists
  // only of soft hyphens, zero-width and direction-control characters and U+FEFF.
  if (!enc || !enc->blank_codes.contains(code) || reading.empty()) return false;
  auto invisible = [](char32_t c) {
    return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
  };
  const auto codes = text::code_points(reading);
  return std::any_of(codes.begin(), codes.end(), [&](char32_t c) { return !invisible(c); });
}

// Fonts whose lower-cased name contains "symbol", "wingdings" or "zapfdingbats" map each byte
// above 0x1F to U+F000 + byte. clean_up later maps these to the byte's own character or to U+2022
// or U+2713.
std::optional<std::string> decode_symbol_fallback(std::string_view bytes, std::optional<std::string_view> base_font) {
  if (!base_font) return std::nullopt;
  const auto name = text::ascii_lower(*base_font);
  if (!name.contains("symbol") && !name.contains("wingdings") && !name.contains("zapfdingbats")) return std::nullopt;
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b > 0x1F) text::append_utf8(out, 0xF000 + b);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string normalize_cp1252_controls(std::string text, bool enabled) {
  if (!enabled) return text;
  // U+0080..U+009F are C2 80..C2 9F in UTF-8.
  bool any = false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\xC2' && static_cast<std::uint8_t>(text[i + 1]) >= 0x80 && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
      any = true;
      break;
    }
  }
  if (!any) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char32_t c : text::code_points(text)) {
    // C1 code points are read again through cp1252_or_latin1's default; every other code point
    // stays.
    text::append_utf8(out, c >= 0x80 && c <= 0x9F ? cp1252_or_latin1(static_cast<std::uint8_t>(c)) : c);
  }
  return out;
}

std::string item_font_name(std::string_view font_name, std::string_view display_name) {
  // Resource names beginning with "C2_" or "C0_" are kept as the item's font name; all others give
  // way to the display name.
  if (font_name.size() >= 3 && (font_name.starts_with("C2_") || font_name.starts_with("C0_"))) return std::string(font_name);
  return std::string(display_name);
}

}  // namespace leafmill::extractor::fonts
