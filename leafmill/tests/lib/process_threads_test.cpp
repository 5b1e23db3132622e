// process_pdf_mem on several threads at once: each call has its own document and tables, so
// the results equal those of single runs. One document's pages read on several threads give
// the result of one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include "extractor/document.hpp"
#include "item_json.hpp"
#include "leafmill/lib.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "tounicode/entry.hpp"

namespace {

using testsupport::PdfPage;
using testsupport::PdfWriter;
using Result = std::expected<leafmill::PdfProcessResult, leafmill::PdfError>;

std::string prose() {
  PdfWriter w;
  PdfPage first, second;
  first.text(72, 700, 12, "High water at Brest comes twice a day.")
      .text(72, 685, 12, "The spring tides reach seven metres.");
  second.text(72, 700, 12, "Neap tides stay below four metres.")
      .text(72, 685, 12, "Pilots read the tables every morning.");
  w.add_drawn_document({first, second});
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
    page.stroke_rect(72, y - 6, 150, 20).stroke_rect(222, y - 6, 100, 20);
    page.text(78, y, 11, row[0]).text(228, y, 11, row[1]);
    y -= 20;
  }
  w.add_drawn_document({page});
  return w.bytes();
}

std::string scanned() {
  PdfWriter w;
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8",
                                 std::string(64, '\x80'), PdfWriter::Filter::Flate);
  w.add_document({"q 612 0 0 792 0 0 cm /Im1 Do Q\n"}, "",
                 "/Resources << /XObject << /Im1 " + std::to_string(image) + " 0 R >> >>");
  return w.bytes();
}

// A manual of `count` pages: headings, prose, ruled tables, underlined words, rules and page
// numbers, with a different mix on every page.
std::vector<PdfPage> manual_pages(int count) {
  std::vector<PdfPage> pages(count);
  for (int p = 0; p < count; ++p) {
    auto& page = pages[p];
    double y = 740;
    if (p % 5 == 0) {
      page.text(72, y, 18, "Chapter " + std::to_string(p / 5 + 1) + ": Tides of the northern coast");
      y -= 30;
    }
    for (int line = 0; line < 12 + p % 7; ++line) {
      page.text(72, y, 10, "Line " + std::to_string(line) + " of page " + std::to_string(p + 1) +
                               ": the harbour pilots read the tables every morning.");
      y -= 13;
    }
    if (p % 3 == 1) {
      page.text(72, y, 10, "See the warning").stroke_line(72, y - 2, 140, y - 2);
      y -= 20;
    }
    if (p % 4 == 2) {
      const char* rows[][3] = {{"Port", "Depth", "Range"}, {"Brest", "12", "7.1"}, {"Cherbourg", "9", "6.4"}};
      for (const auto& row : rows) {
        for (int c = 0; c < 3; ++c) page.stroke_rect(72 + 120 * c, y - 6, 120, 20).text(78 + 120 * c, y, 10, row[c]);
        y -= 20;
      }
    }
    page.stroke_line(72, 60, 540, 60).text(300, 40, 9, std::to_string(p + 1));
  }
  return pages;
}

Result without_time(Result r) {
  if (r) r->processing_time_ms = 0;
  return r;
}

TEST(ProcessPdfThreads, FourAtOnceEqualFourSingleRuns) {
  const std::vector<std::string> files = {prose(), ruled_table(), scanned(),
                                          "<!DOCTYPE html><html><body>not a PDF</body></html>"};
  std::vector<Result> single;
  for (const auto& bytes : files) single.push_back(without_time(leafmill::process_pdf_mem(bytes)));
  ASSERT_TRUE(single[0] && single[0]->markdown) << "the prose file converts";
  ASSERT_FALSE(single[3]) << "the HTML file fails";

  // Several rounds so that the runs overlap in different places.
  for (int round = 0; round < 3; ++round) {
    std::vector<Result> together(files.size(), std::unexpected(leafmill::PdfError::parse("not run")));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
      threads.emplace_back([&, i] { together[i] = without_time(leafmill::process_pdf_mem(files[i])); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(together[i], single[i]) << "file " << i;
  }
}

TEST(ProcessPdfThreads, OneTwoAndEightThreadsGiveTheSameResult) {
  PdfWriter w;
  w.add_drawn_document(manual_pages(41));
  const std::string bytes = w.bytes();
  leafmill::PdfOptions options;
  options.threads = 1;
  const Result one = without_time(leafmill::process_pdf_mem(bytes, options));
  ASSERT_TRUE(one && one->markdown) << "the manual converts";
  EXPECT_EQ(one->page_count, 41u);
  EXPECT_NE(one->markdown->find("Chapter 9: Tides"), std::string::npos);
  EXPECT_NE(one->markdown->find("Cherbourg"), std::string::npos);
  for (const std::uint32_t threads : {2u, 8u}) {
    options.threads = threads;
    EXPECT_EQ(without_time(leafmill::process_pdf_mem(bytes, options)), one) << threads << " threads";
  }
}

// Pages analysed for classification on several threads: pages whose only font cannot be decoded
// are sent to OCR as in one thread (their analyses use the run's cache of font fallbacks, so
// they are analysed in turn), and the rest is taken from the workers.
TEST(ProcessPdfThreads, ClassificationOnThreadsSendsTheSamePagesToOcr) {
  PdfWriter w;
  const int helvetica = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const int bare = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /Bare /Encoding /Identity-H /DescendantFonts [] >>");
  std::vector<std::string> contents;
  for (int p = 1; p <= 40; ++p) {
    if (p == 11 || p == 12 || p == 29) {
      contents.push_back("BT /F2 12 Tf 72 700 Td <0011002200330044> Tj 0 -14 Td <00550066> Tj ET");
    } else {
      contents.push_back("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(p) +
                         ": the pilots read the tide tables every morning.) Tj ET");
    }
  }
  w.add_document(contents, "",
                 "/Resources << /Font << /F1 " + std::to_string(helvetica) + " 0 R /F2 " + std::to_string(bare) +
                     " 0 R >> >>");
  const std::string bytes = w.bytes();
  leafmill::PdfOptions options;
  options.threads = 1;
  const Result one = without_time(leafmill::process_pdf_mem(bytes, options));
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->ocr_pages, (std::vector<std::uint32_t>{11, 12, 29}));
  for (const std::uint32_t threads : {2u, 8u}) {
    options.threads = threads;
    EXPECT_EQ(without_time(leafmill::process_pdf_mem(bytes, options)), one) << threads << " threads";
  }
}

std::vector<std::string> item_lines(const leafmill::extractor::ExtractionOutput& out) {
  std::vector<std::string> lines;
  for (const auto& item : out.items) lines.push_back(leafmill_test::item_json_line(item));
  return lines;
}

// The document's content allowance is charged in page order: it runs out on the same page
// whatever the thread count, and every page after it reads as empty.
TEST(ExtractDocumentOnThreads, ContentAllowanceRunsOutOnTheSamePage) {
  const auto pages = manual_pages(24);
  PdfWriter w;
  w.add_drawn_document(pages);
  auto doc = testsupport::load_pdf(w.bytes());
  const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  std::uint64_t allowance = pages[10].content().size() / 2;
  for (int p = 0; p < 10; ++p) allowance += pages[p].content().size();
  std::vector<std::vector<std::string>> runs;
  for (const unsigned threads : {1u, 3u, 8u}) {
    const auto out = leafmill::extractor::extract_document_on_threads(doc, nullptr, nullptr, tables, {}, threads,
                                                                      allowance);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(std::any_of(out->items.begin(), out->items.end(), [](const auto& i) { return i.page == 10; }));
    EXPECT_FALSE(std::any_of(out->items.begin(), out->items.end(), [](const auto& i) { return i.page > 11; }));
    runs.push_back(item_lines(*out));
  }
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
  // Without the bound every page is read, on any thread count.
  const auto whole = leafmill::extractor::extract_document_on_threads(doc, nullptr, nullptr, tables, {}, 1);
  const auto whole_threads = leafmill::extractor::extract_document_on_threads(doc, nullptr, nullptr, tables, {}, 5);
  ASSERT_TRUE(whole && whole_threads);
  EXPECT_EQ(whole->items.back().page, 24u);
  EXPECT_EQ(item_lines(*whole_threads), item_lines(*whole));
  EXPECT_EQ(whole_threads->rects.size(), whole->rects.size());
  EXPECT_EQ(whole_threads->lines.size(), whole->lines.size());
}

}  // namespace
