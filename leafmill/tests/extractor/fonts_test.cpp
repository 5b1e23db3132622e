/*
 * Tests the font object helpers: finding a Type0 font's descendant CIDFont, choosing and reading
 * an embedded program stream, the CFF Name INDEX reader, weights and styles taken from names,
 * descriptors and programs, and the object-model accessors with their saturating conversions.
 * Documents come from PdfWriter through document_with, which returns the font's object number.
 * Tests that need more objects capture their numbers from inside the build lambda. Tests that read
 * installed system fonts skip when the files are absent, and small SFNT readers here cut their
 * inputs out of those files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>

#include "extractor/fonts.hpp"
#include "fonts/font_program.hpp"
#include "leafmill/text_utils.hpp"
#include "objects/objects.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace leafmill::extractor::fonts {
namespace {

using testsupport::PdfWriter;

// Formats an indirect reference to generation 0 of object num.
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// A one-page document; `build` adds objects and returns the font's object number.
template <typename Build>
std::pair<pdf::Document, int> document_with(Build build) {
  PdfWriter w;
  const int font = build(w);
  w.add_document({"BT ET"});
  // Only the object number is returned, so the caller fetches the font from the returned document.
  return {testsupport::load_pdf(w.bytes()), font};
}

// get_descendant_cid_font follows references to both the array and its element, and also accepts a
// direct dictionary. It finds nothing for an empty array, a reference to a number or a missing
// key. A leading name also fails even though a CIDFont follows it.
TEST(FontObjects, DescendantFonts) {
  struct Case {
    const char* name;
    std::function<int(PdfWriter&)> build;
    bool found;
  };
  const Case cases[] = {
      {"array by reference, element by reference",
       [](PdfWriter& w) {
         const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X >>");
         const int array = w.add("[" + ref(cid) + "]");
         return w.add("<< /Type /Font /Subtype /Type0 /DescendantFonts " + ref(array) + " >>");
       },
       true},
      {"direct dictionary",
       [](PdfWriter& w) {
         return w.add("<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType0 >>] >>");
       },
       true},
      {"empty array", [](PdfWriter& w) { return w.add("<< /Type /Font /Subtype /Type0 /DescendantFonts [] >>"); },
       false},
      {"name first",
       [](PdfWriter& w) {
         const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 >>");
         return w.add("<< /Type /Font /Subtype /Type0 /DescendantFonts [/Name " + ref(cid) + "] >>");
       },
       false},
      {"reference to a number",
       [](PdfWriter& w) {
         const int n = w.add("7");
         return w.add("<< /Type /Font /Subtype /Type0 /DescendantFonts " + ref(n) + " >>");
       },
       false},
      {"missing", [](PdfWriter& w) { return w.add("<< /Type /Font /Subtype /Type0 >>"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [doc, font] = document_with(c.build);
    auto dict = doc.object(QPDFObjGen(font, 0));
    ASSERT_TRUE(dict);
    auto descendant = get_descendant_cid_font(*dict, doc);
    EXPECT_EQ(descendant.has_value(), c.found);
    if (descendant) {
      // When found, the descendant is always resolved to a dictionary, never left as a reference.
      EXPECT_TRUE(descendant->isDictionary());
    }
  }
}

// /FontFile2 is chosen when it is a reference to a stream, otherwise /FontFile3. A direct
// dictionary under /FontFile2 is passed over. A /FontFile2 reference to a non-stream rules out any
// program, even with /FontFile3 present. /FontFile is never chosen.
TEST(FontObjects, ProgramStreams) {
  struct Case {
    const char* name;
    std::string descriptor;  // with FF2/FF3/FF1 standing for stream references
    std::optional<ProgramKey> key;
  };
  const Case cases[] = {
      {"FontFile2 by reference", "/FontFile2 FF2 /FontFile3 FF3", ProgramKey::FontFile2},
      {"FontFile2 given directly falls to FontFile3", "/FontFile2 << /Length 0 >> /FontFile3 FF3", ProgramKey::FontFile3},
      {"FontFile2 to a non-stream", "/FontFile2 NS /FontFile3 FF3", std::nullopt},
      // The object model reads a reference to a missing object as null, and a null value as
      // no value: such a /FontFile2 is absent.
      {"FontFile2 to a missing object", "/FontFile2 99 0 R /FontFile3 FF3", ProgramKey::FontFile3},
      {"FontFile is never used", "/FontFile FF1", std::nullopt},
      {"FontFile3 alone", "/FontFile3 FF3", ProgramKey::FontFile3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream numbers are captured by reference from the build lambda, so the expected stream
    // can be checked after the document is loaded.
    int ff2 = 0, ff3 = 0;
    auto [doc, font] = document_with([&](PdfWriter& w) {
      ff2 = w.add_stream("", "two");
      ff3 = w.add_stream("/Subtype /CIDFontType0C", "three");
      const int ff1 = w.add_stream("", "one");
      const int non_stream = w.add("<< /Length 3 >>");
      std::string d = c.descriptor;
      // Each token is replaced at its first occurrence, which is enough because no descriptor
      // repeats a token.
      for (auto [token, num] : {std::pair{"FF2", ff2}, {"FF3", ff3}, {"FF1", ff1}, {"NS", non_stream}}) {
        if (auto at = d.find(token); at != std::string::npos) d.replace(at, std::string_view(token).size(), ref(num));
      }
      const int descriptor = w.add("<< /Type /FontDescriptor " + d + " >>");
      return w.add("<< /Type /Font /Subtype /TrueType /FontDescriptor " + ref(descriptor) + " >>");
    });
    auto dict = doc.object(QPDFObjGen(font, 0));
    ASSERT_TRUE(dict);
    auto entry = font_program_entry(*dict, doc);
    ASSERT_EQ(entry.has_value(), c.key.has_value());
    if (entry) {
      EXPECT_EQ(entry->key, *c.key);
      // The chosen stream is checked by object number, then its bytes by content.
      EXPECT_EQ(entry->stream.getObjGen(), QPDFObjGen(*c.key == ProgramKey::FontFile2 ? ff2 : ff3, 0));
      auto bytes = font_file_data(doc, entry->stream.getObjGen());
      EXPECT_EQ(bytes, *c.key == ProgramKey::FontFile2 ? "two" : "three");
    }
  }
}

// font_file_data returns decoded bytes when the filter succeeds. It returns the stored bytes when
// decoding fails or outgrows the size bound. It returns nothing for a non-stream or an absent
// object.
TEST(FontObjects, ProgramBytesFallBackToRawData) {
  const std::string corrupt = "x\x9c\xff\xff\xff garbage";
  // 100u << 20 is 104,857,600 zero bytes, compressed here so that the stored stream stays small.
  const std::string zeros_flate = testsupport::flate_compress(std::string(100u << 20, '\0'));
  int bad = 0, huge = 0, plain = 0, not_stream = 0;
  auto [doc, font] = document_with([&](PdfWriter& w) {
    bad = w.add_stream("/Filter /FlateDecode", corrupt);
    huge = w.add_stream("/Filter /FlateDecode", zeros_flate);
    // This stream goes through the writer's own Flate filter and decodes back to "hello".
    plain = w.add_stream("", "hello", PdfWriter::Filter::Flate);
    not_stream = w.add("<< /A 1 >>");
    // The returned font number is unused; only the captured stream numbers matter.
    return 0;
  });
  EXPECT_EQ(font_file_data(doc, QPDFObjGen(bad, 0)), corrupt);
  EXPECT_EQ(font_file_data(doc, QPDFObjGen(huge, 0)), zeros_flate);  // the program bound stops the inflate
  EXPECT_EQ(font_file_data(doc, QPDFObjGen(plain, 0)), "hello");
  EXPECT_FALSE(font_file_data(doc, QPDFObjGen(not_stream, 0)));
  // Object 999 does not exist in this document.
  EXPECT_FALSE(font_file_data(doc, QPDFObjGen(999, 0)));
}

// The CFF table of an OpenType font, cut out through the font's table directory.
std::string cff_table(const std::string& font) {
  // u16 and u32 read big-endian values from the font bytes. The table count sits at byte 4, and
  // each 16-byte table record starts at 12 + 16 × i with its tag first, its offset at +8 and its
  // length at +12.
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(font[at]) << 8 |
                                                                   static_cast<unsigned char>(font[at + 1])); };
  auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  const std::size_t tables = u16(4);
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t record = 12 + 16 * i;
    if (font.compare(record, 4, "CFF ") == 0) return font.substr(u32(record + 8), u32(record + 12));
  }
  // An empty result means there is no CFF table; the caller asserts against it.
  return {};
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  // The span views the string's storage, so it must not outlive s.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// cff_font_name reads the first name of the Name INDEX after the CFF header. The real table gives
// the font's name, and each hand-made input ends early or breaks one field.
TEST(FontObjects, CffFontName) {
  std::ifstream in("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  const std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string cff = cff_table(font);
  ASSERT_FALSE(cff.empty());
  EXPECT_EQ(cff_font_name(bytes_of(cff)), "NimbusSans-Regular");
  // Twenty bytes cut the INDEX short, so no name is read.
  EXPECT_FALSE(cff_font_name(bytes_of(cff.substr(0, 20))));
  std::string version2 = cff;
  // A major version of 2 is rejected.
  version2[0] = 2;
  EXPECT_FALSE(cff_font_name(bytes_of(version2)));
  // A three-byte input holds no Name INDEX, so no name is read.
  EXPECT_FALSE(cff_font_name(bytes_of(std::string("\x01\x00\x04", 3))));
  // Count 1, offset size 1, offsets 1 and 3: "AB".
  EXPECT_EQ(cff_font_name(bytes_of(std::string("\x01\x00\x04\x01\x00\x01\x01\x01\x03" "AB", 11))), "AB");
  // An end offset past the data.
  EXPECT_FALSE(cff_font_name(bytes_of(std::string("\x01\x00\x04\x01\x00\x01\x01\x01\x09" "AB", 11))));
  // An offset size of 5, and a first offset of 0.
  EXPECT_FALSE(cff_font_name(bytes_of(std::string("\x01\x00\x04\x01\x00\x01\x05\x01\x03" "AB", 11))));
  EXPECT_FALSE(cff_font_name(bytes_of(std::string("\x01\x00\x04\x01\x00\x01\x01\x00\x03" "AB", 11))));
}

// A default FontStyle has no weight, monospace 2 and bold_source 255. The style cases below expect
// these same values wherever nothing sets them.
TEST(FontObjects, StyleDefaultsAndCache) {
  const FontStyle style;
  EXPECT_FALSE(style.weight);
  EXPECT_EQ(style.monospace, 2);
  EXPECT_EQ(style.bold_source, 255);
  FontStyleCache cache;
  const QPDFObjGen without(5, 0), with(6, 0);
  cache.builtin_encoding_cache[without] = std::nullopt;  // "no usable encoding" is stored too
  cache.builtin_encoding_cache[with] = CustomBuiltinEncoding{{{65, "A"}}};
  EXPECT_TRUE(cache.builtin_encoding_cache.contains(without));
  // operator[] on a key that is already present returns the stored empty optional, without adding
  // a new entry.
  EXPECT_FALSE(cache.builtin_encoding_cache[without].has_value());
}

// low16 keeps the low 16 bits: 0x12345 gives 0x2345 and -1 gives 0xFFFF. saturate_u16 truncates
// toward zero inside 0..65535 and clamps outside it, with NaN giving 0 and infinity 65535.
TEST(ObjectHelpers, SaturatingConversions) {
  EXPECT_EQ(objects::low16(0x12345), 0x2345);
  EXPECT_EQ(objects::low16(-1), 0xFFFF);
  EXPECT_EQ(objects::saturate_u16(-4.5), 0);
  EXPECT_EQ(objects::saturate_u16(70000.0), 65535);
  EXPECT_EQ(objects::saturate_u16(12.9), 12);
  EXPECT_EQ(objects::saturate_u16(std::nan("")), 0);
  EXPECT_EQ(objects::saturate_u16(std::numeric_limits<double>::infinity()), 65535);
}

// direct_name reads only a name stored directly in the dictionary. get resolves references, and
// treats an explicit null, a missing key and a reference to an absent object alike as no value.
TEST(ObjectHelpers, DirectAndResolvedValues) {
  int dict_num = 0;
  auto [doc, font] = document_with([&](PdfWriter& w) {
    const int name = w.add("/Indirect");
    const int inner = w.add("<< /K 1 >>");
    const int stream = w.add_stream("/K 2", "data");
    dict_num = w.add("<< /Direct /Name /ByRef " + ref(name) + " /Inner " + ref(inner) + " /Stream " + ref(stream) +
                     " /Num 3.5 /Int 7 /Null null /Dangling 77 0 R >>");
    return 0;
  });
  auto dict = doc.object(QPDFObjGen(dict_num, 0));
  ASSERT_TRUE(dict);
  EXPECT_EQ(objects::direct_name(*dict, "Direct"), "Name");
  EXPECT_FALSE(objects::direct_name(*dict, "ByRef"));
  EXPECT_EQ(objects::name(*objects::get(*dict, "ByRef")), "Indirect");
  EXPECT_TRUE(objects::resolved_dict(doc, *objects::get(*dict, "Inner")));
  EXPECT_FALSE(objects::resolved_dict(doc, *objects::get(*dict, "Stream")));  // a stream's dictionary does not count
  EXPECT_TRUE(objects::resolved_stream(doc, *objects::get(*dict, "Stream")));
  EXPECT_EQ(objects::number(*objects::get(*dict, "Num")), 3.5);
  EXPECT_EQ(objects::integer(*objects::get(*dict, "Int")), 7);
  // integer fails on a real such as 3.5, while number reads it.
  EXPECT_FALSE(objects::integer(*objects::get(*dict, "Num")));
  EXPECT_FALSE(objects::get(*dict, "Null"));
  EXPECT_FALSE(objects::get(*dict, "Missing"));
  EXPECT_FALSE(objects::get(*dict, "Dangling"));
}

// Weights come from words and W-number suffixes in any case: ARIALBOLD 700, HiraKakuPro-W6 600, Lt
// 300, Roman 400. A bare style word (Bold), W0, W10 and FooRomanXy give none.
TEST(FontNames, WeightsBoldAndItalic) {
  const std::pair<const char*, std::optional<std::uint16_t>> weights[] = {
      {"ABCDEF+Arial-BoldMT", 700}, {"TimesNewRomanPSMT", 400}, {"GillSansLight", 300}, {"Bold", std::nullopt},
      {"ARIALBOLD", 700},           {"HiraKakuPro-W6", 600},    {"Foo-SemiBold", 600}, {"Black-Regular", 400},
      {"Foo-W0", std::nullopt},     {"Foo-W10", std::nullopt},  {"Foo-ExtraLight", 200}, {"Foo-LtIt", 300},
      {"FooRomanXy", std::nullopt}, {"Foo-BLACKITALIC", 900},   {"Foo,Bold", 700}};
  for (const auto& [name, weight] : weights) EXPECT_EQ(text_utils::font_weight_from_name(name), weight) << name;
  const std::pair<const char*, bool> bold[] = {{"Helvetica-Medium", true}, {"Helvetica-MediumItalic", false},
                                               {"Foo-W7", true},          {"Foo-Demi-Bold", true},
                                               {"Helvetica", false},      {"Foo-Medi", true}};
  // Medium counts as bold, but MediumItalic does not. W7, Demi-Bold and even Medi count as bold.
  for (const auto& [name, expected] : bold) EXPECT_EQ(text_utils::is_bold_font(name), expected) << name;
  const std::pair<const char*, bool> italic[] = {{"Foo-Oblique", true}, {"FooKursiv", true}, {"Foo-Bold", false},
                                                 {"FOO-IT", true}};
  // Oblique, Kursiv and IT in capitals count as italic, and Bold alone does not.
  for (const auto& [name, expected] : italic) EXPECT_EQ(text_utils::is_italic_font(name), expected) << name;
}

std::string read_font(const char* path) {
  // A font file that is not installed reads as empty, which the test below checks before going on.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The offset of an SFNT table through the table directory.
std::size_t table_offset(const std::string& font, std::string_view tag) {
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(font[at]) << 8 |
                                                                   static_cast<unsigned char>(font[at + 1])); };
  for (std::size_t i = 0; i < u16(4); ++i) {
    const std::size_t record = 12 + 16 * i;
    // The offset is the record's u32 at +8, built from two u16 halves. 0 means the tag was not
    // found.
    if (font.compare(record, 4, tag) == 0) return u16(record + 8) << 16 | u16(record + 10);
  }
  return 0;
}

// weightless is DejaVu Sans Bold with bytes 4 and 5 of its OS/2 table, the weight class, set to
// zero. Its weight therefore has to come from the descriptor.
TEST(FontStyles, DescriptorNameAndProgram) {
  const std::string bold = read_font("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  const std::string nimbus = read_font("/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf");
  if (bold.empty() || nimbus.empty()) GTEST_SKIP() << "fonts-dejavu-core or fonts-urw-base35 missing";
  std::string weightless = bold;
  weightless[table_offset(weightless, "OS/2") + 4] = 0;
  weightless[table_offset(weightless, "OS/2") + 5] = 0;
  const std::string mono = read_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  PdfWriter w;
  const int bold_file = w.add_stream("", bold);
  const int weightless_file = w.add_stream("", weightless);
  const int cff_file = w.add_stream("/Subtype /Type1C", cff_table(nimbus));
  const int sans_file = w.add_stream("", mono);
  const int shared = w.add("<< /FontFile2 " + std::to_string(bold_file) + " 0 R >>");
  const int descendant = w.add("<< /Subtype /CIDFontType2 /FontDescriptor << /Flags 32 >> >>");
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  struct Case {
    std::string font;
    FontStyle expected;
  };
  // ItalicAngle -3.5 is not italic, but -4.0 is. /Flags 64 gives italic, 262144 gives bold and 1
  // gives monospace 1. /FontWeight 0 yields to the name's weight, 950 becomes 900, 1 becomes 100
  // and 449.5 becomes 450. The Type0 font takes 300 from Foo-Light, and its descendant's flags
  // change nothing.
  const Case cases[] = {
      {"<< /Subtype /Type3 /BaseFont /Foo-Bold /FontDescriptor << /Flags 262144 >> >>", {std::nullopt, false, true, 2, 1}},
      {"<< /Subtype /TrueType /BaseFont /Arial,Bold >>", {700, false, false, 2, 255}},
      {"<< /Subtype /TrueType /BaseFont /Foo /FontDescriptor << /ItalicAngle -3.5 >> >>", {}},
      {"<< /Subtype /TrueType /BaseFont /Foo /FontDescriptor << /ItalicAngle -4.0 >> >>", {std::nullopt, true, false, 2, 255}},
      {"<< /Subtype /TrueType /BaseFont /Foo /FontDescriptor << /Flags 64 >> >>", {std::nullopt, true, false, 2, 255}},
      {"<< /Subtype /Type1 /BaseFont /Foo-Bold /FontDescriptor << /FontWeight 0 >> >>", {700, false, false, 2, 255}},
      {"<< /Subtype /Type1 /FontDescriptor << /FontWeight 950 >> >>", {900, false, false, 2, 255}},
      {"<< /Subtype /Type1 /FontDescriptor << /FontWeight 1 >> >>", {100, false, false, 2, 255}},
      {"<< /Subtype /Type1 /FontDescriptor << /FontWeight 449.5 >> >>", {450, false, false, 2, 255}},
      {"<< /Subtype /TrueType /FontDescriptor << /Flags 1 /FontFile2 " + ref(sans_file) + " >> >>", {400, false, false, 1, 255}},
      {"<< /Subtype /TrueType /FontDescriptor << /FontFile2 " + ref(sans_file) + " >> >>", {400, false, false, 2, 255}},
      {"<< /Subtype /TrueType /FontDescriptor " + ref(shared) + " >>", {700, false, true, 2, 1}},
      {"<< /Subtype /TrueType /FontDescriptor << /FontWeight 300 /FontFile2 " + ref(weightless_file) + " >> >>",
       {300, false, true, 2, 1}},
      {"<< /Subtype /Type1 /FontDescriptor << /Flags 262144 /FontFile3 " + ref(cff_file) + " >> >>", {700, false, true, 2, 0}},
      {"<< /Subtype /Type0 /BaseFont /Foo-Light /DescendantFonts [" + ref(descendant) + "] >>", {300, false, false, 2, 255}},
  };
  FontStyleCache cache;
  // One cache serves every case, so the shared-descriptor case leaves its program's style behind
  // for the check below.
  for (const auto& c : cases) EXPECT_EQ(font_style(doc, *doc.parse_object(c.font), cache), c.expected) << c.font;
  // A second font over the shared program takes the kept style without opening the program.
  const auto opened = font_program::opened_programs();
  EXPECT_EQ(font_style(doc, *doc.parse_object("<< /Subtype /TrueType /FontDescriptor " + ref(shared) + " >>"), cache).bold_source, 1);
  EXPECT_EQ(font_program::opened_programs(), opened);

  // An Identity-H Type0 font yields its descendant's object number, and a non-Identity CMap yields
  // nothing. A TrueType font yields the /FontFile2 stream's own number.
  const int indirect_descendant = descendant;
  EXPECT_EQ(get_font_file2_obj_num(doc, *doc.parse_object("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" +
                                                             ref(indirect_descendant) + "] >>")),
            static_cast<std::uint32_t>(indirect_descendant));
  EXPECT_FALSE(get_font_file2_obj_num(doc, *doc.parse_object("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [" +
                                                                ref(indirect_descendant) + "] >>")));
  EXPECT_EQ(get_font_file2_obj_num(doc, *doc.parse_object("<< /Subtype /TrueType /FontDescriptor " + ref(shared) + " >>")),
            static_cast<std::uint32_t>(bold_file));
}

}  // namespace
}  // namespace leafmill::extractor::fonts
