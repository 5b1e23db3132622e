// Text that a document holds comes out whatever its OCR verdicts say, and the result tells which
// pages really lack text; tagged pages printed by a real producer keep their headings and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leafmill/lib.hpp"
#include "support/pdf_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::PdfWriter;
using Pages = std::vector<std::uint32_t>;

const std::string PROSE =
    "BT /F1 11 Tf 72 700 Td (The harbour office prints the tide tables every week for the pilots.) Tj ET\n"
    "BT /F1 11 Tf 72 684 Td (Spring tides arrive on Thursday and the gates stay open all evening.) Tj ET\n"
    "BT /F1 11 Tf 72 668 Td (Ferry crews read the tables before the first crossing of the day.) Tj ET\n";

// Pages with their own content; each page's resources name only what it uses of Helvetica
// (/F1), a font whose glyph names are bare numbers (/F2: no program, no ToUnicode, so its codes
// cannot be decoded, as an emoji font's often cannot) and a large grey image (/Im1).
std::string document(const std::vector<std::string>& contents) {
  PdfWriter w;
  const int helvetica = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const int numbered = w.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /EmojiOne /FirstChar 1 /LastChar 2 /Widths [1000 1000] "
      "/Encoding << /Type /Encoding /Differences [1 /g1041 /g1042] >> >>");
  const int image = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/Filter /FlateDecode",
      testsupport::flate_compress_repeated(std::string(1000, '\x80'), 1000));
  const int tree = w.reserve();
  std::string kids;
  for (const std::string& content : contents) {
    const auto uses = [&](const char* name) { return content.find(name) != std::string::npos; };
    std::string fonts;
    if (uses("/F1")) fonts += "/F1 " + std::to_string(helvetica) + " 0 R ";
    if (uses("/F2")) fonts += "/F2 " + std::to_string(numbered) + " 0 R ";
    std::string resources = "/Font << " + fonts + ">>";
    if (uses("/Im1")) resources += " /XObject << /Im1 " + std::to_string(image) + " 0 R >>";
    const int stream = w.add_stream("", content, PdfWriter::Filter::Flate);
    kids += std::to_string(w.add("<< /Type /Page /Parent " + std::to_string(tree) +
                                 " 0 R /MediaBox [0 0 612 792] /Resources << " + resources + " >> /Contents " +
                                 std::to_string(stream) + " 0 R >>")) +
            " 0 R ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  w.root = w.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  return w.bytes();
}

const std::string IMAGE = "q 612 0 0 792 0 0 cm /Im1 Do Q\n";

struct Row {
  const char* name;
  std::vector<std::string> pages;
  std::vector<std::string> kept;  // texts the markdown holds
  Pages missing, garbled;
  bool markdown = true;
};

TEST(KeptText, OcrVerdictsNeverWithholdText) {
  const Row rows[] = {
      // One page whose emoji run cannot be decoded: the page is flagged, its text stays.
      {"one page with an undecodable run", {PROSE + "BT /F2 11 Tf 72 640 Td <0102> Tj ET\n"},
       {"The harbour office prints", "first crossing"}, {}, {1}},
      // A mixed document: the image page is missing, the blank page is neither.
      {"text, scan and blank pages", {PROSE, IMAGE, ""}, {"Spring tides arrive"}, {2}, {}},
      // Slides: every page a large picture with a title line, classed as images; the titles stay.
      {"slides with titles",
       {IMAGE + "BT /F1 24 Tf 72 740 Td (Harbour works in spring) Tj ET\n",
        IMAGE + "BT /F1 24 Tf 72 740 Td (New gates for the ferry basin) Tj ET\n"},
       {"Harbour works in spring", "New gates for the ferry basin"}, {}, {}},
      // A short document is counted for OCR, but its text is there.
      {"short text", {"BT /F1 11 Tf 72 700 Td (Tide table) Tj ET\n"}, {"Tide table"}, {}, {}},
      // Nothing but scans: the warning pages and no markdown.
      {"only scans", {IMAGE, IMAGE}, {}, {1, 2}, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = leafmill::process_pdf_mem(document(row.pages));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(result->ocr_pages.empty());  // the verdicts stay for a caller with OCR
    ASSERT_EQ(result->markdown.has_value(), row.markdown);
    for (const auto& text : row.kept) EXPECT_NE(result->markdown->find(text), std::string::npos) << *result->markdown;
    EXPECT_EQ(result->image_pages_without_text, row.missing);
    EXPECT_EQ(result->garbled_text_pages, row.garbled);
  }
}

// Chromium's "Save as PDF" puts each heading's and cell's text under a NonStruct child: the
// headings come out at their tagged levels, the table cells' text in order.
TEST(KeptText, ChromiumTaggedHeadings) {
  const std::string bytes =
      testsupport::read_file(std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/printed/tagged.pdf");
  const auto result = leafmill::process_pdf_mem(bytes);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_TRUE(result->markdown);
  const std::string& md = *result->markdown;
  // The print header (time of printing and title) is gone, so the title opens the text.
  EXPECT_TRUE(md.starts_with("# Harbour report\n")) << md;
  for (const char* want : {"\n## Tides this week\n", "\n### High water\n", "Port", "Brest",
                           "Cherbourg", "07:40", "5.9 m", "Pilots read the tables"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n" << md;
  // The table is rebuilt from its tagged cells, one pipe cell per tagged cell.
  EXPECT_NE(md.find("\n|Port|Time|Height|\n|---|---|---|\n|Brest|06:12|6.8 m|\n|Cherbourg|07:40|5.9 m|\n"),
            std::string::npos)
      << md;
}

}  // namespace
