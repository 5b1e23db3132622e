#pragma once
// The document conversion of the scrape engine: PDF bodies to the PDF library,
// office bodies to the office conversion. Runs on a blocking-pool thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "budget/budget.hpp"
#include "office.hpp"
#include "scrape/classify.hpp"

namespace documents {

struct ParsedDocument {
  std::string markdown;
  std::optional<std::string> title;        // PDF only, when not blank
  std::optional<std::uint32_t> num_pages;  // PDF only
  // PDF only: pages showing images without text, and pages whose text reads garbled.
  std::vector<std::uint32_t> image_pages_without_text;
  std::vector<std::uint32_t> garbled_text_pages;
  std::string engine;                      // "local-pdf" or "local-document"
};

// What the PDF library's entry gives back, reduced to what the conversion reads.
struct PdfOutput {
  std::optional<std::string> markdown;
  std::optional<std::string> title;  // the document information title
  std::uint32_t page_count = 0;
  std::vector<std::uint32_t> image_pages_without_text;
  std::vector<std::uint32_t> garbled_text_pages;
};
// Bytes to the PDF library's result, or its error text.
using PdfEntry = std::function<std::expected<PdfOutput, std::string>(std::string_view bytes)>;

// The PDF library's entry as the conversion reads it: the markdown, the Info title, the page
// count and which pages lack text or read garbled; an error becomes its display text. Conversions
// running at the same time split the library's default page threads between them.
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

// What one conversion may take: the bytes its threads hold allocated (counted by the program's
// allocator) and the time until the request's own deadline.
struct ConvertLimits {
  std::uint64_t memory_bytes = budget::DEFAULT_MEMORY_BYTES;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// A failure is the error text shown to the user. A conversion that passes its limits, or that
// runs out of memory anywhere, fails with a message that says so.
std::expected<ParsedDocument, std::string> convert(std::string_view bytes, const scrape::DocumentKind& kind,
                                               const Backends& backends, const ConvertLimits& limits = {});

// The warning about a converted PDF's missing or garbled pages, by page number; empty when
// every page's text came out.
std::string pdf_pages_warning(const ParsedDocument& parsed);

}  // namespace documents
