// The PDF entry: library errors, the library's markdown, and the second look at flagged pages.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "quirewell/pdf.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace pdf = quirewell::formats::pdf;
using quirewell::error::ConvertError;
using quirewell::error::to_string;
using testsupport::PdfWriter;

std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// One page per content, all using the Type1 font F1.
std::string text_pdf(const std::vector<std::string>& pages) {
  PdfWriter w;
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Every page shares one resource dictionary that maps /F1 to the font object. That object is
  // added first, so its number is known here.
  w.add_document(pages, "", "/Resources << /Font << /F1 " + ref(font) + " >> >>");
  return w.bytes();
}

const std::string REPORT =
    "BT /F1 12 Tf 72 700 Td (Tide tables for the week) Tj 0 -16 Td (High water comes at noon and low water at six.) Tj "
    "0 -16 Td (The harbour keeps its gates open through the evening.) Tj ET";

// One page drawing one 800 x 750 image (600,000 pixels) and no text.
std::string scan_pdf() {
  PdfWriter w;
  // 800 × 750 = 600,000 bytes of a single grey value, one byte per pixel for 8-bit DeviceGray,
  // stored Flate-compressed.
  const int image = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 800 /Height 750 /BitsPerComponent 8 /ColorSpace /DeviceGray",
      std::string(800 * 750, '\x80'), PdfWriter::Filter::Flate);
  // Draws the image scaled to 600 × 562 units at (6, 100). With no text operator, the page has no
  // extractable text.
  w.add_document({"q 600 0 0 562 6 100 cm /Im1 Do Q"}, "", "/Resources << /XObject << /Im1 " + ref(image) + " >> >>");
  return w.bytes();
}

std::string text_of(const pdf::Markdown& got) { return got ? *got : "error: " + to_string(got.error()); }

TEST(PdfAdapter, LibraryErrorsMapped) {
  using leafmill::PdfError;
  // I/O errors carry the error code's message, and parse and invalid-structure errors become
  // Malformed with a detail. not_a_pdf adds the prefix "not a PDF: ", and encrypted stays
  // Encrypted.
  const std::pair<PdfError, ConvertError> cases[] = {
      {PdfError::io_error(std::make_error_code(std::errc::broken_pipe)),
       {ConvertError::Io{std::make_error_code(std::errc::broken_pipe).message()}}},
      {PdfError::parse("no trailer"), ConvertError::malformed("no trailer")},
      {PdfError::encrypted(), {ConvertError::Encrypted{}}},
      {PdfError::invalid_structure(), ConvertError::malformed("invalid PDF structure")},
      {PdfError::not_a_pdf("file appears to be HTML"), ConvertError::malformed("not a PDF: file appears to be HTML")},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(pdf::map_error(from), to) << from.display();
}

TEST(PdfAdapter, NotAPdfAndEncrypted) {
  // HTML bytes fail with the same detail as the not_a_pdf mapping above, reported as a malformed
  // document.
  EXPECT_EQ(text_of(pdf::to_markdown("<!DOCTYPE html><html><body><p>x</p></body></html>")),
            "error: malformed document: not a PDF: file appears to be HTML");

  testsupport::TempDir dir;
  testsupport::write_file(dir / "plain.pdf", text_pdf({REPORT}));
  // The qpdf tool must be on the PATH; it writes an encrypted copy using 256-bit keys.
  const auto made = testsupport::run_program({"qpdf", "--encrypt", "reader", "owner", "256", "--",
                                              (dir / "plain.pdf").string(), (dir / "locked.pdf").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(text_of(pdf::to_markdown(testsupport::read_file(dir / "locked.pdf"))), "error: document is encrypted");
}

TEST(PdfAdapter, TextPdfGivesLibraryMarkdownWithOneLineFeed) {
  const std::string bytes = text_pdf({REPORT});
  // Calls the library directly first to pin the preconditions: no page flagged for OCR and some
  // markdown present, so the adapter takes its plain path.
  const auto library = leafmill::process_pdf_mem(bytes);
  ASSERT_TRUE(library) << library.error().display();
  ASSERT_TRUE(library->ocr_pages.empty());
  ASSERT_TRUE(library->markdown);
  const auto got = pdf::to_markdown(bytes);
  ASSERT_TRUE(got) << to_string(got.error());
  // Three lines of one size at ordinary leading are one paragraph, ended by one line feed.
  EXPECT_EQ(*got,
            "Tide tables for the week High water comes at noon and low water at six. "
            "The harbour keeps its gates open through the evening.\n");
}

// Missing or whitespace-only markdown becomes an unsupported-input error naming the PDF type and
// page count. Otherwise a line feed is appended only when none ends the text.
TEST(PdfAdapter, LastStep) {
  using leafmill::detector::PdfType;
  const std::string none = "error: unsupported input: PDF has no extractable text (Scanned, 1 pages)";
  EXPECT_EQ(text_of(pdf::finish_markdown(std::nullopt, PdfType::Scanned, 1)), none);
  EXPECT_EQ(text_of(pdf::finish_markdown(" \n\t\n", PdfType::Scanned, 1)), none);
  EXPECT_EQ(text_of(pdf::finish_markdown(std::nullopt, PdfType::Mixed, 7)),
            "error: unsupported input: PDF has no extractable text (Mixed, 7 pages)");
  EXPECT_EQ(text_of(pdf::finish_markdown("# T\n\nx", PdfType::TextBased, 1)), "# T\n\nx\n");
  EXPECT_EQ(text_of(pdf::finish_markdown("# T\n\nx\n", PdfType::TextBased, 1)), "# T\n\nx\n");
  // Trailing blank lines are kept: the final step adds a missing line feed but does not trim.
  EXPECT_EQ(text_of(pdf::finish_markdown("x\n\n", PdfType::TextBased, 1)), "x\n\n");
}

TEST(PdfAdapter, ScannedPageVerdict) {
  leafmill::detector::PageAnalysis base;
  base.has_large_images = true;
  struct Case {
    const char* name;
    std::uint32_t shows, inline_images, alnum;
    bool large, decodable, scanned;
  };
  // In these cases, 50 shows, two inline images or ten distinct alphanumerics each clear a page.
  // At 49 shows a decodable font clears it, while 9 shows stays scanned even with one.
  const Case cases[] = {
      {"large image, no text", 0, 0, 0, true, true, true},
      {"large image, 9 shows", 9, 5, 40, true, true, true},
      {"no large image", 0, 0, 0, false, false, false},
      {"49 shows, few letters, no font", 49, 1, 9, true, false, true},
      {"49 shows, a decodable font", 49, 1, 9, true, true, false},
      {"50 shows", 50, 1, 9, true, false, false},
      {"two inline images", 20, 2, 9, true, false, false},
      {"ten distinct letters", 20, 1, 10, true, false, false},
  };
  for (const auto& c : cases) {
    auto a = base;
    a.shown_strings = c.shows;
    a.image_count = c.inline_images;
    a.distinct_alnum_bytes = c.alnum;
    a.has_large_images = c.large;
    a.has_decodable_font = c.decodable;
    EXPECT_EQ(pdf::looks_scanned(a), c.scanned) << c.name;
  }
}

TEST(PdfAdapter, StillNeedsOcrVerdict) {
  // An ordinary sentence; the evidence built on it is the only one expected not to need OCR.
  const std::string clean = "The harbour keeps its gates open through the evening, and the boats come home.\n";
  pdf::PageEvidence ok;
  ok.markdown = clean;
  EXPECT_FALSE(pdf::still_needs_ocr(ok));
  struct Case {
    const char* name;
    pdf::PageEvidence evidence;
  };
  // with copies the clean evidence and applies one change, so each case differs in one respect;
  // the garbled-list case also empties the markdown.
  auto with = [&](auto change) {
    pdf::PageEvidence e = ok;
    change(e);
    return e;
  };
  // Any single flag is enough to need OCR. So is markdown that is empty, blank, contains U+FFFD,
  // uses dollars for spaces, or is mostly runs of punctuation.
  const Case cases[] = {
      {"invisible text", with([](auto& e) { e.invisible_text = true; })},
      {"vector text", with([](auto& e) { e.vector_text = true; })},
      {"scanned", with([](auto& e) { e.scanned = true; })},
      {"garbled list hit", with([](auto& e) { e.garbled_list_hit = true; e.markdown.clear(); })},
      {"marked page", with([](auto& e) { e.marked = true; })},
      {"empty markdown", with([](auto& e) { e.markdown.clear(); })},
      {"blank markdown", with([](auto& e) { e.markdown = " \n\n\t"; })},
      {"replacement character", with([](auto& e) { e.markdown = "The harbour \xEF\xBF\xBD keeps its gates open.\n"; })},
      {"dollars for spaces", with([](auto& e) { e.markdown = "The$harbour$keeps$its$gates$open$through$the$evening$and$the$boats$come$home\n"; })},
      {"garbage text", with([](auto& e) { e.markdown = std::string(30, '%') + " " + std::string(30, '&') + " ok\n"; })},
  };
  for (const auto& c : cases) EXPECT_TRUE(pdf::still_needs_ocr(c.evidence)) << c.name;
}

TEST(PdfAdapter, ScannedPageStillNeedsOcr) {
  const std::string bytes = scan_pdf();
  const auto library = leafmill::process_pdf_mem(bytes);
  ASSERT_TRUE(library) << library.error().display();
  EXPECT_EQ(library->ocr_pages, std::vector<std::uint32_t>{1});
  // The recheck keeps page 1 flagged, and the adapter reports it as needing OCR with the page and
  // the page count.
  EXPECT_EQ(text_of(pdf::to_markdown(bytes)), "error: page 1 of 1 needs OCR");

  testsupport::TempDir dir;
  testsupport::write_file(dir / "scan.pdf", bytes);
  // Through the probe, the same error exits with status 1, prints nothing on stdout and only the
  // message on stderr.
  const auto probe = testsupport::run_program({QUIREWELL_PROBE, "convert", (dir / "scan.pdf").string()});
  EXPECT_EQ(probe.status, 1);
  EXPECT_EQ(probe.out, "");
  EXPECT_EQ(probe.err, "page 1 of 1 needs OCR\n");
}

TEST(PdfAdapter, FlaggedPagesRecheckedOnTheirOwnTerms) {
  // Two real text pages. The library result below is built by hand, so its flags can be set freely
  // while the recheck reads these bytes.
  const std::string bytes = text_pdf({REPORT, REPORT});
  // The library's result as the adapter reads it.
  leafmill::PdfProcessResult library;
  library.markdown = "# Tide tables\n\nfrom the library";
  library.page_count = 2;
  // Clean text clears a flagged page; the library's markdown is returned.
  library.ocr_pages = {2, 1};
  EXPECT_EQ(text_of(pdf::from_library_result(library, bytes)), "# Tide tables\n\nfrom the library\n");
  // Text the library found is never withheld for pages it flagged.
  library.ocr_pages = {5, 1, 3};
  // Pages 5 and 3 lie beyond the two-page document, yet the markdown is still returned.
  EXPECT_EQ(text_of(pdf::from_library_result(library, bytes)), "# Tide tables\n\nfrom the library\n");
  // Without text, a page beyond the page count stays flagged without being looked at.
  library.markdown = " \n";
  // The remaining pages keep their given order with page 1 removed, and the count is 2.
  EXPECT_EQ(pdf::from_library_result(library, bytes).error(), (ConvertError{ConvertError::NeedsOcr{{5, 3}, 2}}));
  // Cleared pages and no markdown: no extractable text.
  library.ocr_pages = {1};
  library.markdown.reset();
  // With every flag cleared and the markdown reset, the final step's no-text error is reached.
  EXPECT_EQ(text_of(pdf::from_library_result(library, bytes)),
            "error: unsupported input: PDF has no extractable text (TextBased, 2 pages)");
  // The second load fails like the first would.
  EXPECT_EQ(text_of(pdf::from_library_result(library, "<html></html>")),
            "error: malformed document: not a PDF: file appears to be HTML");
  // A flagged page without text and one with a large image stay flagged.
  const std::string mixed = text_pdf({REPORT, ""});
  library.ocr_pages = {2, 1};
  // Only pages that stay flagged are returned: page 1 has text and is cleared, while page 2 stays.
  EXPECT_EQ(pdf::recheck_flagged_pages(mixed, library.ocr_pages), std::vector<std::uint32_t>{2});
  EXPECT_EQ(pdf::recheck_flagged_pages(scan_pdf(), {1}), std::vector<std::uint32_t>{1});
}

}  // namespace
