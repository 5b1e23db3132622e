// A document's font tables and the encoding records of every page's simple fonts, on the
// input as a PDF file; then each table entry decodes the input's first bytes as a shown string.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../leafmill/src/extractor/program_encodings.hpp"
#include "../leafmill/src/tounicode/decision.hpp"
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
  extractor::fonts::FontStyleCache cache;
  for (const auto& page : doc.pages()) {
    (void)extractor::fonts::build_font_encodings(doc, tounicode::page_fonts_by_name(doc, page), tables, cache);
  }
  tounicode::CMapDecisionCache decisions;
  const auto shown = bytes.substr(0, 64);
  for (const auto& [key, entry] : tables.entries()) {
    (void)tounicode::decode_composite(entry, {shown, key, true, "F", decisions});
  }
  return 0;
}
