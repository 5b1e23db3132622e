// The probe's cmap and fonts subcommands over a folder of hand-made CMap files.
#include <gtest/gtest.h>

#include "bcmap_writer.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::PdfWriter;

// Formats an indirect reference to generation 0 of object `num`, so ref(7) gives "7 0 R".
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// Each test gets a fresh temporary folder holding two binary CMap files, and runs the probe as a
// child process pointed at that folder.
class FontProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(dir_ / "bcmaps" / "Adobe-Japan1-UCS2.bcmap", testsupport::small_ucs2_file());
    testsupport::BcmapWriter enc;
    enc.record(3, false, 1, 1);  // cidrange 0x0020-0x005B to CIDs 1..60
    // The range start goes in as two raw bytes; 0x3B is the span from 0x0020 to 0x005B, and 1 is
    // the first CID. The cmap test's "005B -> cid 60" checks the far end: 1 + 0x3B = 60.
    enc.raw({0x00, 0x20});
    enc.number(0x3B);
    enc.number(1);
    testsupport::write_file(dir_ / "bcmaps" / "UniTest-UCS2-H.bcmap", enc.bytes());
  }
  // The probe binary's path becomes argv[0], and LEAFMILL_BCMAPS_DIR names the bcmaps folder that
  // SetUp filled, so the probe reads these files by CMap name.
  testsupport::ProgramResult probe(std::vector<std::string> args) {
    args.insert(args.begin(), LEAFMILL_PROBE);
    return testsupport::run_program(args, {{"LEAFMILL_BCMAPS_DIR", (dir_ / "bcmaps").string()}});
  }
  testsupport::TempDir dir_{"leafmill-font-probe"};
};

TEST_F(FontProbe, CMapSubcommand) {
  // Codes may be decimal or 0x-prefixed hex and print as four hex digits. Decimal 61 prints as
  // 003D. A code with no mapping prints "none".
  auto ucs2 = probe({"cmap", "Adobe-Japan1-UCS2", "1", "61", "0x1000"});
  EXPECT_EQ(ucs2.status, 0);
  EXPECT_EQ(ucs2.out, "code_bytes 2\n0001 -> U+0020\n003D -> U+00A5\n1000 -> none\n");
  // 0x5C is one past the end of the range, so it has no CID.
  auto encoding = probe({"cmap", "UniTest-UCS2-H", "0x20", "0x5B", "0x5C"});
  EXPECT_EQ(encoding.status, 0);
  EXPECT_EQ(encoding.out, "code_bytes 2\n0020 -> cid 1\n005B -> cid 60\n005C -> none\n");
  // Neither name has a file in the folder, and the probe exits with status 1 for both.
  EXPECT_EQ(probe({"cmap", "Identity-H"}).status, 1);
  EXPECT_EQ(probe({"cmap", "Adobe-Missing-UCS2"}).status, 1);
}

TEST_F(FontProbe, FontsSubcommand) {
  PdfWriter w;
  // The ToUnicode is Flate-compressed and names Adobe-Japan1-UCS2 through usecmap. The expected
  // line reports that file as its base, next to the one bfchar written here.
  const int to_unicode_cid = w.add_stream(
      "", "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/Adobe-Japan1-UCS2 usecmap\n"
          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n1 beginbfchar\n<0700> <4E00>\nendbfchar\n"
          "endcmap\nend\nend\n",
      PdfWriter::Filter::Flate);
  const int cid_font = w.add("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPro-Regular >>");
  const int type0 = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPro-Regular /Encoding /Identity-H "
                          "/DescendantFonts [" + ref(cid_font) + "] /ToUnicode " + ref(to_unicode_cid) + " >>");
  // /Length1 4 matches the four bytes of the body. Only the program's presence and its descriptor
  // key, FontFile2, reach the output.
  const int program = w.add_stream("/Length1 4", "true", PdfWriter::Filter::Flate);
  const int descriptor = w.add("<< /Type /FontDescriptor /FontName /Arial /FontFile2 " + ref(program) + " >>");
  // A CMap with no code space and no mappings, which the probe reports as "maps nothing".
  const int to_unicode_empty = w.add_stream("", "begincmap\nendcmap\n");
  const int truetype = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor " + ref(descriptor) +
                             " /ToUnicode " + ref(to_unicode_empty) + " >>");
  w.add_document({"BT /F1 12 Tf (a) Tj ET", "BT /F2 12 Tf (b) Tj ET"}, "",
                 "/Resources << /Font << /F1 " + ref(type0) + " /F2 " + ref(truetype) + " >> >>");
  testsupport::write_file(dir_ / "doc.pdf", w.bytes());

  auto result = probe({"fonts", (dir_ / "doc.pdf").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  // The lines follow the order in which the objects were added. The descendant appears once as a
  // font of its own and again under its Type0 parent.
  const std::string expected =
      "font " + std::to_string(cid_font) + ": subtype CIDFontType0, basefont KozMinPro-Regular\n" +
      "font " + std::to_string(type0) + ": subtype Type0, basefont KozMinPro-Regular\n" +
      "  descendant " + std::to_string(cid_font) + "\n" +
      "  tounicode " + std::to_string(to_unicode_cid) +
      ": code_bytes 2, 1 ranges, 3 entries, 0 gap fills, base Adobe-Japan1-UCS2\n" +
      "font " + std::to_string(truetype) + ": subtype TrueType, basefont Arial\n" +
      "  program " + std::to_string(program) + " (FontFile2)\n" +
      "  tounicode " + std::to_string(to_unicode_empty) + ": maps nothing\n";
  EXPECT_EQ(result.out, expected);
}

}  // namespace
