/*
 * Decides which text items on a page are underlined or struck through by thin horizontal rules.
 * mark_underline_and_strike turns the page's segments and flat rectangles into rules. When there
 * are three or more, discard_ruling drops table borders and repeated ruling lines. Then each rule
 * marks its snug owners as underlined and the lines it crosses at mid-height as struck. Items and
 * shapes are looked up through Window and SpanIndex, which are sorted key lists: in Windowed mode
 * they narrow each search, and in Pairwise mode they return every entry, so the exact tests alone
 * decide.
 */
#include "extractor/underline.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::extractor::underline {
namespace {

using types::PdfRect;
using types::TextItem;

constexpr float UPRIGHT_TOLERANCE = 5.0f;
// Band sizes scale with the item's font size: for size 10 the underline band reaches 7.2 below the
// baseline (at least 3), and the strike band lies 1.2 to 5.5 above it.
constexpr float UNDERLINE_DEPTH_EM = 0.72f;
constexpr float MIN_UNDERLINE_DEPTH = 3.0f;
constexpr float STRIKE_LOW_EM = 0.12f;
constexpr float STRIKE_HIGH_EM = 0.55f;
constexpr float COVERAGE_SHARE = 0.6f;
constexpr float OWNER_MARGIN_EM = 0.75f;
constexpr float MIN_OWNER_MARGIN = 4.0f;
constexpr float MIN_OWNER_GAP = 12.0f;
constexpr float ROW_SEGMENT_GAP = 12.0f;
constexpr float SAME_ROW_DISTANCE = 2.0f;
constexpr float CELL_BOX_MIN_HEIGHT = 6.0f;
constexpr float CELL_TOUCH_OVERLAP = 10.0f;
constexpr float CELL_TOUCH_DISTANCE = 3.0f;
constexpr float RULE_END_DISTANCE = 6.0f;
constexpr float REPEAT_LENGTH_RATIO = 1.5f;
constexpr float REPEAT_OVERLAP_SHARE = 0.8f;
constexpr float OVER_RULE_MAX_LENGTH = 60.0f;
constexpr float OVER_RULE_GAP_EM = 0.3f;
constexpr float GRID_TOUCH = 2.0f;
constexpr float THIN_RECT_WIDTH = 4.0f;
constexpr float STRIKE_GROUP_EM = 0.15f;
constexpr float STRIKE_GROUP_MIN = 5.0f;
constexpr float ATTACHED_SIZE_SHARE = 0.75f;
constexpr float ATTACHED_LINE_DISTANCE = 5.0f;
constexpr std::size_t ATTACHED_MAX_BYTES = 5;

// A total order over floats, so sorting keys that may be NaN stays well defined.
bool total_less(float a, float b) { return std::is_lt(std::strong_order(a, b)); }

// A value that ignores NaN (a NaN size widens no window; its own tests fail anyway).
float finite_max(float a, float b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return std::max(a, b);
}

// Maps any angle into [0, 360), so -90 becomes 270; the second check catches a tiny negative
// remainder that rounds up to exactly 360 after adding.
float rotation_mod(float rotation) {
  float r = std::fmod(rotation, 360.0f);
  if (r < 0.0f) r += 360.0f;
  if (r >= 360.0f) r -= 360.0f;
  return r;
}

// upside_down and near_horizontal_reading use the reduced angle; is_upright tests the raw rotation
// instead.
bool upside_down(const TextItem& item) {
  const float r = rotation_mod(item.rotation);
  return r >= 135.0f && r <= 225.0f;
}

bool near_horizontal_reading(const TextItem& item) {
  const float r = rotation_mod(item.rotation);
  return r <= 45.0f || r >= 315.0f;
}

struct Baseline {
  float base;
  float direction;
};

// For an upside-down item the baseline is its top edge and direction -1 mirrors the bands, so
// bands that lie below an upright baseline lie above this one.
Baseline baseline_of(const TextItem& item) {
  if (upside_down(item)) return {item.y + item.height, -1.0f};
  return {item.y, 1.0f};
}

bool in_band(float y, float a, float b) { return y >= std::min(a, b) && y <= std::max(a, b); }

// For size 10 at y 100 the band runs from 92.8 to 101; it reaches one unit above the baseline as
// well.
bool in_underline_band(const TextItem& item, float y) {
  const auto [base, dir] = baseline_of(item);
  return in_band(y, base - std::max(UNDERLINE_DEPTH_EM * item.font_size, MIN_UNDERLINE_DEPTH) * dir, base + dir);
}

// For size 10 at y 100 the strike band is 101.2 to 105.5, clear of the underline band.
bool in_strike_band(const TextItem& item, float y) {
  const auto [base, dir] = baseline_of(item);
  return in_band(y, base + STRIKE_LOW_EM * item.font_size * dir, base + STRIKE_HIGH_EM * item.font_size * dir);
}

float overlap(float a0, float a1, float b0, float b1) { return std::min(a1, b1) - std::max(a0, b0); }

// The rule must overlap at least 60% of the item's width; an item 50 wide needs 30 units of
// overlap.
bool covers(const Rule& rule, const TextItem& item) {
  return overlap(rule.x_min, rule.x_max, item.x, item.x + item.width) >= COVERAGE_SHARE * item.width;
}

// A list of (key, index) sorted by key, searched in key windows. In pairwise mode every entry
// is a candidate of every search, so the exact tests alone decide.
class Window {
 public:
  explicit Window(Search search) : search_(search) {}

  // In Windowed mode a NaN key is left out because it cannot be ordered by range; Pairwise keeps
  // it because every search returns all entries.
  void add(float key, std::size_t index) {
    if (search_ == Search::Pairwise || !std::isnan(key)) entries_.emplace_back(key, index);
  }
  // In Windowed mode, finish must run after the last add and before the first find, because find
  // binary-searches the sorted entries.
  void finish() {
    if (search_ == Search::Windowed) {
      std::sort(entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); });
    }
  }

  // Indices (ascending) of the entries whose key may lie in [lo, hi]; the window is widened
  // a little so that rounding in the exact tests never loses a neighbour.
  std::vector<std::size_t> find(float lo, float hi) const {
    std::vector<std::size_t> found;
    // A NaN bound can bound nothing, so every entry is returned and the caller's exact test
    // decides.
    if (search_ == Search::Pairwise || std::isnan(lo) || std::isnan(hi)) {
      for (const auto& entry : entries_) found.push_back(entry.second);
    } else {
      // For lo 100 and hi 110 the slack is 210 x 1e-5 + 1e-3, about 0.0031.
      const float slack = (std::fabs(lo) + std::fabs(hi)) * 1e-5f + 1e-3f;
      const float low = lo - slack;
      const float high = hi + slack;
      auto first = std::lower_bound(entries_.begin(), entries_.end(), low,
                                    [](const auto& entry, float v) { return entry.first < v; });
      for (auto it = first; it != entries_.end() && !(it->first > high); ++it) found.push_back(it->second);
    }
    // Sorted by index so that callers visit candidates in item order, whatever the key order.
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  Search search_;
  std::vector<std::pair<float, std::size_t>> entries_;
};

// The upright items indexed by their baseline, with the widest band reach of any of them.
struct ItemBands {
  Window by_base;
  // The strike band's 0.55 em lies inside the 0.72 em underline depth, so one reach serves both
  // bands; it starts at the minimum underline depth.
  float reach = MIN_UNDERLINE_DEPTH;

  ItemBands(std::span<const TextItem> items, Search search) : by_base(search) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!is_upright(items[i])) continue;
      by_base.add(baseline_of(items[i]).base, i);
      // The absolute size keeps a negative font size from being ignored, and a NaN size widens
      // nothing.
      reach = finite_max(reach, std::fabs(items[i].font_size) * UNDERLINE_DEPTH_EM);
    }
    by_base.finish();
  }
  // Upright items whose underline or strike band may hold y.
  std::vector<std::size_t> near(float y) const { return by_base.find(y - reach, y + reach); }
};

std::vector<std::size_t> snug_owners(std::span<const TextItem> items, const ItemBands& bands, const Rule& rule) {
  std::vector<std::size_t> owners;
  for (const auto i : bands.near(rule.y)) {
    if (in_underline_band(items[i], rule.y) && covers(rule, items[i])) owners.push_back(i);
  }
  return owners;
}

std::vector<std::size_t> strike_candidates(std::span<const TextItem> items, const ItemBands& bands, const Rule& rule) {
  std::vector<std::size_t> found;
  for (const auto i : bands.near(rule.y)) {
    const auto& item = items[i];
    if (!is_bare_list_marker(item.text) && in_strike_band(item, rule.y) && covers(rule, item)) found.push_back(i);
  }
  return found;
}

bool ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_with_letter(std::string_view s) {
  const auto last = text_utils::chars::last_char(s);
  return last && text_utils::chars::is_alphabetic(*last);
}

// `owners` sorted by x; `by_y` indexes every item by y.
std::vector<std::size_t> attached_numbers(std::span<const TextItem> items, std::span<const std::size_t> owners,
                                          const Rule& rule, const Window& by_y) {
  // Candidates near each owner's y are merged without duplicates, so an item near two owners is
  // tested once.
  std::vector<std::size_t> candidates;
  for (const auto o : owners) {
    const auto near = by_y.find(items[o].y - ATTACHED_LINE_DISTANCE, items[o].y + ATTACHED_LINE_DISTANCE);
    candidates.insert(candidates.end(), near.begin(), near.end());
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<std::size_t> found;
  for (const auto i : candidates) {
    const auto& item = items[i];
    // The owner is the last one by x that starts at or before the candidate; a candidate left of
    // every owner is skipped.
    const auto after = std::partition_point(owners.begin(), owners.end(),
                                            [&](std::size_t o) { return items[o].x <= item.x; });
    if (after == owners.begin()) continue;
    const auto& owner = items[*(after - 1)];
    if (!near_horizontal_reading(item) || !near_horizontal_reading(owner)) continue;
    if (!is_upright(item) || is_bare_list_marker(item.text)) continue;
    // For an owner "word" at x 100, width 40, size 10, a "12" at x 141 with size 6 qualifies: 6 is
    // under 7.5, and the gap of 1 lies between -3 and 2.
    if (!(item.font_size > 0.0f) || !(item.font_size < ATTACHED_SIZE_SHARE * owner.font_size)) continue;
    if (item.text.size() >= ATTACHED_MAX_BYTES || !ascii_digits(item.text)) continue;
    if (!(std::fabs(item.y - owner.y) <= ATTACHED_LINE_DISTANCE) || !ends_with_letter(owner.text)) continue;
    const float gap = item.x - (owner.x + owner.width);
    if (!(gap > -0.3f * owner.font_size && gap < 0.2f * owner.font_size)) continue;
    if (covers(rule, item)) found.push_back(i);
  }
  return found;
}

struct Extent {
  float x0, x1, y0, y1;
};

// Normalises a rectangle with a negative width or height into min and max edges.
Extent extent_of(const PdfRect& r) {
  return {std::min(r.x, r.x + r.width), std::max(r.x, r.x + r.width), std::min(r.y, r.y + r.height),
          std::max(r.y, r.y + r.height)};
}

// Rectangles or segments indexed by their lower y, searched for those whose y range may reach
// a band: the window reaches down by the tallest one.
struct SpanIndex {
  Window by_bottom;
  float tallest = 0.0f;

  explicit SpanIndex(Search search) : by_bottom(search) {}
  // Only the bottom is indexed; the tallest height lets reaching include spans whose bottom lies
  // below a band but whose top reaches into it. Callers call by_bottom.finish() after the last
  // add.
  void add(float y0, float y1, std::size_t index) {
    by_bottom.add(y0, index);
    tallest = finite_max(tallest, y1 - y0);
  }
  // For a band 98 to 102 and a tallest span of 20, bottoms from 78 to 102 are returned before the
  // exact tests.
  std::vector<std::size_t> reaching(float lo, float hi) const { return by_bottom.find(lo - tallest, hi); }
};

// What discard_repeated_ruling_rules looks at besides the items.
struct RulingContext {
  std::vector<Extent> cells;       // normalised rectangles taller than a text line
  std::vector<bool> cell_touches;  // the cell touches another cell above or below
  SpanIndex cells_index;
  std::vector<UnderlineLine> verticals;
  SpanIndex verticals_index;

  RulingContext(std::span<const PdfRect> rects, std::span<const UnderlineLine> segments, std::uint32_t page,
                Search search)
      : cells_index(search), verticals_index(search) {
    for (const auto& r : rects) {
      if (r.page == page && std::fabs(r.height) > CELL_BOX_MIN_HEIGHT) cells.push_back(extent_of(r));
    }
    Window bottoms(search);
    Window tops(search);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells_index.add(cells[i].y0, cells[i].y1, i);
      bottoms.add(cells[i].y0, i);
      tops.add(cells[i].y1, i);
    }
    bottoms.finish();
    tops.finish();
    cells_index.by_bottom.finish();
    cell_touches.assign(cells.size(), false);
    // Two cells touch when they overlap by more than 10 units in x and one's bottom lies within 3
    // of the other's top; searching bottoms near c's top finds cells above, and searching tops
    // near c's bottom finds cells below.
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& c = cells[i];
      auto touching = [&](std::size_t j) {
        const auto& o = cells[j];
        return j != i && overlap(c.x0, c.x1, o.x0, o.x1) > CELL_TOUCH_OVERLAP &&
               (std::fabs(o.y0 - c.y1) <= CELL_TOUCH_DISTANCE || std::fabs(c.y0 - o.y1) <= CELL_TOUCH_DISTANCE);
      };
      for (const auto j : bottoms.find(c.y1 - CELL_TOUCH_DISTANCE, c.y1 + CELL_TOUCH_DISTANCE)) {
        if (touching(j)) cell_touches[i] = true;
      }
      for (const auto j : tops.find(c.y0 - CELL_TOUCH_DISTANCE, c.y0 + CELL_TOUCH_DISTANCE)) {
        if (touching(j)) cell_touches[i] = true;
      }
    }
    for (const auto& s : segments) {
      // Verticals are segments whose two x values differ by at most 2, whatever their length.
      if (s.page != page || !(std::fabs(s.x1 - s.x2) <= SAME_ROW_DISTANCE)) continue;
      verticals_index.add(std::min(s.y1, s.y2), std::max(s.y1, s.y2), verticals.size());
      verticals.push_back(s);
    }
    verticals_index.by_bottom.finish();
  }

  // A cell box holds the rule and touches another cell: the rule is a cell border.
  bool inside_touching_cell(const Rule& rule) const {
    for (const auto i : cells_index.reaching(rule.y - SAME_ROW_DISTANCE, rule.y + SAME_ROW_DISTANCE)) {
      const auto& c = cells[i];
      // The cell must span both rule ends and its y within 2 units, and only a cell stacked
      // against another counts; a lone box around a rule does not.
      if (c.x0 <= rule.x_min + 2.0f && c.x1 >= rule.x_max - 2.0f && c.y0 <= rule.y + 2.0f && c.y1 >= rule.y - 2.0f &&
          cell_touches[i]) {
        return true;
      }
    }
    return false;
  }

  // A vertical stroke stands at one of the rule's ends: the rule is part of a box.
  bool vertical_at_end(const Rule& rule) const {
    const float lo = rule.y - SAME_ROW_DISTANCE;
    const float hi = rule.y + SAME_ROW_DISTANCE;
    for (const auto i : verticals_index.reaching(lo, hi)) {
      const auto& s = verticals[i];
      // The segment's x midpoint must lie within 6 of either rule end, and its y range must meet
      // the rule's y plus or minus 2.
      const float x = (s.x1 + s.x2) / 2.0f;
      const bool at_end =
          std::fabs(x - rule.x_min) <= RULE_END_DISTANCE || std::fabs(x - rule.x_max) <= RULE_END_DISTANCE;
      if (at_end && std::min(s.y1, s.y2) <= hi && std::max(s.y1, s.y2) >= lo) return true;
    }
    return false;
  }
};

// The items (sorted by x) span the rule snugly: the rule stays within a margin of their extent
// and no gap between neighbours is wider than a word space allows.
bool spans_snugly(std::span<const TextItem> items, std::span<const std::size_t> by_x, const Rule& rule) {
  // With no items min_x stays infinite, the margin test fails and the result is false.
  float min_x = std::numeric_limits<float>::infinity();
  float max_right = -std::numeric_limits<float>::infinity();
  float size = 0.0f;
  for (const auto i : by_x) {
    min_x = std::min(min_x, items[i].x);
    max_right = std::max(max_right, items[i].x + items[i].width);
    size = std::max(size, items[i].font_size);
  }
  // For a largest size of 10 the margin is 7.5 and the widest allowed gap is 20; each gap runs
  // from one item's right edge to the next item's left edge.
  const float margin = std::max(OWNER_MARGIN_EM * size, MIN_OWNER_MARGIN);
  if (!(rule.x_min >= min_x - margin && rule.x_max <= max_right + margin)) return false;
  const float max_gap = std::max(2.0f * size, MIN_OWNER_GAP);
  for (std::size_t k = 1; k < by_x.size(); ++k) {
    const auto& prev = items[by_x[k - 1]];
    if (items[by_x[k]].x - (prev.x + prev.width) > max_gap) return false;
  }
  return true;
}

void sort_by_x(std::span<const TextItem> items, std::vector<std::size_t>& indices) {
  std::stable_sort(indices.begin(), indices.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(items[a].x, items[b].x); });
}

bool owners_support(std::span<const TextItem> items, std::vector<std::size_t> owners, const Rule& rule,
                    const RulingContext& context) {
  // The summed widths must reach 60% of the rule's length, so a rule 100 long needs 60 units of
  // owning text; owners is a copy, so sorting it leaves the caller's order alone.
  float widths = 0.0f;
  for (const auto i : owners) widths += items[i].width;
  if (!(widths >= COVERAGE_SHARE * (rule.x_max - rule.x_min))) return false;
  sort_by_x(items, owners);
  return spans_snugly(items, owners, rule) && !context.inside_touching_cell(rule) && !context.vertical_at_end(rule);
}

bool is_segmented_row_ruling_rule(std::span<const Rule> rules, const Window& rules_by_y, const Rule& rule) {
  std::vector<Rule> row;
  // The row includes the rule itself: rules at x 0–50, 70–120 and 140–190 at one height have two
  // gaps over 12, so the rule is a segmented table row and is dropped.
  for (const auto j : rules_by_y.find(rule.y - SAME_ROW_DISTANCE, rule.y + SAME_ROW_DISTANCE)) {
    if (std::fabs(rules[j].y - rule.y) <= SAME_ROW_DISTANCE) row.push_back(rules[j]);
  }
  if (row.size() < 3) return false;
  std::stable_sort(row.begin(), row.end(), [](const Rule& a, const Rule& b) { return total_less(a.x_min, b.x_min); });
  int gaps = 0;
  for (std::size_t k = 1; k < row.size(); ++k) {
    if (row[k].x_min > row[k - 1].x_max + ROW_SEGMENT_GAP) ++gaps;
  }
  return gaps >= 2;
}

// The matching rules' heights fall into three or more groups: greedy grouping from the lowest
// height, a height within 2 of the group's first joining it.
bool three_height_groups(std::vector<float>& ys) {
  // Sorts ys in place. Heights 100, 101.5, 103 and 110 form three groups: 101.5 joins 100, but 103
  // is more than 2 from 100 and starts its own.
  std::sort(ys.begin(), ys.end(), total_less);
  int distinct = 0;
  std::optional<float> kept;
  for (const float y : ys) {
    if (kept && std::fabs(y - *kept) <= SAME_ROW_DISTANCE) continue;
    kept = y;
    ++distinct;
  }
  return distinct >= 3;
}

// A rule in the list repeats itself, so its own height counts as one of the groups.
bool repeats(const Rule& rule, float length, const Rule& other) {
  const float other_length = other.x_max - other.x_min;
  if (!(other_length > MIN_RULE_LENGTH)) return false;
  // A rule 100 long and another 140 long that overlap by 90 repeat each other: 140/100 is 1.4 and
  // 90 is at least 80.
  const float shorter = std::min(length, other_length);
  const float longer = std::max(length, other_length);
  return longer / shorter <= REPEAT_LENGTH_RATIO &&
         overlap(rule.x_min, rule.x_max, other.x_min, other.x_max) >= REPEAT_OVERLAP_SHARE * shorter;
}

bool is_repeated_ruling_rule(std::span<const Rule> rules, const Rule& rule) {
  const float length = rule.x_max - rule.x_min;
  if (!(length > MIN_RULE_LENGTH)) return false;
  std::vector<float> ys;
  for (const auto& other : rules) {
    if (repeats(rule, length, other)) ys.push_back(other.y);
  }
  return three_height_groups(ys);
}

// The repetition test over many rules. A rule that repeats another is at most 1.5 times as long
// and overlaps it by 0.8 of the shorter length, so its left end lies within 1.5 lengths before
// and one length after the other's: the rules sorted by left end are searched in that window.
// The window is read in chunks that double, and the search stops once the heights seen already
// fall into three groups (more heights can only keep them so); the answer depends on the rule's
// ends alone, so rules of equal ends share it.
class RepetitionIndex {
 public:
  RepetitionIndex(std::span<const Rule> rules, Search search) : rules_(rules), search_(search) {
    // Pairwise mode answers every query with is_repeated_ruling_rule and builds no index.
    if (search_ == Search::Pairwise) return;
    for (std::size_t j = 0; j < rules.size(); ++j) {
      const auto& r = rules[j];
      if (std::isnan(r.x_min) || std::isnan(r.x_max) || std::isnan(r.y)) {
        // Heights that are not numbers group unlike any other: the plain loop decides.
        search_ = Search::Pairwise;
        return;
      }
      // Only rules longer than MIN_RULE_LENGTH can repeat anything, so shorter ones are left out
      // of the sorted list.
      if (r.x_max - r.x_min > MIN_RULE_LENGTH) by_left_.push_back(j);
    }
    std::stable_sort(by_left_.begin(), by_left_.end(),
                     [&](std::size_t a, std::size_t b) { return rules_[a].x_min < rules_[b].x_min; });
  }

  bool repeated(const Rule& rule) {
    if (search_ == Search::Pairwise) return is_repeated_ruling_rule(rules_, rule);
    const float length = rule.x_max - rule.x_min;
    if (!(length > MIN_RULE_LENGTH)) return false;
    const auto key = std::make_pair(rule.x_min, rule.x_max);
    if (const auto known = answers_.find(key); known != answers_.end()) return known->second;
    const float slack = (std::fabs(rule.x_min) + std::fabs(rule.x_max)) * 1e-5f + 1e-3f;
    const float low = rule.x_min - REPEAT_LENGTH_RATIO * length - slack;
    const float high = rule.x_min + length + slack;
    auto it = std::lower_bound(by_left_.begin(), by_left_.end(), low,
                               [&](std::size_t j, float v) { return rules_[j].x_min < v; });
    std::vector<float> ys;
    std::vector<float> scratch;
    // The grouping runs at 64, 128, 256 collected heights on a copy, because three_height_groups
    // sorts its argument; the full list is grouped once more at the end.
    std::size_t next_check = 64;
    bool found = false;
    for (; it != by_left_.end() && !(rules_[*it].x_min > high); ++it) {
      if (!repeats(rule, length, rules_[*it])) continue;
      ys.push_back(rules_[*it].y);
      if (ys.size() == next_check) {
        scratch = ys;
        if (three_height_groups(scratch)) {
          found = true;
          break;
        }
        next_check *= 2;
      }
    }
    if (!found) found = three_height_groups(ys);
    answers_.emplace(key, found);
    return found;
  }

 private:
  std::span<const Rule> rules_;
  Search search_;
  std::vector<std::size_t> by_left_;
  std::map<std::pair<float, float>, bool> answers_;
};

std::vector<Rule> discard_ruling(std::span<const Rule> rules, std::span<const TextItem> items, const ItemBands& bands,
                                 std::span<const PdfRect> rects, std::span<const UnderlineLine> segments,
                                 std::uint32_t page, Search search) {
  const RulingContext context(rects, segments, page, search);
  Window rules_by_y(search);
  for (std::size_t j = 0; j < rules.size(); ++j) rules_by_y.add(rules[j].y, j);
  rules_by_y.finish();
  RepetitionIndex repetition(rules, search);
  std::vector<Rule> kept;
  // Rules keep their input order. A rule in no nearby item's band is dropped, as is one in a
  // segmented row. A rule whose snug owners support it is kept, and any other rule is kept unless
  // it repeats at three heights.
  for (const auto& rule : rules) {
    bool owned = false;
    for (const auto i : bands.near(rule.y)) {
      const auto& item = items[i];
      if ((in_underline_band(item, rule.y) || in_strike_band(item, rule.y)) && covers(rule, item)) {
        owned = true;
        break;
      }
    }
    if (!owned || is_segmented_row_ruling_rule(rules, rules_by_y, rule)) continue;
    const auto owners = snug_owners(items, bands, rule);
    if (!owners.empty() && owners_support(items, owners, rule, context)) {
      kept.push_back(rule);
      continue;
    }
    if (!repetition.repeated(rule)) kept.push_back(rule);
  }
  return kept;
}

// A taking-part item just below a short rule: the rule is an over-line (a fraction bar, an
// overbar), not an underline of anything.
bool is_over_rule(std::span<const TextItem> items, const Window& by_top, float max_size, const Rule& rule) {
  // A rule 20 long at y 120 over an item with its top at 118, size 10 and width 12 is an
  // over-line: d is 2, which is within 3, and the overlap of 12 exceeds 10.
  const float length = rule.x_max - rule.x_min;
  if (!(length <= OVER_RULE_MAX_LENGTH)) return false;
  // Items are keyed by their top edge, and the window uses the largest font size so that it
  // reaches every item's own 0.3 em limit.
  for (const auto i : by_top.find(rule.y - OVER_RULE_GAP_EM * max_size, rule.y)) {
    const auto& item = items[i];
    if (!near_horizontal_reading(item)) continue;
    const float d = rule.y - (item.y + item.height);
    if (d > 0.0f && d <= OVER_RULE_GAP_EM * item.font_size && item.width <= 1.5f * length &&
        overlap(rule.x_min, rule.x_max, item.x, item.x + item.width) > 0.5f * length) {
      return true;
    }
  }
  return false;
}

// Three or more owners with at least two gaps wider than twice their font size (at least 2) make
// the rule a row separator; owners is a copy, so the sort is local.
bool is_row_separator(std::span<const TextItem> items, std::vector<std::size_t> owners) {
  if (owners.size() < 3) return false;
  sort_by_x(items, owners);
  int gaps = 0;
  for (std::size_t k = 1; k < owners.size(); ++k) {
    const auto& prev = items[owners[k - 1]];
    const auto& next = items[owners[k]];
    if (next.x - (prev.x + prev.width) > 2.0f * std::max({prev.font_size, next.font_size, 1.0f})) ++gaps;
  }
  return gaps >= 2;
}

// Grid lines crossing the rule, or thin painted bars standing on it, make it part of a grid.
bool touches_grid(std::span<const UnderlineLine> segments, const SpanIndex& slanted,
                  std::span<const PdfRect> rects, const SpanIndex& thin, const Rule& rule) {
  // Segments 2 units tall or less are skipped, which also keeps y2 - y1 from being zero; t places
  // rule.y along the segment and allows 5% beyond either end. A segment from (50, 90) to (50, 130)
  // meets a rule at y 100 at t 0.25 and x 50.
  for (const auto i : slanted.reaching(rule.y - GRID_TOUCH, rule.y + GRID_TOUCH)) {
    const auto& s = segments[i];
    const float y0 = std::min(s.y1, s.y2);
    const float y1 = std::max(s.y1, s.y2);
    if (!(y1 - y0 > GRID_TOUCH) || !(rule.y >= y0 - GRID_TOUCH && rule.y <= y1 + GRID_TOUCH)) continue;
    const float t = (rule.y - s.y1) / (s.y2 - s.y1);
    if (!(t >= -0.05f && t <= 1.05f)) continue;
    const float x = s.x1 + t * (s.x2 - s.x1);
    if (x >= rule.x_min - GRID_TOUCH && x <= rule.x_max + GRID_TOUCH) return true;
  }
  for (const auto i : thin.reaching(rule.y - GRID_TOUCH, rule.y + GRID_TOUCH)) {
    const auto& r = rects[i];
    // A bar counts when it is at most 4 wide, has a positive height more than twice its width,
    // lies within the rule's x extent and covers its y.
    if (!(r.width > 0.0f && r.width <= THIN_RECT_WIDTH && r.height > 2.0f * r.width)) continue;
    const auto e = extent_of(r);
    if (rule.y >= e.y0 - GRID_TOUCH && rule.y <= e.y1 + GRID_TOUCH && e.x0 >= rule.x_min - GRID_TOUCH &&
        e.x1 <= rule.x_max + GRID_TOUCH) {
      return true;
    }
  }
  return false;
}

float baseline_key(const TextItem& item) { return upside_down(item) ? item.y + item.height : item.y; }

// The items the rule strikes through: its candidates grouped into lines, each line with its
// attached footnote numbers, kept when the rule spans the line snugly.
std::vector<std::size_t> strike_owners(std::span<const TextItem> items, const ItemBands& bands, const Window& by_y,
                                       const Rule& rule) {
  // Sorted by baseline, candidates join the last group when their baseline is within 0.15 em of
  // the group's first item (at least 5) and they share its orientation; sizes 10 and 12 give a
  // limit of 5, because 1.8 is below it.
  auto candidates = strike_candidates(items, bands, rule);
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    return total_less(baseline_key(items[a]), baseline_key(items[b]));
  });
  std::vector<std::vector<std::size_t>> groups;
  for (const auto i : candidates) {
    if (!groups.empty()) {
      const auto& first = items[groups.back().front()];
      const float limit = std::max(STRIKE_GROUP_EM * std::max(first.font_size, items[i].font_size), STRIKE_GROUP_MIN);
      if (std::fabs(baseline_key(items[i]) - baseline_key(first)) <= limit &&
          upside_down(items[i]) == upside_down(first)) {
        groups.back().push_back(i);
        continue;
      }
    }
    groups.push_back({i});
  }
  std::vector<std::size_t> owners;
  // Each line gains its attached numbers and must then span the rule snugly as a whole; otherwise
  // none of that line's items is struck.
  for (auto& group : groups) {
    sort_by_x(items, group);
    const auto numbers = attached_numbers(items, group, rule, by_y);
    group.insert(group.end(), numbers.begin(), numbers.end());
    sort_by_x(items, group);
    group.erase(std::unique(group.begin(), group.end()), group.end());
    if (spans_snugly(items, group, rule)) owners.insert(owners.end(), group.begin(), group.end());
  }
  std::sort(owners.begin(), owners.end());
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
  return owners;
}

}  // namespace

// The text is trimmed first, so " - " matches the hyphen marker.
bool is_bare_list_marker(std::string_view s) {
  static constexpr std::string_view MARKERS[] = {"-",     "*",     "\u2022", "\u25E6", "\u25AA", "\u25AB",
                                                 "\u2023", "\u2043", "\u25CF", "\u25CB", "\u25A0", "\u25A1"};
  const auto t = text::trim(s);
  return std::find(std::begin(MARKERS), std::end(MARKERS), t) != std::end(MARKERS);
}

bool is_upright(const TextItem& item) {
  // Non-text, blank, unmeasured or non-positive-width items are never upright, whatever their
  // rotation.
  if (!item.kind.is_text() || text::trim(item.text).empty()) return false;
  if (!(item.width > 0.0f) || !item.width_is_measured) return false;
  const float r = item.rotation;
  return r <= UPRIGHT_TOLERANCE || r >= 360.0f - UPRIGHT_TOLERANCE || std::fabs(r - 180.0f) <= UPRIGHT_TOLERANCE;
}

// Each entry point for a single rule builds its index in Pairwise mode, so it scans every item
// exactly.
std::vector<std::size_t> snug_owner_indices(std::span<const TextItem> items, const Rule& rule) {
  return snug_owners(items, ItemBands(items, Search::Pairwise), rule);
}

bool has_snug_text_owner(std::span<const TextItem> items, const Rule& rule) {
  return !snug_owner_indices(items, rule).empty();
}

std::vector<std::size_t> strike_candidate_indices(std::span<const TextItem> items, const Rule& rule) {
  return strike_candidates(items, ItemBands(items, Search::Pairwise), rule);
}

std::vector<std::size_t> attached_number_indices(std::span<const TextItem> items, std::span<const std::size_t> owners,
                                                 const Rule& rule) {
  // Every item goes into the y index, upright or not; attached_numbers applies its own filters.
  Window all(Search::Pairwise);
  for (std::size_t i = 0; i < items.size(); ++i) all.add(items[i].y, i);
  return attached_numbers(items, owners, rule, all);
}

std::vector<Rule> discard_repeated_ruling_rules(std::span<const Rule> rules, std::span<const TextItem> items,
                                                std::span<const PdfRect> rects,
                                                std::span<const UnderlineLine> segments, std::uint32_t page,
                                                Search search) {
  return discard_ruling(rules, items, ItemBands(items, search), rects, segments, page, search);
}

void mark_underline_and_strike(std::span<TextItem> items, std::span<const UnderlineLine> segments,
                               std::span<const PdfRect> painted_rects, std::uint32_t page, Search search) {
  // A segment becomes a rule when its stroke width and vertical extent are within
  // MAX_RULE_THICKNESS and its length exceeds MIN_RULE_LENGTH; the rule sits at the mean of the
  // two y values.
  std::vector<Rule> rules;
  for (const auto& s : segments) {
    if (s.page != page) continue;
    const float x0 = std::min(s.x1, s.x2);
    const float x1 = std::max(s.x1, s.x2);
    if (s.stroke_width <= MAX_RULE_THICKNESS && std::fabs(s.y1 - s.y2) <= MAX_RULE_THICKNESS &&
        x1 - x0 > MIN_RULE_LENGTH) {
      rules.push_back({x0, x1, (s.y1 + s.y2) / 2.0f});
    }
  }
  for (const auto& r : painted_rects) {
    if (r.page != page) continue;
    const float x0 = std::min(r.x, r.x + r.width);
    const float x1 = std::max(r.x, r.x + r.width);
    if (std::fabs(r.height) <= MAX_RULE_THICKNESS && x1 - x0 > MIN_RULE_LENGTH) {
      // A flat rectangle's rule sits at its vertical centre, y plus half the height, which also
      // holds for a negative height.
      rules.push_back({x0, x1, r.y + r.height / 2.0f});
    }
  }
  if (rules.empty()) return;
  const std::span<const TextItem> view(items.data(), items.size());
  const ItemBands bands(view, search);
  // With fewer than three rules discard_ruling is skipped, so every such rule goes on to mark
  // items.
  if (rules.size() >= 3) rules = discard_ruling(rules, view, bands, painted_rects, segments, page, search);
  if (rules.empty()) return;

  Window by_y(search);
  Window by_top(search);
  float max_size = 0.0f;
  // by_y holds every item, while by_top and max_size use only upright items.
  for (std::size_t i = 0; i < items.size(); ++i) {
    by_y.add(items[i].y, i);
    if (!is_upright(items[i])) continue;
    by_top.add(items[i].y + items[i].height, i);
    max_size = finite_max(max_size, std::fabs(items[i].font_size));
  }
  by_y.finish();
  by_top.finish();
  // Every segment on the page goes into this index; touches_grid skips the short ones itself.
  SpanIndex slanted(search);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].page == page) slanted.add(std::min(segments[i].y1, segments[i].y2), std::max(segments[i].y1, segments[i].y2), i);
  }
  slanted.by_bottom.finish();
  SpanIndex thin(search);
  // Every rectangle on the page is indexed; touches_grid keeps only the thin bars.
  for (std::size_t i = 0; i < painted_rects.size(); ++i) {
    if (painted_rects[i].page != page) continue;
    const auto e = extent_of(painted_rects[i]);
    thin.add(e.y0, e.y1, i);
  }
  thin.by_bottom.finish();

  // Marks accumulate over all rules, so an item can be marked by any of them; they are written to
  // the items only after the loop.
  std::vector<bool> underline(items.size(), false);
  std::vector<bool> strike(items.size(), false);
  for (const auto& rule : rules) {
    const auto owners = snug_owners(view, bands, rule);
    // A row separator marks neither underline nor strike; an over-line marks no underline but may
    // still strike; a rule touching a grid strikes nothing.
    const bool separator = is_row_separator(view, owners);
    if (!separator && !is_over_rule(view, by_top, max_size, rule)) {
      for (const auto i : owners) underline[i] = true;
    }
    if (separator || touches_grid(segments, slanted, painted_rects, thin, rule)) continue;
    for (const auto i : strike_owners(view, bands, by_y, rule)) strike[i] = true;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Only upright items take the flags, and a flag already set is never cleared.
    if (!is_upright(items[i])) continue;
    if (underline[i]) items[i].underline = true;
    if (strike[i]) items[i].strikethrough = true;
  }
}

}  // namespace leafmill::extractor::underline
