#pragma once
// Positioned content of chosen pages with the folio evidence of the rest of the document: when
// the chosen pages hold a page-number candidate that only neighbouring pages could confirm,
// the other pages are extracted as well and appended, so that page-number removal sees them.
//
// The decision and the merge are written over an extraction callable (the document driver in
// production) and its result record, which holds `items`, `rects`, `lines`, `join_thresholds`,
// `undecodable_glyph_pages`, `page_rotations` and `cid_decode_stats`.
#include <cstdint>
#include <optional>
#include <expected>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "extractor/document.hpp"
#include "extractor/merge.hpp"
#include "leafmill/lib.hpp"
#include "leafmill/types.hpp"

namespace leafmill::extractor {

// The `collect_run_coverage` switch of the two passes: the context pass gathers no statistics.
inline constexpr std::uint16_t PRIMARY_PASS = 1;
inline constexpr std::uint16_t CONTEXT_PASS = 0;

// True when an item of `items` is a page-number candidate that its own line turns down and
// nothing on the given pages confirms: only the neighbouring pages could still accept it.
bool needs_folio_context(std::span<const types::TextItem> items, std::uint32_t page_count);

// Appends the context pass to the first: items, rectangles and rules after the first pass's
// own; thresholds, flagged pages and rotations added (the passes' pages never overlap); the
// context pass's decoding statistics are dropped, so the first pass's stand alone.
template <class Output>
void merge_context_pass(Output& first, Output&& context) {
  auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  append(first.items, context.items);
  append(first.rects, context.rects);
  append(first.lines, context.lines);
  for (auto& entry : context.join_thresholds) {
    first.join_thresholds.insert(entry);
  }
  for (const auto page : context.undecodable_glyph_pages) {
    first.undecodable_glyph_pages.insert(page);
  }
  for (auto& entry : context.page_rotations) {
    first.page_rotations.insert(entry);
  }
}

// `extract(pages, collect_run_coverage, fatal_pages)` extracts the pages of the set (all pages
// for nullptr) and returns std::expected<Output, PdfError>; a failing page outside a non-null
// `fatal_pages` is skipped. `document_pages` are the page numbers of the document's page tree.
//
// Without a requested set this is one extraction. Otherwise the requested pages are extracted
// and, when `needs_folio_context` holds for them, every other page too, in a second pass whose
// page failures never fail the call. A failing second pass leaves the first pass's output as
// the result: the requested pages were extracted, only optional evidence is missing.
template <class Output, class Extract>
std::expected<Output, PdfError> extract_with_folio_context(Extract&& extract,
                                                           std::span<const std::uint32_t> document_pages,
                                                           const PageSet* requested) {
  if (requested == nullptr) {
    return extract(static_cast<const PageSet*>(nullptr), PRIMARY_PASS, static_cast<const PageSet*>(nullptr));
  }
  std::expected<Output, PdfError> first = extract(requested, PRIMARY_PASS, static_cast<const PageSet*>(nullptr));
  if (!first) {
    return first;
  }
  const std::uint64_t pages = document_pages.size();
  const auto page_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(pages, UINT32_MAX));
  if (!needs_folio_context(first->items, page_count)) {
    return first;
  }
  PageSet context;
  for (const auto page : document_pages) {
    if (!requested->contains(page)) {
      context.insert(page);
    }
  }
  std::expected<Output, PdfError> second = extract(&context, CONTEXT_PASS, requested);
  if (second) {
    merge_context_pass(*first, std::move(*second));
  }
  return first;
}

// The positioned content of a document for layout: the requested pages (all when none), and
// the other pages as folio context when the requested ones need it. Bold from weight is off;
// run coverage is collected in the first pass only. The pages are read on up to `threads` threads.
// Texts of different `table_cells` are not merged.
std::expected<ExtractionOutput, PdfError> extract_positioned_text_with_folio_context_impl(
    pdf::Document& doc, const tounicode::FontCMaps& font_cmaps, const std::optional<PageSet>& requested,
    bool include_invisible_text, unsigned threads = 1, const TableCellsByPage* table_cells = nullptr);

}  // namespace leafmill::extractor
