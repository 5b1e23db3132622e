// The library's whole entry over arbitrary bytes: validation, loading, classification and the
// conversion stage (extraction, structure tree, page numbers, text quality, markdown).
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz.hpp"
#include "leafmill/lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto result = leafmill::process_pdf_mem(bytes);
  if (!result) return 0;
  for (std::size_t i = 1; i < result->ocr_pages.size(); ++i)
    fuzz::require(result->ocr_pages[i - 1] < result->ocr_pages[i], "OCR pages ascend without repeats");
  for (const auto page : result->ocr_pages)
    fuzz::require(page >= 1 && page <= result->page_count, "OCR pages lie in the document");
  for (std::size_t i = 1; i < result->font_cmap_gaps.size(); ++i)
    fuzz::require(result->font_cmap_gaps[i - 1].font < result->font_cmap_gaps[i].font, "font gaps ascend by name");
  return 0;
}
