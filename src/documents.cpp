#include "documents.hpp"

#include <fmt/format.h>

#include "leafmill/lib.hpp"
#include "scrape_constants.hpp"
#include "text/text.hpp"

namespace documents {

std::expected<PdfOutput, std::string> convert_pdf_with_library(std::string_view bytes) {
  auto result = leafmill::process_pdf_mem(bytes);
  if (!result) return std::unexpected(result.error().display());
  return PdfOutput{std::move(result->markdown), std::move(result->title), result->page_count, result->ocr_pages.size()};
}

std::expected<ParsedDocument, Failure> convert(std::string_view bytes, const scrape::DocumentKind& kind,
                                               const Backends& backends) {
  if (kind.is_pdf()) {
    auto pdf = backends.pdf ? backends.pdf(bytes) : convert_pdf_with_library(bytes);
    if (!pdf) return std::unexpected(fmt::format(scrape::PDF_READ_FAILED_MESSAGE, pdf.error()));
    ParsedDocument out;
    out.markdown = std::move(pdf->markdown).value_or("");
    // A blank title is no title; a kept one is not trimmed.
    if (pdf->title && !text::trim(*pdf->title).empty()) out.title = std::move(pdf->title);
    out.num_pages = pdf->page_count;
    out.pages_needing_ocr = pdf->pages_needing_ocr;
    out.engine = scrape::ENGINE_PDF;
    return out;
  }
  if (!backends.office) return std::unexpected(NotBuilt{});
  auto markdown = document::convert_document_bytes_to_markdown(bytes, kind.hint, *backends.office);
  if (!markdown) return std::unexpected(fmt::format(scrape::DOCUMENT_READ_FAILED_MESSAGE, markdown.error().text()));
  ParsedDocument out;
  out.markdown = std::move(*markdown);
  out.engine = scrape::ENGINE_DOCUMENT;
  return out;
}

}  // namespace documents
