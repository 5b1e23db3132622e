// leafmill-probe pdf --scan: what a page draws, printed as one JSON line, also for hostile pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::PdfWriter;

// Builds an indirect reference to generation 0 of object `num`. For example, ref(7) gives "7 0 R".
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// The probe's first output line parsed as JSON, with the peak resident memory in KiB that
// run_program measured for the child.
struct Scan {
  nlohmann::json line;
  long peak_rss_kib = 0;
};

// Writes the writer's bytes to x.pdf in a fresh temporary directory and runs the probe with "pdf
// --scan 1". It expects exit status 0 and parses only the text before the first newline. If no
// newline appears, both expectations record a failure and an empty Scan is returned without
// parsing.
Scan probe_scan(const PdfWriter& w) {
  testsupport::TempDir dir("leafmill-scan");
  const auto path = dir.path() / "x.pdf";
  testsupport::write_file(path, w.bytes());
  auto result = testsupport::run_program({LEAFMILL_PROBE, "pdf", "--scan", "1", path.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  const auto end = result.out.find('\n');
  EXPECT_NE(end, std::string::npos) << result.out << result.err;
  if (end == std::string::npos) return {};
  return {nlohmann::json::parse(result.out.substr(0, end)), result.peak_rss_kib};
}

// A scanned page: an image over the whole page and its OCR text layer in render mode 3.
PdfWriter scanned_page(const std::string& extra_text) {
  PdfWriter w;
  // A one-pixel gray image. The cm on the next statement stretches its unit square to the full 612
  // x 792 page.
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceGray", "x");
  // The image is painted inside q/Q. The two Tj shows run in render mode 3, which is invisible.
  // `extra_text` goes before ET, so a case can add shows to the same text object with the mode
  // still in force.
  w.add_document({"q 612 0 0 792 0 0 cm /Im1 Do Q BT /F1 12 Tf 3 Tr 72 700 Td (Hello) Tj 0 -14 Td (World) Tj " +
                  extra_text + " ET"},
                 "", "/Resources << /XObject << /Im1 " + ref(image) + " >> >>");
  return w;
}

TEST(ContentScanProbe, ScannedPageWithItsTextLayer) {
  // image_area is 612 * 792 because cm maps the unit square onto the whole page. All 4096 cells of
  // the 64 x 64 grid are painted.
  const auto scan = probe_scan(scanned_page("")).line;
  EXPECT_EQ(scan["page_box"], nlohmann::json::parse("[0,0,612,792]"));
  EXPECT_EQ(scan["image_visible"], true);
  EXPECT_EQ(scan["image_area"], 612 * 792);
  EXPECT_EQ(scan["painted_cells"], 4096);
  EXPECT_EQ(scan["text_shows"], 2);
  EXPECT_EQ(scan["invisible_shows"], 2);
  EXPECT_EQ(scan["scan_incomplete"], false);
  EXPECT_EQ(scan["font_names"], nlohmann::json::parse(R"(["F1"])"));
  EXPECT_EQ(scan["distinct_bytes"], 7);  // H e l o W r d

  // "0 Tr" switches back to filled text, so the third show is counted but the invisible count
  // stays at 2.
  const auto visible = probe_scan(scanned_page("0 Tr (x) Tj")).line;
  EXPECT_EQ(visible["text_shows"], 3);
  EXPECT_EQ(visible["invisible_shows"], 2);
}

TEST(ContentScanProbe, HostilePagesEndWithALine) {
  // 256 MiB of zeros behind Flate.
  const std::string bomb = testsupport::flate_compress_repeated(std::string(1024, '\0'), 256 * 1024);
  {
    PdfWriter w;
    const int stream = w.add_stream("/Filter /FlateDecode", bomb);
    testsupport::add_one_page(w, "/Contents " + ref(stream));
    // Peak RSS must stay under 256 * 1024 KiB, so the 256 MiB of decoded zeros are never held at
    // once. The scan must still report itself incomplete.
    const auto scan = probe_scan(w);
    EXPECT_EQ(scan.line["scan_incomplete"], true);
    EXPECT_LT(scan.peak_rss_kib, 256 * 1024);
  }
  {
    PdfWriter w;
    const int stream = w.add_stream("/Filter /FlateDecode", bomb);
    std::string many;
    // The same bomb stream is listed 10000 times in /Contents. Each entry would decode to 256 MiB,
    // so only an incomplete scan can end in time.
    for (int i = 0; i < 10000; ++i) many += ref(stream) + " ";
    testsupport::add_one_page(w, "/Contents [" + many + "]");
    EXPECT_EQ(probe_scan(w).line["scan_incomplete"], true);
  }
  {
    // 256 levels of 256 clip-text regions each, then paints that overlap none of them.
    std::string content;
    // 256 nested q levels each hold 256 clip-mode (7 Tr) shows, giving 256 * 256 = 65536 pending
    // shows. None of the later fills reveals them, and the flood of fills must still leave a line.
    for (int level = 0; level < 256; ++level) {
      content += "q\n";
      for (int i = 0; i < 256; ++i) content += "BT /F1 1 Tf 7 Tr 0 0 Td (x) Tj ET\n";
    }
    for (int i = 0; i < 100000; ++i) content += "500 500 1 1 re f\n";
    PdfWriter w;
    w.add_document({content});
    const auto scan = probe_scan(w).line;
    EXPECT_EQ(scan["scan_incomplete"], true);
    EXPECT_EQ(scan["pending_clip_shows"], 65536);
  }
  {
    PdfWriter w;
    // Roughly 2.4 million copies of the inline-image unit decode to 32 MiB. More than 1000 inline
    // images must be counted, and this case does not exhaust the scan.
    const std::string unit = "BI /F /A ID x ";
    const int stream = w.add_stream("/Filter /FlateDecode",
                                    testsupport::flate_compress_repeated(unit, (std::size_t{32} << 20) / unit.size()));
    testsupport::add_one_page(w, "/Contents " + ref(stream));
    const auto scan = probe_scan(w).line;
    EXPECT_GT(scan["inline_images"].get<long>(), 1000);
    EXPECT_EQ(scan["scan_incomplete"], false);
  }
}

}  // namespace
