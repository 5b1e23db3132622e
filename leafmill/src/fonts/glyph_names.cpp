/*
 * Maps PostScript glyph names to Unicode. A table built on first use joins the embedded
 * glyphlist.txt and zapfdingbats.txt lists with TeX font names composed from base names and size
 * or style suffixes, plus a few fixed entries. glyph_name_to_string strips a suffix, splits
 * ligature names on '_', and resolves each part through that table or the uniXXXX, uXXXX and
 * two-letter ligature forms. numbered_glyph_name reads names that spell a glyph index or CID in
 * digits, and private_glyph_to_char holds one per-family exception.
 */
#include "leafmill/glyph_names.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "embedded_files.hpp"
#include "text/text.hpp"

namespace leafmill::glyph_names {

std::span<const embed::File> embedded_glyph_tables();

namespace {

// is_transparent, together with std::equal_to<>, lets the table be searched with a string_view
// without building a std::string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, char32_t, NameHash, std::equal_to<>>;

// Used only to reserve room in the name vector and the table.
constexpr std::size_t TABLE_SIZE = 4532;

// The TeX math extension and symbol font names.
constexpr std::pair<std::string_view, char32_t> TEX_SIZED[] = {
    {"angbracketleft", 0x2329}, {"angbracketright", 0x232A}, {"backslash", 0x2216}, {"braceleft", 0x007B},
    {"braceright", 0x007D},     {"bracketleft", 0x005B},     {"bracketright", 0x005D}, {"ceilingleft", 0x2308},
    {"ceilingright", 0x2309},   {"floorleft", 0x230A},       {"floorright", 0x230B},   {"parenleft", 0x0028},
    {"parenright", 0x0029},     {"radical", 0x221A},         {"slash", 0x002F},
};
// Each TEX_SIZED base gets every suffix appended, e.g. "parenleft" gives "parenleftbig",
// "parenleftBig", "parenleftbigg" and "parenleftBigg", all mapping to U+0028.
constexpr std::string_view TEX_SIZES[] = {"big", "Big", "bigg", "Bigg"};
constexpr std::pair<std::string_view, char32_t> TEX_DISPLAY[] = {
    {"circledot", 0x2299}, {"circlemultiply", 0x2297}, {"circleplus", 0x2295}, {"contintegral", 0x222E},
    {"coproduct", 0x2210}, {"integral", 0x222B},       {"intersection", 0x22C2}, {"logicaland", 0x2227},
    {"logicalor", 0x2228}, {"product", 0x220F},        {"summation", 0x2211},    {"union", 0x22C3},
    {"unionmulti", 0x228E}, {"unionsq", 0x2294},
};
// Each TEX_DISPLAY base gets both suffixes appended, e.g. "summationdisplay" and "summationtext",
// both mapping to U+2211.
constexpr std::string_view TEX_STYLES[] = {"display", "text"};
constexpr std::pair<std::string_view, char32_t> TEX_SINGLE[] = {
    {"angbracketleft", 0x3008},     {"angbracketright", 0x3009},    {"arrowhookleft", 0x21AA},
    {"arrowhookright", 0x21A9},     {"arrowleftbothalf", 0x21BD},   {"arrowlefttophalf", 0x21BC},
    {"arrownortheast", 0x2197},     {"arrownorthwest", 0x2196},     {"arrowrightbothalf", 0x21C1},
    {"arrowrighttophalf", 0x21C0},  {"arrowsoutheast", 0x2198},     {"arrowsouthwest", 0x2199},
    {"bardbl", 0x2016},             {"bracehtipdownleft", 0xFE37},  {"bracehtipdownright", 0xFE37},
    {"bracehtipupleft", 0xFE38},    {"bracehtipupright", 0xFE38},   {"circlecopyrt", 0x00A9},
    {"controlNULL", 0x0000},        {"f_f", 0xFB00},                {"f_f_i", 0xFB03},
    {"f_f_l", 0xFB04},              {"f_i", 0xFB01},                {"f_l", 0xFB02},
    {"hatwide", 0x0302},            {"hatwider", 0x0302},           {"hatwidest", 0x0302},
    {"intercal", 0x1D40},           {"planckover2pi", 0x210F},      {"planckover2pi1", 0x210F},
    {"prime", 0x2032},              {"radicalbt", 0x221A},          {"radicaltp", 0x221A},
    {"radicalvertex", 0x221A},      {"tildewide", 0x02DC},          {"tildewider", 0x02DC},
    {"tildewidest", 0x02DC},        {"vextenddouble", 0x2225},      {"vextendsingle", 0x2223},
};
// Inserted after all other names; emplace keeps existing entries, so these only fill names nothing
// else defines.
constexpr std::pair<std::string_view, char32_t> LATE_NAMES[] = {
    {"C19", 0x007E}, {"C21", 0x2265}, {"C24", 0x007E}, {"C25", 0x2248}};
// Two-letter ligature names spelled out as their letters, checked in this order.
constexpr std::string_view LIGATURE_NAMES[] = {"ft", "st", "ct", "tt", "ti", "tz", "fj", "fb", "fh", "fk"};

// Takes upper- or lower-case hex digits of any count. An empty string, or any other character,
// gives none, so "0066 0069" fails on its space.
std::optional<std::uint32_t> parse_hex(std::string_view digits) {
  std::uint32_t value = 0;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else return std::nullopt;
    value = value * 16 + d;
  }
  return value;
}

// "name;XXXX" lines; lines with more than one code point and comments are skipped.
void read_list(std::string_view text, std::vector<std::pair<std::string_view, char32_t>>& out) {
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Strips the carriage return of CRLF line ends so the number parses.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto semi = line.find(';');
    if (semi == std::string_view::npos) continue;
    const auto value = parse_hex(line.substr(semi + 1));
    if (!value) continue;  // several code points, or not a number
    out.emplace_back(line.substr(0, semi), *value);
  }
}

Table build_glyph_to_unicode_map() {
  std::vector<std::pair<std::string_view, char32_t>> names;
  std::vector<std::string> tex_names;  // owns the composed TeX names
  names.reserve(TABLE_SIZE);
  for (const auto& file : embedded_glyph_tables()) {
    if (file.name == "glyphlist.txt" || file.name == "zapfdingbats.txt") read_list(file.bytes, names);
  }
  // The ZapfDingbats list repeats "space", which the Adobe list already holds.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // stable_sort keeps file order among equal names, so unique keeps the entry from whichever file
  // embedded_glyph_tables lists first.
  names.erase(std::unique(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              names.end());
  for (auto& [name, value] : names) {
    if (name == "controlSOT") value = 0x02DC;
  }
  // names holds views into tex_names, so reserving the exact count (15 × 4 + 14 × 2 = 88) keeps
  // tex_names from reallocating and moving strings those views point at.
  tex_names.reserve(std::size(TEX_SIZED) * std::size(TEX_SIZES) + std::size(TEX_DISPLAY) * std::size(TEX_STYLES));
  for (const auto& [base, value] : TEX_SIZED) {
    for (auto size : TEX_SIZES) {
      tex_names.push_back(std::string(base) + std::string(size));
      names.emplace_back(tex_names.back(), value);
    }
  }
  for (const auto& [base, value] : TEX_DISPLAY) {
    for (auto style : TEX_STYLES) {
      tex_names.push_back(std::string(base) + std::string(style));
      names.emplace_back(tex_names.back(), value);
    }
  }
  for (const auto& entry : TEX_SINGLE) names.push_back(entry);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  Table table;
  table.reserve(TABLE_SIZE);
  // emplace keeps the first entry per name, so a duplicate later in sorted order is ignored.
  for (const auto& [name, value] : names) table.emplace(std::string(name), value);
  for (const auto& [name, value] : LATE_NAMES) table.emplace(std::string(name), value);
  return table;
}

const Table& glyph_table() {
  // Built once, on the first lookup.
  static const Table table = build_glyph_to_unicode_map();
  return table;
}

// Excludes surrogates and anything above U+10FFFF.
bool is_scalar(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Steps 3 to 7 for one component without "." or "_"; appends to `out`.
bool append_component(std::string_view name, std::string& out) {
  // An empty component fails the whole name, so "a__b" or a trailing '_' gives none.
  if (name.empty()) return false;
  // The table is tried first, so a listed name that starts with "uni" or "u" is not read as hex.
  if (auto hit = glyph_to_unicode(name)) {
    text::append_utf8(out, *hit);
    return true;
  }
  if (name.starts_with("uni")) {
    const auto digits = name.substr(3);
    // "uni" takes one or more groups of four hex digits, e.g. "uni00410042" gives "AB"; a failed
    // uni name is not retried as a u name.
    if (digits.empty() || digits.size() % 4 != 0) return false;
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < digits.size(); i += 4) {
      auto value = parse_hex(digits.substr(i, 4));
      if (!value || (*value >= 0xD800 && *value <= 0xDFFF)) {
        // A surrogate anywhere undoes the groups already appended, leaving out as it was.
        out.resize(start);
        return false;
      }
      // Groups in F000 to F0FF drop to 00 to FF, e.g. "uniF041" gives "A".
      if (*value >= 0xF000 && *value <= 0xF0FF) *value -= 0xF000;
      text::append_utf8(out, *value);
    }
    return true;
  }
  if (name.starts_with('u')) {
    const auto digits = name.substr(1);
    // "u" takes four to six hex digits for one scalar value, e.g. "u1F600".
    if (digits.size() < 4 || digits.size() > 6) return false;
    const auto value = parse_hex(digits);
    if (!value || !is_scalar(*value)) return false;
    text::append_utf8(out, *value);
    return true;
  }
  // Two-letter ligature names listed in LIGATURE_NAMES are kept as their own letters, e.g. "st"
  // gives "st".
  if (name.size() == 2) {
    for (auto ligature : LIGATURE_NAMES) {
      if (name == ligature) {
        out.append(name);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<char32_t> glyph_to_unicode(std::string_view name) {
  const auto& table = glyph_table();
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::size_t glyph_table_size() { return glyph_table().size(); }

std::optional<std::string> glyph_name_to_string(std::string_view name) {
  // Everything from the first '.' is dropped, so ".notdef" leaves an empty name and gives none.
  name = name.substr(0, name.find('.'));
  if (name.empty()) return std::nullopt;
  std::string out;
  for (;;) {
    // Each '_'-separated part is resolved on its own and appended, e.g. "f_i.alt" gives "f" then
    // "i", so "fi"; one failing part fails the whole name.
    const auto underscore = name.find('_');
    if (!append_component(name.substr(0, underscore), out)) return std::nullopt;
    if (underscore == std::string_view::npos) break;
    name = name.substr(underscore + 1);
  }
  return out;
}

std::optional<NumberedGlyph> numbered_glyph_name(std::string_view name) {
  struct Prefix {
    std::string_view text;
    std::size_t min_length;
    NumberedKind kind;
  };
  static constexpr Prefix PREFIXES[] = {
      {"glyph", 5, NumberedKind::GlyphIndex}, {"index", 5, NumberedKind::GlyphIndex},
      {"gid", 3, NumberedKind::GlyphIndex},   {"cid", 3, NumberedKind::Cid},
      {"g", 2, NumberedKind::GlyphIndex},     {"G", 2, NumberedKind::GlyphIndex},
  };
  for (const auto& prefix : PREFIXES) {
    // The first prefix that starts the name and meets its minimum length decides. If the rest is
    // not all digits the answer is none, with no later prefix tried, so "glyphs" gives none.
    if (name.size() < prefix.min_length || !name.starts_with(prefix.text)) continue;
    const auto digits = name.substr(prefix.text.size());
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit stops the value before it can overflow, e.g. "g70000" gives
      // none.
      if (value > 0xFFFF) return std::nullopt;
    }
    return NumberedGlyph{prefix.kind, static_cast<std::uint16_t>(value)};
  }
  return std::nullopt;
}

std::optional<char32_t> private_glyph_to_char(std::string_view name, std::optional<std::string_view> base_font) {
  if (!base_font) return std::nullopt;
  std::string_view family = *base_font;
  // Drops a subset tag up to '+', e.g. "ABCDEF+Name" becomes "Name".
  if (const auto plus = family.find('+'); plus != std::string_view::npos) family = family.substr(plus + 1);
  if (text::equals_ascii_ci(family, "Aptos") && name == "g431") return 0xFB00;
  return std::nullopt;
}

}  // namespace leafmill::glyph_names
