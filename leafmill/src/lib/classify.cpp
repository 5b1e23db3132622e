// The classification stage: page analyses, the document class and its confidence, the OCR
// pages with their reasons and the Info strings; detection-only runs end here with the short
// result.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "detector/content_scan.hpp"
#include "extractor/page_workers.hpp"
#include "lib/classification.hpp"
#include "objects/objects.hpp"

namespace leafmill {

using detector::PageAnalysis;
using detector::PdfType;

std::vector<PageOcrReasons> page_ocr_reasons_vec(OcrReasonMap map) {
  std::vector<PageOcrReasons> out;
  out.reserve(map.size());
  for (auto& [page, reasons] : map) out.push_back(PageOcrReasons{page, std::move(reasons)});
  return out;
}

void add_detection_reasons(pdf::Document& doc, const std::map<std::uint32_t, pdf::ObjectId>& page_tree,
                           const std::map<std::uint32_t, PageAnalysis>& analyses, std::uint32_t page,
                           detector::AnalysisContext& context, OcrReasonMap& reasons) {
  if (auto it = analyses.find(page); it != analyses.end()) {
    const PageAnalysis& a = it->second;
    if (a.invisible_text_over_images) add_ocr_reason(reasons, page, REASON_INVISIBLE_TEXT_LAYER);
    if (a.only_undecodable_identity_fonts || a.only_type3_fonts_without_tounicode)
      add_ocr_reason(reasons, page, REASON_SUSPECTED_GARBLED_TEXT);
    if (a.vector_text) add_ocr_reason(reasons, page, REASON_VECTOR_TEXT);
    if (!a.invisible_text_over_images && !a.only_undecodable_identity_fonts &&
        !a.only_type3_fonts_without_tounicode && !a.vector_text) {
      const bool shows = (a.shown_strings > 0 && a.distinct_text_bytes > 0) || a.has_images || a.has_large_images;
      add_ocr_reason(reasons, page, shows ? REASON_SCANNED : REASON_NO_TEXT);
    }
    return;
  }
  auto id = page_tree.find(page);
  // The scan below is work of the run like any analysis; past the run's allowance the page
  // is only "scanned".
  if (id == page_tree.end() || context.run_budget.spent()) {
    add_ocr_reason(reasons, page, REASON_SCANNED);
    return;
  }
  detector::ByteSet chars;
  detector::content_scan::FontNames names;
  const std::uint64_t allowance = std::min(detector::ANALYSIS_WORK_BUDGET, context.run_budget.left());
  auto scan = detector::content_scan::scan_page(doc, id->second, chars, names, allowance);
  context.run_budget.charge(scan.content_bytes_spent + scan.state.nested_decoded_bytes);
  const auto& s = scan.state;
  const double area = (s.page_box.x1 - s.page_box.x0) * (s.page_box.y1 - s.page_box.y0);
  const double covered = std::fmin(area * static_cast<double>(s.painted_cell_count()) / 4096.0, s.image_area);
  const bool layer = s.text_shows > 0 && s.invisible_shows == s.text_shows && !s.scan_incomplete &&
                     covered >= area * 0.5;
  add_ocr_reason(reasons, page, layer ? REASON_INVISIBLE_TEXT_LAYER : REASON_SCANNED);
}

namespace {

std::optional<pdf::Object> info_dictionary(pdf::Document& doc) {
  return objects::resolved_dict(doc, objects::get(doc.trailer(), "Info").value_or(pdf::Object()));
}

// A page analysed ahead on a worker, on its own reading of the file and with a context of its
// own. It stands for the analysis in turn when it shared nothing through the context (no font
// decoder or fallback asked for, which a run caches across pages) and the run in turn gives the
// page the same allowance; then the two read the same objects with the same limits.
struct AnalysisAhead {
  std::optional<PageAnalysis> analysis;
  std::uint64_t spent = 0;
};

// A page is analysed quickly, in a small fraction of what a worker spends on its own reading of
// the file and of the resources its pages share: a worker is worth this many pages.
constexpr std::size_t PAGES_PER_ANALYSIS_WORKER = 64;

// Analyses `pages` on up to `threads` workers; an entry stays empty where a worker's result
// cannot stand for the analysis in turn, and all do when a reading had to repair the file.
std::vector<AnalysisAhead> analyse_ahead(pdf::Document& doc, const std::map<std::uint32_t, pdf::ObjectId>& page_tree,
                                         const std::vector<std::uint32_t>& pages, unsigned threads) {
  std::vector<AnalysisAhead> ahead(pages.size());
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, pages.size() / PAGES_PER_ANALYSIS_WORKER));
  if (workers < 2) return ahead;
  const auto source = doc.reading_source();
  if (!source) return ahead;
  // Each worker opens its own reading: opening parses the file's cross-reference data, which
  // for a large file costs as much as analysing several pages.
  std::vector<std::optional<pdf::Document>> readings(workers);
  std::atomic<bool> unreadable{false};
  extractor::PageRuns runs(pages.size(), workers, doc.has_object_streams());
  extractor::run_page_workers(workers, [&](unsigned worker) {
    auto& opened = readings[worker];
    opened = source->open();
    if (!opened) unreadable = true;
    if (unreadable) return;
    auto& reading = *opened;
    while (const auto run = runs.next()) {
      for (std::size_t i = run->first; i < run->second; ++i) {
        try {
          reading.release_objects_after(pdf::RELEASE_PAGE_INTERVAL);
          detector::AnalysisContext own;
          auto analysis = detector::analyze_page_content(reading, page_tree.at(pages[i]), own);
          if (!own.decoders.empty() || !own.fallbacks.empty()) continue;
          ahead[i] = {std::move(analysis), detector::RUN_WORK_BUDGET - own.run_budget.left()};
        } catch (...) {
          // Analysed in turn, where the failure surfaces as it always did.
        }
      }
    }
  });
  if (unreadable) return std::vector<AnalysisAhead>(pages.size());
  for (auto& reading : readings) {
    if (reading && !reading->unchanged_since_load()) return std::vector<AnalysisAhead>(pages.size());
  }
  return ahead;
}

}  // namespace

std::expected<PdfProcessResult, PdfError> process_document(pdf::Document document, std::uint32_t page_count,
                                                           PdfOptions options,
                                                           std::chrono::steady_clock::time_point start) {
  ClassifiedDocument run{std::move(document), page_count, std::move(options), start, {}, {}, {}, {}, {}, {}, {}};
  pdf::Document& doc = run.document;
  detector::AnalysisContext context;

  // 1. Page tree and selection.
  const auto& pages = doc.pages();
  for (std::size_t i = 0; i < pages.size(); ++i) run.page_tree.emplace(static_cast<std::uint32_t>(i + 1), pages[i]);
  const auto n_pages = static_cast<std::uint32_t>(run.page_tree.size());
  const auto selection = detection_page_numbers(run.options.detection_pages, n_pages);
  const bool stop_at_image_page = std::holds_alternative<AllStopAtImagePage>(run.options.detection_pages);
  const std::uint32_t t = run.options.min_text_strings;
  const std::uint32_t t10 = std::max<std::uint32_t>(t, 10);

  const auto analyse = [&](std::uint32_t p) -> const PageAnalysis& {
    auto it = run.analyses.find(p);
    if (it == run.analyses.end()) {
      // Analyses keep no objects: between two of them the document may drop what it has read.
      doc.release_objects_after(pdf::RELEASE_PAGE_INTERVAL);
      it = run.analyses.emplace(p, detector::analyze_page_content(doc, run.page_tree.at(p), context)).first;
    }
    return it->second;
  };

  // 2. Detection loop.
  std::uint32_t n = 0, text_pages = 0, scanned_pages = 0, image_pages = 0, vector_pages = 0;
  std::uint64_t total_strings = 0;
  for (std::uint32_t p : selection) {
    if (!run.page_tree.contains(p)) continue;
    const PageAnalysis& a = analyse(p);
    ++n;
    const bool image_heavy = a.image_count > 10 && std::uint64_t{a.image_count} > 3 * std::uint64_t{a.shown_strings};
    const std::uint32_t threshold = a.image_count > 0 || a.has_images ? t10 : t;
    if (!image_heavy && a.shown_strings >= threshold && a.distinct_text_bytes >= 5 && !a.vector_text &&
        !a.only_type3_fonts_without_tounicode && !a.invisible_text_over_images)
      ++text_pages;
    if (a.invisible_text_over_images ||
        (a.distinct_alnum_bytes < 10 && a.has_large_images && a.image_count <= 1 &&
         a.shown_strings < (a.has_decodable_font ? 10u : 50u)))
      ++scanned_pages;
    total_strings += a.shown_strings;
    if (a.has_images) ++image_pages;
    if (a.vector_text) ++vector_pages;
    if (stop_at_image_page && (a.has_large_images || a.has_images) &&
        (a.shown_strings < t || image_heavy || a.distinct_text_bytes < 5 || a.invisible_text_over_images))
      break;
  }

  // 3. Class and confidence, in 32-bit floats.
  const float text_ratio = n == 0 ? 0.0f : static_cast<float>(text_pages) / static_cast<float>(n);
  const std::uint32_t iv = image_pages + vector_pages;
  bool mixed_rule = false, all_pages = false;
  if (n > 0 && text_pages > 0 && scanned_pages > 0) {
    run.pdf_type = PdfType::Mixed;
    run.confidence = 0.5f + 0.3f * (1.0f - static_cast<float>(scanned_pages) / static_cast<float>(n));
    mixed_rule = true;
  } else if (text_ratio >= run.options.text_page_ratio) {
    run.pdf_type = PdfType::TextBased;
    run.confidence = text_ratio;
  } else if (text_pages > 0 && iv > 0) {
    run.pdf_type = PdfType::Mixed;
    run.confidence = 0.7f;
    mixed_rule = true;
  } else if (text_pages == 0 && iv > 0 && (total_strings > 0 || vector_pages > 0)) {
    run.pdf_type = PdfType::ImageBased;
    run.confidence = 0.8f;
    all_pages = true;
  } else if (text_pages == 0 && iv > 0) {
    run.pdf_type = PdfType::Scanned;
    run.confidence = 0.95f;
    all_pages = true;
  } else if (total_strings == 0) {
    run.pdf_type = PdfType::Scanned;
    run.confidence = 0.9f;
    all_pages = true;
  } else {
    run.pdf_type = PdfType::TextBased;
    run.confidence = std::max(text_ratio, 0.5f);
  }
  std::vector<std::uint32_t>& ocr = run.ocr_pages;
  if (all_pages) {
    for (std::uint32_t p = 1; p <= n_pages; ++p) ocr.push_back(p);
  } else if (mixed_rule) {
    for (const auto& [p, id] : run.page_tree) {
      const PageAnalysis& a = analyse(p);
      const bool needs = a.vector_text || a.invisible_text_over_images ||
                         (a.has_large_images &&
                          (a.shown_strings < t10 || (a.shown_strings < 50 && a.image_count < 2 &&
                                                     a.distinct_alnum_bytes < 10 &&
                                                     (!a.has_decodable_font || a.shown_strings < 10)))) ||
                         (a.has_images && a.shown_strings < t);
      if (needs) ocr.push_back(p);
    }
  }

  // 4. Pages whose fonts cannot be decoded, whatever the class.
  const auto undecodable = [](const PageAnalysis& a) {
    return a.only_undecodable_identity_fonts || a.only_type3_fonts_without_tounicode;
  };
  for (const auto& [p, a] : run.analyses)
    if (undecodable(a)) ocr.push_back(p);
  std::sort(ocr.begin(), ocr.end());
  ocr.erase(std::unique(ocr.begin(), ocr.end()), ocr.end());
  if (n_pages > 0 && ocr.size() < n_pages) {
    std::vector<std::uint32_t> pending;
    for (const auto& [p, id] : run.page_tree) {
      if (!run.analyses.contains(p) && !std::binary_search(ocr.begin(), ocr.end(), p)) pending.push_back(p);
    }
    // Usually every page: analysed ahead on the page workers, taken in page order.
    auto ahead = analyse_ahead(doc, run.page_tree, pending, page_thread_count(run.options.threads));
    std::vector<std::uint32_t> added;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const std::uint32_t p = pending[i];
      auto& found = ahead[i];
      if (found.analysis && context.run_budget.left() >= detector::ANALYSIS_WORK_BUDGET) {
        context.run_budget.charge(found.spent);
        run.analyses.emplace(p, std::move(*found.analysis));
      }
      if (undecodable(analyse(p))) added.push_back(p);
    }
    ocr.insert(ocr.end(), added.begin(), added.end());
    std::sort(ocr.begin(), ocr.end());
    ocr.erase(std::unique(ocr.begin(), ocr.end()), ocr.end());
  }

  // 5. Detection reasons.
  for (std::uint32_t p : ocr) {
    doc.release_objects_after(pdf::RELEASE_PAGE_INTERVAL);
    add_detection_reasons(doc, run.page_tree, run.analyses, p, context, run.detection_reasons);
  }

  // 6. Info strings.
  if (auto info = info_dictionary(doc)) {
    for (std::size_t i = 0; i < 8; ++i) run.info[i] = read_document_info(*info, doc, INFO_KEYS[i]);
  }

  // 7. Mode gate. Scanned and image-based documents are still extracted: a class is a verdict
  // for a caller with OCR, and whatever text such a document holds (slides, an OCR layer) is
  // kept rather than thrown away.
  if (run.options.mode == ProcessMode::DetectOnly) {
    PdfProcessResult result;
    result.ocr_pages = std::move(run.ocr_pages);
    result.page_ocr_reasons = page_ocr_reasons_vec(std::move(run.detection_reasons));
    result.title = std::move(run.info[0]);
    result.author = std::move(run.info[1]);
    result.subject = std::move(run.info[2]);
    result.keywords = std::move(run.info[3]);
    result.creator = std::move(run.info[4]);
    result.producer = std::move(run.info[5]);
    result.creation_date = std::move(run.info[6]);
    result.mod_date = std::move(run.info[7]);
    result.processing_time_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.start).count());
    result.page_count = run.page_count;
    result.confidence = run.confidence;
    result.text_quality_warning = false;
    result.pdf_type = run.pdf_type;
    return result;
  }
  return convert_classified_document(std::move(run));
}

}  // namespace leafmill
