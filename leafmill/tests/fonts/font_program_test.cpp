/*
 * Tests the font-program helpers against system font files and small fonts in the source tree's
 * test data. The helpers open sfnt and bare CFF faces, list cmap subtables and glyph names, and
 * build code-to-Unicode maps from a program. They also find a Type0 font's embedded program and
 * read its bytes within a size bound, read CIDToGIDMap and W arrays, and judge whether a program
 * agrees with a written ToUnicode map. The PDF inputs are built in memory with PdfWriter and
 * loaded through load_pdf. The type0 helper returns the loaded document together with the font
 * object, as one Doc value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fonts/font_program.hpp"
#include "fonts/mac_glyph_order.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "tounicode/program.hpp"

namespace leafmill::tounicode {
namespace {

using testsupport::PdfWriter;

// These are read straight from the system font folders. read_file gives an empty string when a
// path can't be opened.
const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const NIMBUS_OTF = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const char* const NIMBUS_T1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

std::string read_file(const char* path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the "N 0 R" reference text for generation 0 of an object.
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// Bundles a loaded document with one of its objects so a test can hold both as one value.
struct Doc {
  pdf::Document doc;
  pdf::Object font;
};

// A Type0 font over a CIDFontType2 descendant; `descendant_extra` goes into the descendant.
Doc type0(const std::string& encoding, const std::string& descendant_extra, const std::string* program) {
  PdfWriter w;
  std::string descriptor = "<< /Type /FontDescriptor /FontName /X";
  // A null `program` leaves the descriptor without FontFile2. Otherwise the program is stored
  // Flate-compressed, so a reader must decode it to get the original bytes back.
  if (program) descriptor += " /FontFile2 " + ref(w.add_stream("", *program, PdfWriter::Filter::Flate));
  const int desc = w.add(descriptor + " >>");
  const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /FontDescriptor " + ref(desc) + " " +
                        descendant_extra + " >>");
  const int font = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding " + encoding +
                         " /DescendantFonts [" + ref(cid) + "] >>");
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  // The font is fetched by its writer-assigned number at generation 0.
  auto obj = *doc.object(QPDFObjGen(font, 0));
  return {std::move(doc), obj};
}

// open_face accepts both a glyf-based sfnt and a CFF-based OpenType file, but refuses a Type 1
// file and plain text. open_bare_cff refuses the Type 1 file and the sfnt file alike.
TEST(FontProgram, OpensOnlySfntAndBareCff) {
  auto face = font_program::open_face(read_file(DEJAVU));
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->has_table("glyf"));
  EXPECT_FALSE(face->has_table("CFF "));
  std::vector<std::pair<int, int>> subtables;
  for (const auto& s : face->cmaps()) subtables.emplace_back(s.platform, s.encoding);
  // The subtables come back as (platform, encoding) pairs in the order the face lists them.
  EXPECT_EQ(subtables, (std::vector<std::pair<int, int>>{{0, 3}, {0, 4}, {1, 0}, {3, 1}, {3, 10}}));
  EXPECT_EQ(face->post_name(36), "A");
  // Glyph 36 has ink, and glyph 3 has an outline with none. Later tests map glyph 3 to a space.
  EXPECT_EQ(face->outline(36), font_program::Outline::Inked);
  EXPECT_EQ(face->outline(3), font_program::Outline::Blank);

  auto otf = font_program::open_face(read_file(NIMBUS_OTF));
  ASSERT_TRUE(otf);
  EXPECT_TRUE(otf->has_cff());
  EXPECT_FALSE(font_program::open_face(read_file(NIMBUS_T1)));
  EXPECT_FALSE(font_program::open_bare_cff(read_file(NIMBUS_T1)));
  EXPECT_FALSE(font_program::open_bare_cff(read_file(DEJAVU)));
  EXPECT_FALSE(font_program::open_face("not a font"));
  // The Macintosh standard glyph order has 258 names, and index 257 is the last.
  EXPECT_EQ(font_program::mac_glyph_names().size(), 258u);
  EXPECT_EQ(font_program::mac_glyph_names()[257], "dcroat");
}

TEST(ProgramMaps, SimpleAndGlyphKeyed) {
  const auto dejavu = read_file(DEJAVU);
  // The simple map is keyed by one-byte character codes, so 0x41 rather than a glyph index finds
  // "A".
  auto simple = build_simple_cmap_from_truetype(dejavu);
  ASSERT_TRUE(simple);
  EXPECT_EQ(simple->code_bytes, 1);
  // The Macintosh Roman subtable decides: its 0xE9 is E grave.
  EXPECT_EQ(simple->destination(0x41)->str(), "A");
  EXPECT_EQ(simple->destination(0xE9)->str(), "\u00C8");
  // build_cmap_from_truetype keys by glyph index instead: glyph 36 is the glyph of "A".
  auto glyphs = build_cmap_from_truetype(dejavu);
  ASSERT_TRUE(glyphs);
  EXPECT_EQ(glyphs->destination(36)->str(), "A");
  // Both builders give nothing for input that isn't an sfnt face.
  EXPECT_FALSE(build_cmap_from_truetype(read_file(NIMBUS_T1)));
  EXPECT_FALSE(build_simple_cmap_from_truetype("junk"));

  // An OpenType/CFF face without a cmap entry for a glyph still reads it through its CFF name.
  auto otf = build_cmap_from_truetype(read_file(NIMBUS_OTF));
  // Only the existence of a map is checked for the CFF-based face.
  ASSERT_TRUE(otf);
}

TEST(ProgramMaps, CompositeFallbacks) {
  const auto dejavu = read_file(DEJAVU);
  {
    auto d = type0("/Identity-H", "", &dejavu);
    // With Identity-H and a FontFile2, the program stream is found. program_bytes with the bound
    // on decodes the Flate data back to the exact file bytes.
    auto stream = embedded_font_program_stream(d.font, d.doc);
    ASSERT_TRUE(stream);
    auto bytes = program_bytes(d.doc, *stream, true);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, dejavu);
    // The fallback map is keyed by CID. With no CIDToGIDMap, CID 36 is read as glyph 36.
    auto map = program_fallback_cmap(d.font, d.doc, bytes);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->destination(36)->str(), "A");  // the glyph of U+0041, CID taken as glyph
    // LazyProgram built from the same font and document gives the same reading as
    // program_fallback_cmap.
    LazyProgram lazy(d.font, d.doc, true);
    ASSERT_TRUE(lazy.reading());
    EXPECT_EQ(lazy.reading()->destination(36)->str(), "A");
  }
  {
    PdfWriter w;
    // A five-byte CIDToGIDMap stream. The expected list has two 16-bit entries, so the odd last
    // byte takes no part.
    const int map = w.add_stream("", std::string("\x00\x24\x00\x03\x07", 5));
    const int desc = w.add("<< /Type /FontDescriptor /FontFile2 " + ref(w.add_stream("", dejavu)) + " >>");
    const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor " + ref(desc) + " /CIDToGIDMap " +
                          ref(map) + " >>");
    const int font = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] >>");
    w.add_document({"BT ET"});
    auto doc = testsupport::load_pdf(w.bytes());
    auto font_obj = *doc.object(QPDFObjGen(font, 0));
    auto descendant = *doc.object(QPDFObjGen(cid, 0));
    auto list = get_cid_to_gid_map(descendant, doc);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<std::uint16_t>{36, 3}));
    // CID 0 goes to glyph 36 and gives "A"; CID 1 goes to glyph 3 and gives a space. The map keys
    // are CIDs, not glyphs.
    auto result = program_fallback_cmap(font_obj, doc, read_file(DEJAVU));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->entries, (std::map<std::uint16_t, std::string>{{0, "A"}, {1, " "}}));
    // A CIDToGIDMap given as a stream is not the identity.
    EXPECT_FALSE(cid_to_gid_is_identity(descendant, doc));
  }
  {
    // A predefined encoding CMap: no program stream and no fallback map.
    auto d = type0("/UniGB-UCS2-H", "", &dejavu);
    EXPECT_FALSE(embedded_font_program_stream(d.font, d.doc));
    EXPECT_FALSE(program_fallback_cmap(d.font, d.doc, dejavu));
  }
  {
    // There is no program and the collection is Identity, so neither the stream nor the fallback
    // exists, even when no bytes are passed.
    auto d = type0("/Identity-H", "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>", nullptr);
    EXPECT_FALSE(embedded_font_program_stream(d.font, d.doc));
    EXPECT_FALSE(program_fallback_cmap(d.font, d.doc, std::nullopt));
  }
}

TEST(ProgramMaps, CidToGidStream) {
  // A single byte is shorter than one two-byte entry and is refused.
  EXPECT_FALSE(parse_cid_to_gid_stream(std::string(1, '\x01')));
  const std::string big(1u << 20, '\x01');
  // 1 MiB of 0x01 bytes would hold 524288 entries, but the list stops at 65536. Each entry is
  // glyph 0x0101.
  auto list = parse_cid_to_gid_stream(big);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 65536u);
  ToUnicodeCMap by_glyph;
  by_glyph.entries = {{0x0101, "x"}};
  // Every CID points at glyph 0x0101, so all 65536 CIDs receive "x", and the highest key is 65535.
  auto renumbered = build_cmap_with_cid_to_gid_map(by_glyph, *list);
  ASSERT_TRUE(renumbered);
  EXPECT_EQ(renumbered->entries.size(), 65536u);
  EXPECT_EQ(renumbered->entries.rbegin()->first, 65535);

  PdfWriter w;
  // The same bytes stored Flate-compressed and read through get_cid_to_gid_map stop at the same
  // 65536 entries.
  const int map = w.add_stream("", big, PdfWriter::Filter::Flate);
  const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /CIDToGIDMap " + ref(map) + " >>");
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  auto read = get_cid_to_gid_map(*doc.object(QPDFObjGen(cid, 0)), doc);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 65536u);
}

TEST(ProgramMaps, BoundedProgramBytes) {
  PdfWriter w;
  const std::string big(9u << 20, 'x');
  const int stored = w.add_stream("", big);
  const int empty = w.add_stream("/Filter /FlateDecode", "");
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  auto stream = *doc.object(QPDFObjGen(stored, 0));
  // The bounded read refuses this 9 MiB stored stream, so the bound lies below that size. The
  // unbounded read returns every byte.
  EXPECT_FALSE(program_bytes(doc, stream, true));
  auto unbounded = program_bytes(doc, stream, false);
  ASSERT_TRUE(unbounded);
  EXPECT_EQ(unbounded->size(), big.size());
  // A stream that decodes to nothing gives its raw bytes.
  auto raw = program_bytes(doc, *doc.object(QPDFObjGen(empty, 0)), true);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->empty());
}

TEST(ProgramMaps, WArrayLookup) {
  PdfWriter w;
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  // In the array form starting at CID 1, 500 is CID 1's width, and /X takes CID 2's place without
  // being a number. The range form covers CIDs 10 through 20 at width 600.
  auto descendant = *doc.parse_object("<< /W [1 [500 /X] 10 20 600] >>");
  struct Case {
    std::int64_t cid;
    WidthLookup expected;
  };
  // CID 2 is covered but has no width. CIDs 0 and 25 fall outside every entry.
  const Case cases[] = {{1, 500.0}, {2, CoveredWithoutWidth{}}, {15, 600.0}, {25, NotFound{}}, {0, NotFound{}}};
  for (const auto& c : cases) EXPECT_EQ(w_array_lookup(descendant, doc, c.cid), c.expected) << c.cid;
  // An unfinished range triple still covers CIDs 5 through 9, but gives no width.
  EXPECT_EQ(w_array_lookup(*doc.parse_object("<< /W [5 9] >>"), doc, 7), WidthLookup{CoveredWithoutWidth{}});
  // A name where the first CID should be yields NotFound for CID 1. The "1 2 3" after it is not
  // read as a range that would give width 3.
  EXPECT_EQ(w_array_lookup(*doc.parse_object("<< /W [/A 1 2 3] >>"), doc, 1), WidthLookup{NotFound{}});
}

TEST(ProgramMaps, CidTests) {
  PdfWriter w;
  const int identity = w.add("/Identity");
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  auto with = [&](const std::string& entries) { return *doc.parse_object("<< " + entries + " >>"); };
  // A missing CIDToGIDMap counts as identity, and so does a reference that resolves to the name
  // /Identity. Any other name does not.
  EXPECT_TRUE(cid_to_gid_is_identity(with(""), doc));
  EXPECT_TRUE(cid_to_gid_is_identity(with("/CIDToGIDMap " + ref(identity)), doc));
  EXPECT_FALSE(cid_to_gid_is_identity(with("/CIDToGIDMap /Foo"), doc));

  struct Case {
    std::string w;
    bool expected;
  };
  // Only whole-number CIDs count. The real-valued triple gives false, a W that resolves to a name
  // gives false, and no W gives false.
  const Case cases[] = {
      {"/W [32 [250 300 350]]", false}, {"/W [8000 8100 500]", true}, {"/W [100 [500]]", true},
      {"/W [70000 [600]]", true},       {"/W [1.5 2.5 3.5]", false},  {"/W " + ref(identity), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cid_values_look_like_unicode(with(c.w)), c.expected) << c.w;
}

TEST(ProgramMaps, ReadsAsWritten) {
  const auto dejavu = read_file(DEJAVU);
  ToUnicodeCMap right;
  right.entries = {{36, "A"}, {37, "B"}};
  ToUnicodeCMap wrong;
  wrong.entries = {{36, "Q"}, {37, "\xEF\xBF\xBD"}};
  ToUnicodeCMap empty;
  // The answer has three states: true when the program agrees with the first map, false when it
  // contradicts it, and nullopt when the two maps are the same or the program can't be read.
  EXPECT_EQ(program_reads_cmap_as_written(right, empty, dejavu), true);
  EXPECT_EQ(program_reads_cmap_as_written(wrong, right, dejavu), false);
  EXPECT_EQ(program_reads_cmap_as_written(right, right, dejavu), std::nullopt);
  EXPECT_EQ(program_reads_cmap_as_written(right, empty, "junk"), std::nullopt);
}

TEST(MacGlyphOrder, RefusesFacesWithCmapOrNames) {
  // A face that has a cmap and glyph names is refused, and so is input that isn't a font.
  EXPECT_FALSE(mac_glyph_order::build_cmap_from_mac_glyph_order(read_file(DEJAVU)));
  EXPECT_FALSE(mac_glyph_order::build_cmap_from_mac_glyph_order("junk"));
}

}  // namespace
}  // namespace leafmill::tounicode

namespace leafmill::tounicode {
namespace {

// Reads a font from the data folder under the TW_SOURCE_DIR source root.
std::string test_font(const char* name) {
  return read_file((std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/fonts/" + name).c_str());
}

TEST(ProgramMaps, SimpleFontSubtables) {
  struct Case {
    const char* font;
    std::optional<std::string> code_41;  // none: no map at all
  };
  const Case cases[] = {
      {"symbol-3-0.ttf", "A"},         // through the post name
      {"symbol-3-0-noname.ttf", "A"},  // U+F041 with the private-use offset stripped
      {"roman-empty.ttf", std::nullopt},
  };
  for (const auto& c : cases) {
    auto map = build_simple_cmap_from_truetype(test_font(c.font));
    // The ASSERT ends the whole test at the first font whose map presence differs from the
    // expectation.
    ASSERT_EQ(map.has_value(), c.code_41.has_value()) << c.font;
    if (map) EXPECT_EQ(map->destination(0x41)->str(), *c.code_41) << c.font;
  }
}

TEST(ProgramMaps, ReadsAsWrittenThroughCmapAndNames) {
  const auto font = test_font("cmap-conflict.ttf");
  const ToUnicodeCMap empty;
  struct Case {
    std::uint16_t code;
    const char* text;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {7, "A", true},     // platform 0 sends A to glyph 5, but glyph 7 is named A
      {5, "A", true},     // through the cmap
      {8, "ffi", true},   // through U+FB03
      {9, "ffi", true},   // through the name f_f_i
      {10, "A", std::nullopt},
  };
  for (const auto& c : cases) {
    ToUnicodeCMap map;
    // Each case is a one-entry map, checked against an empty second map.
    map.entries = {{c.code, c.text}};
    EXPECT_EQ(program_reads_cmap_as_written(map, empty, font), c.expected) << c.code;
  }
}

TEST(MacGlyphOrder, RecognisesMacintoshOrder) {
  auto map = mac_glyph_order::build_cmap_from_mac_glyph_order(test_font("mac-order.ttf"));
  ASSERT_TRUE(map);
  // Glyph indices follow the Macintosh order, so glyphs 36, 68 and 3 read as "A", "a" and a space.
  EXPECT_EQ(map->destination(36)->str(), "A");
  EXPECT_EQ(map->destination(68)->str(), "a");
  EXPECT_EQ(map->destination(3)->str(), " ");
  // Glyphs 0 through 2 get no entry.
  for (std::uint16_t g : {0, 1, 2}) EXPECT_FALSE(map->entries.contains(g)) << g;
  // Both variant fonts are refused.
  EXPECT_FALSE(mac_glyph_order::build_cmap_from_mac_glyph_order(test_font("mac-order-wide-digit.ttf")));
  EXPECT_FALSE(mac_glyph_order::build_cmap_from_mac_glyph_order(test_font("mac-order-cmap.ttf")));
}

}  // namespace
}  // namespace leafmill::tounicode
