#pragma once
// Underline and strike-through: which thin horizontal strokes and flat filled rectangles of a
// page belong to text, and which text items they underline or strike through.
//
// Every test bounds how far apart in y a rule and an item (or two rules) may be, so items and
// rules are indexed by y once and each rule only looks at a window of them: a page full of
// table ruling costs no more than its rules times their neighbours.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::extractor::underline {

// A horizontal rule candidate: left x, right x, y.
struct Rule {
  float x_min = 0.0f;
  float x_max = 0.0f;
  float y = 0.0f;
};

// A stroked straight segment of a page (device space) with its stroke width.
struct UnderlineLine {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  float stroke_width = 0.0f;
  std::uint32_t page = 0;
};

// Strokes wider than this, or tilted more than this in y, are no rules.
inline constexpr float MAX_RULE_THICKNESS = 2.0f;
// A rule is longer than this.
inline constexpr float MIN_RULE_LENGTH = 1.0f;

// How the tests find their neighbours: in y windows of sorted lists, or by visiting every item
// and rule (the plain loops, kept to check the windows against).
enum class Search : std::uint8_t { Windowed, Pairwise };

// True when the trimmed text is exactly one bullet-like list marker ("-", "*", "•", ...).
bool is_bare_list_marker(std::string_view text);

// A text item that rules can belong to: kind Text, not blank, measured, positive width, set
// within 5 degrees of upright or upside down.
bool is_upright(const types::TextItem& item);

// Indices (ascending) of the upright items whose underline band holds the rule's y and which
// the rule covers.
std::vector<std::size_t> snug_owner_indices(std::span<const types::TextItem> items, const Rule& rule);
bool has_snug_text_owner(std::span<const types::TextItem> items, const Rule& rule);

// Indices (ascending) of the upright items, other than bare list markers, whose strike band
// holds the rule's y and which the rule covers.
std::vector<std::size_t> strike_candidate_indices(std::span<const types::TextItem> items, const Rule& rule);

// Indices (ascending) of short numbers (1 to 4 ASCII digits, set smaller) that follow one of
// `owners` (item indices sorted by x) on its line and are covered by the rule: a footnote mark
// after a struck word.
std::vector<std::size_t> attached_number_indices(std::span<const types::TextItem> items,
                                                 std::span<const std::size_t> owners, const Rule& rule);

// The candidate rules that belong to text, in order; rules that look like ruling of a table or
// form (segmented rows, rules repeated at several heights that their text does not explain) go.
std::vector<Rule> discard_repeated_ruling_rules(std::span<const Rule> rules, std::span<const types::TextItem> items,
                                                std::span<const types::PdfRect> rects,
                                                std::span<const UnderlineLine> segments, std::uint32_t page,
                                                Search search = Search::Windowed);

// The rule post-pass of one page: builds the rules from the stroked segments and the painted
// rectangles of `page`, and sets `underline` and `strikethrough` on the items they belong to.
void mark_underline_and_strike(std::span<types::TextItem> items, std::span<const UnderlineLine> segments,
                               std::span<const types::PdfRect> painted_rects, std::uint32_t page,
                               Search search = Search::Windowed);

}  // namespace leafmill::extractor::underline
