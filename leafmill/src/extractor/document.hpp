#pragma once
// Whole documents: every selected page through the page interpreter, then what only the whole
// page can decide (rotation, content painted off the page, decoding statistics, join
// thresholds for letter-by-letter text, marks inside tables), the page's links after its items
// and the filled-in form fields after all pages.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "extractor/content_stream.hpp"
#include "extractor/paths.hpp"
#include "extractor/underline.hpp"
#include "leafmill/lib.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/types.hpp"
#include "tables/tables.hpp"

namespace leafmill::extractor {

using PageSet = std::set<std::uint32_t>;

using content_stream::PAGE_CLOCKWISE;
using content_stream::PAGE_COUNTER_CLOCKWISE;
using content_stream::PAGE_UPRIGHT;
using content_stream::turn_box;

// The visible box is widened by this before content is tested against it.
inline constexpr float PAGE_BOX_MARGIN = 6.0f;
// Off-page content is cut only from pages with at least this many items outside the box and a
// box at least this large each way.
inline constexpr std::size_t MIN_OUTSIDE_ITEMS = 10;
inline constexpr float MIN_CLIPPED_BOX_SIDE = 72.0f;
// An outside item this close after an inside item on its baseline continues that line.
inline constexpr float CONTINUATION_DY = 2.0f;
inline constexpr float CONTINUATION_DX = 10.0f;
// Join thresholds kept for letter-spaced pages and for pages of single glyphs.
inline constexpr float MIN_SPACED_JOIN_THRESHOLD = 0.1f;
inline constexpr float MIN_GLYPH_JOIN_THRESHOLD = 0.4f;
// A page of single glyphs has at least this many items.
inline constexpr std::size_t MIN_GLYPH_PAGE_ITEMS = 10;
// A table whose non-empty cells are this often longer than LONG_CELL_CHARS is prose, not a table.
inline constexpr float LONG_CELL_SHARE = 0.3f;
inline constexpr std::size_t LONG_CELL_CHARS = 100;
// A run of more pages than this reads its link annotations through a reading of its own, made
// afresh after this many pages.
inline constexpr std::size_t LINK_READING_PAGES = 256;

// One page as the page interpreter returns it.
using InterpretedPage = content_stream::PageExtraction;

// Positioned content of a whole document.
struct ExtractionOutput {
  std::vector<types::TextItem> items;
  std::vector<types::PdfRect> rects;
  std::vector<types::PdfLine> lines;
  std::map<std::uint32_t, float> join_thresholds;
  std::set<std::uint32_t> undecodable_glyph_pages;
  std::map<std::uint32_t, std::uint8_t> page_rotations;
  std::map<std::string, tounicode::CidDecodeStats> cid_decode_stats;
};

// The table detectors the driver asks where underline and strike marks are table ruling. Either
// may be empty (no tables).
struct TableDetectors {
  std::function<std::vector<tables::Table>(std::span<const types::TextItem>, std::span<const types::PdfRect>,
                                           std::uint32_t)>
      from_rects;
  std::function<std::vector<tables::Table>(std::span<const types::TextItem>, std::span<const types::PdfLine>,
                                           std::uint32_t)>
      from_lines;
};

// The table detectors of the library: tables drawn with cell rectangles and with ruled lines.
TableDetectors library_table_detectors();

// What the driver calls per page; production binds the page interpreter, tests fakes.
struct PageServices {
  std::function<std::expected<InterpretedPage, PdfError>(pdf::ObjectId page, std::uint32_t page_number)> interpret;
  std::function<float(std::span<const types::TextItem>)> join_threshold;
  TableDetectors tables;
};

// True when some outside item starts right after an inside item on the same baseline: the
// page's lines run past its box, so nothing may be cut.
bool outside_item_continues_line(std::span<const types::TextItem> items, const std::vector<bool>& inside,
                                 underline::Search search = underline::Search::Windowed);

// Every page of `doc` (only those in `selection` when given) in ascending order, then the form
// fields. A page that fails ends the extraction with its error unless `fatal` is given and does
// not list it; then the page is left out.
std::expected<ExtractionOutput, PdfError> extract_document(pdf::Document& doc, const PageSet* selection,
                                                           const PageSet* fatal, const PageServices& services);

// Decoded content (pages and forms) one document may read; later pages read as empty.
inline constexpr std::uint64_t MAX_DOCUMENT_CONTENT_BYTES = std::uint64_t{4} << 30;

// Every selected page as extract_document reads it with library_page_services, on up to
// `threads` threads. Each worker reads through its own reading of the file (QPDF objects are
// never shared between threads) and the pages are merged in page order, so the output equals
// that of one thread, the content allowance included; a document that cannot be read again
// alike is read on one thread.
std::expected<ExtractionOutput, PdfError> extract_document_on_threads(
    pdf::Document& doc, const PageSet* selection, const PageSet* fatal, const tounicode::FontCMaps& font_cmaps,
    content_stream::ExtractionOptions options, unsigned threads,
    std::uint64_t document_content_bytes = MAX_DOCUMENT_CONTENT_BYTES);

// The services of the library: the page interpreter with `options`, one style cache for the
// document and a fresh form budget per page under the document's content allowance; the
// library's join threshold and table detectors. The cache and allowance live in the services.
PageServices library_page_services(pdf::Document& doc, const tounicode::FontCMaps& font_cmaps,
                                   content_stream::ExtractionOptions options,
                                   std::uint64_t document_content_bytes = MAX_DOCUMENT_CONTENT_BYTES);

// The document's positioned content as layout and the office adapter ask for it.
std::expected<ExtractionOutput, PdfError> extract_positioned_text_impl(
    pdf::Document& doc, const tounicode::FontCMaps& font_cmaps, const std::optional<PageSet>& pages,
    content_stream::ExtractionOptions options, const std::optional<PageSet>& fatal_pages);

}  // namespace leafmill::extractor
