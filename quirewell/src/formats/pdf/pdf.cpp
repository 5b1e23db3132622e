// The PDF entry: the PDF library converts. When it found no text at all, the pages it flags for
// OCR are looked at again on their own, and those that still fail name the OCR error.
#include "quirewell/pdf.hpp"

#include <algorithm>
#include <unordered_map>
#include <fmt/format.h>

#include "extractor/document.hpp"
#include "extractor/layout/folio.hpp"
#include "leafmill/detector.hpp"
#include "leafmill/markdown.hpp"
#include "leafmill/text_quality.hpp"
#include "markdown/analysis.hpp"
#include "markdown/driver.hpp"
#include "tounicode/entry.hpp"

namespace quirewell::formats::pdf {

namespace {

using error::ConvertError;
using leafmill::PdfError;

// Filled with the detector's name for the PDF type and the page count.
constexpr char NO_TEXT_MESSAGE[] = "PDF has no extractable text ({}, {} pages)";
constexpr char INVALID_STRUCTURE_DETAIL[] = "invalid PDF structure";
constexpr char NOT_A_PDF_DETAIL[] = "not a PDF: {}";
constexpr char REPLACEMENT_CHARACTER[] = "\xEF\xBF\xBD";

// The extraction switches are all off here, unlike in the library's own pipeline.
constexpr leafmill::extractor::content_stream::ExtractionOptions RECHECK_EXTRACTION{600, false, false, 0};

// Fewer text-showing operations than this on a page with a large image: a scan.
constexpr std::uint32_t SCAN_MAX_TEXT_SHOWS = 10;
// The stricter form for pages with some text: also few inline images and few distinct
// letters and digits, and no font that could be decoded.
constexpr std::uint32_t SCAN_MAX_INLINE_IMAGES = 2;
// Used together with SCAN_MAX_INLINE_IMAGES and SCAN_MAX_DISTINCT_ALNUM; looks_scanned requires
// all of them.
constexpr std::uint32_t SCAN_MAX_TEXT_SHOWS_WITH_TEXT = 50;
constexpr std::uint32_t SCAN_MAX_DISTINCT_ALNUM = 10;

// One flagged page's items (their indices in extraction order), rectangles and ruled lines.
struct PageContent {
  // Indices into the extracted items, so that folio.mask can be read at the same positions.
  std::vector<std::size_t> items;
  std::vector<leafmill::types::PdfRect> rects;
  std::vector<leafmill::types::PdfLine> lines;
};

// An empty string counts as blank.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// The second garble test, on the page's converted markdown.
bool markdown_garbled(std::string_view markdown) {
  // Empty markdown is not called garbled here; blank() in still_needs_ocr catches that case
  // instead.
  if (markdown.empty()) return false;
  if (leafmill::text_quality::is_cid_garbage(markdown)) return true;
  if (markdown.find(REPLACEMENT_CHARACTER) != std::string_view::npos) return true;
  if (leafmill::text_quality::has_dollar_as_space_pattern(markdown)) return true;
  leafmill::text_quality::CipherGarbleStats stats;
  stats.add_text(markdown);
  return stats.looks_garbled();
}

}  // namespace

// Each library error kind maps to one converter error; the line after the switch covers values
// outside the enumerators.
ConvertError map_error(const PdfError& error) {
  switch (error.kind) {
    case PdfError::Kind::Io:
      return {ConvertError::Io{error.io.message()}};
    case PdfError::Kind::Parse:
      return ConvertError::malformed(error.text);
    case PdfError::Kind::Encrypted:
      return {ConvertError::Encrypted{}};
    case PdfError::Kind::InvalidStructure:
      return ConvertError::malformed(INVALID_STRUCTURE_DETAIL);
    case PdfError::Kind::NotAPdf:
      return ConvertError::malformed(fmt::format(NOT_A_PDF_DETAIL, error.text));
  }
  return ConvertError::malformed(error.text);
}

bool looks_scanned(const leafmill::detector::PageAnalysis& a) {
  // Only pages with large images can look scanned. Under 10 text shows is enough; otherwise all
  // four stricter limits must hold. For example, 30 shows, 1 inline image, 5 distinct
  // alphanumerics and no decodable font is a scan, but the same page with a decodable font is not.
  if (!a.has_large_images) return false;
  if (a.shown_strings < SCAN_MAX_TEXT_SHOWS) return true;
  return a.image_count < SCAN_MAX_INLINE_IMAGES && a.shown_strings < SCAN_MAX_TEXT_SHOWS_WITH_TEXT &&
         a.distinct_alnum_bytes < SCAN_MAX_DISTINCT_ALNUM && !a.has_decodable_font;
}

bool still_needs_ocr(const PageEvidence& e) {
  // A hit in the text-quality page list counts as garbled without testing the markdown, which
  // stays empty in that case.
  const bool garbled = e.garbled_list_hit || markdown_garbled(e.markdown);
  // Any single signal keeps the page flagged, and an empty or whitespace-only markdown is one of
  // them.
  return e.invisible_text || garbled || e.scanned || e.vector_text || blank(e.markdown) || e.marked ||
         leafmill::text_quality::is_garbage_text(e.markdown);
}

std::expected<std::vector<std::uint32_t>, PdfError> recheck_flagged_pages(std::string_view bytes,
                                                                          const std::vector<std::uint32_t>& flagged) {
  namespace extractor = leafmill::extractor;
  namespace markdown = leafmill::markdown;
  // The bytes are validated and loaded again, independent of the library's earlier pass.
  if (auto valid = leafmill::validate_pdf_bytes(bytes); !valid) return std::unexpected(std::move(valid.error()));
  auto loaded = leafmill::load_document_from_mem_with_repairs(bytes);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  leafmill::pdf::Document& doc = loaded->document;
  const std::uint32_t page_count = loaded->page_count;

  const auto font_cmaps = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  // Extraction is restricted to the flagged pages.
  const std::optional<extractor::PageSet> strict = extractor::PageSet(flagged.begin(), flagged.end());
  auto extracted = extractor::extract_positioned_text_impl(doc, font_cmaps, std::nullopt, RECHECK_EXTRACTION, strict);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  const auto& items = extracted->items;
  const extractor::layout::JoinThresholds join_thresholds(extracted->join_thresholds.begin(),
                                                          extracted->join_thresholds.end());

  const auto quality = leafmill::text_quality::analyze_text_quality(items);
  // folio.mask is read at the same index as `items`, one page-number flag per extracted item.
  auto folio = extractor::layout::filter_markdown_page_numbers_with_removed_pages(items, page_count);
  const auto charts = markdown::chart_regions_by_page(items, extracted->rects, extracted->lines);
  const auto font_stats = markdown::analysis::calculate_font_stats_from_items(folio.items);

  leafmill::MarkdownOptions options;
  options.body_font_size = font_stats.body_size;
  // Page furniture is kept for the recheck.
  options.strip_furniture = false;

  // The flagged pages' share of the document, gathered in one pass.
  std::unordered_map<std::uint32_t, PageContent> by_page;
  // Every flagged page gets an entry up front, so by_page[p] below always finds one, even for a
  // page with no items.
  for (const std::uint32_t p : flagged) by_page.try_emplace(p);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (auto it = by_page.find(items[i].page); it != by_page.end()) it->second.items.push_back(i);
  for (const auto& r : extracted->rects)
    if (auto it = by_page.find(r.page); it != by_page.end()) it->second.rects.push_back(r);
  for (const auto& l : extracted->lines)
    if (auto it = by_page.find(l.page); it != by_page.end()) it->second.lines.push_back(l);

  const std::vector<leafmill::pdf::ObjectId>& page_tree = doc.pages();
  std::vector<std::uint32_t> still;
  for (const std::uint32_t p : flagged) {
    // Page numbers of 0 or past the page count stay flagged without any analysis.
    if (p == 0 || p > page_count) {
      still.push_back(p);
      continue;
    }
    const PageContent& content = by_page[p];
    std::vector<leafmill::types::TextItem> page_items;
    std::vector<std::uint8_t> page_marks;
    for (const std::size_t i : content.items) {
      page_items.push_back(items[i]);
      page_marks.push_back(folio.mask[i]);
    }

    PageEvidence evidence;
    // Pages beyond the page tree skip content analysis, so their invisible-text, vector-text and
    // scanned signals stay at their defaults.
    if (p <= page_tree.size()) {
      const auto analysis = leafmill::detector::analyze_page_content(doc, page_tree[p - 1]);
      evidence.invisible_text = analysis.invisible_text_over_images;
      evidence.vector_text = analysis.vector_text;
      evidence.scanned = looks_scanned(analysis);
    }
    // binary_search relies on quality.pages being sorted ascending.
    evidence.garbled_list_hit = std::ranges::binary_search(quality.pages, p);  // ascending
    evidence.marked = extracted->undecodable_glyph_pages.contains(p);
    // Markdown is built only for pages the quality list did not already mark; a marked page keeps
    // empty markdown and stays flagged anyway.
    if (!evidence.garbled_list_hit) {
      const markdown::MarkdownInputs inputs{.join_thresholds = join_thresholds,
                                            .folio_removed_pages = &folio.removed_pages,
                                            .page_number_flags = std::span<const std::uint8_t>(page_marks),
                                            .chart_regions = &charts,
                                            .page_count = page_count};
      evidence.markdown =
          markdown::convert_items_with_rects_lines_and_table_output(std::move(page_items), options, content.rects,
                                                                  content.lines, inputs);
    }
    if (still_needs_ocr(evidence)) still.push_back(p);
  }
  // The pages still failing, in the order they were flagged.
  return still;
}

Markdown finish_markdown(const std::optional<std::string>& markdown, leafmill::detector::PdfType type,
                         std::uint32_t page_count) {
  // Missing or blank markdown becomes an unsupported error that names the PDF type and page count.
  if (!markdown || blank(*markdown)) {
    return std::unexpected(ConvertError{
        ConvertError::Unsupported{fmt::format(NO_TEXT_MESSAGE, leafmill::detector::debug_name(type), page_count)}});
  }
  std::string out = *markdown;
  // Output always ends with a newline.
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

Markdown from_library_result(const leafmill::PdfProcessResult& result, std::string_view bytes) {
  // Text the document holds is never withheld for the OCR verdicts: they only decide how a
  // document without any text fails.
  if (result.markdown && !blank(*result.markdown)) return finish_markdown(result.markdown, result.pdf_type, result.page_count);
  // Without flagged pages, or once every flagged page recovers on recheck, the blank markdown
  // still ends in the no-text error from finish_markdown.
  if (!result.ocr_pages.empty()) {
    auto still = recheck_flagged_pages(bytes, result.ocr_pages);
    if (!still) return std::unexpected(map_error(still.error()));
    // A recheck that leaves pages flagged reports them, together with the total page count, as
    // needing OCR.
    if (!still->empty()) return std::unexpected(ConvertError{ConvertError::NeedsOcr{std::move(*still), result.page_count}});
  }
  return finish_markdown(result.markdown, result.pdf_type, result.page_count);
}

Markdown to_markdown(std::string_view bytes) {
  auto result = leafmill::process_pdf_mem(bytes);
  // Library errors are mapped to converter errors before any OCR recheck happens.
  if (!result) return std::unexpected(map_error(result.error()));
  return from_library_result(*result, bytes);
}

}  // namespace quirewell::formats::pdf
