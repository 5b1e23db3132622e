#pragma once
// Printed page numbers (folios): which items of a document are page numbers, judged from the
// item alone, its line, the running lines repeated across pages, two-page spreads and the
// numbers of the neighbouring pages; and their removal before a document's text is laid out.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::extractor::layout {

// Items with a y from this band (inclusive) are never page numbers: folios sit in the margins.
inline constexpr float FOLIO_BAND_LOW = 100.0f;
inline constexpr float FOLIO_BAND_HIGH = 720.0f;

// The number a text or form-field item shows when it can be a page number: 1 to 4 ASCII
// digits (after trimming), outside the band above.
std::optional<std::uint32_t> page_number_value(const types::TextItem& item);

// One byte per item, 1 where the item is marked.
using ItemMask = std::vector<std::uint8_t>;

struct FolioMasks {
  ItemMask rejected;   // candidates that their own line turns down
  ItemMask confirmed;  // items the context identifies as page-number text
};

// The context decision over all items of a document (any order, any number of pages).
// `values` holds `page_number_value` of each item; `page_count` bounds plausible values.
FolioMasks page_number_context_masks(std::span<const types::TextItem> items,
                                     std::span<const std::optional<std::uint32_t>> values, std::uint32_t page_count);

// 1 for each item to remove as page-number text: confirmed, or a candidate not rejected.
ItemMask page_number_removal_mask(std::span<const types::TextItem> items, std::uint32_t page_count);

struct FolioFilterOutput {
  std::vector<types::TextItem> items;      // the kept items, in input order
  std::set<std::uint32_t> removed_pages;  // pages that lost an item
  ItemMask mask;                           // the removal mask, one byte per input item
};

// The removal mask and the pages that lose an item, without a list of the kept items (`items`
// stays empty): for a caller that reads the kept items through the mask.
FolioFilterOutput page_number_removal(std::span<const types::TextItem> items, std::uint32_t page_count);

FolioFilterOutput filter_markdown_page_numbers_with_removed_pages(std::vector<types::TextItem> items,
                                                                  std::uint32_t page_count);

}  // namespace leafmill::extractor::layout
