// The text of shown strings: CMap entries, encoding records and the generic readings.
#include <gtest/gtest.h>

#include <qpdf/QPDFObjectHandle.hh>

#include "extractor/shown_text.hpp"

namespace leafmill::extractor::fonts {
namespace {

using namespace std::string_literals;

struct Case {
  std::string name;
  std::string bytes;
  std::optional<std::string> base_font;
  std::optional<ShownText> expected;
};

// Wraps the bytes in a PDF string shown with font resource F, with no ToUnicode CMaps and a fresh
// decision cache on each call, so no case depends on an earlier one.
std::optional<ShownText> decode(const FontMaps& maps, const std::string& bytes, std::optional<std::string> base_font = {}) {
  static const tounicode::FontCMaps none;
  tounicode::CMapDecisionCache cache;
  std::optional<std::string_view> base;
  if (base_font) base = *base_font;
  return extract_text_from_operand(QPDFObjectHandle::newString(bytes), "F", base, none, maps, cache);
}

TEST(ShownText, GenericReadings) {
  const FontMaps none;
  // With no font records, an FE FF mark selects UTF-16BE, and an unpaired surrogate reads as
  // U+FFFD. UTF-16 without a mark is also recognised from its zero high bytes, control characters
  // included. Valid UTF-8 reads as such, a lone 0xE9 as Latin-1 é, and 0x93 as the cp1252 left
  // quote, though the cmr10 base font keeps it as a C1 control. Symbol base fonts set the second
  // field.
  const Case cases[] = {
      {"empty string", "", {}, ShownText{"", false}},
      {"mark", "\xFE\xFF\x00\x48\x00\x69"s, {}, ShownText{"Hi", false}},
      {"mark, lone surrogate", "\xFE\xFF\xD8\x00"s, {}, ShownText{"\uFFFD", false}},
      {"UTF-16 without mark", "\x00\x48\x00\x65\x00\x6C\x00\x6C\x00\x6F"s, {}, ShownText{"Hello", false}},
      {"UTF-16 controls go on", "\x00\x01\x00\x02"s, {}, ShownText{"\x00\x01\x00\x02"s, false}},
      {"UTF-8", "\xC3\xA9", {}, ShownText{"é", false}},
      {"Latin-1", "\xE9", {}, ShownText{"é", false}},
      {"cp1252", "\x93", {}, ShownText{"\u201C", false}},
      {"TeX font keeps C1", "\x93", "ABCDEF+cmr10", ShownText{"\u0093", false}},
      {"symbol font", "\x41\xA7\xFC", "Wingdings-Regular", ShownText{"A\u2022\u2713", true}},
      {"TeX maths symbols (a symbol font too)", "\xBD", "ABCDEF+TeXCMMathsSymbols", ShownText{"-", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(none, c.bytes, c.base_font), c.expected) << c.name;
  tounicode::CMapDecisionCache cache;
  // Operands that are not strings, such as an integer or a name, give no text.
  EXPECT_FALSE(extract_text_from_operand(QPDFObjectHandle::newInteger(3), "F", std::nullopt, {}, none, cache));
  EXPECT_FALSE(extract_text_from_operand(QPDFObjectHandle::newName("/A"), "F", std::nullopt, {}, none, cache));
}

TEST(ShownText, FontTables) {
  FontMaps type0;
  // With a two-byte width record and no CMap, codes read as U+FFFD; the four bytes below make two
  // codes and so give two of them.
  type0.widths["F"].two_byte = true;
  type0.kinds["F"] = true;
  EXPECT_EQ(decode(type0, "\x00\x41\xC3"s)->text, "\uFFFD");
  EXPECT_EQ(decode(type0, "\x30\x42\x80\x41"s)->text, "\uFFFD\uFFFD");

  FontMaps masked;
  masked.encodings["F"].named_encoding = BaseEncoding::WinAnsiEncoding;
  // A masked code yields nothing: A alone gives empty text, and AB keeps only B.
  masked.encodings["F"].masked_codes = {0x41};
  EXPECT_EQ(decode(masked, "A"), (ShownText{"", false}));
  EXPECT_EQ(decode(masked, "AB")->text, "B");

  FontMaps blank;
  auto& enc = blank.encodings["F"];
  enc.code_chars = {{0x41, U'x'}, {0x42, 0x200B}};
  // A blank code mapped to a letter reads as a space, while the zero-width space mapped from B is
  // kept as it is.
  enc.blank_codes = {0x41, 0x42};
  EXPECT_EQ(decode(blank, "AB")->text, " \u200B");

  FontMaps pua;
  pua.kinds["F"] = false;
  // The CMap maps code 0x41 to the private-use U+F06C. For this simple font, its low byte 0x6C
  // gives l, and the result is flagged as symbol text.
  auto map = tounicode::ToUnicodeCMap::parse(
      "begincmap\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n1 beginbfchar\n<41> <F06C>\nendbfchar\nendcmap\n");
  ASSERT_TRUE(map);
  pua.page_cmaps["F"] = tounicode::CMapEntry{*map, std::nullopt, std::nullopt};
  EXPECT_EQ(decode(pua, "A"), (ShownText{"l", true}));
}

TEST(ShownText, SmallHelpers) {
  // Names beginning C0_ or C2_ are kept as they stand, while C1_x and ab give way to the base font
  // name.
  EXPECT_EQ(item_font_name("C2_0", "Arial"), "C2_0");
  EXPECT_EQ(item_font_name("C0_x", "Arial"), "C0_x");
  EXPECT_EQ(item_font_name("C1_x", "Arial"), "Arial");
  EXPECT_EQ(item_font_name("ab", "Arial"), "Arial");
  // With the flag set, 0x80 and 0x9F become € and Ÿ, while 0x81, which cp1252 leaves undefined,
  // stays; without the flag nothing changes.
  EXPECT_EQ(normalize_cp1252_controls("\u0080\u0081\u009F", true), "\u20AC\u0081\u0178");
  EXPECT_EQ(normalize_cp1252_controls("\u0080", false), "\u0080");
  EXPECT_FALSE(decode_symbol_fallback("\x01", "Symbol"));
  EXPECT_FALSE(decode_symbol_fallback("A", std::nullopt));
  FontEncoding enc;
  enc.blank_codes = {1};
  // A blank code reads as a space only when its text holds something besides soft hyphens and
  // U+FEFF; empty text or a null encoding gives false.
  EXPECT_FALSE(blank_glyph_reads_as_space(&enc, 1, ""));
  EXPECT_FALSE(blank_glyph_reads_as_space(&enc, 1, "\u00AD\uFEFF"));
  EXPECT_TRUE(blank_glyph_reads_as_space(&enc, 1, "\u00ADa"));
  EXPECT_FALSE(blank_glyph_reads_as_space(nullptr, 1, "a"));
}

}  // namespace
}  // namespace leafmill::extractor::fonts
