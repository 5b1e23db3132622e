#pragma once
// Tables found from the alignment of text alone, and the tests that tell a grid of cells that is
// a data table from a table of contents, an index, a form or prose that happens to line up.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables::detect_heuristic {

using Grid = std::vector<std::vector<std::string>>;

// Leader rows, an inline-leader index, section-numbered rows with page numbers, or a column of
// page numbers that runs forward.
bool is_table_of_contents(const Grid& grid);

// A quarter or more of the filled cells read "label ... 42".
bool is_inline_leader_index(const Grid& grid);

// ---- Cell content tests ----

// Digits with "+", ",", "-" and "." only, at least one digit: "1,000", "+3.5", "12-15".
bool looks_like_number(std::string_view text);
// Short rows whose first cell is a "Key:" or a capitalised label: a form, not a table.
bool is_key_value_layout(const Grid& cells);
// Enough rows fill about as many cells as the most common row does.
bool has_consistent_columns(const Grid& cells);
// Below the header row, enough cells hold numbers, codes, dates or measurements.
bool has_table_like_content(const Grid& cells, bool strict);
// Hyphenated line ends, a sparse grid, letter-spaced captions or long texts: prose.
// Whether two lines of a cell read as one word broken where the cell's edge fell: each a single
// word, the break between two letters, digits or underscores ("EAFNOSUPPOR", "T").
bool broken_word(std::string_view head, std::string_view tail);
// `named`: the grid is a table of names and descriptions (`is_names_and_descriptions`), whose
// descriptions of a sentence or two are no paragraphs however long they run.
bool is_paragraph_content(const Grid& cells, bool named = false);

// ---- Region builder ----

// Whether the item with this index stays out of the column and row search.
using ExclusionTest = std::function<bool(std::size_t)>;

// More rows than this after the title rows are dropped is no table; checking it before the cell
// texts are built spares the work on a page of thousands of lines.
inline constexpr std::size_t MAX_REGION_TABLE_ROWS = 200;
// The longest description (bytes) of a table of names and descriptions that still reads as a
// sentence or two beside its name rather than as a paragraph.
inline constexpr std::size_t MAX_DESCRIPTION_BYTES = 200;

// A region read as a table of contents: titles with page numbers at a common right edge.
std::optional<Table> detect_contents_list(std::span<const RegionItem> items);

// The table that the items of one region form, read from their alignment; `item_indices` hold
// the `RegionItem::index` values of the placed items.
std::optional<Table> detect_table_in_region(std::span<const RegionItem> items, bool strict,
                                            const ExclusionTest& excluded);

// ---- Revision marks ----

// A page area where struck-through text clusters: its struck spans (sorted, widened), and the
// band from `top` (the smaller y) to `bottom` (the larger y).
struct EditRegion {
  std::vector<std::pair<float, float>> spans;
  float top = 0.0f;
  float bottom = 0.0f;
  bool wide = false;  // the struck spans cover a large share of the page width
};

// A column of an edit region that carries underlined insertions.
struct UnderlinedTableColumn {
  float start = 0.0f;
  float end = 0.0f;
};

std::vector<EditRegion> redline_edit_regions(std::span<const types::TextItem> items, float page_width);
// `region_items`: the region's items that are not struck through, in ascending x.
std::vector<UnderlinedTableColumn> underlined_table_columns(std::span<const types::TextItem* const> region_items,
                                                            bool wide);

struct RevisionFilter {
  std::vector<bool> keep;                         // per page item: may take part in table detection
  std::unordered_set<std::size_t> protected_set;  // underlined insertions inside edit regions
};
RevisionFilter filter_revision_marks(std::span<const types::TextItem> items, float page_width);

// ---- Work items ----

struct MergedRuns {
  std::vector<types::TextItem> runs;
  std::vector<std::vector<std::size_t>> sources;  // per run: the page items it joins, in order
};
// Neighbouring pieces of one line joined into runs, top row first, left to right.
MergedRuns merge_adjacent_items_preserving(std::span<const types::TextItem> items,
                                           const std::unordered_set<std::size_t>& protected_set);

struct SplitRuns {
  std::vector<types::TextItem> items;
  std::vector<std::size_t> run_of;  // per work item: the run it came from
};
// A wide run that is a row of numbers becomes one item per number, each at its slot's centre.
SplitRuns split_numeric_runs(std::span<const types::TextItem> runs);

// The items large enough to carry a superscript or subscript, by y.
class ScriptBodyIndex {
 public:
  explicit ScriptBodyIndex(std::span<const types::TextItem> items);
  // Whether the item sits raised or lowered against a body item at least 1.2 times its size (and
  // at least `min_body_size`) that it touches on the left or right.
  bool is_script_attachment(std::size_t index, const types::TextItem& item, float min_body_size) const;

 private:
  struct Entry {
    float y;
    std::size_t index;
    const types::TextItem* item;
  };
  std::vector<Entry> entries_;
  float reach_ = 0.0f;
  // Entry positions sorted by the body's left end and by its right end, with those ends: a body
  // touches its script, so on a line of many items only the few near the item's ends are looked at.
  std::vector<std::pair<float, std::size_t>> by_left_;
  std::vector<std::pair<float, std::size_t>> by_right_;
};

// ---- Detector ----

// A body-type group of more rows than this is no region: its agreement test compares every
// pair of rows, and a page of ordinary size holds about a hundred lines.
inline constexpr std::size_t MAX_BODY_GROUP_ROWS = 400;

// The tables of one page found from text alignment: small-type tables first, then (unless
// `small_type_only`) tables of body-size text in repeated columns. `item_indices` index `items`,
// ascending and without repeats.
std::vector<Table> detect_tables_with_page_width(std::span<const types::TextItem> items, bool small_type_only,
                                                 float body_font_size, float page_width);

}  // namespace leafmill::tables::detect_heuristic
