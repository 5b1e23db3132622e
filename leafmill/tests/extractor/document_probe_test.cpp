// leafmill-probe document on a generated three-page PDF, against its committed output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::PdfWriter;

// Builds the text of an indirect reference to object num with generation 0.
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// Page 1: a title with a link, an underlined word and a ruled table row; page 2: a form
// painting text and an image, and a filled-in field; page 3: text running downward.
std::string three_pages() {
  // The writer numbers objects as they are added or reserved. A reserved number can be referenced
  // before put gives it its content.
  PdfWriter w;
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const std::string fonts = "/Font << /F1 " + ref(font) + " >>";
  // A 1 x 1 DeviceGray image whose data is a single byte.
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8",
                                 std::string(1, '\x7f'));
  // The form's /Matrix moves it to 72,500. Inside the form, cm scales the image to 40 x 40 before
  // Do paints it.
  const int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Matrix [1 0 0 1 72 500] "
                                "/Resources << " + fonts + " /XObject << /Im1 " + ref(image) + " >> >>",
                                "BT /F1 10 Tf 0 60 Td (Logo text) Tj ET q 40 0 0 40 0 0 cm /Im1 Do Q");
  // The catalog, page tree and pages are reserved before the link and field are added, so the
  // field's /P can point at page 2 before that page is written.
  const int catalog = w.reserve();
  const int tree = w.reserve();
  const int p1 = w.reserve();
  const int p2 = w.reserve();
  const int p3 = w.reserve();
  const int link = w.add("<< /Type /Annot /Subtype /Link /Rect [72 715 200 735] /A << /S /URI /URI "
                         "(https://example.org/report) >> >>");
  // The field's /P ties it to page 2. This is why selecting only page 3 below must leave "Ada"
  // out.
  const int field = w.add("<< /FT /Tx /T (Reviewer) /V (Ada) /Rect [72 300 200 320] /P " + ref(p2) + " >>");
  // The 0.5-wide stroke at y 679 runs from x 92, where "important" starts (72 + 20), to 136.5,
  // just under the word. The stroke at y 598 rules under the header row set at y 600.
  const std::string page1 =
      "BT /F1 14 Tf 72 720 Td (Annual report) Tj ET "
      "BT /F1 10 Tf 72 680 Td (An) Tj 20 0 Td (important) Tj 50 0 Td (word.) Tj ET "
      "0.5 w 92 679 m 136.5 679 l S "
      "BT /F1 10 Tf 72 600 Td (Name) Tj 100 0 Td (Qty) Tj 100 0 Td (Price) Tj 100 0 Td (Total) Tj ET "
      "72 598 m 420 598 l S";
  const std::string page2 = "/Fm1 Do BT /F1 10 Tf 72 400 Td (Signed below) Tj ET";
  // The Tm matrix 0 -1 1 0 turns the text so it runs down the page. The --pages 3 run expects page
  // 3 to be reported with rotation 2.
  const std::string page3 =
      "BT /F1 12 Tf 0 -1 1 0 300 700 Tm (Going down the page) Tj 0 -1 1 0 320 700 Tm (and down again) Tj ET";
  // Each page gets its own content stream. All pages share the F1 font and the Fm1 form in their
  // resources, so only page 2's content, which calls Fm1 Do, paints the form.
  auto page = [&](int num, const std::string& content, const std::string& extra) {
    const int stream = w.add_stream("", content);
    w.put(num, "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Contents " + ref(stream) +
                   " /Resources << " + fonts + " /XObject << /Fm1 " + ref(form) + " >> >> " + extra + " >>");
  };
  page(p1, page1, "/Annots [" + ref(link) + "]");
  page(p2, page2, "/Annots [" + ref(field) + "]");
  page(p3, page3, "");
  w.put(tree, "<< /Type /Pages /Kids [" + ref(p1) + " " + ref(p2) + " " + ref(p3) + "] /Count 3 >>");
  w.put(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " /AcroForm << /Fields [" + ref(field) + "] >> >>");
  // The root tells the writer which object the trailer names as the catalog.
  w.root = catalog;
  return w.bytes();
}

TEST(DocumentProbe, ThreePagesMatchTheGoldenOutput) {
  testsupport::TempDir dir("leafmill-document");
  const auto path = dir.path() / "three.pdf";
  testsupport::write_file(path, three_pages());
  // Runs the probe executable built at LEAFMILL_PROBE and compares its whole standard output with
  // the committed JSON-lines file.
  const auto result = testsupport::run_program({LEAFMILL_PROBE, "document", path.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string golden_path = std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/document/three_pages.jsonl";
  // With LEAFMILL_UPDATE_GOLDEN set, the golden file is overwritten with the current output before
  // the comparison. The check then passes and the file holds the new expected output.
  if (std::getenv("LEAFMILL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path, std::ios::binary) << result.out;
  std::ifstream in(golden_path, std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(result.out, golden) << "when the change is intended, run with LEAFMILL_UPDATE_GOLDEN=1";

  // Limiting the run to page 3 must drop the page 2 field value. Rotations are keyed by page
  // number, so page 3 appears with value 2.
  const auto selected = testsupport::run_program({LEAFMILL_PROBE, "document", path.string(), "--pages", "3"});
  ASSERT_EQ(selected.status, 0) << selected.err;
  EXPECT_EQ(selected.out.find("Ada"), std::string::npos);
  EXPECT_NE(selected.out.find("\"page_rotations\":{\"3\":2}"), std::string::npos) << selected.out;
}

}  // namespace
