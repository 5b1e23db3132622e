#pragma once
// The office library's PDF entry: PDF bytes to markdown through the PDF library, with a
// second look at the pages the library believes need OCR.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/lib.hpp"
#include "quirewell/error.hpp"

namespace quirewell::formats::pdf {

using Markdown = std::expected<std::string, error::ConvertError>;

// The whole file in memory to markdown ending in one line feed; NeedsOcr when a flagged
// page still fails the checks below, Unsupported when there is no text at all.
Markdown to_markdown(std::string_view bytes);

// The one mapping of the PDF library's errors.
error::ConvertError map_error(const leafmill::PdfError& error);

// ---- The steps of to_markdown, exposed for tests ----------------------------------------

// Given the library's result: re-checks its flagged pages over `bytes` (loaded again) and
// finishes with its markdown.
Markdown from_library_result(const leafmill::PdfProcessResult& result, std::string_view bytes);

// The last step: the library's markdown ending in one line feed, or Unsupported when it is
// missing or blank.
Markdown finish_markdown(const std::optional<std::string>& markdown, leafmill::detector::PdfType type,
                         std::uint32_t page_count);

// A page that draws a large image and (almost) no text that could be read.
bool looks_scanned(const leafmill::detector::PageAnalysis& analysis);

// What the re-check found about one flagged page.
struct PageEvidence {
  bool invisible_text = false;
  bool vector_text = false;
  bool scanned = false;
  bool garbled_list_hit = false;  // the text-quality analysis suspects the page
  bool marked = false;            // the extractor met codes its fonts cannot decode
  std::string markdown;           // the page converted on its own (empty for a list hit)
};

// Whether the page still needs OCR.
bool still_needs_ocr(const PageEvidence& evidence);

// The flagged pages that still need OCR, in the order given; pages beyond the document's
// page count stay without being examined.
std::expected<std::vector<std::uint32_t>, leafmill::PdfError> recheck_flagged_pages(
    std::string_view bytes, const std::vector<std::uint32_t>& flagged);

}  // namespace quirewell::formats::pdf
