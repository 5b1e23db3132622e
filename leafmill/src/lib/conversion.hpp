#pragma once
// The conversion stage's neighbours, reached through function references so that tests can
// hand in failing, garbled or OCR-marking extractions; production uses the library's entries.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "extractor/document.hpp"
#include "extractor/layout/folio.hpp"
#include "leafmill/lib.hpp"
#include "leafmill/markdown.hpp"
#include "leafmill/structure_tree.hpp"
#include "leafmill/types.hpp"
#include "markdown/driver.hpp"
#include "tounicode/entry.hpp"

namespace leafmill {

struct ConversionServices {
  std::function<tounicode::FontCMaps(pdf::Document&, unsigned threads)> font_tables;
  std::function<std::expected<extractor::ExtractionOutput, PdfError>(
      pdf::Document&, const tounicode::FontCMaps&, const std::optional<extractor::PageSet>& pages,
      bool include_invisible_text, unsigned threads, const extractor::TableCellsByPage* table_cells)>
      extract;
  std::function<structure_tree::StructureResult(pdf::Document&)> structure;
  // The page-number mask and the pages that lose an item (no list of the kept items).
  std::function<extractor::layout::FolioFilterOutput(std::span<const types::TextItem>, std::uint32_t page_count)>
      filter_page_numbers;
  std::function<markdown::ChartRegionsByPage(std::span<const types::TextItem>, std::span<const types::PdfRect>,
                                             std::span<const types::PdfLine>)>
      chart_regions;
  // The column test reads the items whose page-number flag is 0.
  std::function<markdown::LayoutComplexity(std::span<const types::TextItem> items,
                                           std::span<const std::uint8_t> page_number_flags,
                                           std::span<const types::PdfRect>, std::span<const types::PdfLine>,
                                           const markdown::ChartRegionsByPage&, unsigned threads)>
      layout_complexity;
  std::function<std::string(std::vector<types::TextItem>, const MarkdownOptions&, std::span<const types::PdfRect>,
                            std::span<const types::PdfLine>, const markdown::MarkdownInputs&)>
      markdown;
};

// The library's own entries.
const ConversionServices& default_conversion_services();

}  // namespace leafmill
