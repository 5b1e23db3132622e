/*
 * Finds the row and column grid of a table region from its text items, then edits built tables to
 * add what the first pass missed. find_row_boundaries groups item y values from the top down
 * around a running mean. find_column_boundaries clusters sorted left edges with a tolerance taken
 * from their spacing and gap sizes, merges small numeric stragglers into their neighbours, splits
 * right-aligned number columns from the text beside them and drops thin clusters, with SortedEdges
 * answering each "how many edges near here" query. recover_header_row and try_add_label_column
 * change a Table in place: they prepend a header line from items just above it or a label column
 * from items left of a mostly numeric table, and they append the item indices they used.
 */
#include "extractor/layout/geometry.hpp"
#include "tables/grid.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <string>
#include <utility>

#include "tables/cell_text.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::grid {

namespace chars = text_utils::chars;

namespace {

using extractor::layout::total_less;

// Callers pass only non-empty vectors; every column starts with one value, and the split keeps
// both parts filled.
float mean_of(const std::vector<float>& values) {
  float sum = 0.0f;
  for (const float v : values) sum += v;
  return sum / static_cast<float>(values.size());
}

// "12", "-3.5", "40%": digits with signs, separators and a percent sign only.
bool is_numeric_member(std::string_view text) {
  const std::string_view t = text::trim(text);
  return !t.empty() && std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::all_of(t.begin(), t.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.' || c == '%';
         });
}

// The items' left edges in ascending order with a running count of numeric texts, so that the
// members of a column (the x values less than the tolerance from its mean) are two binary
// searches away.
class SortedEdges {
 public:
  // numeric_before_[i] counts the numeric items among the first i sorted edges, so any range's
  // numeric count is one subtraction.
  explicit SortedEdges(std::span<const RegionItem> items) {
    std::vector<std::pair<float, bool>> edges;
    edges.reserve(items.size());
    for (const auto& item : items) edges.emplace_back(item.item->x, is_numeric_member(item.item->text));
    std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
    xs_.reserve(edges.size());
    numeric_before_.reserve(edges.size() + 1);
    numeric_before_.push_back(0);
    for (const auto& [x, numeric] : edges) {
      xs_.push_back(x);
      numeric_before_.push_back(numeric_before_.back() + (numeric ? 1 : 0));
    }
    // NaN sorts to the ends; what lies between compares consistently with < and >.
    first_ = static_cast<std::size_t>(std::find_if(xs_.begin(), xs_.end(), [](float x) { return !std::isnan(x); }) - xs_.begin());
    last_ = first_;
    while (last_ < xs_.size() && !std::isnan(xs_[last_])) ++last_;
  }

  const std::vector<float>& xs() const noexcept { return xs_; }

  // The members within `tolerance` of `centre`, and how many of them are numeric.
  std::pair<std::size_t, std::size_t> members(float centre, float tolerance) const {
    // Example: edges 10, 20, 30, 40 with centre 25 and tolerance 10 give from at 20 (25 - 20 < 10)
    // and to at 40 (40 - 25 is not < 10), so 2 members.
    if (std::isnan(centre) || std::isnan(tolerance)) return {0, 0};
    const auto begin = xs_.begin() + static_cast<std::ptrdiff_t>(first_);
    const auto end = xs_.begin() + static_cast<std::ptrdiff_t>(last_);
    // |x - centre| < tolerance, written as the two one-sided tests on the difference.
    const auto from = std::partition_point(begin, end, [&](float x) { return !(centre - x < tolerance); });
    const auto to = std::partition_point(from, end, [&](float x) { return x - centre < tolerance; });
    const auto a = static_cast<std::size_t>(from - xs_.begin());
    const auto b = static_cast<std::size_t>(to - xs_.begin());
    return {b - a, numeric_before_[b] - numeric_before_[a]};
  }

 private:
  std::vector<float> xs_;
  std::vector<std::size_t> numeric_before_;
  std::size_t first_ = 0;
  std::size_t last_ = 0;
};

// std::fmax skips a NaN argument, so a NaN value comes out as low.
float clamp_raise_lower(float value, float low, float high) { return std::fmin(std::fmax(value, low), high); }

// Needs a non-empty vector.
float spread(const std::vector<float>& values) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return *hi - *lo;
}

// A column of numbers set right-aligned a few points before the column to its right ("2" before
// a description) lies within the tolerance of that column's left edge and joins it. Such a
// cluster holds two runs on one line: numbers (and a header word) that end at one edge and stand
// each beside a text that starts at one edge. The cluster parts there into two columns, just
// left of the starts of the text. The first column of a region is left whole: a numbered
// list has the same shape.
void split_numbers_from_their_neighbour(std::vector<std::vector<float>>& columns, std::span<const RegionItem> items) {
  // From the last column down to index 1, so inserting a split column at k leaves the columns
  // still to visit at their indices.
  for (std::size_t k = columns.size(); k-- > 1;) {
    std::vector<float> xs = columns[k];
    std::stable_sort(xs.begin(), xs.end(), total_less);
    if (xs.empty() || std::isnan(xs.front()) || std::isnan(xs.back())) continue;
    // The text column: the run of starts at the cluster's right end, each within a point of the next.
    std::size_t first_right = xs.size() - 1;
    while (first_right > 0 && xs[first_right] - xs[first_right - 1] <= 1.0f) --first_right;
    if (first_right == 0 || !(xs[first_right] - xs[first_right - 1] >= 4.0f)) continue;
    const float cut = 0.5f * (xs[first_right] + xs[first_right - 1]);
    std::vector<const types::TextItem*> left;
    std::vector<const types::TextItem*> right;
    for (const auto& member : items) {
      const float x = member.item->x;
      // Items come from the whole region, so the left run may include items placed in other
      // columns.
      if (x >= xs.front() && x < cut) left.push_back(member.item);
      if (x > cut && x <= xs.back()) right.push_back(member.item);
    }
    if (left.size() < 3) continue;
    const auto numeric = std::count_if(left.begin(), left.end(), [](const auto* i) { return is_numeric_member(i->text); });
    // At least three numeric items, and at most one that is not numeric (a header word).
    if (static_cast<std::size_t>(numeric) + 1 < left.size() || numeric < 3) continue;
    std::vector<float> left_starts;
    std::vector<float> left_ends;
    std::vector<float> right_starts;
    for (const auto* i : left) {
      left_starts.push_back(i->x);
      left_ends.push_back(i->x + i->width);
    }
    for (const auto* i : right) right_starts.push_back(i->x);
    // The text starts must line up within a point, and the numbers must share their right ends or
    // their left ends within a point.
    if (!(spread(right_starts) <= 1.0f) || !(spread(left_ends) <= 1.0f || spread(left_starts) <= 1.0f)) continue;
    // Every left item stands between a text that starts at the right run and one that ends
    // before the cluster (the first column's): items by baseline, so that each looks only at
    // its own line.
    std::vector<const types::TextItem*> lines;
    for (const auto& member : items) lines.push_back(member.item);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto* a, const auto* b) { return total_less(types::baseline(*a), types::baseline(*b)); });
    const float text_start = xs[first_right];
    const bool side_by_side = std::all_of(left.begin(), left.end(), [&](const types::TextItem* l) {
      const float y = types::baseline(*l);
      const auto from = std::partition_point(lines.begin(), lines.end(),
                                             [&](const auto* o) { return types::baseline(*o) < y - 2.0f; });
      bool after = false;
      bool before = false;
      // Items on the same line, within 2 points of baseline, are found through the baseline-sorted
      // list.
      for (auto it = from; it != lines.end() && types::baseline(**it) <= y + 2.0f; ++it) {
        const auto& o = **it;
        after = after || (o.x >= text_start - 1.0f && o.x <= xs.back() + 1.0f && l->x + l->width + 2.0f <= o.x);
        before = before || o.x + o.width + 2.0f <= xs.front();
      }
      return after && before;
    });
    if (!side_by_side) continue;
    std::vector<float> first;
    std::vector<float> second;
    // The numbers go into a new column just before the text column, which keeps the value k.
    for (const float x : columns[k]) (x < cut ? first : second).push_back(x);
    columns[k] = std::move(second);
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(k), std::move(first));
  }
}

}  // namespace

// Example: median font size 10 gives a tolerance of 8; y values 700, 699, 690 give a mean of
// 699.5, and 699.5 - 690 = 9.5 opens a second row, so the result is 699.5, 690.
std::vector<float> find_row_boundaries(std::span<const RegionItem> items) {
  std::vector<float> out;
  if (items.empty()) return out;
  std::vector<float> ys;
  std::vector<float> sizes;
  ys.reserve(items.size());
  sizes.reserve(items.size());
  for (const auto& item : items) {
    ys.push_back(item.item->y);
    sizes.push_back(item.item->font_size);
  }
  // Largest y first: rows come out top down, a larger y standing higher.
  std::stable_sort(ys.begin(), ys.end(), [](float a, float b) { return total_less(b, a); });
  std::stable_sort(sizes.begin(), sizes.end(), total_less);
  const float tolerance = std::fmax(sizes[sizes.size() / 2] * 0.8f, 4.0f);
  float sum = ys[0];
  std::size_t count = 1;
  for (std::size_t i = 1; i < ys.size(); ++i) {
    const float mean = sum / static_cast<float>(count);
    if (mean - ys[i] >= tolerance) {
      out.push_back(mean);
      sum = ys[i];
      count = 1;
    } else {
      sum += ys[i];
      ++count;
    }
  }
  out.push_back(sum / static_cast<float>(count));
  return out;
}

ColumnBoundaries find_column_boundaries(std::span<const RegionItem> items) {
  ColumnBoundaries result;
  if (items.empty()) return result;
  const SortedEdges edges(items);
  const auto& xs = edges.xs();
  const std::size_t n = xs.size();
  // Mean gap over the whole span of edges, 60 for a single item; a NaN span ends at the 25 floor.
  const float spacing = n == 1 ? 60.0f : (xs[n - 1] - xs[0]) / static_cast<float>(n - 1);
  float tolerance = clamp_raise_lower(spacing, 25.0f, 50.0f);

  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float gap = xs[i + 1] - xs[i];
    // Gaps of 0.1 or less are items at the same edge and would hide the jump between small and
    // large gaps.
    if (gap > 0.1f) gaps.push_back(gap);
  }
  bool dense = false;
  if (gaps.size() > 2) {
    const std::size_t g = gaps.size();
    std::stable_sort(gaps.begin(), gaps.end(), total_less);
    const std::size_t half = g / 2;
    const std::size_t m = std::min<std::size_t>(half, 3);
    std::size_t best = half;
    float best_jump = 0.0f;
    // The largest step between consecutive sorted gaps, keeping at least min(g / 2, 3) gaps on
    // each side. Example: gaps 0.5, 0.5, 1, 1, 30, 40, 45 give m = 3, the step 1 to 30 at i = 3,
    // and a threshold of 15.5, which replaces a tolerance of 25.
    for (std::size_t i = m - 1; i + 1 < g && g - 1 - i >= m; ++i) {
      const float jump = gaps[i + 1] - gaps[i];
      if (jump > best_jump) {
        best_jump = jump;
        best = i;
      }
    }
    const float threshold = (gaps[best] + gaps[std::min(best + 1, g - 1)]) * 0.5f;
    // Pages with over 500 edges and small column gaps switch to chaining: a column opens when the
    // gap to the previous edge exceeds the tolerance, not the distance from the column mean.
    if (n > 500 && best_jump > 2.0f && threshold < 15.0f) {
      tolerance = std::fmax(threshold, 8.0f);
      dense = true;
    } else if (best_jump > 10.0f && threshold < tolerance) {
      tolerance = std::fmax(threshold, 8.0f);
    }
  }

  std::vector<std::vector<float>> columns{{xs[0]}};
  for (std::size_t i = 1; i < n; ++i) {
    const float x = xs[i];
    auto& last = columns.back();
    const bool opens = dense ? !(x - last.back() <= tolerance) : x - mean_of(last) > tolerance;
    if (opens) {
      columns.push_back({x});
    } else {
      last.push_back(x);
    }
  }

  // A column of numbers set right-aligned splits at its left edges into a wide column and a few
  // stragglers: fold the small neighbour into the large one.
  if (columns.size() > 2) {
    for (std::size_t pass = 0; pass < MAX_COLUMN_MERGE_PASSES && columns.size() >= 2; ++pass) {
      bool merged = false;
      std::size_t a = 0;
      // After a merge, a stays put so the grown column is compared with its new neighbour.
      while (a + 1 < columns.size()) {
        const float mean_a = mean_of(columns[a]);
        const float mean_b = mean_of(columns[a + 1]);
        if (std::fabs(mean_b - mean_a) <= tolerance * 1.5f) {
          const auto [members_a, numeric_a] = edges.members(mean_a, tolerance);
          const auto [members_b, numeric_b] = edges.members(mean_b, tolerance);
          const auto share = [](std::size_t numeric, std::size_t members) {
            return members == 0 ? 0.0f : static_cast<float>(numeric) / static_cast<float>(members);
          };
          const float numeric_share = members_b > members_a ? share(numeric_b, members_b) : share(numeric_a, members_a);
          const std::size_t smaller = std::min(members_a, members_b);
          const std::size_t larger = std::max(members_a, members_b);
          // Members are counted around each mean over all edges; the fold needs a mostly numeric
          // larger side and a smaller side of fewer than six members and at most half its size.
          if (numeric_share > 0.5f && smaller <= larger / 2 && smaller < 6) {
            auto& target = columns[a];
            target.insert(target.end(), columns[a + 1].begin(), columns[a + 1].end());
            columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(a + 1));
            merged = true;
            continue;
          }
        }
        ++a;
      }
      // Stops early when a pass merges nothing.
      if (!merged) break;
    }
  }

  split_numbers_from_their_neighbour(columns, items);

  // Example: 120 edges in 3 columns need 10 members; 40 edges in 4 columns compute 2, and any
  // result below 3 becomes 2.
  std::size_t min_support = n / std::max<std::size_t>(columns.size(), 1) / 4;
  if (min_support < 3) min_support = 2;
  for (const auto& column : columns) {
    const float centre = mean_of(column);
    if (edges.members(centre, tolerance).first >= min_support) result.centres.push_back(centre);
  }
  result.tolerance = tolerance;
  return result;
}

void recover_header_row(Table& table, std::span<const types::TextItem> work_items, float body_font_size) {
  if (table.row_positions.empty() || table.column_positions.empty()) return;
  const float top = table.row_positions.front();
  const std::size_t rows = table.row_positions.size();
  // Twice the mean row pitch, clamped to 10..40; rows at 700, 690, 680 give 2 * 20 / 2 = 20.
  const float reach = rows == 1 ? 30.0f
                                : clamp_raise_lower(2.0f * (top - table.row_positions.back()) / static_cast<float>(rows - 1),
                                                    10.0f, 40.0f);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < work_items.size(); ++i) {
    const auto& item = work_items[i];
    // Only items strictly above the first row, not struck through and not much smaller than body
    // text.
    if (!item.strikethrough && item.font_size > 0.9f * body_font_size && item.y > top && item.y <= top + reach) {
      candidates.push_back(i);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return work_items[a].y > work_items[b].y; });
  // Lines by the y of their first candidate; the last one opened lies nearest above the table.
  std::vector<std::vector<std::size_t>> lines;
  for (const std::size_t c : candidates) {
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::vector<std::size_t>& l) {
      return std::fabs(work_items[l.front()].y - work_items[c].y) < 5.0f;
    });
    if (line == lines.end()) {
      lines.push_back({c});
    } else {
      line->push_back(c);
    }
  }
  if (lines.empty()) return;
  const auto& columns = table.column_positions;
  // Half the narrowest column gap, clamped to 25..50; 50 with a single column.
  float tolerance = 50.0f;
  if (columns.size() > 1) {
    float smallest = std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c + 1 < columns.size(); ++c) smallest = std::fmin(smallest, std::fabs(columns[c + 1] - columns[c]));
    tolerance = clamp_raise_lower(smallest * 0.5f, 25.0f, 50.0f);
  }
  std::vector<std::string> header(columns.size());
  std::vector<std::size_t> placed;
  for (const std::size_t c : lines.back()) {
    const auto& item = work_items[c];
    std::size_t nearest = 0;
    // Ties go to the leftmost column.
    for (std::size_t k = 1; k < columns.size(); ++k) {
      if (std::fabs(item.x - columns[k]) < std::fabs(item.x - columns[nearest])) nearest = k;
    }
    const std::string_view text = text::trim(item.text);
    if (std::fabs(item.x - columns[nearest]) < tolerance && !text.empty()) {
      if (!header[nearest].empty()) header[nearest] += ' ';
      header[nearest] += text;
      placed.push_back(c);
    }
  }
  const auto filled = std::count_if(header.begin(), header.end(), [](const std::string& h) { return !h.empty(); });
  // A header needs at least two items in at least two different columns.
  if (placed.size() < 2 || filled < 2) return;
  // The new row sits at the y of its line's first item, and its cells come first.
  table.row_positions.insert(table.row_positions.begin(), work_items[lines.back().front()].y);
  table.cells.insert(table.cells.begin(), std::move(header));
  table.item_indices.insert(table.item_indices.end(), placed.begin(), placed.end());
}

namespace {

// At least 0.6 of the characters are digits or the signs and symbols of amounts.
bool is_numeric_cell(std::string_view t) {
  std::size_t total = 0;
  std::size_t numeric = 0;
  chars::for_each_char(t, [&](char32_t c) {
    ++total;
    const bool sign = c < 0x80 ? std::string_view(",.-+%$()").find(static_cast<char>(c)) != std::string_view::npos
                               : c == U'\u20AC' || c == U'\u00A3' || c == U'\u00A5';
    if ((c >= U'0' && c <= U'9') || sign) ++numeric;
  });
  // Empty text passes (0 >= 0); the callers skip blank cells.
  return static_cast<float>(numeric) >= 0.6f * static_cast<float>(total);
}

}  // namespace

// Only for tables of two or three columns and five or more rows in which at least 0.7 of the
// filled cells are numeric.
void try_add_label_column(Table& table, std::span<const RegionItem> candidates, float region_low,
                          float region_high, const std::unordered_set<std::size_t>& used) {
  const std::size_t columns = table.column_positions.size();
  const std::size_t rows = std::min(table.row_positions.size(), table.cells.size());
  if (columns < 2 || columns > 3 || rows < 5) return;
  std::size_t filled = 0;
  std::size_t numeric = 0;
  for (const auto& row : table.cells) {
    for (const auto& cell : row) {
      const std::string_view t = text::trim(cell);
      if (t.empty()) continue;
      ++filled;
      if (is_numeric_cell(t)) ++numeric;
    }
  }
  if (filled == 0 || static_cast<float>(numeric) / static_cast<float>(filled) < 0.7f) return;
  // Labels must start more than 10 points left of the first column.
  const float left_limit = table.column_positions.front() - 10.0f;
  const std::unordered_set<std::size_t> in_table(table.item_indices.begin(), table.item_indices.end());

  // Candidates by y, so that each row looks only at those on its own line.
  std::vector<std::size_t> finite;
  // NaN y values are left out so the sorted order holds for the binary searches.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!std::isnan(candidates[i].item->y)) finite.push_back(i);
  }
  std::stable_sort(finite.begin(), finite.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].item->y < candidates[b].item->y; });

  std::vector<std::vector<std::size_t>> labels(rows);
  std::size_t labelled = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const float row_y = table.row_positions[r];
    const auto from = std::partition_point(finite.begin(), finite.end(),
                                           [&](std::size_t i) { return !(row_y - candidates[i].item->y < 5.0f); });
    const auto to = std::partition_point(from, finite.end(),
                                         [&](std::size_t i) { return candidates[i].item->y - row_y < 5.0f; });
    auto& row_labels = labels[r];
    for (auto it = from; it != to; ++it) {
      const auto& candidate = candidates[*it];
      const auto& item = *candidate.item;
      // Items already used elsewhere or already in the table are skipped, as are items outside the
      // region's y range.
      if (!used.contains(candidate.index) && !in_table.contains(candidate.index) && item.x < left_limit &&
          item.y >= region_low && item.y <= region_high) {
        row_labels.push_back(*it);
      }
    }
    // Sorting by index first makes the order of labels at the same x fixed.
    std::sort(row_labels.begin(), row_labels.end());
    std::stable_sort(row_labels.begin(), row_labels.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].item->x < candidates[b].item->x; });
    if (!row_labels.empty()) ++labelled;
  }
  // At least two fifths of the rows, rounded down, must get a label; 5 rows need 2.
  if (labelled < (2 * rows) / 5) return;
  float smallest_x = std::numeric_limits<float>::infinity();
  bool first = true;
  for (const auto& row_labels : labels) {
    for (const std::size_t i : row_labels) {
      if (first || candidates[i].item->x < smallest_x) smallest_x = candidates[i].item->x;
      first = false;
    }
  }
  // The new column sits at the leftmost label; unlabelled rows get an empty first cell.
  table.column_positions.insert(table.column_positions.begin(), smallest_x);
  for (std::size_t r = 0; r < rows; ++r) {
    std::string cell;
    const types::TextItem* last = nullptr;
    for (const std::size_t i : labels[r]) {
      cell_text::push_cell_item(cell, last, *candidates[i].item, candidates[i].item->text);
      table.item_indices.push_back(candidates[i].index);
    }
    table.cells[r].insert(table.cells[r].begin(), std::move(cell));
  }
}

}  // namespace leafmill::tables::grid
