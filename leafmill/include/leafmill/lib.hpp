#pragma once
// leafmill's entry records: options, results, errors, input validation and loading.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "leafmill/detector.hpp"
#include "leafmill/markdown.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/text_quality.hpp"

namespace leafmill {

// ---- Options -------------------------------------------------------------------------

// Which pages the detector analyses before classifying; the variant index is the code.
struct AllStopAtImagePage {};
struct AllPages {};
struct SamplePages {
  std::uint32_t n = 8;
};
struct ListedPages {
  std::vector<std::uint32_t> pages;
};
using DetectionPages = std::variant<AllStopAtImagePage, AllPages, SamplePages, ListedPages>;

// The 1-based page numbers a selection names in a document of `page_count` pages, ascending.
std::vector<std::uint32_t> detection_page_numbers(const DetectionPages& selection, std::uint32_t page_count);

// Read only by the markdown conversion.
struct MarkdownOptions {
  std::optional<float> body_font_size;  // absent: measured from the document
  bool collapse_leaders = false;        // runs of four or more dots become " ... "
  bool detect_headings = true;
  bool detect_lists = true;
  bool detect_code_blocks = true;
  bool drop_page_number_lines = true;
  bool link_urls = true;
  bool repair_hyphenation = true;
  bool bold_markup = true;
  bool italic_markup = true;
  bool decoration_markup = true;  // underline and strike-through tags
  bool image_placeholders = false;
  bool keep_links = true;
  bool page_markers = false;  // an HTML comment naming the page before each page
  bool strip_furniture = true;
};

enum class ProcessMode : std::uint8_t { DetectOnly = 0, NoMarkdown = 1, Full = 2 };

struct PdfOptions {
  DetectionPages detection_pages = SamplePages{8};
  std::uint32_t min_text_strings = 3;
  float text_page_ratio = 0.6f;
  MarkdownOptions markdown_options;
  std::optional<std::set<std::uint32_t>> pages;  // absent: every page
  ProcessMode mode = ProcessMode::Full;
  // Threads the pages are read on: 0 is the machine's cores, at most DEFAULT_MAX_PAGE_THREADS.
  // The result is the same for every count.
  std::uint32_t threads = 0;
};

inline constexpr unsigned DEFAULT_MAX_PAGE_THREADS = 8;

// The thread count a `threads` setting gives.
unsigned page_thread_count(std::uint32_t setting);

// ---- Results -------------------------------------------------------------------------

struct PageOcrReasons {
  std::uint32_t page = 0;
  std::vector<std::string> reasons;  // in the order first given, no text twice
  bool operator==(const PageOcrReasons&) const = default;
};

struct FontCMapGaps {
  std::string font;
  std::uint32_t counter1 = 0;
  std::uint32_t counter2 = 0;
  std::uint32_t counter3 = 0;
  bool operator==(const FontCMapGaps&) const = default;
};

struct PdfProcessResult {
  std::vector<std::uint32_t> ocr_pages;
  std::vector<PageOcrReasons> page_ocr_reasons;
  // Of the OCR pages, those whose text is really missing: they show an image (or glyphs drawn
  // as paths) and extraction found no text on them; and those whose text was found but could
  // not be decoded reliably. Blank pages and pages with good text are in neither. Both are
  // empty in mode DetectOnly, which extracts nothing.
  std::vector<std::uint32_t> image_pages_without_text;
  std::vector<std::uint32_t> garbled_text_pages;
  markdown::LayoutComplexity layout_complexity;
  std::vector<FontCMapGaps> font_cmap_gaps;
  std::optional<std::string> markdown;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> keywords;
  std::optional<std::string> creator;
  std::optional<std::string> producer;
  std::optional<std::string> creation_date;
  std::optional<std::string> mod_date;
  std::uint64_t processing_time_ms = 0;
  std::uint32_t page_count = 0;
  float confidence = 0.0f;
  bool text_quality_warning = false;
  detector::PdfType pdf_type = detector::PdfType::TextBased;
  bool operator==(const PdfProcessResult&) const = default;
};

// The reason map as its list, in ascending page order.
std::vector<PageOcrReasons> page_ocr_reasons_vec(OcrReasonMap map);

// The eight Info keys, in the order the result stores them.
inline constexpr std::string_view INFO_KEYS[] = {"Title",   "Author",   "Subject",      "Keywords",
                                                 "Creator", "Producer", "CreationDate", "ModDate"};

// The text of one Info entry; none when it is missing or not a string.
std::optional<std::string> read_document_info(const pdf::Object& info, pdf::Document& doc, std::string_view key);

// ---- Errors --------------------------------------------------------------------------

struct PdfError {
  enum class Kind : std::uint8_t { Io = 0, Parse = 1, Encrypted = 2, InvalidStructure = 3, NotAPdf = 4 };
  Kind kind = Kind::Parse;
  std::string text;       // Parse and NotAPdf
  std::error_code io;     // Io

  static PdfError io_error(std::error_code ec);
  static PdfError parse(std::string text);
  static PdfError encrypted();
  static PdfError invalid_structure();
  static PdfError not_a_pdf(std::string text);

  // The display text, e.g. "PDF parsing error: ..." or "PDF is encrypted".
  std::string display() const;
  bool operator==(const PdfError&) const = default;
};

// The object-model reader's load errors as the library reports them.
PdfError pdf_error_from_reader(const pdf::ReaderError& error);

// Classifies a loaded document and, unless the mode or the class ends the run there, converts it.
std::expected<PdfProcessResult, PdfError> process_document(pdf::Document document, std::uint32_t page_count,
                                                           PdfOptions options,
                                                           std::chrono::steady_clock::time_point start);

// The library's entry: validates and loads the bytes and converts them with `options` (the
// default ones when none are given). Each call owns its document and tables, so calls may run
// on several threads.
std::expected<PdfProcessResult, PdfError> process_pdf_mem(std::string_view bytes, PdfOptions options = {});

// ---- Validation ----------------------------------------------------------------------

// Offset of the "%PDF-" header chosen among the first 1024 positions, or none.
std::optional<std::size_t> pdf_header_offset(std::span<const std::uint8_t> data);
std::optional<std::size_t> pdf_header_offset(std::string_view data);

// Success when the bytes carry a PDF header; otherwise NotAPdf saying what they look like.
std::expected<void, PdfError> validate_pdf_bytes(std::string_view data);

// ---- Loading -------------------------------------------------------------------------

struct LoadedDocument {
  pdf::Document document;
  std::uint32_t page_count = 0;
  std::size_t widened_form_boxes = 0;
  std::size_t saturated_numerals = 0;
};

// Loads validated bytes, trying the cheap byte-level repairs when the plain load fails,
// then runs the repairs every loaded document gets.
// `settings` reach the reader on every attempt (tests turn its own recovery off).
std::expected<LoadedDocument, PdfError> load_document_from_mem_with_repairs(
    std::string_view data, const std::optional<std::string>& password = std::nullopt,
    const pdf::LoadSettings& settings = {});
// As load_document_from_mem_with_repairs, reading `data` in place when no repair rewrote it:
// `data` must outlive the returned document.
std::expected<LoadedDocument, PdfError> load_document_over_caller_bytes(
    std::string_view data, const std::optional<std::string>& password = std::nullopt,
    const pdf::LoadSettings& settings = {});

// One load attempt, decrypting through the password attempts where needed.
std::expected<pdf::Document, pdf::ReaderError> load_document_bytes(std::string data,
                                                                   const std::optional<std::string>& password,
                                                                   const pdf::LoadSettings& settings = {});
// The caller's password, then the empty one.
std::expected<pdf::Document, pdf::ReaderError> decrypt_document_bytes(std::string data,
                                                                      const std::optional<std::string>& password,
                                                                      const pdf::LoadSettings& settings = {});
// True for the reader errors that mean "encrypted and not openable".
bool is_encryption_error(const pdf::ReaderError& error);

// Page count check and the widening of degenerate form boxes.
std::expected<LoadedDocument, PdfError> finish_loaded_document(pdf::Document document, std::size_t saturated_numerals);
// Sets the /BBox of every form whose box has no width or no height to the widest box.
std::size_t widen_degenerate_form_bboxes(pdf::Document& document);

// Appends `candidate` when present and different from `original` and every listed buffer.
void add_repair_candidate(std::vector<std::string>& candidates, std::optional<std::string> candidate,
                          std::string_view original);

// The repair candidates of a failed load, in the order they are tried.
std::vector<std::string> repair_candidates(std::string_view data);
// End-of-file completion: "%%EO" at the end becomes "%%EOF" LF.
std::optional<std::string> eof_completion_candidate(std::string_view data);
// A fresh startxref naming the last classic "xref" header.
std::optional<std::string> appended_startxref_candidate(std::string_view data);
// Inserts the missing slash of "/S P"-style structure types; none when nothing changed.
std::optional<std::string> repair_slashless_struct_types(std::string_view data);

}  // namespace leafmill
