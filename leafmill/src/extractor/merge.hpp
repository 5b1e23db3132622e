#pragma once
// The fragment merge of a finished page: spacing accents composed with their letters, and the
// pieces of each word (glyph-by-glyph runs, small capitals, clip-split fragments) joined into one
// item per run, lines in reading order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "line_groups.hpp"  // relative, for tools outside the library
#include "leafmill/types.hpp"

namespace leafmill::extractor {

namespace clip_boundaries {

// The clip rectangle in force when an item was painted, in page space.
struct ClipRect {
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;
};

}  // namespace clip_boundaries

// The tagged table cells of a page: marked-content id → the cell it belongs to (any number
// that tells the cells apart), and those maps by page number.
using TableCellIds = std::unordered_map<std::int64_t, std::size_t>;
using TableCellsByPage = std::map<std::uint32_t, TableCellIds>;

// The first (or last) character of a text that is not white space.
struct EndGlyph {
  std::size_t start = 0;    // byte offset of the character
  std::size_t end = 0;      // byte offset just past it
  char32_t ch = 0;
  std::size_t skipped = 0;  // white-space characters passed over from that end
};
std::optional<EndGlyph> end_glyph(std::string_view text, bool from_end);

// An accent placed on the first or last glyph of a base item.
struct AccentFit {
  float overlap = 0.0f;
  char32_t composed = 0;
  EndGlyph glyph;
};
// Whether the one-character spacing accent sits on the base's last (from_end) or first glyph
// and composes with it; the overlap decides between two bases.
std::optional<AccentFit> accent_overlap(const types::TextItem& accent, const types::TextItem& base, bool from_end);

// A letter-spaced stretch is looked for over at most this many items after its first: a real
// tracked title is far shorter, and a page-long line of single letters that never join would
// otherwise be scanned again from every letter.
inline constexpr std::size_t MAX_TRACKED_RUN_ITEMS = 256;

// A letter-spaced run that starts at one position of a line: the last position that belongs to
// it and the gap (in points) from which on a gap inside it is a word space.
struct TrackedRun {
  std::size_t end = 0;
  float space_floor = 0.0f;
};
std::optional<TrackedRun> tracked_run_space_floor(const LineGroup& line, std::span<const types::TextItem> items,
                                                  std::size_t start);

// Kana, CJK ideographs, CJK symbols and full-width forms: scripts written without word spaces.
bool is_spaceless_cjk(char32_t c);

// The page's items after the merge, lines in reading order. Entry i of `clips` is the clip of
// item i (missing entries: no clip); items marked in `accent_excluded` take no part in accent
// composition. With `keep_item_texts` the texts of right-to-left lines stay as they are (they
// are in reading order already); without it they are display order and are replaced by their
// reading-order share. Two items whose marked-content ids lie in two different cells of
// `table_cells` stay apart.
std::vector<types::TextItem> merge_text_items_with_clips(std::vector<types::TextItem> items,
                                                         std::vector<std::optional<clip_boundaries::ClipRect>> clips,
                                                         bool keep_item_texts,
                                                         const std::vector<bool>& accent_excluded,
                                                         const TableCellIds* table_cells = nullptr);

}  // namespace leafmill::extractor
