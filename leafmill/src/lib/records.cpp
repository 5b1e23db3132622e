// Option, result and error records shared by the whole pipeline.
#include <algorithm>

#include "leafmill/lib.hpp"
#include "objects/loading_constants.hpp"

namespace leafmill {

namespace detector {

// Any value outside the four named enumerators falls through the switch and is reported as
// "TextBased".
std::string_view debug_name(PdfType type) {
  switch (type) {
    case PdfType::TextBased: return "TextBased";
    case PdfType::Scanned: return "Scanned";
    case PdfType::ImageBased: return "ImageBased";
    case PdfType::Mixed: return "Mixed";
  }
  return "TextBased";
}

}  // namespace detector

// Builds the sorted, 1-based page numbers to inspect, never beyond page_count. Both all-pages
// modes give every page. A listing keeps each of its in-range pages once. A sample takes the first
// and last page plus evenly stepped inner pages. Any other selection gives an empty list.
std::vector<std::uint32_t> detection_page_numbers(const DetectionPages& selection, std::uint32_t page_count) {
  std::vector<std::uint32_t> out;
  const std::uint32_t n_pages = page_count;
  if (std::holds_alternative<AllStopAtImagePage>(selection) || std::holds_alternative<AllPages>(selection)) {
    for (std::uint32_t p = 1; p <= n_pages; ++p) out.push_back(p);
  } else if (const auto* sample = std::get_if<SamplePages>(&selection)) {
    // A sample size of zero, or a document with no pages, leaves the list empty; a sample at least
    // as large as the document takes every page.
    const std::uint32_t m = std::min(sample->n, n_pages);
    if (m == 0) return out;
    if (sample->n >= n_pages) {
      for (std::uint32_t p = 1; p <= n_pages; ++p) out.push_back(p);
      return out;
    }
    out.push_back(1);
    if (m >= 2) out.push_back(n_pages);
    if (m >= 3) {
      // Inner pages sit step apart, counting from page 1. With 10 pages and n = 4, step = 8 / 3 =
      // 2, which gives pages 3 and 5, so the result is 1, 3, 5, 10.
      const std::uint32_t step = (n_pages - 2) / (m - 1);
      for (std::uint32_t i = 1; i <= m - 2; ++i) {
        const std::uint32_t p = 1 + i * step;
        if (p > 1 && p < n_pages && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
      }
    }
    std::sort(out.begin(), out.end());
  } else if (const auto* listed = std::get_if<ListedPages>(&selection)) {
    for (std::uint32_t p : listed->pages) {
      if (p >= 1 && p <= n_pages) out.push_back(p);
    }
    // Sorting and then unique drops repeated pages, so {5, 2, 5, 99} on a 10-page document gives
    // 2, 5.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

PdfError PdfError::io_error(std::error_code ec) { return PdfError{Kind::Io, {}, ec}; }
PdfError PdfError::parse(std::string text) { return PdfError{Kind::Parse, std::move(text), {}}; }
PdfError PdfError::encrypted() { return PdfError{Kind::Encrypted, {}, {}}; }
PdfError PdfError::invalid_structure() { return PdfError{Kind::InvalidStructure, {}, {}}; }
PdfError PdfError::not_a_pdf(std::string text) { return PdfError{Kind::NotAPdf, std::move(text), {}}; }

// The prefixes and fixed texts come from the loading constants. Only Io, Parse and NotAPdf carry
// per-error detail; Io supplies it through the error code's message.
std::string PdfError::display() const {
  switch (kind) {
    case Kind::Io: return std::string(constants::IO_ERROR_PREFIX) + io.message();
    case Kind::Parse: return std::string(constants::PARSE_ERROR_PREFIX) + text;
    case Kind::Encrypted: return std::string(constants::ENCRYPTED_TEXT);
    case Kind::InvalidStructure: return std::string(constants::INVALID_STRUCTURE_TEXT);
    case Kind::NotAPdf: return std::string(constants::NOT_A_PDF_PREFIX) + text;
  }
  return {};
}

// Maps a reader failure to one of the library's five kinds. The reader's message survives only in
// Parse errors, and Other, or any kind the switch does not name, also becomes Parse.
PdfError pdf_error_from_reader(const pdf::ReaderError& error) {
  using K = pdf::ReaderErrorKind;
  switch (error.kind) {
    case K::UnimplementedFeature:
      // An unimplemented feature whose message mentions encryption is reported as an encrypted
      // file rather than as a parse error.
      if (error.message.find("encrypted") != std::string::npos) return PdfError::encrypted();
      return PdfError::parse(error.message);
    case K::AlreadyEncrypted:
    case K::DecryptionError:
    case K::InvalidPassword:
    case K::UnsupportedSecurityHandler:
      return PdfError::encrypted();
    case K::InvalidObjectStream:
    case K::InvalidByteOffset:
    case K::MissingXrefEntry:
    case K::InvalidXrefTable:
    case K::InvalidIndirectObject:
    case K::ObjectIdMismatch:
      return PdfError::invalid_structure();
    case K::Io:
      return PdfError::io_error(error.system);
    case K::Syntax:
      // A bad header becomes NotAPdf with the fixed header text in place of the reader's own
      // wording.
      if (error.message.find("invalid file header") != std::string::npos) {
        return PdfError::not_a_pdf(std::string(constants::INVALID_HEADER_TEXT));
      }
      return PdfError::parse(error.message);
    case K::Other:
      break;
  }
  return PdfError::parse(error.message);
}

}  // namespace leafmill
