#pragma once
// The markdown page driver: a whole document's items, rectangles and rules in, its markdown out.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "extractor/layout/grouping.hpp"
#include "leafmill/lib.hpp"
#include "leafmill/markdown.hpp"
#include "leafmill/structure_tree.hpp"
#include "leafmill/types.hpp"
#include "markdown/classify.hpp"
#include "markdown/convert.hpp"
#include "markdown/table_stage.hpp"

namespace leafmill::markdown {

// What the caller found in the document beside its items.
struct MarkdownInputs {
  const extractor::layout::JoinThresholds& join_thresholds;
  std::span<const structure_tree::StructTable> struct_tables = {};
  const classify::StructRoles* struct_roles = nullptr;
  const std::set<std::uint32_t>* folio_removed_pages = nullptr;
  // One byte per item handed over; non-zero marks a page-number item.
  std::optional<std::span<const std::uint8_t>> page_number_flags = std::nullopt;
  const ChartRegionsByPage* chart_regions = nullptr;
  std::uint32_t page_count = 0;
  // Threads the pages' layouts and tables are searched on; the markdown is the same for any count.
  unsigned threads = 1;
};

// The document's markdown: tables in place of their text, page numbers and running furniture
// gone, the rest written by the markdown writer. Takes the items over; no items give "".
std::string convert_items_with_rects_lines_and_table_output(std::vector<types::TextItem> items,
                                                            const MarkdownOptions& options,
                                                            std::span<const types::PdfRect> rects,
                                                            std::span<const types::PdfLine> lines,
                                                            const MarkdownInputs& inputs);

// The same over the given table detectors.
std::string convert_items_with_detectors(std::vector<types::TextItem> items, const MarkdownOptions& options,
                                         std::span<const types::PdfRect> rects, std::span<const types::PdfLine> lines,
                                         const MarkdownInputs& inputs, const TableDetectors& detectors);

// Where a page's text meets its tables: `foot` when no text but page furniture lies below its
// lowest table, `head` when none lies above its highest one.
struct TableEdges {
  bool foot = false;
  bool head = false;
};
using TableEdgesByPage = std::map<std::uint32_t, TableEdges>;

// Tables that go on over the following table-only pages join the table of their first page.
// `exclusion` holds the pages that keep text besides their tables (or lost a page number).
// With `edges`, a page's lowest table that ends its page also goes on into the highest table
// of the next page when that one starts its page with as many columns.
void merge_continued_tables(convert::BlocksByPage& blocks, const std::set<std::uint32_t>& exclusion,
                            const TableEdgesByPage& edges = {});

// The name an image item's text gives: "[Image: NAME]" gives NAME, anything else itself.
std::string image_name(std::string_view text);

}  // namespace leafmill::markdown
