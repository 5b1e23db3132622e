#pragma once
// Tables drawn with ruled lines: the rules of a page, the text rows between them, tables whose
// columns follow the header's words, open-edge grids whose header stands above the top rule,
// stacked tables cut apart at their captions, and the ranking of competing table hypotheses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "leafmill/types.hpp"
#include "tables/tables.hpp"

namespace leafmill::tables::detect_lines {

// A ruled segment: for a horizontal rule its y and its x extent, for a vertical rule its x and
// its y extent; start <= end.
struct RuleSegment {
  float position = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
  bool operator==(const RuleSegment&) const = default;
};

// One text row between rules: the y of its first item and its items left to right.
struct AnchoredRow {
  float y = 0.0f;
  std::vector<RegionItem> items;
};

// The horizontal and vertical rules of a page.
struct PageRules {
  std::vector<RuleSegment> horizontal;
  std::vector<RuleSegment> vertical;
};

// The box that a non-empty list of rules spans: extremes of their ends and positions.
struct RuleBox {
  float left, right, bottom, top;
};
RuleBox box_of_rules(std::span<const RuleSegment> rules);

// The page's lines at least 20 pt long that lie within 2 degrees of horizontal or vertical.
PageRules rule_segments_of_page(std::span<const types::PdfLine> lines, std::uint32_t page);

// The pieces of each rule joined: rules within 2 pt of a band's top rule form one band at their
// mean height, and pieces of a band less than 6 pt apart one segment. Top of the page first.
std::vector<RuleSegment> merge_horizontal_segments(std::span<const RuleSegment> rules);

// The rules grouped by span: a rule joins the group whose first member starts and ends within
// 8 pt of it (the closest; the earlier on a tie). Groups of two or more run top down.
std::vector<std::vector<RuleSegment>> group_rules_by_span(std::span<const RuleSegment> rules);

// The text rows inside the box that the rules span (2 pt above and below, 6 pt to the sides),
// top row first, each row's items left to right.
std::vector<AnchoredRow> collect_anchored_rows(std::span<const types::TextItem> items,
                                               std::span<const RuleSegment> rules, std::uint32_t page);

// The index of the anchor closest to x (the first on a tie); none without anchors.
std::optional<std::size_t> nearest_anchor_column(std::span<const float> anchors, float x);

// Beyond this many merged horizontal rules or vertical segments a page is hatching or a drawing:
// the rule-run builders give no tables rather than rescan every rule for every run.
inline constexpr std::size_t MAX_RULES_PER_PAGE = 4000;

// A table whose columns follow the header's words, with the box of the rules it was built from.
struct TextAnchorTable {
  Table table;
  float left = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  float top = 0.0f;
};

// The tables of the page drawn with a few horizontal rules and no column rules, top first.
std::vector<TextAnchorTable> detect_text_anchor_rule_tables(std::span<const types::TextItem> items,
                                                            std::span<const RuleSegment> horizontal,
                                                            std::span<const RuleSegment> vertical,
                                                            std::span<const types::PdfLine> lines, std::uint32_t page);

// The table of one run of rules (top rule first), if it reads as one.
std::optional<TextAnchorTable> build_text_anchor_table(std::span<const RuleSegment> run,
                                                       std::span<const types::TextItem> items,
                                                       std::span<const RuleSegment> vertical,
                                                       std::span<const types::PdfLine> lines, std::uint32_t page);

// The rules of one span group (top first) cut where a table caption or a wide blank band stands
// between two of them. The runs concatenate to the group.
std::vector<std::vector<RuleSegment>> split_independent_rule_runs(std::span<const RuleSegment> rules,
                                                                  std::span<const types::TextItem> items,
                                                                  std::uint32_t page);

// The runs of three or more rules of every span group, group by group.
std::vector<std::vector<RuleSegment>> rule_run_stream(std::span<const std::vector<RuleSegment>> groups,
                                                      std::span<const types::TextItem> items, std::uint32_t page);

// The open-edge grid tables of the run stream, in run order.
std::vector<Table> build_open_edge_grid_tables(std::span<const std::vector<RuleSegment>> groups,
                                               std::span<const types::TextItem> items,
                                               std::span<const RuleSegment> merged_rules,
                                               std::span<const RuleSegment> vertical, std::uint32_t page);

// The table of one run drawn with horizontal rules and full-height column rules, whose header
// stands in the 32 pt above the top rule.
std::optional<Table> build_open_edge_grid_table_for_rules(std::span<const RuleSegment> run,
                                                          std::span<const types::TextItem> items,
                                                          std::span<const RuleSegment> merged_rules,
                                                          std::span<const RuleSegment> vertical, std::uint32_t page);

// How strongly a table's cells and items speak for it; higher is better.
std::uint64_t table_evidence_score(const Table& table);

// The best-scored tables that share no item (more items first on equal scores, then input
// order), top of the page first.
std::vector<Table> select_non_overlapping_hypotheses(std::vector<Table> tables);

// The choice after new candidates arrive: they compete with the tables chosen so far.
std::vector<Table> select_table_hypothesis(std::vector<Table> chosen, std::vector<Table> candidates);

// The base tables with the extra tables that share no item with them, top first.
std::vector<Table> combine_non_overlapping_tables(std::vector<Table> base, std::vector<Table> extra);

// Whether two or more of the tables hold one of the indices.
bool overlaps_multiple_tables(std::span<const std::size_t> indices, std::span<const Table> tables);

// Whether at least `threshold` distinct rule heights start or end within 5 pt of x.
bool column_has_rule_support(float x, std::span<const RuleSegment> horizontal, std::size_t threshold);

// The height key of a rule: round(y * 10), halves away from zero, saturating; NaN gives 0.
std::int32_t rule_height_key(float y);

// Whether gaps are so even (standard deviation under 2 % of a mean above 0.1) that they rule
// paper or a form rather than a table. No gaps are not even.
bool gaps_evenly_spaced(std::span<const float> gaps);

// Counting routines over a grid's cell texts; a cell is non-empty when it holds a byte.
using Cells = std::vector<std::vector<std::string>>;
std::size_t count_content_rows(const Cells& cells);
std::size_t count_non_empty_cells(const Cells& cells);
// Columns in [first, end) that hold a non-empty cell in some row.
std::size_t count_non_empty_columns(const Cells& cells, std::size_t first, std::size_t end);
// The absolute differences between neighbouring positions.
std::vector<float> neighbour_gaps(std::span<const float> positions);

// The anchors of one row: the starts of its clusters of item spans, spans less than 6 pt apart
// joining one cluster.
std::vector<float> logical_row_anchors(std::span<const RegionItem> items);
// The anchor list of the row with the most anchors (the later row on a tie); none without rows.
std::optional<std::vector<float>> pattern_row_anchors(std::span<const AnchoredRow> rows);
// Whether the row's items reach at least `minimum` distinct anchor columns.
bool row_covers_anchors(const AnchoredRow& row, std::span<const float> anchors, std::size_t minimum);
// Appends the midpoint of every pair of neighbouring anchors to the boundaries.
void push_anchor_midpoints(std::vector<float>& boundaries, std::span<const float> anchors);
// The cells of the grid that hold an ASCII digit.
std::size_t numeric_cell_count(const Cells& cells);
// The y of every row, in row order.
std::vector<float> row_y_values(std::span<const AnchoredRow> rows);

// The tables of one page drawn with ruled lines, top first. Outside callers pass true for both
// switches: `use_text_anchor_rules` lets tables whose columns follow their header's words
// compete, `use_alternatives` the dense-row, open-edge and independent-segment tables; with both
// off the result is the page-wide grid of the rules or nothing.
std::vector<Table> detect_tables_from_lines_inner(std::span<const types::TextItem> items,
                                                  std::span<const types::PdfLine> lines, std::uint32_t page,
                                                  bool use_text_anchor_rules, bool use_alternatives);

// A table ruled by horizontal rules only whose columns are the left edges of the text clusters
// of its widest row, with numbers in its body.
std::optional<Table> build_dense_row_anchor_table(std::span<const types::TextItem> items,
                                                  std::span<const RuleSegment> horizontal,
                                                  std::span<const RuleSegment> vertical, std::uint32_t page);

// The table rebuilt with one row per text line under the run's rules when the text has more
// lines than the table has rows and most lines fill enough cells; otherwise the table as given.
Table refine_segment_grid_text_rows(Table table, std::span<const RuleSegment> run_rules,
                                    std::span<const types::TextItem> items, std::uint32_t page);

// The tables of the page's separate runs of horizontal rules, each run detected on its own; none
// unless at least two survive selection.
std::vector<Table> build_independent_segment_grid_tables(std::span<const types::TextItem> items,
                                                         std::span<const RuleSegment> horizontal, std::uint32_t page);

// Column edges from the ends of horizontal rules: the snapped ends that the rules of at least
// half of the distinct rule heights start or end at; none when fewer than three.
std::optional<std::vector<float>> derive_columns_from_horizontal_segments(std::span<const RuleSegment> horizontal);

}  // namespace leafmill::tables::detect_lines
