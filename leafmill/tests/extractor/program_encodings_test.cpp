// Simple-font encodings read with the embedded programs, and the page probe over them.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "extractor/program_encodings.hpp"
#include "fonts/font_program.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tounicode/program.hpp"

namespace leafmill::extractor::fonts {
namespace {

using testsupport::PdfWriter;

// System fonts; a missing file reads as an empty string, and the tests that use them skip on that.
const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const NIMBUS_OTF = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// An indirect reference to generation 0 of object `num`, the way PdfWriter numbers its objects.
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

std::string read_file(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fonts from the source tree are not skipped when absent; an empty program just fails the
// expectations that use it.
std::string test_font(const char* name) { return read_file(std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/fonts/" + name); }

struct Doc {
  pdf::Document doc;
  std::vector<pdf::Object> fonts;
};

// The page content "BT ET" only gives the writer a complete one-page document to emit. Each listed
// object number is then dereferenced from the loaded document into `fonts`, in the same order.
Doc load(PdfWriter& w, const std::vector<int>& fonts) {
  w.add_document({"BT ET"});
  Doc d{testsupport::load_pdf(w.bytes()), {}};
  for (int f : fonts) d.fonts.push_back(*d.doc.object(pdf::ObjectId(f, 0)));
  return d;
}

// Writes the program as a stream (`stream_dict` adds entries such as /Subtype), a FontDescriptor
// with flag value 32 pointing at it under `file_key`, and a font dictionary carrying `extra`.
// Returns the font's object number.
int font_with_program(PdfWriter& w, const std::string& file_key, const std::string& program, const std::string& extra = "",
                      const std::string& stream_dict = "") {
  const int stream = w.add_stream(stream_dict, program);
  const int desc = w.add("<< /Type /FontDescriptor /Flags 32 /" + file_key + " " + ref(stream) + " >>");
  return w.add("<< /Type /Font /FontDescriptor " + ref(desc) + " " + extra + " >>");
}

// glyph_index_chars reads codes through glyph names such as glyph5, cid17 or g9 in the embedded
// program. The expected text for glyph 5 comes from the face's own cmap via tounicode::glyph_text,
// so it follows whatever DejaVu build is installed.
TEST(ProgramReadings, NumberedGlyphNames) {
  const auto dejavu = read_file(DEJAVU);
  if (dejavu.empty()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  auto face = font_program::open_face(dejavu);
  ASSERT_TRUE(face);
  const auto glyph5 = tounicode::glyph_text(*face, tounicode::cmap_glyph_chars(*face), 5);
  ASSERT_TRUE(glyph5);
  // A collection header whose face count is all ones, followed by zero bytes. The expected outcome
  // is no reading at all, rather than an attempt to visit that many faces.
  std::string huge_ttc = "ttcf";
  huge_ttc += std::string("\x00\x01\x00\x00\xFF\xFF\xFF\xFF", 8) + std::string(64, '\0');
  struct Case {
    const char* name;
    std::string key;
    std::string program;
    std::string glyph;
    std::optional<std::string> reading;
  };
  const Case cases[] = {
      {"glyph index in a TrueType face", "FontFile2", dejavu, "glyph5", glyph5},
      {"CID in a CID-keyed CFF program", "FontFile3", test_font("cid-keyed.otf"), "cid17", "A"},
      {"a name of the second face wins over glyph 9 of the first", "FontFile2", test_font("two-faces.ttc"), "g9",
       "\xD0\x96"},
      {"a collection claiming 4,294,967,295 faces", "FontFile2", huge_ttc, "g9", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh writer and cache for each case, so nothing cached by one program is seen by the
    // next.
    PdfWriter w;
    const int font = font_with_program(w, c.key, c.program, "/Subtype /TrueType");
    auto d = load(w, {font});
    FontStyleCache cache;
    auto readings = glyph_index_chars(d.doc, d.fonts[0], {{1, c.glyph}}, cache);
    // std::nullopt means the whole map must be empty, not merely lacking code 1.
    if (c.reading) {
      EXPECT_EQ(readings[1], *c.reading) << c.name;
    } else {
      EXPECT_TRUE(readings.empty()) << c.name;
    }
  }
}

// Both font dictionaries point at one descriptor and so at one program stream. The second font
// uses another code (7) and another BaseFont. An unchanged opened_programs count across its lookup
// shows the program came from the cache rather than being opened again.
TEST(ProgramReadings, CachedProgramIsNotParsedAgain) {
  PdfWriter w;
  const int stream = w.add_stream("", test_font("cid-keyed.otf"));
  const int desc = w.add("<< /Type /FontDescriptor /FontFile3 " + ref(stream) + " >>");
  const int a = w.add("<< /Type /Font /Subtype /Type1 /FontDescriptor " + ref(desc) + " >>");
  const int b = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Other /FontDescriptor " + ref(desc) + " >>");
  auto d = load(w, {a, b});
  FontStyleCache cache;
  EXPECT_EQ(glyph_index_chars(d.doc, d.fonts[0], {{1, "cid17"}}, cache)[1], "A");
  // Snapshot taken after the first lookup, so only the second call's openings are compared.
  const auto opened = font_program::opened_programs();
  EXPECT_EQ(glyph_index_chars(d.doc, d.fonts[1], {{7, "cid17"}}, cache)[7], "A");
  EXPECT_EQ(font_program::opened_programs(), opened);
}

// A reading of exactly one character (the three-byte UTF-8 of U+FB01 here) goes into `chars` and
// removes code 3's "fi" from `texts`. An empty reading leaves code 4's "ff" alone. A longer
// reading adds code 5 to `texts`.
TEST(ProgramReadings, MergeMovesSingleCharacters) {
  std::map<std::uint8_t, char32_t> chars;
  std::map<std::uint8_t, std::string> texts{{3, "fi"}, {4, "ff"}};
  merge_program_readings({{3, "\xEF\xAC\x81"}, {4, ""}, {5, "ffl"}}, chars, texts);
  EXPECT_EQ(chars, (std::map<std::uint8_t, char32_t>{{3, 0xFB01}}));
  EXPECT_EQ(texts, (std::map<std::uint8_t, std::string>{{4, "ff"}, {5, "ffl"}}));
}

TEST(ProgramReadings, BlankGlyphCodes) {
  struct Case {
    const char* font;
    std::string extra;
    std::set<std::uint8_t> blank;
  };
  const Case cases[] = {
      {"symbol-3-0.ttf", "", {0x20}},
      {"symbol-3-0-blank.ttf", "", {}},           // three reached, none inked
      {"symbol-3-0.ttf", "/Encoding /WinAnsiEncoding", {}},  // an /Encoding of any kind
  };
  for (const auto& c : cases) {
    PdfWriter w;
    const int stream = w.add_stream("", test_font(c.font));
    // Flag value 4 here, where font_with_program uses 32; the font has no /Encoding unless `extra`
    // supplies one.
    const int desc = w.add("<< /Type /FontDescriptor /Flags 4 /FontFile2 " + ref(stream) + " >>");
    const int font = w.add("<< /Type /Font /Subtype /TrueType /FontDescriptor " + ref(desc) + " " + c.extra + " >>");
    auto d = load(w, {font});
    FontStyleCache cache;
    EXPECT_EQ(blank_glyph_codes(d.doc, d.fonts[0], cache), c.blank) << c.font << c.extra;
  }
}

// A Type 1 program's clear text with a custom encoding of 65 /B and 66 /C.
std::string type1_program() {
  return "%!PS-AdobeFont-1.0: Test\n10 dict begin\n/FontName /Test def\n/Encoding 256 array\n"
         "0 1 255 {1 index exch /.notdef put} for\ndup 65 /B put\ndup 66 /C put\nreadonly def\ncurrentdict end\n"
         "currentfile eexec\n\x01\x02\x03";
}

// All three fonts carry the same program. D: /Differences sets 65 to A while 66 keeps the
// program's C, and no base encoding is recorded. P has no /Encoding, so both codes come from the
// program's own array. W names WinAnsiEncoding and gets no chars or masks.
TEST(ProgramEncodings, Type1CustomEncoding) {
  PdfWriter w;
  const int differences =
      font_with_program(w, "FontFile", type1_program(), "/Subtype /Type1 /BaseFont /Test /Encoding << /Differences [65 /A] >>");
  const int plain = font_with_program(w, "FontFile", type1_program(), "/Subtype /Type1 /BaseFont /Test");
  const int winansi = font_with_program(w, "FontFile", type1_program(), "/Subtype /Type1 /BaseFont /Test /Encoding /WinAnsiEncoding");
  auto d = load(w, {differences, plain, winansi});
  FontStyleCache cache;
  tounicode::FontCMaps none;
  // An empty FontCMaps, so no ToUnicode takes part in these encodings.
  auto result = build_font_encodings(d.doc, {{"D", d.fonts[0]}, {"P", d.fonts[1]}, {"W", d.fonts[2]}}, none, cache);
  const auto& e = result.encodings.at("D");
  EXPECT_EQ(e.code_chars, (std::map<std::uint8_t, char32_t>{{65, U'A'}, {66, U'C'}}));
  // The mask count is pinned exactly; space and the program-mapped 66 must stay outside it.
  EXPECT_EQ(e.masked_codes.size(), 254u);
  EXPECT_FALSE(e.masked_codes.contains(0x20));
  EXPECT_FALSE(e.masked_codes.contains(66));
  EXPECT_FALSE(e.base_encoding);
  EXPECT_EQ(result.encodings.at("P").code_chars, (std::map<std::uint8_t, char32_t>{{65, U'B'}, {66, U'C'}}));
  const auto& winansi_encoding = result.encodings.at("W");
  EXPECT_TRUE(winansi_encoding.code_chars.empty());
  EXPECT_TRUE(winansi_encoding.masked_codes.empty());
  EXPECT_EQ(winansi_encoding.named_encoding, BaseEncoding::WinAnsiEncoding);
  // The /WinAnsiEncoding font never reaches its program.
  EXPECT_EQ(cache.builtin_encoding_cache.size(), 2u);
}

// The CFF table of an installed OpenType font is embedded as a Type1C program. The ToUnicode maps
// 41, 42 and 43 to themselves, while /Differences names those codes Aring, eacute and ntilde. The
// expected identity_overrides replace those three self-mappings with the UTF-8 text of the glyph
// names. The cmap's C5, E9 and F1 entries are outside the /Differences range and yield no
// override.
TEST(ProgramEncodings, StaleIdentityToUnicode) {
  auto otf = font_program::open_face(read_file(NIMBUS_OTF));
  if (!otf) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  auto cff = otf->table("CFF ");
  ASSERT_TRUE(cff);
  PdfWriter w;
  const int tu = w.add_stream("", "begincmap\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n6 beginbfchar\n"
                                  "<41> <0041>\n<42> <0042>\n<43> <0043>\n<C5> <00C5>\n<E9> <00E9>\n<F1> <00F1>\n"
                                  "endbfchar\nendcmap\n");
  const int font = font_with_program(w, "FontFile3", *cff,
                                     "/Subtype /Type1 /BaseFont /NimbusSans-Regular /Encoding << /Differences [65 /Aring "
                                     "/eacute /ntilde] >> /ToUnicode " + ref(tu),
                                     "/Subtype /Type1C");
  auto d = load(w, {font});
  tounicode::FontCMaps tables;
  // The ToUnicode streams must be collected into `tables` before build_font_encodings can consult
  // them.
  tables.collect_cmaps_from_fonts_inner({{"F", d.fonts[0]}}, d.doc);
  FontStyleCache cache;
  auto result = build_font_encodings(d.doc, {{"F", d.fonts[0]}}, tables, cache);
  EXPECT_EQ(result.encodings.at("F").identity_overrides,
            (std::map<std::uint8_t, std::string>{{0x41, "\xC3\x85"}, {0x42, "\xC3\xA9"}, {0x43, "\xC3\xB1"}}));
}

// Writes the bytes to doc.pdf in a per-test directory and runs the probe's page command on the
// given page. A non-zero status fails the test, but the output is still returned for further
// checks.
class PageProbe : public ::testing::Test {
 protected:
  std::string page(const std::string& file, const char* number = "1") {
    testsupport::write_file(dir_ / "doc.pdf", file);
    auto result = testsupport::run_program({LEAFMILL_PROBE, "page", (dir_ / "doc.pdf").string(), number});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }
  testsupport::TempDir dir_{"leafmill-page-probe"};
};

// Each case puts one font dictionary on a page as /F1. Only the text before the first "font F1:"
// is compared, which is the encoding summary and the numbered-glyph line. If that marker is
// absent, find yields npos and the whole output is compared.
TEST_F(PageProbe, SimpleFontEncodings) {
  struct Case {
    const char* name;
    std::string font;  // the font dictionary; TU stands for a ToUnicode mapping code 1 to "A"
    std::string expected;
  };
  const Case cases[] = {
      {"numbered name, nothing decodes it", "<< /Type /Font /Subtype /Type1 /Encoding << /Differences [1 /g17] >> >>",
       "F1: none\nundecodable numbered glyphs: yes\n"},  // masked codes alone do not keep a font
      {"numbered name and a ToUnicode", "<< /Type /Font /Subtype /Type1 /Encoding << /Differences [1 /g17] >> /ToUnicode TU >>",
       "F1: none\nundecodable numbered glyphs: no\n"},
      {"WinAnsiEncoding alone", "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>",
       "F1: base -, named WinAnsiEncoding, chars 0, texts 0, masked 0, blank 0, overrides 0\nundecodable numbered glyphs: no\n"},
      {"Type0 Identity-H", "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>",
       "F1: none\nundecodable numbered glyphs: no\n"},
      {"Symbol with SymbolEncoding", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding /SymbolEncoding >>",
       "F1: base Symbol, named -, chars 0, texts 0, masked 0, blank 0, overrides 0\nundecodable numbered glyphs: no\n"},
      {"Symbol with MacRomanEncoding", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding /MacRomanEncoding >>",
       "F1: base -, named MacRomanEncoding, chars 0, texts 0, masked 0, blank 0, overrides 0\nundecodable numbered glyphs: no\n"},
  };
  for (const auto& c : cases) {
    PdfWriter w;
    const int tu = w.add_stream("", "begincmap\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n1 beginbfchar\n"
                                    "<01> <0041>\nendbfchar\nendcmap\n");
    std::string font = c.font;
    // The first "TU" in the dictionary text becomes a reference to the ToUnicode stream. Cases
    // without it leave that stream unreferenced.
    if (auto at = font.find("TU"); at != std::string::npos) font.replace(at, 2, ref(tu));
    const int f = w.add(font);
    // The empty "BT ET" content means only font setup is reported, with no shown strings.
    w.add_document({"BT ET"}, "", "/Resources << /Font << /F1 " + ref(f) + " >> >>");
    const auto out = page(w.bytes());
    EXPECT_EQ(out.substr(0, out.find("font F1:")), c.expected) << c.name;
  }
}

// Reads a gzip file whole through zlib. A file that cannot be opened yields an empty string, which
// the caller treats as not installed. A read error stops the loop and keeps what was read so far.
std::string gunzip(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return {};
  std::string out;
  char buf[65536];
  int n = 0;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(in);
  return out;
}

// A gzipped PDF installed with zlib1g-dev is unpacked and its first page probed. It must have no
// undecodable numbered glyphs and no U+FFFD. At least five fonts must have neither base nor named
// encoding yet a nonzero char count. No font may report "chars 0" or "none".
TEST_F(PageProbe, ComputerModernDocument) {
  const auto pdf = gunzip("/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz");
  if (pdf.empty()) GTEST_SKIP() << "zlib1g-dev's crc-doc.1.0.pdf.gz is not installed";
  const auto out = page(pdf);
  EXPECT_TRUE(out.contains("undecodable numbered glyphs: no\n")) << out;
  // The first TJ of the page, and no string of the page without a reading.
  EXPECT_TRUE(out.contains("\nTJ /F15 \"Ev\" \"erything\" \"w\" \"e\" \"kno\" \"w\" \"ab\" \"out\" \"CR\" \"C\" \"but\" "
                           "\"afraid\" \"to\"\n")) << out;
  EXPECT_FALSE(out.contains("\uFFFD")) << out;
  std::size_t lines = 0;
  // Each search resumes one past the previous hit, so every occurrence is counted once.
  for (std::size_t at = 0; (at = out.find(": base -, named -, chars ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_GE(lines, 5u) << out;
  EXPECT_EQ(out.find(", chars 0,"), std::string::npos) << out;
  EXPECT_EQ(out.find(": none"), std::string::npos) << out;
  // The cmaps command takes a file path, so the same bytes are written out again. It must succeed
  // and print nothing for this document.
  testsupport::write_file(dir_ / "crc.pdf", pdf);
  auto cmaps = testsupport::run_program({LEAFMILL_PROBE, "cmaps", (dir_ / "crc.pdf").string()});
  EXPECT_EQ(cmaps.status, 0);
  EXPECT_EQ(cmaps.out, "");
}

// One page shows text through six font kinds, each drawn with a different show operator: Helvetica
// with WinAnsi; two Identity-H Type0 fonts over the embedded DejaVu program, one with a ToUnicode
// and one without; Wingdings with no encoding; a TrueType with a ligature name in /Differences;
// and a Type3 with a flipped FontMatrix.
TEST_F(PageProbe, ShownStringsOfEveryFontKind) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  if (!in) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto face = font_program::open_face(program);
  ASSERT_TRUE(face);
  const font_program::CMapSubtable* unicode = nullptr;
  // Picks the platform 3, encoding 1 subtable; if several match, the last one found is kept.
  for (const auto& sub : face->cmaps()) {
    if (sub.platform == 3 && sub.encoding == 1) unicode = &sub;
  }
  ASSERT_TRUE(unicode);
  // "Héllo" as glyph ids (the CIDs of an Identity CIDToGIDMap), and a ToUnicode for them.
  std::string hello_hex;
  std::string pairs;
  for (char32_t c : {U'H', U'\u00E9', U'l', U'l', U'o'}) {
    const auto gid = face->glyph_of(*unicode, c);
    ASSERT_TRUE(gid);
    // Each glyph id becomes a four-hex-digit, two-byte code, as Identity-H reads it. The same code
    // is the source side of a bfchar entry mapping to the character's code point.
    const auto code = fmt::format("{:04X}", *gid);
    hello_hex += code;
    pairs += fmt::format("<{}> <{:04X}>\n", code, static_cast<unsigned>(c));
  }
  PdfWriter w;
  const int file = w.add_stream("", program);
  const int tu = w.add_stream("", "begincmap\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n5 beginbfchar\n" + pairs +
                                      "endbfchar\nendcmap\n");
  // F2 and F3 differ only in the ToUnicode passed through `extra`. Both share one FontFile2
  // stream, so F3's "Héllo" must be read from the program itself. The coverage lines expect
  // nothing gap-filled or missing for either font.
  auto type0 = [&](const std::string& base, const std::string& extra) {
    return w.add("<< /Type /Font /Subtype /Type0 /BaseFont /" + base + " /Encoding /Identity-H " + extra +
                 " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + base +
                 " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type "
                 "/FontDescriptor /FontName /" + base + " /Flags 32 /FontFile2 " + ref(file) + " >> >>] >>");
  };
  const int f1 = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const int f2 = type0("DejaVuSans-A", "/ToUnicode " + ref(tu));
  const int f3 = type0("DejaVuSans-B", "");
  const int f4 = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Wingdings >>");
  const int f5 = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Foo /Encoding << /Differences [65 /f_f_i] >> >>");
  const int f6 = w.add("<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 -0.01 0 0] /FontBBox [0 0 1000 1000] "
                       "/FirstChar 65 /LastChar 65 /Widths [50] /Encoding << /Differences [65 /A] >> /CharProcs << >> >>");
  // F1's octal escapes are WinAnsi bytes expected to read as é and curly quotes. F4's bytes are
  // expected as a bullet and a check mark, flagged pua. F5's " operator also sets spacing 1 and 2
  // and reads "ffi" from f_f_i. F6's empty string is kept as "".
  const std::string content = "BT /F1 12 Tf (Caf\\351 \\223q\\224) Tj /F2 12 Tf <" + hello_hex + "> Tj /F3 12 Tf [<" +
                              hello_hex + ">] TJ /F4 12 Tf (A\\247\\374) ' /F5 12 Tf 1 2 (A) \" /F6 1 Tf [(A) -20 ()] TJ ET";
  w.add_document({content}, "",
                 "/Resources << /Font << /F1 " + ref(f1) + " /F2 " + ref(f2) + " /F3 " + ref(f3) + " /F4 " + ref(f4) +
                     " /F5 " + ref(f5) + " /F6 " + ref(f6) + " >> >>");
  const auto out = page(w.bytes());
  // Each fragment only has to appear somewhere in the output, so the order of sections and any
  // extra lines do not matter.
  const char* const expected[] = {
      "font F1: simple, BaseFont Helvetica\n  sources: encoding, reader WinAnsiEncoding\n"
      "  widths: scale 0.001 space 278 base14 Helvetica\n  style: weight - italic no bold no mono 2 source 255\n",
      "font F2: composite, BaseFont DejaVuSans-A\n  sources: document entry " ,
      "font F3: composite, BaseFont DejaVuSans-B\n  sources: document entry ",
      "  widths: two-byte dw 1000 space 250, 0 listed\n  style: weight 400 italic no bold no mono 2 source 255\n",
      "font F4: simple, BaseFont Wingdings\n  sources: reader StandardEncoding\n",
      "font F5: simple, BaseFont Foo\n  sources: encoding, reader StandardEncoding\n",
      "font F6: Type3 scale 10 y-flip, BaseFont -\n  sources: encoding, reader StandardEncoding\n"
      "  widths: scale 0.01 space 22, 1 listed\n  style: weight - italic no bold no mono 2 source 255\n",
      "Tj /F1 \"Caf\u00E9 \u201Cq\u201D\"\n",
      "Tj /F2 \"H\u00E9llo\"\nTJ /F3 \"H\u00E9llo\"\n' /F4 \"A\u2022\u2713\" pua\n\" /F5 \"ffi\"\nTJ /F6 \"A\" \"\"\n",
      "coverage DejaVuSans-A codes 5 gap-filled 0 missing 0\ncoverage DejaVuSans-B codes 5 gap-filled 0 missing 0\n",
  };
  // On failure the message prints the missing fragment followed by the full output.
  for (const char* line : expected) EXPECT_TRUE(out.contains(line)) << line << "\n--- in ---\n" << out;
}

}  // namespace
}  // namespace leafmill::extractor::fonts
