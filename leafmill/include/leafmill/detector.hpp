#pragma once
// Document classification: the document class and the per-page analysis it is taken from.
#include <cstdint>
#include <string_view>

#include "leafmill/pdf.hpp"

namespace leafmill::detector {

// The document class; the order is the code.
enum class PdfType : std::uint8_t { TextBased = 0, Scanned = 1, ImageBased = 2, Mixed = 3 };

// The variant's name, e.g. "TextBased".
std::string_view debug_name(PdfType type);

// What one page draws, measured without extracting its text. Counters wrap.
struct PageAnalysis {
  std::uint64_t nested_bytes = 0;
  std::uint64_t image_pixel_area = 0;
  std::uint32_t shown_strings = 0;
  std::uint32_t text_shows = 0;
  std::uint32_t invisible_shows = 0;
  std::uint32_t image_count = 0;
  std::uint32_t distinct_text_bytes = 0;
  std::uint32_t distinct_alnum_bytes = 0;
  std::uint32_t path_operators = 0;
  std::uint32_t font_selections = 0;
  bool has_images = false;
  bool has_large_images = false;
  bool images_cover_half_page = false;
  bool invisible_text_over_images = false;
  bool scan_budget_exhausted = false;
  bool vector_text = false;
  bool only_undecodable_identity_fonts = false;
  bool only_type3_fonts_without_tounicode = false;
  bool has_decodable_font = false;
  bool operator==(const PageAnalysis&) const = default;
};

// The analysis of one page. Never fails: what cannot be read only removes evidence.
PageAnalysis analyze_page_content(pdf::Document& doc, pdf::ObjectId page);

}  // namespace leafmill::detector
