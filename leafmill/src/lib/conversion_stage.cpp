// The conversion stage of a classified text or mixed document: font tables, extraction,
// structure tree, garble confirmation, page-number removal, text quality, layout and markdown,
// then the rules that may demote the class or send every page to OCR. The OCR verdicts are for a
// caller that has OCR: they never take away text that extraction found.
#include <algorithm>
#include <map>
#include <utility>

#include "detector/page_analysis.hpp"
#include "extractor/page_workers.hpp"
#include "extractor/positioned_text.hpp"
#include "lib/classification.hpp"
#include "markdown/table_stage.hpp"

namespace leafmill {

using detector::PdfType;
using types::TextItem;

namespace {

// Markdown at least this long is read for the warning flag and the final rules on two threads.
constexpr std::size_t SIDE_BY_SIDE_MARKDOWN_BYTES = 1 << 20;

bool in_pages(const std::optional<std::set<std::uint32_t>>& pages, std::uint32_t page) {
  return !pages || pages->contains(page);
}

template <class T>
void keep_pages(std::vector<T>& list, const std::set<std::uint32_t>& pages) {
  std::erase_if(list, [&](const T& element) { return !pages.contains(element.page); });
}

// The concatenated text of the first 200 items on the selected pages.
std::string sample_text(const std::vector<TextItem>& items, const std::optional<std::set<std::uint32_t>>& pages) {
  std::string sample;
  std::size_t taken = 0;
  for (const auto& item : items) {
    if (taken == 200) break;
    if (!in_pages(pages, item.page)) continue;
    sample += item.text;
    ++taken;
  }
  return sample;
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// True when the markdown holds U+FFFD, writes "$" for spaces or reads like a letter cipher.
bool markdown_looks_garbled(const std::string& markdown) {
  if (markdown.find("\xEF\xBF\xBD") != std::string::npos) return true;
  if (text_quality::has_dollar_as_space_pattern(markdown)) return true;
  text_quality::CipherGarbleStats stats;
  stats.add_text(markdown);
  return stats.looks_garbled();
}

void add_missing_pages(std::vector<std::uint32_t>& ocr, const auto& pages) {
  for (const std::uint32_t page : pages)
    if (std::find(ocr.begin(), ocr.end(), page) == ocr.end()) ocr.push_back(page);
}

bool has_reason(const OcrReasonMap& reasons, std::uint32_t page, std::string_view reason) {
  const auto it = reasons.find(page);
  return it != reasons.end() && std::find(it->second.begin(), it->second.end(), reason) != it->second.end();
}

// Pages with at least one non-blank text item.
std::set<std::uint32_t> pages_with_text(const std::vector<TextItem>& items) {
  std::set<std::uint32_t> out;
  for (const auto& item : items)
    if (item.kind.is_text() && !blank(item.text)) out.insert(item.page);
  return out;
}

// What a page without text draws, from its analysis.
enum class TextlessPage : std::uint8_t { Blank, Image, Glyphs };

TextlessPage textless_kind(const detector::PageAnalysis& a) {
  // Content past the reading bounds may hold anything: it is reported with the pages whose text
  // is missing rather than as blank.
  if (a.has_images || a.has_large_images || a.vector_text || a.invisible_text_over_images || a.scan_budget_exhausted)
    return TextlessPage::Image;
  if (a.shown_strings > 0) return TextlessPage::Glyphs;
  return TextlessPage::Blank;
}

// Each tagged table cell numbered, its marked-content ids listed by page.
extractor::TableCellsByPage tagged_table_cells(std::span<const structure_tree::StructTable> tables) {
  extractor::TableCellsByPage out;
  std::size_t number = 0;
  for (const auto& table : tables) {
    for (const auto& row : table.rows) {
      for (const auto& cell : row.cells) {
        for (const auto& [mcid, page] : cell.mcids) out[page].emplace(mcid, number);
        ++number;
      }
    }
  }
  return out;
}

std::vector<std::uint32_t> every_page(std::uint32_t page_count) {
  std::vector<std::uint32_t> all(page_count);
  for (std::uint32_t p = 0; p < page_count; ++p) all[p] = p + 1;
  return all;
}

}  // namespace

const ConversionServices& default_conversion_services() {
  static const ConversionServices services{
      .font_tables = [](pdf::Document& doc,
                        unsigned threads) { return tounicode::FontCMaps::from_doc_pages_on_threads(doc, threads); },
      .extract =
          [](pdf::Document& doc, const tounicode::FontCMaps& tables, const std::optional<extractor::PageSet>& pages,
             bool invisible, unsigned threads, const extractor::TableCellsByPage* table_cells) {
            return extractor::extract_positioned_text_with_folio_context_impl(doc, tables, pages, invisible, threads,
                                                                            table_cells);
          },
      .structure = [](pdf::Document& doc) { return structure_tree::build(doc); },
      .filter_page_numbers =
          [](std::span<const TextItem> items, std::uint32_t page_count) {
            return extractor::layout::page_number_removal(items, page_count);
          },
      .chart_regions = [](std::span<const TextItem> items, std::span<const types::PdfRect> rects,
                          std::span<const types::PdfLine> lines) {
        return markdown::chart_regions_by_page(items, rects, lines);
      },
      .layout_complexity = [](std::span<const TextItem> items, std::span<const std::uint8_t> page_number_flags,
                              std::span<const types::PdfRect> rects, std::span<const types::PdfLine> lines,
                              const markdown::ChartRegionsByPage& charts, unsigned threads) {
        return markdown::compute_layout_complexity(items, {items, page_number_flags}, rects, lines, charts,
                                                   markdown::library_table_detectors(), threads);
      },
      .markdown = [](std::vector<TextItem> items, const MarkdownOptions& options, std::span<const types::PdfRect> rects,
                     std::span<const types::PdfLine> lines, const markdown::MarkdownInputs& inputs) {
        return markdown::convert_items_with_rects_lines_and_table_output(std::move(items), options, rects, lines,
                                                                         inputs);
      },
  };
  return services;
}

std::expected<PdfProcessResult, PdfError> convert_classified_document(ClassifiedDocument run,
                                                                      const ConversionServices& services) {
  const auto& pages = run.options.pages;
  const bool mixed = run.pdf_type == PdfType::Mixed;
  // Documents classed as mostly images keep whatever text their pages hold; a failed or empty
  // extraction there is tried again with invisible text (an OCR layer), as for mixed ones.
  const bool image_class = run.pdf_type == PdfType::Scanned || run.pdf_type == PdfType::ImageBased;
  const bool tolerant = mixed || image_class;
  const unsigned threads = page_thread_count(run.options.threads);
  OcrReasonMap garble_reasons;
  PdfProcessResult result;

  // 10. Structure tree, read before extraction: the texts of its table cells must not be merged
  // with one another.
  auto structure = services.structure(run.document);
  const auto table_cells = tagged_table_cells(structure.tables);

  // 8-9. Font tables, extraction; the tables go as soon as the extraction is done.
  std::optional<extractor::ExtractionOutput> extraction;
  {
    auto tables = services.font_tables(run.document, threads);
    auto first = services.extract(run.document, tables, pages, false, threads, &table_cells);
    if (tolerant) {
      if (!first || text_quality::is_garbage_text(sample_text(first->items, pages)) ||
          blank(sample_text(first->items, pages))) {
        auto second = services.extract(run.document, tables, pages, true, threads, &table_cells);
        if (second) extraction = std::move(*second);
      } else {
        extraction = std::move(*first);
      }
    } else {
      if (!first) return std::unexpected(std::move(first.error()));
      extraction = std::move(*first);
    }
  }

  // Pages of the run with no text, and what each of them draws instead.
  std::map<std::uint32_t, TextlessPage> textless;
  {
    const std::set<std::uint32_t> with_text =
        extraction ? pages_with_text(extraction->items) : std::set<std::uint32_t>{};
    detector::AnalysisContext context;
    for (const auto& [page, id] : run.page_tree) {
      if (!in_pages(pages, page) || with_text.contains(page)) continue;
      auto it = run.analyses.find(page);
      if (it == run.analyses.end()) {
        run.document.release_objects_after(pdf::RELEASE_PAGE_INTERVAL);
        it = run.analyses.emplace(page, detector::analyze_page_content(run.document, id, context)).first;
      }
      textless.emplace(page, textless_kind(it->second));
    }
  }

  std::vector<std::uint32_t> extraction_ocr;
  text_quality::TextQualityReport quality;
  // Whether the markdown reads as garbage, once it has been read for the warning flag.
  std::optional<bool> markdown_is_garbage;
  if (extraction) {
    auto& ex = *extraction;
    // Nothing past this point reads the file: its parsed objects go before the item list is
    // copied and laid out.
    { const pdf::Document parsed = std::move(run.document); }

    // 11. Pages of the OCR list whose text is a wrongly decoded soup lose their content.
    if (run.pdf_type == PdfType::TextBased && !run.ocr_pages.empty()) {
      // One pass over the items gathers the text of every page in question.
      std::map<std::uint32_t, std::string> texts;
      for (const std::uint32_t page : run.ocr_pages)
        if (in_pages(pages, page)) texts.try_emplace(page);
      if (!texts.empty()) {
        for (const auto& item : ex.items)
          if (const auto text = texts.find(item.page); text != texts.end()) text->second += item.text;
      }
      std::set<std::uint32_t> confirmed;
      for (const auto& [page, text] : texts)
        if (text_quality::is_cid_garbage(text)) confirmed.insert(page);
      for (const std::uint32_t page : confirmed) add_ocr_reason(garble_reasons, page, REASON_SUSPECTED_GARBLED_TEXT);
      if (!confirmed.empty()) {
        const auto drop = [&](const auto& element) { return confirmed.contains(element.page); };
        std::erase_if(ex.items, drop);
        std::erase_if(ex.rects, drop);
        std::erase_if(ex.lines, drop);
      }
    }

    // 12. Page restriction.
    if (pages) {
      keep_pages(ex.rects, *pages);
      keep_pages(ex.lines, *pages);
      std::erase_if(ex.undecodable_glyph_pages, [&](std::uint32_t page) { return !pages->contains(page); });
    }
    extraction_ocr.assign(ex.undecodable_glyph_pages.begin(), ex.undecodable_glyph_pages.end());

    // 13. Page numbers: a mask over the items (the layout measure reads the folio-free items
    // through it, so the list is not copied).
    auto folio = services.filter_page_numbers(ex.items, run.page_count);
    std::vector<TextItem> items = std::move(ex.items);
    auto mask = std::move(folio.mask);
    mask.resize(items.size(), 0);
    if (pages) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!pages->contains(items[i].page)) continue;
        if (kept != i) {
          items[kept] = std::move(items[i]);
          mask[kept] = mask[i];
        }
        ++kept;
      }
      items.resize(kept);
      mask.resize(kept);
      std::erase_if(folio.removed_pages, [&](std::uint32_t page) { return !pages->contains(page); });
    }

    // 14. Text quality.
    quality = text_quality::analyze_text_quality(items, threads);
    merge_ocr_reasons(garble_reasons, quality.reasons);

    // 15. Layout and markdown. The layout measure and the markdown search ask the alignment
    // detector about many of the same pages; the second asking is answered from the memo.
    const markdown::AlignmentMemo alignment_memo;
    const auto charts = services.chart_regions(items, ex.rects, ex.lines);
    result.layout_complexity = services.layout_complexity(items, mask, ex.rects, ex.lines, charts, threads);
    if (run.options.mode != ProcessMode::NoMarkdown) {
      const auto* roles = structure.tree && !structure.tree->roles.empty() ? &structure.tree->roles : nullptr;
      const extractor::layout::JoinThresholds thresholds(ex.join_thresholds.begin(), ex.join_thresholds.end());
      const markdown::MarkdownInputs inputs{.join_thresholds = thresholds,
                                            .struct_tables = structure.tables,
                                            .struct_roles = roles,
                                            .folio_removed_pages = &folio.removed_pages,
                                            .page_number_flags = std::span<const std::uint8_t>(mask),
                                            .chart_regions = &charts,
                                            .page_count = run.page_count,
                                            .threads = threads};
      result.markdown = services.markdown(std::move(items), run.options.markdown_options, ex.rects, ex.lines, inputs);
    }

    // 16. Warning flag.
    const bool missing_glyphs = std::any_of(ex.cid_decode_stats.begin(), ex.cid_decode_stats.end(),
                                            [](const auto& entry) { return entry.second.missing != 0; });
    const bool warned = !garble_reasons.empty() || quality.has_issues || missing_glyphs;
    if (result.markdown) {
      // The markdown is read whole twice, here and for the final rules: side by side when the
      // run has threads and the markdown is long.
      const std::string& markdown = *result.markdown;
      bool garbled = false;
      bool garbage = false;
      const auto read = [&](unsigned which) {
        if (which == 0) {
          garbage = text_quality::is_garbage_text(markdown);
        } else if (!warned) {
          garbled = markdown_looks_garbled(markdown);
        }
      };
      if (threads >= 2 && markdown.size() >= SIDE_BY_SIDE_MARKDOWN_BYTES) {
        extractor::run_page_workers(2, read);
      } else {
        read(0);
        read(1);
      }
      markdown_is_garbage = garbage;
      result.text_quality_warning = warned || garbled;
    } else {
      result.text_quality_warning = warned;
    }

    // 17. Font gaps, by name.
    for (const auto& [name, stats] : ex.cid_decode_stats)
      if (stats.gap_filled != 0 || stats.missing != 0)
        result.font_cmap_gaps.push_back(FontCMapGaps{name, stats.codes, stats.gap_filled, stats.missing});
  }

  // 18. Final rules. They change verdicts only; the markdown stays.
  auto& ocr = run.ocr_pages;
  if (result.markdown &&
      (markdown_is_garbage ? *markdown_is_garbage : text_quality::is_garbage_text(*result.markdown))) {
    if (mixed) {
      run.pdf_type = PdfType::Scanned;
      run.confidence = 0.95f;
    } else if (run.pdf_type == PdfType::TextBased) {
      ocr = every_page(run.page_count);
      result.text_quality_warning = true;
    }
  }
  add_missing_pages(ocr, extraction_ocr);
  add_missing_pages(ocr, quality.pages);
  std::sort(ocr.begin(), ocr.end());
  if (run.pdf_type == PdfType::TextBased && run.page_count > 0 && ocr.empty() && result.markdown &&
      result.markdown->size() <= 499 &&
      static_cast<float>(result.markdown->size()) / static_cast<float>(run.page_count) < 50.0f)
    ocr = every_page(run.page_count);
  // A document classed as images whose pages hold no text has no markdown.
  if (image_class && result.markdown && blank(*result.markdown)) result.markdown.reset();

  // 19. Result.
  merge_ocr_reasons(run.detection_reasons, std::move(garble_reasons));
  // What the OCR list means for a caller without OCR: pages showing an image with no text are
  // missing; pages whose text is kept, or was dropped as a decoding soup, but reads garbled
  // are garbled; blank pages and pages with sound text are neither.
  for (const std::uint32_t page : ocr) {
    if (!in_pages(pages, page)) continue;
    const bool garbled = has_reason(run.detection_reasons, page, REASON_SUSPECTED_GARBLED_TEXT) ||
                         std::binary_search(extraction_ocr.begin(), extraction_ocr.end(), page);
    const auto it = textless.find(page);
    if (it == textless.end()) {
      if (garbled) result.garbled_text_pages.push_back(page);
    } else if (garbled || it->second == TextlessPage::Glyphs) {
      result.garbled_text_pages.push_back(page);
    } else if (it->second == TextlessPage::Image) {
      result.image_pages_without_text.push_back(page);
    }
  }
  result.ocr_pages = std::move(ocr);
  result.page_ocr_reasons = page_ocr_reasons_vec(std::move(run.detection_reasons));
  std::optional<std::string>* info[] = {&result.title,    &result.author,   &result.subject,       &result.keywords,
                                        &result.creator,  &result.producer, &result.creation_date, &result.mod_date};
  for (std::size_t i = 0; i < 8; ++i) *info[i] = std::move(run.info[i]);
  result.processing_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.start).count());
  result.page_count = run.page_count;
  result.confidence = run.confidence;
  result.pdf_type = run.pdf_type;
  return result;
}

}  // namespace leafmill
