// The folio-context decision of the positioned-text entry.
#include "extractor/positioned_text.hpp"

#include <optional>

#include "extractor/layout/folio.hpp"

namespace leafmill::extractor {

// True when some item reads as a page number that the context masks reject without confirming;
// when no item reads as a page number, the masks are never computed.
bool needs_folio_context(std::span<const types::TextItem> items, std::uint32_t page_count) {
  std::vector<std::optional<std::uint32_t>> values;
  values.reserve(items.size());
  bool any = false;
  for (const auto& item : items) {
    // values stays index-aligned with items, as page_number_context_masks and the loop below
    // require.
    values.push_back(layout::page_number_value(item));
    any = any || values.back().has_value();
  }
  if (!any) {
    return false;
  }
  const auto masks = layout::page_number_context_masks(items, values, page_count);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (values[i] && masks.rejected[i] && !masks.confirmed[i]) {
      return true;
    }
  }
  return false;
}

// Every extraction that extract_with_folio_context asks for uses the same options: bold threshold
// 600, no weight-based bold, and the caller's invisible-text flag and table cells. Only the page
// sets and the run-coverage setting vary between calls.
std::expected<ExtractionOutput, PdfError> extract_positioned_text_with_folio_context_impl(
    pdf::Document& doc, const tounicode::FontCMaps& font_cmaps, const std::optional<PageSet>& requested,
    bool include_invisible_text, unsigned threads, const TableCellsByPage* table_cells) {
  auto extract = [&](const PageSet* pages, std::uint16_t collect_run_coverage, const PageSet* fatal_pages) {
    content_stream::ExtractionOptions options;
    options.bold_weight_threshold = 600;
    options.include_invisible_text = include_invisible_text;
    options.apply_weight_bold = false;
    options.collect_run_coverage = collect_run_coverage;
    options.table_cells = table_cells;
    return extract_document_on_threads(doc, pages, fatal_pages, font_cmaps, options, threads);
  };
  // Page numbers are 1-based: a three-page document lists 1, 2, 3. A missing requested set is
  // passed as null.
  std::vector<std::uint32_t> page_numbers(doc.pages().size());
  for (std::size_t i = 0; i < page_numbers.size(); ++i) page_numbers[i] = static_cast<std::uint32_t>(i + 1);
  return extract_with_folio_context<ExtractionOutput>(extract, page_numbers, requested ? &*requested : nullptr);
}

}  // namespace leafmill::extractor
