#pragma once
// The document conversion of the scrape engine: PDF bodies to the PDF library,
// office bodies to the office conversion. Runs on a blocking-pool thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "document.hpp"
#include "scrape/classify.hpp"

namespace documents {

struct ParsedDocument {
  std::string markdown;
  std::optional<std::string> title;        // PDF only, when not blank
  std::optional<std::uint32_t> num_pages;  // PDF only
  std::uint64_t pages_needing_ocr = 0;     // PDF only
  std::string engine;                      // "local-pdf" or "local-document"
};

// What the PDF library's entry gives back, reduced to what the conversion reads.
struct PdfOutput {
  std::optional<std::string> markdown;
  std::optional<std::string> title;  // the document information title
  std::uint32_t page_count = 0;
  std::uint64_t pages_needing_ocr = 0;
};
// Bytes to the PDF library's result, or its error text.
using PdfEntry = std::function<std::expected<PdfOutput, std::string>(std::string_view bytes)>;

// The PDF library's entry as the conversion reads it: the markdown, the Info title, the page
// count and how many pages need OCR; an error becomes its display text. Conversions running at
// the same time split the library's default page threads between them.
std::expected<PdfOutput, std::string> convert_pdf_with_library(std::string_view bytes);

// The page threads of one PDF conversion while `conversions_running` run (itself included):
// the library's default divided among them, at least one.
unsigned pdf_page_threads(unsigned conversions_running);

// The office library's entries: its content detection, its PDF adapter, and its
// reader dispatch followed by its markdown renderer.
document::OfficeLibrary office_library();

// The libraries the conversion calls; tests put fakes in.
struct Backends {
  PdfEntry pdf = convert_pdf_with_library;
  document::OfficeLibrary office = office_library();
};

// A failure is the error text shown to the user.
std::expected<ParsedDocument, std::string> convert(std::string_view bytes, const scrape::DocumentKind& kind,
                                               const Backends& backends);

}  // namespace documents
