// Widths, kinds and Type 3 metrics of the fonts of one resource dictionary.
#include <gtest/gtest.h>

#include "extractor/font_metrics.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace leafmill::extractor::fonts {
namespace {

using testsupport::PdfWriter;

// A document whose object 1 is the name /Type0 and object 2 an array [0 0 10 10] (for references).
pdf::Document document() {
  PdfWriter w;
  w.add("/Type0");
  w.add("[0 0 10 10]");
  w.add_document({"BT ET"});
  return testsupport::load_pdf(w.bytes());
}

// Pairs each resource name with a direct dictionary parsed into doc, keeping the given order.
FontList fonts_of(pdf::Document& doc, const std::vector<std::pair<std::string, std::string>>& texts) {
  FontList out;
  for (const auto& [name, text] : texts) out.emplace_back(name, *doc.parse_object(text));
  return out;
}

// Only B, C and F get a scale factor. Their factors equal the matrix's x scale times the box
// height: 1 × 10 for B, whose box is read through object 2, 0.001 × 200 for C and 0.01 × 1000 for
// F. A, D and E get no entry, and neither do G, with its short arrays, or the fonts that are not
// Type3.
TEST(FontKinds, SubtypesAndType3Metrics) {
  auto doc = document();
  const auto fonts = fonts_of(
      doc, {{"A", "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] >>"},
            {"B", "<< /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox 2 0 R >>"},
            {"C", "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 -100 750 100] >>"},
            {"D", "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 250 250] >>"},
            {"E", "<< /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 4 4] >>"},
            {"F", "<< /Subtype /Type3 /FontMatrix [0.01 0 0 -0.01 0 0] /FontBBox [0 0 1000 1000] >>"},
            {"G", "<< /Subtype /Type3 /FontMatrix [1 0 0 -1] /FontBBox [0 0 10] >>"},
            {"H", "<< /Subtype /Type0 >>"},
            {"I", "<< /Subtype 1 0 R /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 10 10] >>"},
            {"J", "<< /Subtype /TrueType >>"},
            {"K", "<< /BaseFont /Foo >>"}});
  const auto scales = build_type3_scales(doc, fonts);
  const std::map<std::string, float> expected_scales{{"B", 10.0f}, {"C", 0.2f}, {"F", 10.0f}};
  ASSERT_EQ(scales.size(), expected_scales.size());
  for (const auto& [name, factor] : expected_scales) EXPECT_FLOAT_EQ(scales.at(name), factor) << name;
  // F and G both have a negative fourth matrix entry. G counts although its matrix and box are too
  // short to give it a scale.
  EXPECT_EQ(build_type3_y_flips(doc, fonts), (std::set<std::string>{"F", "G"}));
  // Only H, the Type0 font, is true. I, whose /Subtype is a reference to the name /Type0, and K,
  // which has no /Subtype, get no entry at all.
  const std::map<std::string, bool> kinds{{"A", false}, {"B", false}, {"C", false}, {"D", false}, {"E", false},
                                          {"F", false}, {"G", false}, {"H", true},  {"J", false}};
  EXPECT_EQ(build_font_kinds(fonts), kinds);
}

// parse_font_widths turns each kind of font into a code-to-width map, a scale from glyph units to
// text space, a default width and a space width.
TEST(FontWidths, RecordsOfEachKind) {
  auto doc = document();
  FontStyleCache cache;
  struct Case {
    std::string font;
    std::map<std::uint16_t, std::uint16_t> widths;  // checked entries (0 width: absent)
    std::size_t count;
    float scale;
    std::uint16_t default_width, space_width;
  };
  // Each Type0 case ends its descendant dictionary, the array and the font with ">>] >>".
  const std::string type0 = "<< /Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType2 ";
  // /W [1 [500 600] 10 12 700] gives 1→500 and 2→600 in list form and 10..12→700 in range form.
  // The reversed range 5..3 yields nothing. /DW -1 becomes 65535, as low16(-1) does. The name /x
  // in a list still takes a code, so 7 lands on 41. /Widths [250 /x 500 600] for 32..34 keeps 32
  // and 34 and drops the 600 past /LastChar. The Helvetica rows use standard 14 widths, e.g.
  // WinAnsi 0x80 as the euro at 556.
  const Case cases[] = {
      {type0 + "/W [1 [500 600] 10 12 700] >>] >>", {{1, 500}, {2, 600}, {10, 700}, {11, 700}, {12, 700}}, 5, 0.001f, 1000, 250},
      {type0 + "/W [5 3 400] /DW 800 >>] >>", {}, 0, 0.001f, 800, 200},
      {type0 + "/W [3 [333] 40 [/x 7]] /DW -1 >>] >>", {{3, 333}, {41, 7}}, 2, 0.001f, 65535, 333},
      {"<< /Subtype /TrueType /FirstChar 32 /LastChar 34 /Widths [250 /x 500 600] >>", {{32, 250}, {34, 500}}, 2, 0.001f, 0, 250},
      {"<< /Subtype /Type3 /FirstChar 65 /LastChar 66 /Widths [40 60] /FontMatrix [0.01 0 0 0.01 0 0] >>",
       {{65, 40}, {66, 60}}, 2, 0.01f, 0, 22},
      {"<< /Subtype /Type1 /FirstChar 0 /LastChar 1 /Widths [] /BaseFont /Helvetica >>", {}, 0, 0.001f, 0, 250},
      {"<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica-BoldOblique >>", {{0x41, 722}, {0x20, 278}}, 0, 0.001f, 500, 278},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
       {{0x80, 556}, {0xA0, 278}, {0x41, 667}}, 0, 0.001f, 500, 278},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /f_f_i /notaglyphname] >> >>",
       {{65, 778}}, 0, 0.001f, 500, 278},
  };
  // SCOPED_TRACE prints the font source with any failure. widths.at throws if an expected code is
  // missing, and a count of 0 skips the size check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    auto info = parse_font_widths(doc, *doc.parse_object(c.font), cache);
    ASSERT_TRUE(info);
    for (const auto& [code, width] : c.widths) EXPECT_EQ(info->widths.at(code), width) << code;
    if (c.count) EXPECT_EQ(info->widths.size(), c.count);
    EXPECT_FLOAT_EQ(info->scale, c.scale);
    EXPECT_EQ(info->default_width, c.default_width);
    EXPECT_EQ(info->space_width, c.space_width);
  }
}

TEST(FontWidths, StandardFontGapsAndMissingRecords) {
  auto doc = document();
  FontStyleCache cache;
  auto helvetica = parse_font_widths(doc, *doc.parse_object("<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"), cache);
  ASSERT_TRUE(helvetica);
  EXPECT_FALSE(helvetica->widths.contains(0x81));
  for (unsigned code = 0; code < 32; ++code) EXPECT_FALSE(helvetica->widths.contains(code)) << code;
  // Code 0x81 has no width, so measuring falls to the default width: 500 × 0.001 × 10 = 5 at size
  // 10.
  EXPECT_FLOAT_EQ(compute_string_width_ts("\x81", *helvetica, 10.0f, 0.0f, 0.0f), 5.0f);
  // A /Differences name nothing resolves leaves its code masked, without a width; the mask is
  // dropped when the encoding reads no code at all.
  auto masked = parse_font_widths(
      doc, *doc.parse_object("<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /A /notaglyphname] >> >>"), cache);
  ASSERT_TRUE(masked);
  // /notaglyphname follows /A and so holds 66, which gets no width. 67 is untouched by the array
  // and keeps the width of C, 722.
  EXPECT_FALSE(masked->widths.contains(66));
  EXPECT_EQ(masked->widths.at(67), 722);
  auto unmasked = parse_font_widths(
      doc, *doc.parse_object("<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [66 /notaglyphname] >> >>"), cache);
  ASSERT_TRUE(unmasked);
  // When no name resolves, 66 keeps Helvetica's width for B, 667.
  EXPECT_EQ(unmasked->widths.at(66), 667);

  // build_font_widths drops R (subtype by reference), S (a non-standard name with no /Widths), T
  // (/FirstChar 0.0), U (a CIDFontType2 at the top level) and V (an empty descendant array). Only
  // W is kept.
  const auto fonts = fonts_of(doc, {{"R", "<< /Subtype 1 0 R /FirstChar 0 /LastChar 0 /Widths [1] >>"},
                                    {"S", "<< /Subtype /Type1 /BaseFont /NotAStandardFont >>"},
                                    {"T", "<< /Subtype /Type1 /FirstChar 0.0 /LastChar 1 /Widths [1] /BaseFont /Foo >>"},
                                    {"U", "<< /Subtype /CIDFontType2 /FirstChar 0 /LastChar 1 /Widths [1] >>"},
                                    {"V", "<< /Subtype /Type0 /DescendantFonts [] >>"},
                                    {"W", "<< /Subtype /TrueType /FirstChar 0 /LastChar 0 /Widths [7] >>"}});
  const auto widths = build_font_widths(doc, fonts, cache);
  ASSERT_EQ(widths.size(), 1u);
  EXPECT_EQ(widths.at("W").widths.at(0), 7);
}

TEST(FontWidths, MeasuringStrings) {
  // The fields are given in the order the test reads them: widths, scale, default_width,
  // space_width, then the two-byte flag.
  FontWidthInfo two_byte{{{0x20, 300}, {0x2041, 5000}}, 0.001f, 1000, 300, true};
  // 00 20 41: one code (a space); the odd byte is ignored.
  EXPECT_FLOAT_EQ(compute_string_width_ts(std::string("\x00\x20\x41", 3), two_byte, 10.0f, 1.0f, 2.0f), 3.0f + 1.0f + 2.0f);
  // One byte cannot form a two-byte code, so nothing is measured and the width is 0.
  EXPECT_FLOAT_EQ(compute_string_width_ts("A", two_byte, 10.0f, 1.0f, 2.0f), 0.0f);
  FontWidthInfo simple{{{0x41, 600}}, 0.01f, 0, 250, false};
  // A is 600 × 0.01 × 2 = 12. The space and B have no entry and fall to the default width of 0;
  // space_width is not used here. Three characters add 3 × 0.5 of character spacing, and the one
  // space adds 1.
  EXPECT_FLOAT_EQ(compute_string_width_ts("A B", simple, 2.0f, 0.5f, 1.0f), 2.0f * 6.0f + 1.5f + 1.0f);
}

}  // namespace
}  // namespace leafmill::extractor::fonts
