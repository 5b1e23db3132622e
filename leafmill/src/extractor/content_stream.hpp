#pragma once
// The positioned content of one page: its fonts and resources gathered, its content stream
// interpreted operation by operation (graphics and text state, marked content, clips, paint),
// text runs turned into items, and the page-wide passes over them (right-to-left order, page
// rotation, weight, coverage, fragment and script merges).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content_decode.hpp"
#include "leafmill/lib.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/types.hpp"
#include "merge.hpp"
#include "run_geometry.hpp"
#include "shown_text.hpp"
#include "text_paint.hpp"
#include "xobjects.hpp"

namespace leafmill::extractor::content_stream {

// Operations of one page beyond this count leave the page empty.
inline constexpr std::size_t MAX_PAGE_OPERATIONS = 1'000'000;
// The page's joined content is decoded up to this many bytes; beyond, the page is empty.
inline constexpr std::size_t MAX_PAGE_CONTENT_BYTES = 256u << 20;
// Saved graphics states (with their clips) and open marked-content entries kept; deeper ones
// are only counted.
inline constexpr std::size_t MAX_SAVED_STATES = 4096;
inline constexpr std::size_t MAX_MARKED_CONTENT = 4096;

struct ExtractionOptions {
  std::uint16_t bold_weight_threshold = 600;
  bool include_invisible_text = false;
  bool apply_weight_bold = false;
  std::uint16_t collect_run_coverage = 0;
  // The tagged table cells of the document's pages, when known.
  const TableCellsByPage* table_cells = nullptr;
};

// Counted by the Form XObject interpreter; one per page.
struct FormExpansionBudget {
  std::uint64_t forms_entered = 0;
  std::uint64_t form_operations = 0;
  std::uint64_t max_forms = 10'000;
  std::uint64_t max_form_operations = 1'000'000;
  bool exhausted = false;
  // Decoded form content of the page, each distinct form counted once.
  std::uint64_t form_bytes = 0;
  std::uint64_t max_form_bytes = std::uint64_t{256} << 20;
  // Decoded content (pages and forms) the document may still read; none: no document bound.
  std::uint64_t* document_bytes_left = nullptr;

  // Takes `bytes` from the document's allowance; false (and the allowance spent) when they
  // do not fit.
  bool take_document_bytes(std::uint64_t bytes);
};

struct PageExtraction {
  std::vector<types::TextItem> items;
  std::vector<types::PdfRect> rects;
  std::vector<types::PdfLine> lines;
  bool undecodable_numbered_glyphs = false;
  bool hidden_text_skipped = false;
  std::uint8_t rotation = 0;  // geometry::PageRotation
  std::vector<types::RunCoverage> run_coverage;
};

// The content bytes with comments replaced by one space each; strings, dictionaries and
// inline-image data are copied untouched.
std::string remove_comments(std::string_view bytes);

// The fonts of a resource dictionary as text showing needs them: one record per font,
// resolved once per Tf.
struct FontRecord {
  std::string name;
  const fonts::FontWidthInfo* widths = nullptr;
  const fonts::FontStyle* style = nullptr;
  const std::string* base_font = nullptr;
  float type3_scale = 1.0f;
  bool y_flipped = false;
  bool outline = false;  // faux bold applies
  // Set by font_record; a font never selected decodes through its name.
  std::optional<fonts::FontEntries> entries;
  // The names its text items carry, made once per selection rather than once per run.
  types::SharedName item_font;
  types::SharedName item_key;
};
FontRecord font_record(const fonts::FontMaps& maps, std::string name);

// What the preparation of a page yields.
struct PreparedPage {
  // Never null; pages listing the same fonts share one.
  std::shared_ptr<const fonts::FontMaps> fonts;
  xobjects::XObjectMap xobjects;
  text_paint::PaintResources paint_resources;
  // None: the page is empty (content unreadable or over the operation bound).
  std::optional<std::vector<content_decode::Operation>> operations;
  std::size_t content_bytes = 0;  // the decoded content read
};
std::expected<PreparedPage, PdfError> prepare_page(pdf::Document& doc, pdf::ObjectId page,
                                                   const tounicode::FontCMaps& font_cmaps,
                                                   fonts::FontStyleCache& style_cache);

std::expected<PageExtraction, PdfError> extract_page_text_items_with_options(
    pdf::Document& doc, pdf::ObjectId page, std::uint32_t page_number, const tounicode::FontCMaps& font_cmaps,
    ExtractionOptions options, fonts::FontStyleCache& style_cache, FormExpansionBudget& budget);

}  // namespace leafmill::extractor::content_stream
