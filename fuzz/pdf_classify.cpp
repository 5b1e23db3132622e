// The classification of arbitrary PDF bytes: loading, every page's analysis (fonts, forms,
// images, the vector-text walk), the OCR reasons and the Info strings. The first byte picks the
// input's reading: 'c' reads the rest as a font's raw cmap table instead.
// fuzz-link: leafmill
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../leafmill/src/detector/fonts.hpp"
#include "../leafmill/src/detector/page_analysis.hpp"
#include "fuzz.hpp"
#include "pdf_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::bytes_of(data, size));
  if (in.byte() == 'c') {
    leafmill::detector::cmap_table_maps_codes(in.rest());
    return 0;
  }
  const std::string bytes(in.rest());
  auto loaded = fuzz::load_pdf(bytes);
  if (!loaded) return 0;
  auto& doc = loaded->document;
  for (const auto& page : doc.pages()) {
    const auto a = leafmill::detector::analyze_page_content(doc, page);
    fuzz::require(!a.invisible_text_over_images || a.images_cover_half_page, "an OCR layer lies over images");
    fuzz::require(!a.invisible_text_over_images || a.text_shows == a.invisible_shows, "an OCR layer is invisible");
  }
  leafmill::PdfOptions options;
  options.mode = leafmill::ProcessMode::DetectOnly;
  options.detection_pages = leafmill::AllPages{};
  auto result = leafmill::process_document(std::move(loaded->document), loaded->page_count, std::move(options),
                                           std::chrono::steady_clock::now());
  fuzz::require(result.has_value(), "detection never fails");
  for (std::size_t i = 1; i < result->ocr_pages.size(); ++i)
    fuzz::require(result->ocr_pages[i - 1] < result->ocr_pages[i], "OCR pages ascend without repeats");
  fuzz::require(result->ocr_pages.size() == result->page_ocr_reasons.size(), "every OCR page has its reasons");
  return 0;
}
