/*
 * Turns a fetched document body into markdown within a memory and time allowance. convert sets up
 * a budget scope, then convert_unbounded sends PDF bodies to the PDF entry and every other body
 * through the office format settling and conversion. On the PDF path, a shared atomic counts the
 * conversions running, so each one asks the PDF library for only its share of the default page
 * threads. Afterwards, pdf_pages_warning turns the page lists carried in ParsedDocument into one
 * sentence for the user, with runs of consecutive pages written as ranges.
 */
#include "dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>

#include "leafmill/lib.hpp"
#include "quirewell/format.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/pdf.hpp"
#include "quirewell/render/markdown.hpp"
#include "scrape/constants.hpp"
#include "text/text.hpp"

namespace documents {

namespace {

// PDF conversions running now. They share the library's default page threads, so that several
// documents at once read their pages on about as many threads as one document alone.
std::atomic<unsigned> pdf_conversions{0};

}  // namespace

// Integer division rounds down. With a default of 8 page threads and 3 conversions running, each
// gets 8 / 3 = 2. With 12 running, 8 / 12 = 0 is raised to 1. An argument of zero counts as one
// conversion.
unsigned pdf_page_threads(unsigned conversions_running) {
  return std::max(1u, leafmill::page_thread_count(0) / std::max(1u, conversions_running));
}

std::expected<PdfOutput, std::string> convert_pdf_with_library(std::string_view bytes) {
  // fetch_add returns the count from before this call, so adding one gives the number running with
  // this one included. That number sizes the thread share below.
  const unsigned running = pdf_conversions.fetch_add(1) + 1;
  // The guard's destructor lowers the count on every way out: success, the error return, or an
  // exception thrown by the library.
  struct Leave {
    ~Leave() { pdf_conversions.fetch_sub(1); }
  } leave;
  leafmill::PdfOptions options;
  options.threads = pdf_page_threads(running);
  auto result = leafmill::process_pdf_mem(bytes, std::move(options));
  if (!result) return std::unexpected(result.error().display());
  // The fields are taken by position, in PdfOutput's declaration order: markdown, title,
  // page_count, then the image-only page list and the garbled page list.
  return PdfOutput{std::move(result->markdown), std::move(result->title), result->page_count,
                   std::move(result->image_pages_without_text), std::move(result->garbled_text_pages)};
}

namespace {

// "Page 3 of 12" or "Pages 3, 7-9 of 12": ascending numbers with runs as ranges.
std::string page_list(const std::vector<std::uint32_t>& pages, std::optional<std::uint32_t> page_count) {
  // Each pass covers one run. j moves forward while the next number is exactly one more, so {3, 7,
  // 8, 9} gives "3", then "7-9". A repeated number breaks the run and is listed again.
  std::string list;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!list.empty()) list += ", ";
    list += std::to_string(pages[i]);
    if (j > i) list += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  // The word depends on how many numbers there are, not on how many entries. One page gives "Page
  // 3", but the single range 7-9 gives "Pages 7-9".
  std::string out = (pages.size() == 1 ? "Page " : "Pages ") + list;
  if (page_count) out += " of " + std::to_string(*page_count);
  return out;
}

}  // namespace

// The OCR sentence is built first and the garbled-pages sentence is added after a space. A PDF
// with both problems therefore gets one string holding both.
std::string pdf_pages_warning(const ParsedDocument& parsed) {
  std::string warning;
  const auto& missing = parsed.image_pages_without_text;
  if (!missing.empty()) {
    const std::string pages = page_list(missing, parsed.num_pages);
    // Separate format strings are used for one page and for several. Each one receives a page list
    // such as "Pages 3, 7-9 of 12".
    warning = missing.size() == 1 ? fmt::format(scrape::OCR_PAGE_WARNING, pages)
                                  : fmt::format(scrape::OCR_PAGES_WARNING, pages);
  }
  if (!parsed.garbled_text_pages.empty()) {
    std::string pages = page_list(parsed.garbled_text_pages, parsed.num_pages);
    // The list always starts with "Page" or "Pages" and is not empty here, so index 0 exists and
    // its capital P becomes lower case.
    pages[0] = 'p';
    if (!warning.empty()) warning += ' ';
    warning += fmt::format(scrape::GARBLED_PAGES_WARNING, pages);
  }
  return warning;
}

// Each entry wraps a library call in a lambda, so the Backends default and test fakes have the
// same shape. parse_to_markdown passes the parser's error back unchanged and renders only a
// successful parse.
document::OfficeLibrary office_library() {
  document::OfficeLibrary office;
  office.format_from_bytes = [](std::string_view bytes) { return quirewell::format_from_bytes(bytes); };
  office.pdf_to_markdown = [](std::string_view bytes) { return quirewell::formats::pdf::to_markdown(bytes); };
  office.parse_to_markdown = [](std::string_view bytes, quirewell::Format format) -> document::OfficeLibrary::Markdown {
    auto parsed = quirewell::formats::parse(bytes, format);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return quirewell::render::markdown::document_to_markdown(*parsed);
  };
  return office;
}

namespace {

// The largest unit that divides exactly is used. 2147483648 gives "2 GiB" and 3145728 gives "3
// MiB". 1572864 is not a whole MiB, so it stays "1572864 bytes".
std::string memory_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1024 * 1024;
  constexpr std::uint64_t GIB = 1024 * MIB;
  if (bytes >= GIB && bytes % GIB == 0) return fmt::format("{} GiB", bytes / GIB);
  if (bytes >= MIB && bytes % MIB == 0) return fmt::format("{} MiB", bytes / MIB);
  return fmt::format("{} bytes", bytes);
}

// kind.is_pdf() alone picks the route. The office path's settle_format can still detect a PDF by
// content and send it to the office PDF adapter.
std::expected<ParsedDocument, std::string> convert_unbounded(std::string_view bytes, const scrape::DocumentKind& kind,
                                                             const Backends& backends) {
  if (kind.is_pdf()) {
    // An empty PdfEntry falls back to the library entry, so calling an empty std::function from
    // Backends cannot throw here.
    auto pdf = backends.pdf ? backends.pdf(bytes) : convert_pdf_with_library(bytes);
    if (!pdf) return std::unexpected(fmt::format(scrape::PDF_READ_FAILED_MESSAGE, pdf.error()));
    ParsedDocument out;
    // Missing markdown becomes an empty string, not a failure.
    out.markdown = std::move(pdf->markdown).value_or("");
    // A blank title is no title; a kept one is not trimmed.
    if (pdf->title && !text::trim(*pdf->title).empty()) out.title = std::move(pdf->title);
    // num_pages is set even when the library reported zero pages.
    out.num_pages = pdf->page_count;
    out.image_pages_without_text = std::move(pdf->image_pages_without_text);
    out.garbled_text_pages = std::move(pdf->garbled_text_pages);
    out.engine = scrape::ENGINE_PDF;
    return out;
  }
  const auto format = document::settle_format(bytes, kind.hint, backends.office);
  auto markdown = document::convert_settled(bytes, format, backends.office);
  if (!markdown) return std::unexpected(fmt::format(scrape::DOCUMENT_READ_FAILED_MESSAGE, markdown.error().text()));
  ParsedDocument out;
  out.markdown = std::move(*markdown);
  out.engine = scrape::ENGINE_DOCUMENT;
  return out;
}

}  // namespace

std::expected<ParsedDocument, std::string> convert(std::string_view bytes, const scrape::DocumentKind& kind,
                                               const Backends& backends, const ConvertLimits& limits) {
  // The allowance holds the memory cap and deadline for this conversion, and records whether
  // either one stopped it.
  budget::Budget allowance(limits.memory_bytes, limits.deadline);
  // This placeholder is overwritten when convert_unbounded returns. If that call throws instead, a
  // memory error or time error is returned below, so the placeholder never reaches the caller.
  std::expected<ParsedDocument, std::string> result = std::unexpected(std::string());
  bool out_of_memory = false;
  try {
    // The scope is destroyed at the end of the try block, before stopped() is read below.
    const budget::Scope scope(&allowance);
    result = convert_unbounded(bytes, kind, backends);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: the same want of memory.
    out_of_memory = true;
  }
  // A library may have caught the refusal and gone on with less: what it made is incomplete.
  switch (allowance.stopped()) {
    // A passed deadline comes first. It is reported even when a memory failure was also caught.
    case budget::Stop::Time:
      return std::unexpected(std::string(scrape::DOCUMENT_TIME_MESSAGE));
    case budget::Stop::Memory:
      out_of_memory = true;
      break;
    case budget::Stop::None:
      break;
  }
  if (out_of_memory) return std::unexpected(fmt::format(scrape::DOCUMENT_MEMORY_MESSAGE, memory_text(limits.memory_bytes)));
  // Returns whatever convert_unbounded gave back, whether the parsed document or its own error
  // text.
  return result;
}

}  // namespace documents
