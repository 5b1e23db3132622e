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
  // Enough pages for several analysis workers.
  for (int p = 1; p <= 200; ++p) {
    if (p == 11 || p == 12 || p == 29 || p == 170) {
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
  EXPECT_EQ(one->ocr_pages, (std::vector<std::uint32_t>{11, 12, 29, 170}));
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

// A ToUnicode map sending code <41> to `to` (four hex digits).
std::string one_code_map(const std::string& to) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def 1 begincodespacerange "
         "<00> <FF> endcodespacerange 1 beginbfchar <41> <" +
         to + "> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
}

bool same_map(const leafmill::tounicode::ToUnicodeCMap& a, const leafmill::tounicode::ToUnicodeCMap& b) {
  return a.ranges == b.ranges && a.entries == b.entries && a.gap_fills == b.gap_fills &&
         a.codes_are_unicode == b.codes_are_unicode && a.code_bytes == b.code_bytes && a.code_space == b.code_space;
}

// The font tables of a long document that drops its objects, read in runs of pages on several
// threads: the same entries as one pass, the first page to show a key still deciding its entry
// when fonts share a ToUnicode map, and keys first met late in the document kept.
TEST(FontTablesOnThreads, RunsOfPagesGiveTheTableOfOnePass) {
  PdfWriter w;
  // Enough objects that the document drops what it has read in long walks.
  for (int i = 0; i < 20000; ++i) w.add("<< /Filler " + std::to_string(i) + " >>");
  const int shared = w.add_stream("", one_code_map("0042"));
  const int late = w.add_stream("", one_code_map("0043"));
  const int both_ends = w.add_stream("", one_code_map("0044"));
  const auto font = [&](const char* base, int map) {
    return w.add("<< /Type /Font /Subtype /Type1 /BaseFont /" + std::string(base) +
                 " /Encoding /WinAnsiEncoding /ToUnicode " + std::to_string(map) + " 0 R >>");
  };
  const int first = font("Helvetica", shared);
  const int same_map_other_font = font("Courier", shared);
  const int second_half = font("Times-Roman", late);
  const int early_and_last = font("Helvetica-Bold", both_ends);
  const int tree = w.reserve();
  std::string kids;
  constexpr int PAGES = 300;
  for (int p = 1; p <= PAGES; ++p) {
    std::string fonts = "/F1 " + std::to_string(first) + " 0 R";
    if (p == 10 || p == 200) fonts += " /F2 " + std::to_string(same_map_other_font) + " 0 R";
    if (p >= 150) fonts += " /F3 " + std::to_string(second_half) + " 0 R";
    if (p == 5 || p == PAGES) fonts += " /F4 " + std::to_string(early_and_last) + " 0 R";
    const int content = w.add_stream("", "BT /F1 12 Tf 72 700 Td (A) Tj ET");
    const int page = w.add("<< /Type /Page /Parent " + std::to_string(tree) +
                           " 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
                           " 0 R /Resources << /Font << " + fonts + " >> >> >>");
    kids += std::to_string(page) + " 0 R ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(PAGES) + " >>");
  w.root = w.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const std::string bytes = w.bytes();

  auto doc = testsupport::load_pdf(bytes);
  ASSERT_TRUE(doc.releases_objects());
  ASSERT_EQ(doc.pages().size(), static_cast<std::size_t>(PAGES));
  const auto one = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  ASSERT_EQ(one.entries().size(), 3u);
  for (const unsigned threads : {2u, 8u}) {
    auto reading = testsupport::load_pdf(bytes);
    const auto shared_out = leafmill::tounicode::FontCMaps::from_doc_pages_on_threads(reading, threads);
    EXPECT_EQ(shared_out.origins(), one.origins()) << threads << " threads";
    ASSERT_EQ(shared_out.entries().size(), one.entries().size()) << threads << " threads";
    for (const auto& [key, entry] : one.entries()) {
      const auto* found = shared_out.find(key);
      ASSERT_NE(found, nullptr) << "key " << key << ", " << threads << " threads";
      EXPECT_TRUE(same_map(found->primary, entry.primary)) << "key " << key << ", " << threads << " threads";
      EXPECT_EQ(found->alternate.has_value(), entry.alternate.has_value()) << "key " << key;
      EXPECT_EQ(found->fallback.has_value(), entry.fallback.has_value()) << "key " << key;
    }
  }
}

}  // namespace
