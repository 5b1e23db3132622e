#pragma once
// Text columns of a page: empty gutters of a coverage histogram, else one shallow valley of it
// when the columns read as prose, else one cut at the widest gap between item extents; every
// split is checked against the items before it is taken.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::extractor::layout {

// One column's horizontal bounds; a page's list runs left to right, neighbours sharing a bound.
struct ColumnRange {
  float left = 0.0f;
  float right = 0.0f;
  bool operator==(const ColumnRange&) const = default;
};

// At most this many histogram bins, whatever the page's width.
inline constexpr std::size_t MAX_COLUMN_BINS = 65536;
// Items farther than this from the rest of the page do not widen its span.
inline constexpr float OUTLIER_DISTANCE = 14400.0f;

// The columns of `page` among `items`: empty without usable text, one range for one column.
// For reading order (`rows_across_labels`), a narrow strip of row labels, each on the baseline of
// a line beside it, is no column of its own: the labels are read with their lines.
std::vector<ColumnRange> detect_columns(std::span<const types::TextItem> items, std::uint32_t page, bool skip_xy_cut,
                                        bool rows_across_labels = false);

// Whether every column holds enough wide lines of running text.
bool columns_have_prose(std::span<const ColumnRange> columns, std::span<const types::TextItem> items);

using ItemRefs = std::vector<const types::TextItem*>;
std::vector<ColumnRange> detect_columns(const ItemRefs& items, std::uint32_t page, bool skip_xy_cut,
                                        bool rows_across_labels = false);
bool columns_have_prose(std::span<const ColumnRange> columns, const ItemRefs& items);

// [start, end) of histogram bins.
struct BinRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const BinRange&) const = default;
};

// The deepest shallow valley of the histogram, if any.
std::optional<BinRange> find_relative_valleys(std::span<const std::uint32_t> histogram, float bin_width, float span,
                                              float margin);

// Columns split at the gaps that the items confirm; one range when none does.
std::vector<ColumnRange> validate_and_build_columns(std::span<const BinRange> gaps, const ItemRefs& items, float min_x,
                                                    float bin_width, float max_x, bool use_centres,
                                                    bool rows_across_labels = false);

// Two columns split at the widest empty strip between item extents, when the sides hold.
std::optional<std::vector<ColumnRange>> try_xy_cut_split(const ItemRefs& items, float min_x, float max_x,
                                                         bool rows_across_labels = false);

// Counters of the prose test for one column.
struct ProseLineStats {
  std::optional<float> last_line_y;
  float last_line_height = 0.0f;
  std::size_t lines = 0;
  std::size_t wide_lines = 0;
  std::size_t baseline_items = 0;
  std::size_t wide_run = 0;
  std::size_t longest_wide_run = 0;

  void flush_line(std::span<const types::TextItem* const> line, float column_left, float column_right,
                  float column_width);
};

}  // namespace leafmill::extractor::layout
