/*
 * Tests the single-byte base encoding tables, the parsing of /Encoding dictionaries and their
 * /Differences arrays, the font-level encoding lookups and the standard 14 width tables. Most
 * tests build a one-page document with PdfWriter and load it through the fixture. Small
 * dictionaries are then parsed straight into that document, so references made with ref resolve
 * against it. Table-driven cases carry their own expected values and stream their inputs into each
 * failure message, so a failing row names itself and the remaining rows still run.
 */
#include <gtest/gtest.h>

#include <functional>

#include "extractor/base14.hpp"
#include "extractor/encodings.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace leafmill::extractor::fonts {
namespace {

using testsupport::PdfWriter;
using types::BaseEncoding;
using types::char_for;

// Formats an indirect reference to generation 0 of object num, e.g. 12 becomes "12 0 R", for
// pasting into dictionary source text.
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// build adds objects to a fresh writer and returns the font's object number. A one-page document
// is added, the bytes are loaded and that object is fetched. The document is returned beside the
// object so the object stays with the document that owns it.
template <typename Build>
std::pair<pdf::Document, pdf::Object> font_of(Build build) {
  PdfWriter w;
  const int font = build(w);
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  // Objects are looked up at generation 0, the generation that ref writes.
  auto obj = doc.object(QPDFObjGen(font, 0));
  return {std::move(doc), *obj};
}

// Parses a direct Type1 font dictionary. entries is pasted verbatim between the fixed keys and the
// closing >>, so it can carry names, nested dictionaries or references made with ref.
pdf::Object simple_font(pdf::Document& doc, const std::string& entries) {
  return *doc.parse_object("<< /Type /Font /Subtype /Type1 " + entries + " >>");
}

TEST(BaseEncodings, CharFor) {
  // Marks an undefined code in the expected column. 0xFFFFFFFF lies above every Unicode scalar
  // value, so no real mapping can equal it.
  constexpr std::uint32_t NONE = 0xFFFFFFFF;
  struct Case {
    BaseEncoding encoding;
    std::uint8_t code;
    std::uint32_t expected;
  };
  // Each row pairs an encoding and a code with the expected code point or NONE. WinAnsi 0x81 and
  // 0x7F both expect U+2022, 0xA0 expects a plain space and 0xAD a hyphen. The NONE rows are codes
  // the tables leave empty: WinAnsi 0x1F, Standard 0x80, MacRoman 0x7F, Symbol 0xF0 and 0x80, and
  // ZapfDingbats 0xF0 and 0x8E.
  const Case cases[] = {
      {BaseEncoding::WinAnsiEncoding, 0x81, 0x2022},   {BaseEncoding::WinAnsiEncoding, 0xA0, 0x20},
      {BaseEncoding::WinAnsiEncoding, 0xAD, 0x2D},     {BaseEncoding::WinAnsiEncoding, 0x80, 0x20AC},
      {BaseEncoding::WinAnsiEncoding, 0x7F, 0x2022},   {BaseEncoding::WinAnsiEncoding, 0x9E, 0x17E},
      {BaseEncoding::WinAnsiEncoding, 0x1F, NONE},     {BaseEncoding::StandardEncoding, 0x27, 0x2019},
      {BaseEncoding::StandardEncoding, 0x60, 0x2018},  {BaseEncoding::StandardEncoding, 0xE1, 0xC6},
      {BaseEncoding::StandardEncoding, 0x80, NONE},    {BaseEncoding::MacRomanEncoding, 0xCA, 0x20},
      {BaseEncoding::MacRomanEncoding, 0xDB, 0xA4},    {BaseEncoding::MacRomanEncoding, 0xF0, 0xF8FF},
      {BaseEncoding::MacRomanEncoding, 0xBD, 0x2126},  {BaseEncoding::MacRomanEncoding, 0x7F, NONE},
      {BaseEncoding::Symbol, 0x61, 0x3B1},             {BaseEncoding::Symbol, 0x22, 0x2200},
      {BaseEncoding::Symbol, 0x44, 0x2206},            {BaseEncoding::Symbol, 0x57, 0x2126},
      {BaseEncoding::Symbol, 0x6D, 0xB5},              {BaseEncoding::Symbol, 0xA0, 0x20AC},
      {BaseEncoding::Symbol, 0xF0, NONE},              {BaseEncoding::Symbol, 0x80, NONE},
      {BaseEncoding::ZapfDingbats, 0x80, 0x2768},      {BaseEncoding::ZapfDingbats, 0x25, 0x260E},
      {BaseEncoding::ZapfDingbats, 0xAC, 0x2460},      {BaseEncoding::ZapfDingbats, 0x21, 0x2701},
      {BaseEncoding::ZapfDingbats, 0xF0, NONE},        {BaseEncoding::ZapfDingbats, 0x8E, NONE},
  };
  for (const auto& c : cases) {
    auto got = char_for(c.encoding, c.code);
    // An empty optional becomes NONE before the comparison, so a row expecting NONE passes only
    // when char_for yields nothing. The message prints the encoding's enum value and the code as
    // plain integers.
    EXPECT_EQ(got ? static_cast<std::uint32_t>(*got) : NONE, c.expected)
        << static_cast<int>(c.encoding) << " code " << int(c.code);
  }
}

// Counts how many of the 256 codes char_for maps for each encoding. Pinning each total catches an
// entry that is added to or dropped from a table.
TEST(BaseEncodings, DefinedCodeCounts) {
  auto defined = [](BaseEncoding e) {
    int n = 0;
    // has_value() converts to 0 or 1, so the sum is the number of mapped codes. The loop stops at
    // 255, so the cast never truncates.
    for (int code = 0; code < 256; ++code) n += char_for(e, static_cast<std::uint8_t>(code)).has_value();
    return n;
  };
  EXPECT_EQ(defined(BaseEncoding::StandardEncoding), 149);
  EXPECT_EQ(defined(BaseEncoding::WinAnsiEncoding), 224);
  EXPECT_EQ(defined(BaseEncoding::MacRomanEncoding), 223);
  EXPECT_EQ(defined(BaseEncoding::Symbol), 189);
  EXPECT_EQ(defined(BaseEncoding::ZapfDingbats), 202);
}

// from_name accepts exact PDF base encoding names only. SymbolEncoding and ZapfDingbatsEncoding
// are rejected even though Symbol and ZapfDingbats are BaseEncoding members. Matching is
// case-sensitive, and an empty name is rejected too.
TEST(BaseEncodings, FromName) {
  EXPECT_EQ(types::from_name("WinAnsiEncoding"), BaseEncoding::WinAnsiEncoding);
  EXPECT_EQ(types::from_name("MacExpertEncoding"), BaseEncoding::MacExpertEncoding);
  for (auto name : {"SymbolEncoding", "ZapfDingbatsEncoding", "winansiencoding", ""}) {
    EXPECT_FALSE(types::from_name(name)) << name;
  }
}

// Reads bare /Differences dictionaries with no base font. A number sets the running code, and each
// following name takes that code and moves it on by one.
TEST(EncodingDictionary, Differences) {
  PdfWriter w;
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  auto read = [&](const std::string& differences) {
    return parse_encoding_dictionary(doc, *doc.parse_object("<< /Differences " + differences + " >>"), std::nullopt);
  };
  // 300 is taken modulo 256, so /C lands on 300 - 256 = 44. Both chars and codes list every code
  // the array assigns.
  auto wraps = read("[65 /A /B 300 /C]");
  ASSERT_TRUE(wraps);
  EXPECT_EQ(wraps->chars, (std::map<std::uint8_t, char32_t>{{44, U'C'}, {65, U'A'}, {66, U'B'}}));
  EXPECT_EQ(wraps->codes, (std::set<std::uint8_t>{44, 65, 66}));

  // The running code wraps after 255: /a takes 255 and /b takes 0.
  auto past_end = read("[255 /a /b]");
  ASSERT_TRUE(past_end);
  EXPECT_EQ(past_end->chars, (std::map<std::uint8_t, char32_t>{{0, U'b'}, {255, U'a'}}));

  // A second assignment to the same code replaces the first in chars and glyph_names, and codes
  // holds that code once.
  auto twice = read("[32 /space 32 /bullet]");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->chars, (std::map<std::uint8_t, char32_t>{{32, U'\u2022'}}));
  EXPECT_EQ(twice->glyph_names, (std::map<std::uint8_t, std::string>{{32, "bullet"}}));
  EXPECT_EQ(twice->codes, (std::set<std::uint8_t>{32}));

  // /f_f_i at 10 is a ligature and goes to texts as "ffi". /g17 at 11 is a numbered glyph name and
  // /foo at 12 is unknown. The real 1.5 and the string (s) are skipped without moving the code, so
  // /A takes 13. -1 wraps to 255 for /B.
  auto kinds = read("[10 /f_f_i /g17 /foo 1.5 (s) /A -1 /B]");
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->texts, (std::map<std::uint8_t, std::string>{{10, "ffi"}}));
  EXPECT_EQ(kinds->numbered_codes, (std::vector<std::uint8_t>{11}));
  EXPECT_EQ(kinds->numbered_names, (std::vector<std::pair<std::uint8_t, std::string>>{{11, "g17"}}));
  EXPECT_EQ(kinds->unknown_names, (std::map<std::uint8_t, std::string>{{12, "foo"}}));
  EXPECT_EQ(kinds->chars, (std::map<std::uint8_t, char32_t>{{13, U'A'}, {255, U'B'}}));
  // A code whose glyph goes to texts gets no entry in chars.
  EXPECT_FALSE(kinds->chars.contains(10));

  // A later name takes a numbered code's place in every collection.
  auto replaced = read("[7 /g17 7 /A]");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->numbered_codes.empty());
  EXPECT_TRUE(replaced->numbered_names.empty());

  // A dictionary with neither /Differences nor a base name that from_name accepts reads as no
  // encoding. That includes one whose only entry is /BaseEncoding /SymbolEncoding.
  EXPECT_FALSE(parse_encoding_dictionary(doc, *doc.parse_object("<< /Type /Encoding >>"), std::nullopt));
  EXPECT_FALSE(parse_encoding_dictionary(doc, *doc.parse_object("<< /BaseEncoding /SymbolEncoding >>"), std::nullopt));
  // A valid base name alone is enough: the result carries it with an empty set of assigned codes.
  auto base_only = parse_encoding_dictionary(doc, *doc.parse_object("<< /BaseEncoding /MacRomanEncoding >>"), std::nullopt);
  ASSERT_TRUE(base_only);
  EXPECT_EQ(base_only->base_encoding, BaseEncoding::MacRomanEncoding);
  EXPECT_TRUE(base_only->codes.empty());
}

// Glyph names of the form a<number> either read as the character of their own code or go through
// the glyph list. Each case fixes which reading wins for a whole /Differences array, with or
// without a base font name.
TEST(EncodingDictionary, GlyphsNamedAfterTheirCodes) {
  PdfWriter w;
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  using Chars = std::map<std::uint8_t, char32_t>;
  struct Case {
    const char* name;
    std::string dictionary;
    std::optional<std::string> base_font;
    Chars chars;
    std::map<std::uint8_t, std::string> unknown;
  };
  // In the first case code 39 expects U+2019, the character the CharFor rows give StandardEncoding
  // 0x27. .notdef at 85 resolves to nothing and is kept in unknown_names. With a WinAnsi base,
  // a233 reads as U+00E9.
  const Case cases[] = {
      // Bitmap fonts naming each glyph after its code read as the codes' characters, not dingbats.
      {"code names", "/Differences [84 /a84 85 /.notdef 104 /a104 /a105 39 /a39]", std::nullopt,
       {{39, U'\u2019'}, {84, U'T'}, {104, U'h'}, {105, U'i'}}, {{85, ".notdef"}}},
      // Outside printable ASCII the code says nothing without a base encoding: no dingbat either.
      {"control code", "/Differences [12 /a12 65 /a65 /a66]", std::nullopt, {{65, U'A'}, {66, U'B'}}, {{12, "a12"}}},
      {"base encoding", "/BaseEncoding /WinAnsiEncoding /Differences [233 /a233 65 /a65 /a66]", std::nullopt,
       {{65, U'A'}, {66, U'B'}, {233, U'\u00E9'}}, {}},
      // Dingbat fonts, names that are not the codes and mixed names keep the glyph list's reading.
      {"dingbat font", "/Differences [84 /a84 104 /a104 /a105]", "ZapfDingbats",
       {{84, U'\u275A'}, {104, U'\u2764'}, {105, U'\u2710'}}, {}},
      {"other codes", "/Differences [33 /a1 /a2 /a3]", std::nullopt, {{33, U'\u2701'}, {34, U'\u2702'}, {35, U'\u2704'}}, {}},
      {"two names", "/Differences [84 /a84 104 /a104]", std::nullopt, {{84, U'\u275A'}, {104, U'\u2764'}}, {}},
      {"mixed prefixes", "/Differences [84 /a84 104 /a104 105 /b105]", std::nullopt, {{84, U'\u275A'}, {104, U'\u2764'}},
       {{105, "b105"}}},
      {"mixed names", "/Differences [84 /a84 104 /a104 /a105 32 /space]", std::nullopt,
       {{32, U' '}, {84, U'\u275A'}, {104, U'\u2764'}, {105, U'\u2710'}}, {}},
  };
  // No case contains a ligature name, so texts must stay empty under every reading. A name that
  // resolves nowhere must land in unknown_names.
  for (const auto& c : cases) {
    auto result = parse_encoding_dictionary(doc, *doc.parse_object("<< " + c.dictionary + " >>"), c.base_font);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->chars, c.chars) << c.name;
    EXPECT_EQ(result->unknown_names, c.unknown) << c.name;
    EXPECT_TRUE(result->texts.empty()) << c.name;
  }
}

// The font's /Encoding is a reference to a name object and still counts as a named encoding. The
// /Differences dictionary sits under /Extra, a key the encoding readers never consult.
TEST(EncodingDictionary, FontEntries) {
  auto [doc, font] = font_of([](PdfWriter& w) {
    const int name = w.add("/WinAnsiEncoding");
    const int diffs = w.add("<< /Differences [65 /B] >>");
    return w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding " + ref(name) +
                 " /Extra " + ref(diffs) + " >>");
  });
  EXPECT_EQ(named_encoding(doc, font), "WinAnsiEncoding");
  // parse_font_encoding reads /Encoding only, so the dictionary under /Extra does not give this
  // font a parsed encoding.
  EXPECT_FALSE(parse_font_encoding(doc, font));
  // The /Differences dictionary was added just before the font, so its object number is the font's
  // minus one.
  auto by_ref = simple_font(doc, "/Encoding " + ref(font.getObjectID() - 1));
  auto read = parse_font_encoding(doc, by_ref);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->chars.at(65), U'B');
  // named_encoding yields nothing when /Encoding resolves to a dictionary.
  EXPECT_FALSE(named_encoding(doc, by_ref));

  struct Case {
    std::string entries;
    std::optional<BaseEncoding> expected;
  };
  // A built-in Symbol or ZapfDingbats base comes from the /BaseFont name. For Symbol it survives
  // an /Encoding of /SymbolEncoding or a dictionary, but /WinAnsiEncoding drops it. ZapfDingbats
  // with /SymbolEncoding drops it as well. Helvetica and a /BaseFont given as a string give
  // nothing.
  const Case cases[] = {
      {"/BaseFont /Symbol", BaseEncoding::Symbol},
      {"/BaseFont /Symbol /Encoding /WinAnsiEncoding", std::nullopt},
      {"/BaseFont /Symbol /Encoding /SymbolEncoding", BaseEncoding::Symbol},
      {"/BaseFont /Symbol /Encoding << /Differences [1 /a] >>", BaseEncoding::Symbol},
      {"/BaseFont /ZapfDingbats", BaseEncoding::ZapfDingbats},
      {"/BaseFont /ZapfDingbats /Encoding /SymbolEncoding", std::nullopt},
      {"/BaseFont /Helvetica", std::nullopt},
      {"/BaseFont (Symbol)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(builtin_base_encoding(doc, simple_font(doc, c.entries)), c.expected) << c.entries;
  }
}

// base14_table maps a font name to one of the standard 14 width tables. A prefix ending in + is
// dropped, whether it has five or six letters and whatever its case. Arial and TimesNewRoman fall
// to Helvetica and Times, and Helvetica-BoldOblique uses the Helvetica-Bold table. Every Courier
// style uses Courier, while Symbol,Bold, Wingdings and Calibri map to nothing.
TEST(Base14, TableChoice) {
  struct Case {
    const char* font;
    const char* table;  // nullptr: none
  };
  const Case cases[] = {
      {"ABCDEF+Helvetica-BoldOblique", "Helvetica-Bold"}, {"Abcdef+Helvetica", "Helvetica"},
      {"ABCDE+Times", "Times-Roman"},                      {"Times-BoldItalic", "Times-BoldItalic"},
      {"TimesNewRoman,Italic", "Times-Italic"},            {"Arial-BoldMT", "Helvetica-Bold"},
      {"Courier-BoldOblique", "Courier"},                  {"Symbol,Bold", nullptr},
      {"Wingdings", nullptr},                              {"Calibri", nullptr},
      {"SymbolMT", "Symbol"},                              {"ITCZapfDingbats", "ZapfDingbats"},
      {"ABCDEF+Symbol", "Symbol"},
  };
  for (const auto& c : cases) {
    const auto* table = base14::base14_table(c.font);
    // A null expected table means base14_table must return nullptr. Otherwise the ASSERT stops the
    // row before table->name is read.
    if (!c.table) {
      EXPECT_EQ(table, nullptr) << c.font;
    } else {
      ASSERT_NE(table, nullptr) << c.font;
      EXPECT_EQ(table->name, c.table) << c.font;
    }
  }
}

// width() is keyed by Unicode character, not by byte code, so U+20AC and U+2212 are asked for
// directly.
TEST(Base14, Widths) {
  struct Case {
    const char* table;
    char32_t c;
    std::uint16_t width;
  };
  const Case cases[] = {
      {"Helvetica", U' ', 278},        {"Helvetica", U'A', 667},          {"Helvetica", U'a', 556},
      {"Helvetica", U'@', 1015},       {"Helvetica", U'\u20AC', 556},     {"Times-Roman", U'A', 722},
      {"Times-Roman", U'\u2212', 564}, {"Times-Italic", U'A', 611},       {"Times-Italic", U'\u2014', 889},
      {"Symbol", U'\u03B1', 631},      {"Symbol", U'\u2192', 987},        {"Symbol", U'\u20AC', 750},
      {"ZapfDingbats", U'\u2701', 974}, {"ZapfDingbats", U'\u2192', 838}, {"ZapfDingbats", U' ', 278},
  };
  for (const auto& c : cases) {
    const auto* table = base14::table_named(c.table);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->width(c.c), c.width) << c.table << " U+" << std::hex << std::uint32_t(c.c);
  }
  // The seven Latin tables each hold 229 entries, and none has its own entry for U+00A0 or U+00AD.
  // The CharFor rows map WinAnsi 0xA0 and 0xAD to U+0020 and U+002D instead.
  for (const char* name : {"Courier", "Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Bold", "Times-Italic",
                           "Times-BoldItalic"}) {
    const auto* table = base14::table_named(name);
    EXPECT_EQ(table->widths.size(), 229u) << name;
    EXPECT_FALSE(table->width(0xA0)) << name;
    EXPECT_FALSE(table->width(0xAD)) << name;
  }
  // Every Courier width is 600, consistent with every Courier style choosing the single Courier
  // table above.
  for (const auto& w : base14::table_named("Courier")->widths) EXPECT_EQ(w.width, 600);
  EXPECT_EQ(base14::table_named("Symbol")->widths.size(), 190u);
  EXPECT_EQ(base14::table_named("ZapfDingbats")->widths.size(), 202u);
  // The Symbol table is keyed by Greek code points, so Latin a has no width there.
  EXPECT_FALSE(base14::table_named("Symbol")->width(U'a'));
}

}  // namespace
}  // namespace leafmill::extractor::fonts
