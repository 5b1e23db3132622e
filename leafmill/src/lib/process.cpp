// The library's entry over PDF bytes.
#include <exception>
#include <new>

#include "leafmill/lib.hpp"

namespace leafmill {

std::expected<PdfProcessResult, PdfError> process_pdf_mem(std::string_view bytes, PdfOptions options) {
  const auto start = std::chrono::steady_clock::now();
  // Objects are parsed lazily, so a broken one may throw in any stage; the run then ends
  // as a parse error with the reader's words. Running out of memory is not bad input.
  try {
    if (auto valid = validate_pdf_bytes(bytes); !valid) return std::unexpected(std::move(valid.error()));
    // The caller's bytes outlive this call, and so the document: it reads them in place.
    const pdf::LoadSettings settings{.page_walk_threads = page_thread_count(options.threads)};
    auto loaded = load_document_over_caller_bytes(bytes, std::nullopt, settings);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return process_document(std::move(loaded->document), loaded->page_count, std::move(options), start);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(PdfError::parse(e.what()));
  }
}

}  // namespace leafmill
