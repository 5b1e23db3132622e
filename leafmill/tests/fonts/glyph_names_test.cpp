/*
 * Tests the glyph-name module through its public calls and through the probe program: the rules
 * that turn a glyph name into text, the exact table look-up, the parsing of numbered names, one
 * font-specific private glyph, and the lines the probe prints. Each table-driven test runs every
 * row under SCOPED_TRACE, so a failure names the glyph that caused it. glyph_name_to_string can
 * return several code points, while glyph_to_unicode returns one code point from the table or
 * nothing.
 */
#include "leafmill/glyph_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/process.hpp"
#include "text/text.hpp"

namespace leafmill::glyph_names {
namespace {

// One row of expectations: std::nullopt means the name must give no text at all.
struct NameCase {
  const char* name;
  std::optional<std::u32string> reading;
};

// The readings come back as UTF-8, so they are turned into code points here so that expectations
// can be written as char32_t literals.
std::u32string to_u32(const std::string& utf8) {
  const auto cps = text::code_points(utf8);
  return std::u32string(cps.begin(), cps.end());
}

TEST(GlyphNames, NameRules) {
  // The rows show the rules. Everything from the first dot is dropped ("A.sc.alt" gives "A", ".sc"
  // gives nothing). Underscores split a name into components, and one empty component rejects the
  // whole name ("f_", "_", "f__i"). The uni and u forms are limited by hex length, hex digits and
  // the surrogate range ("uniD800" and "u110000" give nothing). Other names match only through the
  // table, so "union" gives text and "unit" gives none.
  const NameCase cases[] = {
      {".notdef", std::nullopt}, {".", std::nullopt}, {".sc", std::nullopt},
      {"A.sc.alt", U"A"}, {"uni0041.sc", U"A"}, {"f_f_i", U"ffi"}, {"T_h", U"Th"},
      {"a1_a2", U"\u2701\u2702"}, {"f_", std::nullopt}, {"_", std::nullopt}, {"f__i", std::nullopt},
      {"f_i.alt", U"fi"}, {"controlSOT", U"\u02DC"}, {"controlSTX", U"\u0001"},
      {"controlNULL", std::u32string(1, U'\0')}, {"uni", std::nullopt}, {"uni004", std::nullopt},
      {"uni00G1", std::nullopt}, {"uniD800", std::nullopt}, {"unid7ff", U"\uD7FF"},
      {"uniF0410042", U"AB"}, {"uniF020", U" "}, {"uni00410042", U"AB"}, {"union", U"\u222A"},
      {"unit", std::nullopt}, {"uacute", U"\u00FA"}, {"u1F600", U"\U0001F600"}, {"u0041", U"A"},
      {"uF041", U"\uF041"}, {"u110000", std::nullopt}, {"uD800", std::nullopt}, {"u12", std::nullopt},
      {"u1234567", std::nullopt}, {"ft", U"ft"}, {"st", U"st"}, {"fk", U"fk"}, {"FT", std::nullopt},
      {"C21", U"\u2265"}, {"C19", U"~"}, {"a206", U"\u2770"}, {"a71", U"\u25CF"}, {"a161", U"\u2192"},
      {"a1", U"\u2701"}, {"a80", std::nullopt}, {"a113", std::nullopt}, {"space", U" "},
      {"angbracketleftBig", U"\u2329"}, {"angbracketleft", U"\u3008"}, {"summationdisplay", U"\u2211"},
      {"dotlessj", U"\uF6BE"}, {"Aacutesmall", U"\uF7E1"}, {"g17", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = glyph_name_to_string(c.name);
    // Presence is asserted first, so a row that wrongly yields text never dereferences an empty
    // expected reading.
    ASSERT_EQ(reading.has_value(), c.reading.has_value());
    if (reading) {
      EXPECT_EQ(to_u32(*reading), *c.reading);
    }
  }
}

TEST(GlyphNames, TableHoldsEveryGroupOnce) {
  // Pins the table's entry count, so adding or dropping an entry must also change this number.
  EXPECT_EQ(glyph_table_size(), 4532u);
  // Names with "_" stay in the table for exact look-ups, though the name rules split them.
  EXPECT_EQ(glyph_to_unicode("f_f_i"), U'\uFB03');
  EXPECT_EQ(glyph_to_unicode("controlSOT"), U'\u02DC');
  // A multi-code-point entry of the Adobe list is left out.
  EXPECT_FALSE(glyph_to_unicode("dalethatafpatah").has_value());
  // Suffix stripping belongs to the name rules only; the exact look-up finds no entry for a
  // suffixed name.
  EXPECT_FALSE(glyph_to_unicode("A.sc").has_value());
}

TEST(GlyphNames, NumberedNames) {
  struct Case {
    const char* name;
    // std::nullopt means the name is not treated as a numbered glyph.
    std::optional<NumberedGlyph> result;
  };
  // The prefixes g, G, gid, glyph and index give glyph indexes and cid gives a CID. Digits are
  // decimal and may have leading zeros (cid0065 gives 65). Values above 65535, a sign, letters, a
  // bare prefix and the capitalised "Glyph" are all rejected.
  const Case cases[] = {
      {"g0", NumberedGlyph{NumberedKind::GlyphIndex, 0}},
      {"g65535", NumberedGlyph{NumberedKind::GlyphIndex, 65535}},
      {"g65536", std::nullopt},
      {"cid0065", NumberedGlyph{NumberedKind::Cid, 65}},
      {"cid+5", std::nullopt},
      {"glyph12", NumberedGlyph{NumberedKind::GlyphIndex, 12}},
      {"index7", NumberedGlyph{NumberedKind::GlyphIndex, 7}},
      {"gid9", NumberedGlyph{NumberedKind::GlyphIndex, 9}},
      {"G7", NumberedGlyph{NumberedKind::GlyphIndex, 7}},
      {"glyph", std::nullopt}, {"gid", std::nullopt}, {"g", std::nullopt}, {"glyphA1", std::nullopt},
      {"Glyph12", std::nullopt}, {"index", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_glyph_name(c.name), c.result);
  }
}

TEST(GlyphNames, PrivateAptosLigature) {
  // The private mapping needs both the exact name g431 and a font named Aptos. Letter case in the
  // font name and a prefix ending in '+' are ignored, but a missing font name, another family name
  // or a style suffix gives nothing.
  EXPECT_EQ(private_glyph_to_char("g431", "ABCDEF+aPtOs"), U'\uFB00');
  EXPECT_EQ(private_glyph_to_char("g431", "Aptos"), U'\uFB00');
  EXPECT_FALSE(private_glyph_to_char("g431", std::nullopt));
  EXPECT_FALSE(private_glyph_to_char("g431", "Aptos Display"));
  EXPECT_FALSE(private_glyph_to_char("g431", "Aptos-Bold"));
  EXPECT_FALSE(private_glyph_to_char("G431", "Aptos"));
}

TEST(GlyphNames, ProbePrintsOneLinePerName) {
  // Runs the built probe with its glyph subcommand. It prints one line per argument, in argument
  // order, with each reading's code points in U+ form. Numbered names print "none" followed by
  // their parsed kind and number.
  const auto result = testsupport::run_program(
      {LEAFMILL_PROBE, "glyph", "f_f_i", "unit", "uF041", "g65535", "cid0065", "Glyph12", "a206"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "f_f_i -> U+0066 U+0066 U+0069\n"
            "unit -> none\n"
            "uF041 -> U+F041\n"
            "g65535 -> none (glyph-index 65535)\n"
            "cid0065 -> none (cid 65)\n"
            "Glyph12 -> none\n"
            "a206 -> U+2770\n");
}

}  // namespace
}  // namespace leafmill::glyph_names
