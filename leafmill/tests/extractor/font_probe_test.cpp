// The probe's cmap and fonts subcommands over a folder of hand-made CMap files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bcmap_writer.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::PdfWriter;

// Formats an indirect reference to generation 0 of object num for pasting into dictionary text.
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// Writes two binary CMap files into a temporary bcmaps folder and runs the probe with
// LEAFMILL_BCMAPS_DIR pointing there, so the probe's CMap lookups read these files.
class FontProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(dir_ / "bcmaps" / "Adobe-Japan1-UCS2.bcmap", testsupport::small_ucs2_file());
    testsupport::BcmapWriter enc;
    enc.record(3, false, 1, 1);  // cidrange 0x0020-0x005B to CIDs 1..60
    // raw writes the range's first code as two bytes. number then writes the span beyond it, then
    // the first CID. So 0x20 + 0x3B = 0x5B is the last code, and 0x3B + 1 = 60 codes take CIDs
    // 1..60.
    enc.raw({0x00, 0x20});
    enc.number(0x3B);
    enc.number(1);
    testsupport::write_file(dir_ / "bcmaps" / "UniTest-UCS2-H.bcmap", enc.bytes());
  }
  testsupport::ProgramResult probe(std::vector<std::string> args) {
    // The probe binary path becomes argv[0]. The result carries the exit status and the captured
    // stdout and stderr.
    args.insert(args.begin(), LEAFMILL_PROBE);
    return testsupport::run_program(args, {{"LEAFMILL_BCMAPS_DIR", (dir_ / "bcmaps").string()}});
  }
  // The temporary folder lives as long as the fixture, so every file written in SetUp stays
  // readable for the whole test.
  testsupport::TempDir dir_{"leafmill-font-probe"};
};

TEST_F(FontProbe, CMapSubcommand) {
  // The argument forms 1, 61 and 0x1000 show that both decimal and hex codes are accepted. The
  // output gives the code width first, then one line per code.
  auto ucs2 = probe({"cmap", "Adobe-Japan1-UCS2", "1", "61", "0x1000"});
  EXPECT_EQ(ucs2.status, 0);
  EXPECT_EQ(ucs2.out, "code_bytes 2\n0001 -> U+0020\n003D -> U+00A5\n1000 -> none\n");
  auto encoding = probe({"cmap", "UniTest-UCS2-H", "0x20", "0x5B", "0x5C"});
  EXPECT_EQ(encoding.status, 0);
  // 0x20 and 0x5B are the range ends, with CIDs 1 and 60. 0x5C is one past the end and maps to
  // none.
  EXPECT_EQ(encoding.out, "code_bytes 2\n0020 -> cid 1\n005B -> cid 60\n005C -> none\n");
  // Both Identity-H and a CMap name with no file exit with status 1.
  EXPECT_EQ(probe({"cmap", "Identity-H"}).status, 1);
  EXPECT_EQ(probe({"cmap", "Adobe-Missing-UCS2"}).status, 1);
}

TEST_F(FontProbe, FontsSubcommand) {
  PdfWriter w;
  // The ToUnicode CMap builds on the UCS2 file through usecmap and adds one bfchar of its own.
  const int to_unicode_cid = w.add_stream(
      "", "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/Adobe-Japan1-UCS2 usecmap\n"
          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n1 beginbfchar\n<0700> <4E00>\nendbfchar\n"
          "endcmap\nend\nend\n",
      PdfWriter::Filter::Flate);
  const int cid_font = w.add("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPro-Regular >>");
  const int type0 = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPro-Regular /Encoding /Identity-H "
                          "/DescendantFonts [" + ref(cid_font) + "] /ToUnicode " + ref(to_unicode_cid) + " >>");
  // /Length1 4 matches the four-byte program body.
  const int program = w.add_stream("/Length1 4", "true", PdfWriter::Filter::Flate);
  const int descriptor = w.add("<< /Type /FontDescriptor /FontName /Arial /FontFile2 " + ref(program) + " >>");
  const int to_unicode_empty = w.add_stream("", "begincmap\nendcmap\n");
  const int truetype = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor " + ref(descriptor) +
                             " /ToUnicode " + ref(to_unicode_empty) + " >>");
  w.add_document({"BT /F1 12 Tf (a) Tj ET", "BT /F2 12 Tf (b) Tj ET"}, "",
                 "/Resources << /Font << /F1 " + ref(type0) + " /F2 " + ref(truetype) + " >> >>");
  testsupport::write_file(dir_ / "doc.pdf", w.bytes());

  auto result = probe({"fonts", (dir_ / "doc.pdf").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  // Fonts are listed in ascending object number, which puts the CIDFont before its Type0 parent.
  // The tounicode line reports 3 entries, which includes the single bfchar. The Arial TrueType is
  // matched to the Helvetica table, and its empty ToUnicode maps nothing.
  const std::string expected =
      "font " + std::to_string(cid_font) + ": subtype CIDFontType0, basefont KozMinPro-Regular\n" +
      "font " + std::to_string(type0) + ": subtype Type0, basefont KozMinPro-Regular\n" +
      "  descendant " + std::to_string(cid_font) + "\n" +
      "  cid_to_gid_is_identity true\n" +
      "  cid_values_look_like_unicode false\n" +
      "  tounicode " + std::to_string(to_unicode_cid) +
      ": code_bytes 2, 1 ranges, 3 entries, 0 gap fills, base Adobe-Japan1-UCS2\n" +
      "font " + std::to_string(truetype) + ": subtype TrueType, basefont Arial\n" +
      "  program " + std::to_string(program) + " (FontFile2)\n" +
      "  base14 Helvetica (229 widths)\n" +
      "  tounicode " + std::to_string(to_unicode_empty) + ": maps nothing\n";
  EXPECT_EQ(result.out, expected);
}

}  // namespace

namespace {

std::string file_bytes(const char* path) {
  // A path that cannot be opened reads as an empty string.
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The encoding, standard 14 and program lines of a /Differences Type 1 font, a Helvetica without
// a program and an Identity-H font over DejaVu Sans.
TEST(FontProbeReadings, EncodingBase14AndProgramLines) {
  testsupport::TempDir dir{"leafmill-font-readings"};
  testsupport::PdfWriter w;
  // On a WinAnsi base, f_f_i at 65 becomes ligature text, g17 at 66 a numbered name, foo at 67 an
  // unknown name and bullet at 68 the character U+2022.
  const int type1 = w.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Times-Bold /Encoding << /BaseEncoding /WinAnsiEncoding "
      "/Differences [65 /f_f_i /g17 /foo /bullet] >> >>");
  const int helvetica = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The embedded program is the system DejaVu Sans file, stored with Flate compression.
  const int program = w.add_stream("", file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                                   testsupport::PdfWriter::Filter::Flate);
  const int descriptor = w.add("<< /Type /FontDescriptor /FontName /DejaVuSans /FontFile2 " + std::to_string(program) +
                               " 0 R >>");
  const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /FontDescriptor " +
                        std::to_string(descriptor) + " 0 R /W [32 [600 600]] >>");
  const int type0 = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                          "/DescendantFonts [" + std::to_string(cid) + " 0 R] >>");
  w.add_document({"BT ET"});
  testsupport::write_file(dir / "doc.pdf", w.bytes());
  auto result = testsupport::run_program({LEAFMILL_PROBE, "fonts", (dir / "doc.pdf").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto n = [](int id) { return std::to_string(id); };
  const std::string expected =
      "font " + n(type1) + ": subtype Type1, basefont ABCDEF+Times-Bold\n" +
      "  encoding base WinAnsiEncoding\n"
      "  encoding chars 68=U+2022\n"
      "  encoding texts 65=\"ffi\"\n"
      "  encoding unknown 67=foo\n"
      "  encoding numbered 66=g17\n"
      "  base14 Times-Bold (229 widths)\n" +
      "font " + n(helvetica) + ": subtype Type1, basefont Helvetica\n" +
      "  encoding name WinAnsiEncoding\n"
      "  base14 Helvetica (229 widths)\n";
  // Only the start is matched exactly. The Type0 block follows it and is checked piece by piece,
  // since the program map line goes on with text the test leaves open.
  EXPECT_TRUE(result.out.starts_with(expected)) << result.out;
  EXPECT_NE(result.out.find("font " + n(type0) + ": subtype Type0, basefont DejaVuSans\n  descendant " + n(cid) +
                            "\n  program " + n(program) + " (FontFile2)\n  program map program ("),
            std::string::npos)
      << result.out;
  // The Identity-H font over DejaVu reports an identity CID-to-glyph map, no Mac order map and CID
  // values that do not look like Unicode.
  EXPECT_NE(result.out.find("  cid_to_gid_is_identity true\n  mac order map none\n  cid_values_look_like_unicode false\n"),
            std::string::npos)
      << result.out;
}

}  // namespace

namespace {

TEST(FontProbeReadings, EncodingAndProgramSubcommands) {
  // The encoding subcommand prints each code with its code point, matching the WinAnsi rows of the
  // CharFor test.
  auto encoding = testsupport::run_program({LEAFMILL_PROBE, "encoding", "WinAnsiEncoding", "0x81", "0xA0", "0xAD", "0x80"});
  ASSERT_EQ(encoding.status, 0) << encoding.err;
  EXPECT_EQ(encoding.out, "0x81 U+2022\n0xA0 U+0020\n0xAD U+002D\n0x80 U+20AC\n");
  // SymbolEncoding is not a base encoding name, so the subcommand exits with status 2.
  EXPECT_EQ(testsupport::run_program({LEAFMILL_PROBE, "encoding", "SymbolEncoding", "0x41"}).status, 2);

  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // program reads a font file directly. --simple looks codes up as a simple font would, and
  // --mac-order prints the Mac order map or none.
  auto simple = testsupport::run_program({LEAFMILL_PROBE, "program", dejavu, "--simple", "0x41", "0x01"});
  ASSERT_EQ(simple.status, 0) << simple.err;
  EXPECT_EQ(simple.out, "0x0041 U+0041\n0x0001 none\n");
  auto mac = testsupport::run_program({LEAFMILL_PROBE, "program", dejavu, "--mac-order"});
  EXPECT_EQ(mac.out, "none\n");
}

}  // namespace
