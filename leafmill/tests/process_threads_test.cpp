// process_pdf_mem on several threads at once: each call has its own document and tables, so
// the results equal those of single runs.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <thread>
#include <vector>

#include "leafmill/lib.hpp"
#include "support/pdf_writer.hpp"

namespace {

using testsupport::PdfPage;
using testsupport::PdfWriter;
using Result = std::expected<leafmill::PdfProcessResult, leafmill::PdfError>;

// Two pages of plain prose plus an Info dictionary; the single-run check below relies on this file
// producing markdown.
std::string prose() {
  PdfWriter w;
  PdfPage first, second;
  first.text(72, 700, 12, "High water at Brest comes twice a day.")
      .text(72, 685, 12, "The spring tides reach seven metres.");
  second.text(72, 700, 12, "Neap tides stay below four metres.")
      .text(72, 685, 12, "Pilots read the tables every morning.");
  w.add_drawn_document({first, second});
  // The Info object is added after the drawn pages and is linked only through trailer_extra, so
  // the file carries a Title and Author in its trailer.
  w.trailer_extra = "/Info " + std::to_string(w.add("<< /Title (Tide Report) /Author (Harbour Office) >>")) + " 0 R";
  return w.bytes();
}

// A ruled two-column table under a heading line.
std::string ruled_table() {
  PdfWriter w;
  PdfPage page;
  page.text(72, 720, 16, "Harbour depths at the lowest tide");
  const char* rows[][2] = {{"Port", "Depth"}, {"Brest", "12"}, {"Cherbourg", "9"}, {"Saint-Malo", "7"}};
  double y = 680;
  for (const auto& row : rows) {
    // Each row gets two stroked cells, 150 and 100 wide, whose bottom sits 6 below the text
    // baseline; rows step down by 20, the cell height, so the cells touch. For example, row 1 at y
    // 680 spans 674 to 694, and row 2 at y 660 spans 654 to 674.
    page.stroke_rect(72, y - 6, 150, 20).stroke_rect(222, y - 6, 100, 20);
    page.text(78, y, 11, row[0]).text(228, y, 11, row[1]);
    y -= 20;
  }
  w.add_drawn_document({page});
  return w.bytes();
}

// A page with no text that only draws an 8x8 grey image, 64 one-byte samples, scaled by the cm
// matrix to fill a 612 by 792 page.
std::string scanned() {
  PdfWriter w;
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8",
                                 std::string(64, '\x80'), PdfWriter::Filter::Flate);
  w.add_document({"q 612 0 0 792 0 0 cm /Im1 Do Q\n"}, "",
                 "/Resources << /XObject << /Im1 " + std::to_string(image) + " 0 R >> >>");
  return w.bytes();
}

// processing_time_ms differs from run to run, so it is zeroed before results are compared; errors
// pass through unchanged.
Result without_time(Result r) {
  if (r) r->processing_time_ms = 0;
  return r;
}

TEST(ProcessPdfThreads, FourAtOnceEqualFourSingleRuns) {
  const std::vector<std::string> files = {prose(), ruled_table(), scanned(),
                                          "<!DOCTYPE html><html><body>not a PDF</body></html>"};
  std::vector<Result> single;
  // Reference results, computed one file at a time before any threads start.
  for (const auto& bytes : files) single.push_back(without_time(leafmill::process_pdf_mem(bytes)));
  // Requiring one success with markdown and one failure means both the value path and the error
  // path of the comparison are exercised.
  ASSERT_TRUE(single[0] && single[0]->markdown) << "the prose file converts";
  ASSERT_FALSE(single[3]) << "the HTML file fails";

  // Several rounds so that the runs overlap in different places.
  for (int round = 0; round < 3; ++round) {
    // The slots are preset so the vector exists before the threads start; each thread then writes
    // only its own index, so no two threads touch the same element.
    std::vector<Result> together(files.size(), std::unexpected(leafmill::PdfError::parse("not run")));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // i is captured by value because the loop variable keeps changing; files and together are
      // captured by reference and stay alive because every thread is joined below.
      threads.emplace_back([&, i] { together[i] = without_time(leafmill::process_pdf_mem(files[i])); });
    }
    // All threads must be joined before together is read; reading it earlier would race with the
    // writers.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(together[i], single[i]) << "file " << i;
  }
}

}  // namespace
