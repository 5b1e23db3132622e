// Whole-document extraction of the input as a PDF file: every page through the interpreter
// (forms, images, paths, rules), then off-page clipping, links and form fields.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../leafmill/src/extractor/document.hpp"
#include "../leafmill/src/tounicode/entry.hpp"
#include "fuzz.hpp"
#include "pdf_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto loaded = fuzz::load_pdf(bytes);
  if (!loaded) return 0;
  auto& doc = loaded->document;
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  extractor::content_stream::ExtractionOptions options;
  options.collect_run_coverage = 1;
  options.include_invisible_text = size % 2 == 1;
  const auto out = extractor::extract_positioned_text_impl(doc, tables, std::nullopt, options, std::nullopt);
  if (out) {
    for (const auto& item : out->items) fuzz::require(item.page >= 1, "every item names its page");
  }
  return 0;
}
