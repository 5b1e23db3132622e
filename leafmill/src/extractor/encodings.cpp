/*
 * Turns a font's encoding into character readings. It builds 256-entry code-to-Unicode tables for
 * the four named base encodings and sorted code/character pair lists for Symbol and ZapfDingbats,
 * and it reads an /Encoding dictionary's base encoding and /Differences into an EncodingResult.
 * Each named table is built once, on first use, under its own once flag. The standard and Mac
 * tables and Symbol come from embedded text files, while WinAnsi and the dingbats are computed.
 * font_encoding remembers each indirect font's result, or its lack of one, in the FontStyleCache,
 * and char_for picks a table lookup or a binary search according to the BaseEncoding.
 */
#include "extractor/encodings.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "embedded_files.hpp"
#include "extractor/base14.hpp"
#include "leafmill/glyph_names.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill::extractor {

// The embedded files among which parse_code_list finds its tables by name.
std::span<const embed::File> embedded_font_tables();

namespace fonts {
namespace {

using Table = std::array<std::uint32_t, 256>;
using Pairs = std::vector<std::pair<std::uint8_t, char32_t>>;

// "XX;XXXX" lines (code;Unicode); "#" lines are comments.
Pairs parse_code_list(std::string_view file_name) {
  Pairs out;
  const auto* file = embed::find(embedded_font_tables(), file_name);
  // A missing file gives no pairs, so table_from turns it into a table of all UNDEFINED_CODE.
  if (!file) return out;
  std::string_view bytes = file->bytes;
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    auto line = bytes.substr(0, end);
    // A last line without a newline still gets read, and then the loop ends.
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    auto semi = line.find(';');
    if (line.empty() || line.front() == '#' || semi == std::string_view::npos) continue;
    unsigned code = 0;
    std::uint32_t value = 0;
    std::from_chars(line.data(), line.data() + semi, code, 16);
    std::from_chars(line.data() + semi + 1, line.data() + line.size(), value, 16);
    // Codes above 0xFF are dropped, because a simple font has only 256 codes.
    if (code < 256) out.emplace_back(static_cast<std::uint8_t>(code), static_cast<char32_t>(value));
  }
  // Sorting orders the pairs by code, which search() needs for its binary search.
  std::sort(out.begin(), out.end());
  return out;
}

Table table_from(const Pairs& pairs) {
  Table table;
  // Codes the list leaves out read as UNDEFINED_CODE, which char_for turns into no character.
  table.fill(UNDEFINED_CODE);
  for (const auto& [code, value] : pairs) table[code] = value;
  return table;
}

// Code page 1252 as PDF reads it: the codes 1252 leaves unused (and DEL) show a bullet, the
// no-break space and soft hyphen read as their plain forms.
Table win_ansi() {
  Table table;
  table.fill(UNDEFINED_CODE);
  // Codes below 0x20 stay undefined, and 0x20 to 0xFF read as the same code point, so 0xE9 reads
  // as U+00E9.
  for (std::uint32_t code = 0x20; code <= 0xFF; ++code) table[code] = code;
  table[0x7F] = 0x2022;
  for (std::uint32_t code = 0x80; code <= 0x9F; ++code) {
    // CP1252_CONTROLS is indexed from 0x80. A zero entry marks a code with no character, and that
    // code reads as the bullet U+2022.
    table[code] = CP1252_CONTROLS[code - 0x80] != 0 ? CP1252_CONTROLS[code - 0x80] : 0x2022;
  }
  // This runs after the identity loop, so it overwrites the plain Latin-1 readings of these two
  // codes.
  table[0xA0] = 0x20;
  table[0xAD] = 0x2D;
  return table;
}

// The dingbats block with the rows Adobe moved to other blocks.
Pairs zapf_pairs() {
  static constexpr std::pair<std::uint8_t, char32_t> MOVED[] = {
      {0x25, 0x260E}, {0x2A, 0x261B}, {0x2B, 0x261E}, {0x48, 0x2605}, {0x6C, 0x25CF}, {0x6E, 0x25A0},
      {0x73, 0x25B2}, {0x74, 0x25BC}, {0x75, 0x25C6}, {0x77, 0x25D7}, {0xA8, 0x2663}, {0xA9, 0x2666},
      {0xAA, 0x2665}, {0xAB, 0x2660}, {0xD5, 0x2192}, {0xD6, 0x2194}, {0xD7, 0x2195}};
  Pairs out{{0x20, 0x20}};
  for (unsigned c = 0x21; c <= 0xFE; ++c) {
    char32_t value = 0;
    // Three ranges are offset into U+2700. 0x21 to 0x7E become U+2701 to U+275E, 0x80 to 0x8D
    // become U+2768 to U+2775, and 0xA1 to 0xFE except 0xF0 become U+2761 to U+27BE. The codes
    // 0x7F, 0x8E to 0xA0 and 0xF0 get no pair.
    if (c <= 0x7E) value = 0x2700 + (c - 0x20);
    else if (c >= 0x80 && c <= 0x8D) value = 0x2700 + (c - 0x18);
    else if (c >= 0xA1 && c != 0xF0) value = 0x2700 + (c - 0x40);
    else continue;
    // Codes 0xAC to 0xB5 go to U+2460 onwards instead, so 0xAC reads as U+2460 and 0xB5 as U+2469.
    if (c >= 0xAC && c <= 0xB5) value = 0x2460 + (c - 0xAC);
    // MOVED overrides both rules. Codes are emitted in ascending order, so the list is already
    // sorted for search() without a sort.
    for (const auto& [code, moved] : MOVED) {
      if (code == c) value = moved;
    }
    out.emplace_back(static_cast<std::uint8_t>(c), value);
  }
  return out;
}

// There is one once flag and one table per named encoding, both indexed by the BaseEncoding value.
struct NamedTables {
  std::once_flag once[4];
  Table tables[4];
};

NamedTables& named_tables() {
  static NamedTables tables;
  return tables;
}

const Table& table_for(BaseEncoding encoding) {
  static constexpr std::string_view NAMES[] = {"StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding",
                                               "MacExpertEncoding"};
  auto& all = named_tables();
  // The enumerator's value indexes NAMES and the arrays, so only values below 4 may reach here.
  // char_for sends only its four named-encoding cases.
  const auto i = static_cast<std::size_t>(encoding);
  // call_once builds each table exactly once, even when several threads ask for it at the same
  // time.
  std::call_once(all.once[i], [&] { all.tables[i] = predefined_table(NAMES[i]); });
  return all.tables[i];
}

std::optional<char32_t> search(std::span<const std::pair<std::uint8_t, char32_t>> pairs, std::uint8_t code) {
  // lower_bound relies on the pairs being sorted by code, which both producers ensure.
  auto it = std::lower_bound(pairs.begin(), pairs.end(), code, [](const auto& p, std::uint8_t key) { return p.first < key; });
  if (it == pairs.end() || it->first != code) return std::nullopt;
  return it->second;
}

std::optional<std::string> font_name_text(const pdf::Object& font) {
  auto base = objects::get(font, "BaseFont");
  if (!base) return std::nullopt;
  try {
    // A throw while checking the object's type counts as having no name.
    if (!base->isName()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return objects::name(*base);
}

// The text a /Differences glyph name reads as, or none.
std::optional<std::string> resolve_glyph_name(std::string_view name, std::optional<std::string_view> base_font) {
  // Standard glyph names are tried first. Only then come private names, whose reading depends on
  // the font's BaseFont.
  if (auto text = glyph_names::glyph_name_to_string(name)) return text;
  if (auto c = glyph_names::private_glyph_to_char(name, base_font)) return text::encode_utf8(*c);
  return std::nullopt;
}

// Some producers (dvips bitmap fonts among them) name every glyph after its own code: /a84 for
// code 84. Such names say nothing about the glyph's shape, and reading them through the dingbat
// list ("a84" is a dingbat there) turns plain words into rows of ornaments. A font is taken to
// name its glyphs this way when at least three codes carry names, all with one letter prefix and
// a number equal to the code, and the font is not a dingbat font. Those codes then read through
// the dictionary's base encoding, or as the printable ASCII character of the code when it has
// none; other codes of such a font stay unread.
void read_code_named_glyphs(EncodingResult& result, std::optional<std::string_view> base_font) {
  constexpr std::size_t MIN_CODE_NAMES = 3;
  // Fonts whose BaseFont contains "dingbat" in any letter case keep their dingbat readings.
  if (base_font && text::ascii_lower(*base_font).contains("dingbat")) return;
  std::vector<std::pair<std::uint8_t, std::string>> named;
  for (auto code : result.codes) {
    const std::string* name = nullptr;
    if (auto it = result.glyph_names.find(code); it != result.glyph_names.end()) {
      name = &it->second;
    } else if (auto u = result.unknown_names.find(code); u != result.unknown_names.end()) {
      name = &u->second;
    } else {
      // Every code from /Differences must carry a resolved or unknown name. A single numbered name
      // rules the whole font out.
      return;  // a numbered glyph-index or CID name: not a code-named font
    }
    // A .notdef name is neither counted nor rewritten.
    if (*name == ".notdef") continue;
    named.emplace_back(code, *name);
  }
  // Take [84 /a84 /a85 /a86]. The prefix is "a" and the numbers 84, 85 and 86 equal their codes.
  // Without a base encoding these codes then read through StandardEncoding as T, U and V.
  if (named.size() < MIN_CODE_NAMES) return;
  std::string_view prefix;
  for (const auto& [code, name] : named) {
    const std::string_view view = name;
    const auto digits_at = view.find_first_of("0123456789");
    // A name that starts with a digit or has no digit cannot follow the letters-then-code pattern.
    if (digits_at == 0 || digits_at == std::string_view::npos) return;
    const auto letters = view.substr(0, digits_at);
    if (!std::all_of(letters.begin(), letters.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
      return;
    }
    if (prefix.empty()) {
      prefix = letters;
    } else if (letters != prefix) {
      return;
    }
    const auto digits = view.substr(digits_at);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits are read in decimal, must run to the end of the name and must equal the code, or
    // the font is not code-named.
    if (error != std::errc() || end != digits.data() + digits.size() || value != code) return;
  }
  for (const auto& [code, name] : named) {
    std::optional<char32_t> reading;
    // A base encoding reads every named code, while the fallback covers only printable ASCII
    // codes.
    if (result.base_encoding) {
      reading = types::char_for(*result.base_encoding, code);
    } else if (code >= 0x20 && code <= 0x7E) {
      reading = types::char_for(BaseEncoding::StandardEncoding, code);
    }
    // Any multi-character text is dropped. A code that has a reading moves to chars and
    // glyph_names, and one without moves to unknown_names, so it stays unread.
    result.texts.erase(code);
    if (reading) {
      result.chars[code] = *reading;
      result.glyph_names[code] = name;
      result.unknown_names.erase(code);
    } else {
      result.chars.erase(code);
      result.glyph_names.erase(code);
      result.unknown_names[code] = name;
    }
  }
}

}  // namespace

std::array<std::uint32_t, 256> predefined_table(std::string_view encoding_name) {
  // An unknown encoding name gets a table with every code undefined.
  if (encoding_name == "StandardEncoding") return table_from(parse_code_list("standard.txt"));
  if (encoding_name == "WinAnsiEncoding") return win_ansi();
  if (encoding_name == "MacRomanEncoding") return table_from(parse_code_list("macroman.txt"));
  if (encoding_name == "MacExpertEncoding") return table_from(parse_code_list("macexpert.txt"));
  Table none;
  none.fill(UNDEFINED_CODE);
  return none;
}

std::span<const std::pair<std::uint8_t, char32_t>> symbol_table() {
  // Function-local statics are built once, and C++ makes that initialisation safe between threads.
  static const Pairs pairs = parse_code_list("symbol.txt");
  return pairs;
}

std::span<const std::pair<std::uint8_t, char32_t>> zapf_dingbats_table() {
  static const Pairs pairs = zapf_pairs();
  return pairs;
}

std::optional<std::string> named_encoding(pdf::Document& doc, const pdf::Object& font) {
  // This gives no name when /Encoding is a dictionary or missing.
  return objects::resolved_name(doc, objects::get(font, "Encoding"));
}

std::optional<BaseEncoding> builtin_base_encoding(pdf::Document& doc, const pdf::Object& font) {
  auto base_font = font_name_text(font);
  if (!base_font) return std::nullopt;
  const auto* table = base14::base14_table(*base_font);
  if (!table) return std::nullopt;
  BaseEncoding candidate;
  std::string_view own_name;
  // Only the base-14 Symbol and ZapfDingbats fonts have a built-in encoding. Any other base-14
  // font returns none.
  if (table->name == "Symbol") {
    candidate = BaseEncoding::Symbol;
    own_name = "SymbolEncoding";
  } else if (table->name == "ZapfDingbats") {
    candidate = BaseEncoding::ZapfDingbats;
    own_name = "ZapfDingbatsEncoding";
  } else {
    return std::nullopt;
  }
  auto named = named_encoding(doc, font);
  // The built-in encoding applies unless /Encoding names some other encoding.
  if (!named || *named == own_name) return candidate;
  return std::nullopt;
}

std::optional<EncodingResult> parse_font_encoding(pdf::Document& doc, const pdf::Object& font) {
  auto encoding = objects::get(font, "Encoding");
  // A font with a named /Encoding that is not a dictionary gets no EncodingResult here.
  if (!encoding) return std::nullopt;
  const auto base_font = font_name_text(font);
  auto dict = objects::resolved_dict(doc, *encoding);
  if (!dict) return std::nullopt;
  return parse_encoding_dictionary(doc, *dict, base_font ? std::optional<std::string_view>(*base_font) : std::nullopt);
}

std::shared_ptr<const EncodingResult> font_encoding(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache) {
  // Only an indirect font has an identity to remember it by.
  const auto id = objects::object_id(font);
  // Only indirect fonts are cached, so a direct font dictionary is parsed again on every call.
  if (id) {
    if (auto it = cache.font_encodings.find(*id); it != cache.font_encodings.end()) return it->second;
  }
  auto result = parse_font_encoding(doc, font);
  auto kept = result ? std::make_shared<const EncodingResult>(std::move(*result)) : nullptr;
  // A null result is cached too, so fonts without an encoding dictionary are not parsed again.
  if (id) cache.font_encodings.emplace(*id, kept);
  return kept;
}

std::optional<EncodingResult> parse_encoding_dictionary(pdf::Document& doc, const pdf::Object& dict,
                                                        std::optional<std::string_view> base_font) {
  EncodingResult result;
  if (auto base = objects::get(dict, "BaseEncoding")) {
    if (auto resolved = doc.resolve(*base)) {
      bool is_name = false;
      try {
        is_name = resolved->isName();
      } catch (...) {
      }
      if (is_name) {
        // Names that from_name does not know leave base_encoding empty, just as when the entry is
        // absent.
        if (auto name = objects::name(*resolved)) result.base_encoding = types::from_name(*name);
      }
    }
  }
  std::vector<pdf::Object> differences;
  if (auto entry = objects::get(dict, "Differences")) {
    if (auto array = objects::resolved_array(doc, *entry)) {
      try {
        differences = array->getArrayAsVector();
      } catch (...) {
        differences.clear();
      }
    }
  }
  // A dictionary with neither entry reads the same as having no dictionary.
  if (differences.empty() && !result.base_encoding) return std::nullopt;

  // Names before the first integer in /Differences start at code 0.
  std::uint8_t code = 0;
  for (auto& element : differences) {
    bool is_int = false;
    bool is_name = false;
    try {
      is_int = element.isInteger();
      is_name = element.isName();
    } catch (...) {
      continue;
    }
    if (is_int) {
      // Only the low 8 bits are kept, so 300 becomes 44 and -1 becomes 255.
      if (auto value = objects::integer(element)) code = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*value) & 0xFF);
      continue;
    }
    if (!is_name) continue;
    // A name that cannot be read becomes an empty string, and the code is still recorded.
    const std::string name = objects::name(element).value_or("");
    result.codes.insert(code);
    auto reading = resolve_glyph_name(name, base_font);
    // The last assignment of a code wins.
    result.chars.erase(code);
    result.texts.erase(code);
    result.glyph_names.erase(code);
    result.unknown_names.erase(code);
    // The numbered lists are vectors, so a reassigned code has to be removed from them by value.
    std::erase(result.numbered_codes, code);
    std::erase_if(result.numbered_names, [&](const auto& pair) { return pair.first == code; });
    if (!reading) {
      // Numbered glyph names are kept in their own two lists rather than in unknown_names.
      if (glyph_names::numbered_glyph_name(name)) {
        result.numbered_codes.push_back(code);
        result.numbered_names.emplace_back(code, name);
      } else {
        result.unknown_names[code] = name;
      }
    } else {
      auto points = text::code_points(*reading);
      // A reading of one code point goes to chars, and a reading of two or more goes to texts.
      if (points.size() == 1) {
        result.chars[code] = points.front();
      } else {
        result.texts[code] = *reading;
      }
      result.glyph_names[code] = name;
    }
    // The uint8 wraps after 255, so a run of names that passes code 255 continues at code 0.
    code = static_cast<std::uint8_t>(code + 1);
  }
  // This runs only after the whole /Differences array, so the check sees every code's final name.
  read_code_named_glyphs(result, base_font);
  return result;
}

}  // namespace fonts
}  // namespace leafmill::extractor

namespace leafmill::types {

std::optional<BaseEncoding> from_name(std::string_view name) {
  // Symbol and ZapfDingbats are never returned here. They come only from builtin_base_encoding.
  if (name == "StandardEncoding") return BaseEncoding::StandardEncoding;
  if (name == "WinAnsiEncoding") return BaseEncoding::WinAnsiEncoding;
  if (name == "MacRomanEncoding") return BaseEncoding::MacRomanEncoding;
  if (name == "MacExpertEncoding") return BaseEncoding::MacExpertEncoding;
  return std::nullopt;
}

std::optional<char32_t> char_for(BaseEncoding encoding, std::uint8_t code) {
  using extractor::fonts::UNDEFINED_CODE;
  // The two symbolic encodings search their sorted pair lists, and the four named ones index their
  // lazily built tables.
  switch (encoding) {
    case BaseEncoding::Symbol:
      return extractor::fonts::search(extractor::fonts::symbol_table(), code);
    case BaseEncoding::ZapfDingbats:
      return extractor::fonts::search(extractor::fonts::zapf_dingbats_table(), code);
    case BaseEncoding::StandardEncoding:
    case BaseEncoding::WinAnsiEncoding:
    case BaseEncoding::MacRomanEncoding:
    case BaseEncoding::MacExpertEncoding: {
      const auto value = extractor::fonts::table_for(encoding)[code];
      if (value == UNDEFINED_CODE) return std::nullopt;
      return static_cast<char32_t>(value);
    }
  }
  // This is reached only by a BaseEncoding value outside the cases above.
  return std::nullopt;
}

}  // namespace leafmill::types
