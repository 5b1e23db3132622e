// Page numbers judged with their neighbouring pages on real PDFs: the extract probe over the
// folio-context entry, and folios reading its output or the PDF itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/document.hpp"
#include "extractor/positioned_text.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tounicode/entry.hpp"

namespace {

using testsupport::PdfWriter;

// Builds a PDF indirect reference to object `num` with generation 0; for example, ref(4) gives "4
// 0 R".
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// Six pages of body text with a footer: the running title (when `titled`) and the number;
// page `broken` (0: none) holds content the reader cannot parse.
std::string report(bool titled, int broken = 0) {
  PdfWriter w;
  // The font object's number goes into the resources passed at the end, so content can name it
  // /F1.
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<std::string> pages;
  for (int n = 1; n <= 6; ++n) {
    std::string c = "BT /F1 11 Tf 72 700 Td (Body text of page " + std::to_string(n) + " goes here.) Tj ET ";
    // The label (118 wide at 9 pt) set close before the number.
    if (titled) c += "BT /F1 9 Tf 200 40 Td (Annual report of the society) Tj ET ";
    // The label runs from 200 to 318, so the number at 322 sits 4 pt after it on the same
    // baseline.
    c += "BT /F1 9 Tf 322 40 Td (" + std::to_string(n) + ") Tj ET";
    // The broken page loses its body and footer as well, so nothing on it can be read.
    if (n == broken) c = "BT /F1 11 Tf 1 ] Tj ET";
    pages.push_back(c);
  }
  w.add_document(pages, "", "/Resources << /Font << /F1 " + ref(font) + " >> >>");
  return w.bytes();
}

// Returns the pages in the order the JSON lines show them, collapsing runs of one page: pages
// 3,3,1,1,2 give {3,1,2}. A page that returns after another page is listed again.
std::vector<int> item_pages(const std::string& jsonl) {
  std::vector<int> pages;
  std::size_t at = 0;
  while ((at = jsonl.find("\"page\":", at)) != std::string::npos) {
    // Skips the 7 characters of "page": so that stoi reads the number that follows.
    at += 7;
    const int page = std::stoi(jsonl.substr(at));
    if (pages.empty() || pages.back() != page) pages.push_back(page);
  }
  return pages;
}

struct ReportFile {
  // Built before the constructor body runs, which then places report.pdf inside this directory.
  testsupport::TempDir dir{"leafmill-folio-pdf"};
  std::string pdf;
  explicit ReportFile(const std::string& bytes) {
    pdf = (dir.path() / "report.pdf").string();
    testsupport::write_file(pdf, bytes);
  }
  testsupport::ProgramResult probe(std::vector<std::string> args) {
    // args is a copy, so putting the probe program first leaves the caller's vector untouched.
    args.insert(args.begin(), LEAFMILL_PROBE);
    return testsupport::run_program(args);
  }
};

TEST(FolioPdf, RunningFootersBringTheOtherPages) {
  ReportFile run(report(true));
  // Only page 3 is requested. Its number follows the running title, and the output lists page 3's
  // items, then those of pages 1, 2, 4, 5 and 6.
  const auto out = run.probe({"extract", run.pdf, "--pages", "3"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(item_pages(out.out), (std::vector<int>{3, 1, 2, 4, 5, 6}));
  const auto items = (run.dir.path() / "items.jsonl").string();
  // Saves the extract output as item JSON, so the folios command can judge it first from items and
  // then from the PDF.
  testsupport::write_file(items, out.out);
  const auto folios = run.probe({"folios", items});
  ASSERT_EQ(folios.status, 0) << folios.err;
  EXPECT_NE(folios.out.find("pages\t1,2,3,4,5,6"), std::string::npos) << folios.out;
  // The PDF itself gives the same decision.
  const auto direct = run.probe({"folios", run.pdf});
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_NE(direct.out.find("pages\t1,2,3,4,5,6"), std::string::npos) << direct.out;
}

TEST(FolioPdf, LoneNumbersNeedNoContext) {
  ReportFile run(report(false));
  const auto out = run.probe({"extract", run.pdf, "--pages", "3"});
  ASSERT_EQ(out.status, 0) << out.err;
  // With no label before it, page 3's number is settled on its own page, and no other page is
  // extracted.
  EXPECT_EQ(item_pages(out.out), std::vector<int>{3});
}

TEST(FolioPdf, BrokenContextPageIsLeftOut) {
  ReportFile run(report(true, 5));
  const auto out = run.probe({"extract", run.pdf, "--pages", "3"});
  ASSERT_EQ(out.status, 0) << out.err;
  // Page 5 drops out of the context while the run still exits 0. Requesting page 5 itself turns
  // the same parse failure into the command's error, with status 1.
  EXPECT_EQ(item_pages(out.out), (std::vector<int>{3, 1, 2, 4, 6}));
  const auto failing = run.probe({"extract", run.pdf, "--pages", "5"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.err.find("PDF parsing error"), std::string::npos) << failing.err;
}

TEST(FolioPdf, WithoutPagesTheEntryIsOneDriverCall) {
  auto doc = testsupport::load_pdf(report(true));
  const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  // With no page set, the folio-context entry is compared with one plain driver call on the same
  // document and font tables.
  const auto entry = leafmill::extractor::extract_positioned_text_with_folio_context_impl(doc, tables, std::nullopt, false);
  leafmill::extractor::content_stream::ExtractionOptions options;
  // This option is set on the direct call. The two item lists must then match text for text, and
  // the per-font decode stats must be equal in size.
  options.collect_run_coverage = 1;
  const auto driver = leafmill::extractor::extract_positioned_text_impl(doc, tables, std::nullopt, options, std::nullopt);
  ASSERT_TRUE(entry && driver);
  ASSERT_EQ(entry->items.size(), driver->items.size());
  for (std::size_t i = 0; i < entry->items.size(); ++i) EXPECT_EQ(entry->items[i].text, driver->items[i].text);
  EXPECT_EQ(entry->cid_decode_stats.size(), driver->cid_decode_stats.size());
}

}  // namespace
