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

// The office library's entries: its content detection, and its reader dispatch
// followed by its markdown renderer. The PDF adapter entry stays empty while the
// PDF library is not part of the build.
document::OfficeLibrary office_library();

// The libraries the conversion calls; tests put fakes in. The PDF entry is absent
// while the PDF library is not part of the build.
struct Backends {
  std::optional<PdfEntry> pdf;
  document::OfficeLibrary office = office_library();
};

// A PDF body (or an office body whose content is a PDF) met while this build has
// no PDF reader.
struct NotBuilt {
  friend bool operator==(const NotBuilt&, const NotBuilt&) = default;
};
// NotBuilt, or the error text shown to the user.
using Failure = std::variant<NotBuilt, std::string>;

std::expected<ParsedDocument, Failure> convert(std::string_view bytes, const scrape::DocumentKind& kind,
                                               const Backends& backends);

}  // namespace documents
