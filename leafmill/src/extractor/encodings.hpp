#pragma once
// What the one-byte codes of a simple font mean without its embedded program: the named base
// encodings, the built-in encodings of the standard Symbol and ZapfDingbats fonts, and the
// reading of an /Encoding dictionary with its /Differences.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/types.hpp"

namespace leafmill::extractor::fonts {

using types::BaseEncoding;

// Windows code page 1252 at 0x80..0x9F; 0 where the code page leaves the byte undefined.
inline constexpr char32_t CP1252_CONTROLS[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// A byte read as Windows-1252 where that code page defines it (when `use_cp1252`), else as Latin-1.
inline char32_t cp1252_or_latin1(std::uint8_t b, bool use_cp1252 = true) {
  if (use_cp1252 && b >= 0x80 && b <= 0x9F && CP1252_CONTROLS[b - 0x80] != 0) return CP1252_CONTROLS[b - 0x80];
  return b;
}

// Marks a code an encoding table leaves undefined.
inline constexpr std::uint32_t UNDEFINED_CODE = 0xFFFFFFFF;

// The 256 entries of "StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding" or
// "MacExpertEncoding" (UNDEFINED_CODE where undefined); any other name gives all undefined.
std::array<std::uint32_t, 256> predefined_table(std::string_view encoding_name);

// The sorted (code, character) pairs of the Symbol and ZapfDingbats fonts' built-in encodings.
std::span<const std::pair<std::uint8_t, char32_t>> symbol_table();
std::span<const std::pair<std::uint8_t, char32_t>> zapf_dingbats_table();

// The encoding record of one simple font of a resource dictionary.
struct FontEncoding {
  std::map<std::uint8_t, char32_t> code_chars;
  std::map<std::uint8_t, std::string> identity_overrides;
  std::set<std::uint8_t> blank_codes;
  std::set<std::uint8_t> masked_codes;  // never read through base_encoding
  std::map<std::uint8_t, std::string> code_texts;
  std::optional<BaseEncoding> base_encoding;
  std::optional<BaseEncoding> named_encoding;  // never Symbol or ZapfDingbats
  bool operator==(const FontEncoding&) const = default;
};

// The reading of one /Encoding dictionary. Each assigned code is in exactly one of chars,
// texts, unknown_names and numbered_codes; all are in codes.
struct EncodingResult {
  std::vector<std::uint8_t> numbered_codes;
  std::vector<std::pair<std::uint8_t, std::string>> numbered_names;  // /Differences order
  std::map<std::uint8_t, char32_t> chars;
  std::map<std::uint8_t, std::string> glyph_names;
  std::map<std::uint8_t, std::string> unknown_names;
  std::set<std::uint8_t> codes;
  std::map<std::uint8_t, std::string> texts;
  std::optional<BaseEncoding> base_encoding;
  bool operator==(const EncodingResult&) const = default;
};

// The font's /Encoding when it is (or refers to) a name; the name's bytes without "/".
std::optional<std::string> named_encoding(pdf::Document& doc, const pdf::Object& font);
// Symbol or ZapfDingbats for the standard Symbol and ZapfDingbats fonts when /Encoding is absent,
// a dictionary, or the font's own encoding name; otherwise none.
std::optional<BaseEncoding> builtin_base_encoding(pdf::Document& doc, const pdf::Object& font);
// The font's /Encoding dictionary read, or none when /Encoding is not (or does not lead to) one.
std::optional<EncodingResult> parse_font_encoding(pdf::Document& doc, const pdf::Object& font);
std::optional<EncodingResult> parse_encoding_dictionary(pdf::Document& doc, const pdf::Object& dict,
                                                        std::optional<std::string_view> base_font);
// The same, read once per indirect font and kept in `cache`; null when there is none.
std::shared_ptr<const EncodingResult> font_encoding(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache);

}  // namespace leafmill::extractor::fonts
