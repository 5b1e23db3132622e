/*
 * Turns fetched document bytes into markdown for a scrape. convert sends PDFs to an injected
 * backend or, without one, to the leafmill library. Other formats go through
 * document::settle_format and convert_settled with the quirewell functions that office_library
 * bundles. Library PDF conversions share a global counter so that, taken together, they stay near
 * the library's default page-thread count. Failures become messages built from scrape constants.
 */
#include "documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "leafmill/lib.hpp"
#include "quirewell/format.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/pdf.hpp"
#include "quirewell/render/markdown.hpp"
#include "scrape_constants.hpp"
#include "text/text.hpp"

namespace documents {

namespace {

// PDF conversions running now. They share the library's default page threads, so that several
// documents at once read their pages on about as many threads as one document alone.
std::atomic<unsigned> pdf_conversions{0};

}  // namespace

// The default thread count is split among the conversions running, with at least one each: 8
// threads and 3 conversions give 2, and 8 and 16 give 1. The inner max keeps a count of zero from
// dividing.
unsigned pdf_page_threads(unsigned conversions_running) {
  return std::max(1u, leafmill::page_thread_count(0) / std::max(1u, conversions_running));
}

std::expected<PdfOutput, std::string> convert_pdf_with_library(std::string_view bytes) {
  // The count includes this conversion and is read once, so conversions that start later don't
  // change this one's threads.
  const unsigned running = pdf_conversions.fetch_add(1) + 1;
  struct Leave {
    ~Leave() { pdf_conversions.fetch_sub(1); }
  } leave;
  leafmill::PdfOptions options;
  options.threads = pdf_page_threads(running);
  auto result = leafmill::process_pdf_mem(bytes, std::move(options));
  if (!result) return std::unexpected(result.error().display());
  // The OCR figure is the number of entries in ocr_pages.
  return PdfOutput{std::move(result->markdown), std::move(result->title), result->page_count, result->ocr_pages.size()};
}

document::OfficeLibrary office_library() {
  document::OfficeLibrary office;
  office.format_from_bytes = [](std::string_view bytes) { return quirewell::format_from_bytes(bytes); };
  office.pdf_to_markdown = [](std::string_view bytes) { return quirewell::formats::pdf::to_markdown(bytes); };
  // A parse failure is passed on unchanged, and only a parsed document is rendered to markdown.
  office.parse_to_markdown = [](std::string_view bytes, quirewell::Format format) -> document::OfficeLibrary::Markdown {
    auto parsed = quirewell::formats::parse(bytes, format);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return quirewell::render::markdown::document_to_markdown(*parsed);
  };
  return office;
}

std::expected<ParsedDocument, std::string> convert(std::string_view bytes, const scrape::DocumentKind& kind,
                                               const Backends& backends) {
  if (kind.is_pdf()) {
    // An injected backend skips the shared counter and the thread split.
    auto pdf = backends.pdf ? backends.pdf(bytes) : convert_pdf_with_library(bytes);
    if (!pdf) return std::unexpected(fmt::format(scrape::PDF_READ_FAILED_MESSAGE, pdf.error()));
    ParsedDocument out;
    // A PDF with no markdown gives an empty string, not an error.
    out.markdown = std::move(pdf->markdown).value_or("");
    // A blank title is no title; a kept one is not trimmed.
    if (pdf->title && !text::trim(*pdf->title).empty()) out.title = std::move(pdf->title);
    out.num_pages = pdf->page_count;
    out.pages_needing_ocr = pdf->pages_needing_ocr;
    out.engine = scrape::ENGINE_PDF;
    return out;
  }
  // Non-PDF bytes have their format settled from the bytes and the kind's hint before conversion.
  const auto format = document::settle_format(bytes, kind.hint, backends.office);
  auto markdown = document::convert_settled(bytes, format, backends.office);
  if (!markdown) return std::unexpected(fmt::format(scrape::DOCUMENT_READ_FAILED_MESSAGE, markdown.error().text()));
  ParsedDocument out;
  out.markdown = std::move(*markdown);
  out.engine = scrape::ENGINE_DOCUMENT;
  return out;
}

}  // namespace documents
