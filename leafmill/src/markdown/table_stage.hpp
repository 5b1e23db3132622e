#pragma once
// The table detectors the page driver and the layout measure call, reached through one record
// of function references so that tests can hand in detectors that return given tables.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "leafmill/structure_tree.hpp"
#include "leafmill/types.hpp"
#include "markdown/table_filters.hpp"
#include "tables/rect_page.hpp"
#include "tables/tables.hpp"

namespace leafmill::markdown {

struct TableDetectors {
  // Tables of the tagged structure tree: (items, structure tables, page).
  std::function<std::vector<tables::Table>(std::span<const types::TextItem>,
                                           std::span<const structure_tree::StructTable>, std::uint32_t)>
      struct_tree;
  // Rectangle grids and the hint regions of unresolved clusters: (items, rects, page).
  std::function<tables::detect_rects::RectTables(std::span<const types::TextItem>, std::span<const types::PdfRect>,
                                                 std::uint32_t)>
      rects;
  // Ruled-line tables: (items, segments, page, text-anchor rules, alternatives).
  std::function<std::vector<tables::Table>(std::span<const types::TextItem>, std::span<const types::PdfLine>,
                                           std::uint32_t, bool, bool)>
      lines;
  // The table a hint region's rectangles lay over its items.
  std::function<std::optional<tables::Table>(std::span<const types::TextItem>,
                                             std::span<const tables::detect_rects::Rect>)>
      rect_guided;
  // The table of text standing in four or more columns: (items, page).
  std::function<std::optional<tables::Table>(std::span<const types::TextItem>, std::uint32_t)> columns;
  // Tables from text alignment alone: (items, small type only, body size, page width).
  AlignmentDetector alignment;
};

// The library's own detectors.
const TableDetectors& library_table_detectors();

// While one lives on a thread, the library's alignment detector on that thread answers a question
// it was asked before (the same items, field for field, and the same settings) with the tables it
// found then: the layout measure and the markdown search put the same page to it. Questions are
// told apart by a 128-bit digest of everything the detector is given. Memos nest; the innermost
// serves.
class AlignmentMemo {
 public:
  AlignmentMemo();
  ~AlignmentMemo();
  AlignmentMemo(const AlignmentMemo&) = delete;
  AlignmentMemo& operator=(const AlignmentMemo&) = delete;

  struct Key {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept { return static_cast<std::size_t>(key.high ^ key.low); }
  };
  // At most this many answers are kept; later questions are answered afresh.
  static constexpr std::size_t MAX_ANSWERS = 1 << 16;

  std::unordered_map<Key, std::vector<tables::Table>, KeyHash> answers;
  AlignmentMemo* outer = nullptr;
};

// The items the column test reads: those of `items` whose byte in `left_out` is 0 (all of them
// when `left_out` is empty).
struct ColumnItems {
  std::span<const types::TextItem> items;
  std::span<const std::uint8_t> left_out;
};

// The layout measure over the given detectors (the public entry binds the library's own), its
// pages judged on up to `threads` page workers.
LayoutComplexity compute_layout_complexity(std::span<const types::TextItem> items, ColumnItems column_items,
                                           std::span<const types::PdfRect> rects,
                                           std::span<const types::PdfLine> lines, const ChartRegionsByPage& charts,
                                           const TableDetectors& detectors, unsigned threads = 1);

}  // namespace leafmill::markdown
