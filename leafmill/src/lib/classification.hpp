#pragma once
// What the classification stage hands to the conversion stage.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "detector/page_analysis.hpp"
#include "leafmill/lib.hpp"
#include "lib/conversion.hpp"

namespace leafmill {

struct ClassifiedDocument {
  pdf::Document document;
  std::uint32_t page_count = 0;
  PdfOptions options;
  std::chrono::steady_clock::time_point start;
  std::map<std::uint32_t, pdf::ObjectId> page_tree;
  std::map<std::uint32_t, detector::PageAnalysis> analyses;
  std::vector<std::uint32_t> ocr_pages;
  OcrReasonMap detection_reasons;
  detector::PdfType pdf_type = detector::PdfType::TextBased;
  float confidence = 0.0f;
  std::optional<std::string> info[8];
};

// The reasons a page of the detector's OCR list gets, added to `reasons`.
void add_detection_reasons(pdf::Document& doc, const std::map<std::uint32_t, pdf::ObjectId>& page_tree,
                           const std::map<std::uint32_t, detector::PageAnalysis>& analyses, std::uint32_t page,
                           detector::AnalysisContext& context, OcrReasonMap& reasons);

// The conversion stage: font tables, extraction, structure tree, markdown and the final rules.
std::expected<PdfProcessResult, PdfError> convert_classified_document(
    ClassifiedDocument classified, const ConversionServices& services = default_conversion_services());

}  // namespace leafmill
