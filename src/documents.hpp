#pragma once
// The document conversion of the scrape engine: PDF bodies to the PDF library,
// office bodies to the office conversion. Runs on a blocking-pool thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
// count and how many pages need OCR; an error becomes its display text.
std::expected<PdfOutput, std::string> convert_pdf_with_library(std::string_view bytes);

// The office library's entries: its content detection, and its reader dispatch
// followed by its markdown renderer. The PDF adapter entry stays empty: binding it is the
// office library's part.
document::OfficeLibrary office_library();

// The libraries the conversion calls; tests put fakes in.
struct Backends {
  PdfEntry pdf = convert_pdf_with_library;
  document::OfficeLibrary office = office_library();
};

// A PDF body (or an office body whose content is a PDF) met while this build has
// no PDF reader.
struct NotBuilt {
  friend bool operator==(const NotBuilt&, const NotBuilt&) = default;
};
// NotBuilt (office documents only), or the error text shown to the user.
using Failure = std::variant<NotBuilt, std::string>;

std::expected<ParsedDocument, Failure> convert(std::string_view bytes, const scrape::DocumentKind& kind,
                                               const Backends& backends);

}  // namespace documents
