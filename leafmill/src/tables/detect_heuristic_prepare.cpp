// The alignment detector's working copy of a page: revision marks filtered out, word pieces
// joined into runs, rows of numbers split into cells, raised and lowered markers recognised.
#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>

#include "extractor/layout/geometry.hpp"
#include "tables/detect_heuristic.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_heuristic {

namespace chars = text_utils::chars;

namespace {

using extractor::layout::total_less;

// ---- Revision marks ----

struct StruckLine {
  // The y of the item that opened the line; later struck items within 8 of it join without moving
  // it, so a line cannot drift.
  float y;
  std::vector<std::pair<float, float>> spans;
};

// The region whose band holds the item, if any.
std::optional<std::size_t> band_of(std::span<const EditRegion> regions, const types::TextItem& item) {
  // Relies on regions being ascending and disjoint, as redline_edit_regions leaves them: the first
  // region whose bottom is not above the item decides, and an item in the gap before it has no
  // band. A NaN y also gets nullopt, since every comparison with it fails.
  for (std::size_t r = 0; r < regions.size(); ++r) {
    if (!(regions[r].bottom < item.y)) {
      if (item.y >= regions[r].top) return r;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool overlaps_spans(const EditRegion& region, const types::TextItem& item) {
  // Spans are ascending, so the first span that does not end left of the item decides; the item
  // overlaps it unless it ends before the span starts.
  for (const auto& [start, end] : region.spans) {
    if (!(end < item.x)) return !(item.x + item.width < start);
  }
  return false;
}

bool in_columns(std::span<const UnderlinedTableColumn> columns, float x) {
  // Columns come ascending from underlined_table_columns; only the item's left x is tested.
  for (const auto& column : columns) {
    if (!(column.end < x)) return !(column.start > x);
  }
  return false;
}

// Counts y values more than 8 apart from each other, up to three.
class DistinctRows {
 public:
  void add(float y) {
    // Three is the most any caller asks for, so collecting stops there.
    if (ys_.size() >= 3) return;
    // A y joins only if it is more than 8 from every kept y: adding 100, 105 and 110 keeps 100 and
    // 110.
    if (std::all_of(ys_.begin(), ys_.end(), [&](float seen) { return std::fabs(seen - y) > 8.0f; })) ys_.push_back(y);
  }
  std::size_t count() const noexcept { return ys_.size(); }

 private:
  std::vector<float> ys_;
};

bool is_horizontal(const types::TextItem& item) {
  const float r = normalized_rotation(item.rotation);
  return r <= 45.0f || r >= 315.0f;
}

// ---- Numeric split ----

bool is_numeric_word(std::string_view w) {
  // Needs a digit and only digits or %()+,-. so "(1,234)" and "12%" pass and "12a" does not.
  return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::all_of(w.begin(), w.end(), [](char c) {
           return (c >= '0' && c <= '9') || std::string_view("%()+,-.").find(c) != std::string_view::npos;
         });
}

bool is_dash_word(std::string_view w) {
  // A hyphen-minus, figure dash, en dash or em dash standing alone.
  return w == "-" || w == "\u2012" || w == "\u2013" || w == "\u2014";
}

bool has_two_letters_in_a_row(std::string_view text) {
  bool previous = false;
  bool found = false;
  // Scans code points: "ab" is found, "a1b" and "a b" are not.
  chars::for_each_char(text, [&](char32_t c) {
    const bool letter = chars::is_alphabetic(c);
    found = found || (letter && previous);
    previous = letter;
  });
  return found;
}

}  // namespace

std::vector<EditRegion> redline_edit_regions(std::span<const types::TextItem> items, float page_width) {
  std::vector<const types::TextItem*> struck;
  for (const auto& item : items) {
    if (item.strikethrough) struck.push_back(&item);
  }
  std::stable_sort(struck.begin(), struck.end(), [](const auto* a, const auto* b) { return total_less(a->y, b->y); });
  std::vector<StruckLine> lines;
  for (const auto* item : struck) {
    // An item within 8 of the current line's first y adds a span to that line; otherwise it opens
    // a new line.
    if (!lines.empty() && std::fabs(item->y - lines.back().y) <= 8.0f) {
      lines.back().spans.emplace_back(item->x, item->x + item->width);
    } else {
      lines.push_back({item->y, {{item->x, item->x + item->width}}});
    }
  }
  std::vector<EditRegion> regions;
  std::size_t start = 0;
  while (start < lines.size()) {
    // Lines chain into one group while each lies at most 64 further in y than the line before.
    std::size_t end = start + 1;
    while (end < lines.size() && !(lines[end].y > lines[end - 1].y + 64.0f)) ++end;
    // A lone struck line makes no region; at least two chained lines are needed.
    if (end - start > 1) {
      std::vector<std::pair<float, float>> spans;
      for (std::size_t l = start; l < end; ++l) spans.insert(spans.end(), lines[l].spans.begin(), lines[l].spans.end());
      std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
      EditRegion region;
      for (const auto& span : spans) {
        // Spans sorted by start merge when the gap is at most a fifth of the page: on a 600-wide
        // page, 0–100 and 200–300 become 0–300.
        if (!region.spans.empty() && span.first <= region.spans.back().second + 0.2f * page_width) {
          region.spans.back().second = std::max(region.spans.back().second, span.second);
        } else {
          region.spans.push_back(span);
        }
      }
      float covered = 0.0f;
      for (const auto& [a, b] : region.spans) covered += b - a;
      // Wide when the merged spans cover at least 35% of the page before padding, e.g. 210 of 600.
      region.wide = covered >= 0.35f * page_width;
      for (auto& [a, b] : region.spans) {
        // Spans are then padded by 12 on each side and the band by 36 above and below.
        a -= 12.0f;
        b += 12.0f;
      }
      region.top = lines[start].y - 36.0f;
      region.bottom = lines[end - 1].y + 36.0f;
      regions.push_back(std::move(region));
    }
    start = end;
  }
  // Overlapping neighbour bands meet at their midpoint (bottom 300, next top 280 gives 290 for
  // both), keeping bands disjoint for band_of.
  for (std::size_t r = 0; r + 1 < regions.size(); ++r) {
    if (regions[r].bottom >= regions[r + 1].top) {
      const float middle = (regions[r].bottom + regions[r + 1].top) * 0.5f;
      regions[r].bottom = middle;
      regions[r + 1].top = middle;
    }
  }
  return regions;
}

std::vector<UnderlinedTableColumn> underlined_table_columns(std::span<const types::TextItem* const> region_items,
                                                            bool wide) {
  // A wide region asks for underlines on two distinct rows of a column, otherwise one.
  const std::size_t wanted = wide ? 2 : 1;
  std::vector<UnderlinedTableColumn> columns;
  std::size_t first = 0;
  while (first < region_items.size()) {
    // Items come sorted by x from the caller; a group extends while items lie within 4 of the
    // group's first x.
    std::size_t end = first + 1;
    while (end < region_items.size() && region_items[end]->x - region_items[first]->x <= 4.0f) ++end;
    DistinctRows rows;
    DistinctRows underlined;
    for (std::size_t i = first; i < end; ++i) {
      rows.add(region_items[i]->y);
      if (region_items[i]->underline) underlined.add(region_items[i]->y);
    }
    // A column needs items on at least three distinct rows; its bounds pad the group by 4, and a
    // column reaching the previous one merges into it.
    if (rows.count() >= 3 && underlined.count() >= wanted) {
      const UnderlinedTableColumn column{region_items[first]->x - 4.0f, region_items[end - 1]->x + 4.0f};
      if (!columns.empty() && columns.back().end >= column.start) {
        columns.back().end = std::max(columns.back().end, column.end);
      } else {
        columns.push_back(column);
      }
    }
    first = end;
  }
  return columns;
}

RevisionFilter filter_revision_marks(std::span<const types::TextItem> items, float page_width) {
  RevisionFilter result;
  result.keep.assign(items.size(), true);
  const auto regions = redline_edit_regions(items, page_width);
  if (regions.empty()) {
    // With no redline region, only the struck items themselves are dropped.
    for (std::size_t i = 0; i < items.size(); ++i) result.keep[i] = !items[i].strikethrough;
    return result;
  }
  std::vector<std::optional<std::size_t>> band(items.size());
  std::vector<std::vector<const types::TextItem*>> members(regions.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    band[i] = band_of(regions, items[i]);
    // Region members are unstruck items inside the band and over a span; their underlined columns
    // decide what survives there.
    if (band[i] && !items[i].strikethrough && overlaps_spans(regions[*band[i]], items[i])) {
      members[*band[i]].push_back(&items[i]);
    }
  }
  std::vector<std::vector<UnderlinedTableColumn>> columns(regions.size());
  for (std::size_t r = 0; r < regions.size(); ++r) {
    // underlined_table_columns needs its items in ascending x.
    std::stable_sort(members[r].begin(), members[r].end(), [](const auto* a, const auto* b) { return a->x < b->x; });
    columns[r] = underlined_table_columns(members[r], regions[r].wide);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    bool keep = true;
    if (item.strikethrough) {
      keep = false;
    } else if (band[i]) {
      const std::size_t r = *band[i];
      // In a wide region with no underlined column every band item goes, even off the spans;
      // otherwise an item over a span stays only inside a column, and band items off the spans
      // stay.
      if (regions[r].wide && columns[r].empty()) {
        keep = false;
      } else if (overlaps_spans(regions[r], item)) {
        keep = in_columns(columns[r], item.x);
      }
    }
    result.keep[i] = keep;
    // Underlined items inside a column are protected; merge_adjacent_items_preserving then keeps
    // them from joining differently styled neighbours.
    if (band[i] && item.underline && overlaps_spans(regions[*band[i]], item) && in_columns(columns[*band[i]], item.x)) {
      result.protected_set.insert(i);
    }
  }
  return result;
}

// Only an ASCII space or tab in the last byte counts; starts_with_space tests the first byte the
// same way.
bool ends_in_space(std::string_view t) { return !t.empty() && (t.back() == ' ' || t.back() == '\t'); }
bool starts_with_space(std::string_view t) { return !t.empty() && (t.front() == ' ' || t.front() == '\t'); }

namespace {

// Where a row starts a column behind a gap too wide to join, with the row's left edge, the middle
// of its first cell (the text before that gap) and its y.
struct RowColumn {
  float x;
  float left;
  float first_centre;
  float y;
};

// A cell that fills its column may stand within a word space of the cell beside it. The gap is a
// column gap when the piece after it starts where a row within three lines of type starts a column
// behind a wider gap, and the run before it opens its row where that row's first cell starts or
// about the same middle (a centred cell): a table of names and descriptions, not a phrase. A cell
// ends in a word (a letter with its accent) or a name in quotes; code in monospace type is left
// alone.
bool opens_row_column(const types::TextItem& head, float run_right, std::string_view run_text,
                      const types::TextItem& candidate, float gap, std::span<const RowColumn> columns) {
  const float s = head.font_size;
  // A gap under a fifth of the font size, or NaN, is a word join and never a column gap; two
  // monospace pieces are never split here.
  if (!(gap >= 0.2f * s) || columns.empty() ||
      (head.monospace == types::MONOSPACE_TRUE && candidate.monospace == types::MONOSPACE_TRUE)) {
    return false;
  }
  const auto c = chars::last_char(run_text);
  const auto d = chars::first_char(candidate.text);
  // The run must end in a word or name character and the candidate must start with a word
  // character.
  if (!c || !d || !chars::ends_word_or_name(*c) || !chars::is_word_char(*d)) return false;
  // Tolerance is a tenth of the font size, capped at 1: 12 pt gives 1, 8 pt gives 0.8.
  const float tolerance = std::fmin(1.0f, 0.1f * s);
  const float centre = 0.5f * (head.x + run_right);
  return std::any_of(columns.begin(), columns.end(), [&](const RowColumn& column) {
    // The witness row must lie between half a line and three lines away (for s = 10, 5 to 30 in
    // y), so the head's own row never counts.
    if (!(std::fabs(column.x - candidate.x) <= tolerance) || !(std::fabs(column.y - head.y) <= 3.0f * s) ||
        std::fabs(column.y - head.y) < 0.5f * s) {
      return false;
    }
    return std::fabs(column.left - head.x) <= tolerance || std::fabs(column.first_centre - centre) <= tolerance;
  });
}

}  // namespace

MergedRuns merge_adjacent_items_preserving(std::span<const types::TextItem> items,
                                           const std::unordered_set<std::size_t>& protected_set) {
  // Rows: an item joins the earliest row whose first y lies less than 5 from its own. Rows are
  // at least 5 apart, so the index window around a y holds only a few of them.
  std::vector<std::vector<std::size_t>> rows;
  std::vector<float> row_y;
  std::multimap<float, std::size_t> by_y;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const float y = items[i].y;
    std::optional<std::size_t> row;
    if (!std::isnan(y)) {
      // The ±6 window covers every indexed y within 5; among matches the lowest row index wins.
      // Items with NaN y each get a row of their own and are never indexed.
      for (auto it = by_y.lower_bound(y - 6.0f); it != by_y.end() && it->first <= y + 6.0f; ++it) {
        if (std::fabs(it->first - y) < 5.0f && (!row || it->second < *row)) row = it->second;
      }
    }
    if (row) {
      rows[*row].push_back(i);
    } else {
      rows.push_back({i});
      row_y.push_back(y);
      if (!std::isnan(y)) by_y.emplace(y, rows.size() - 1);
    }
  }
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return items[a].x < items[b].x; });
  }
  // Where the rows start, ascending: the number of rows that start within a point of x.
  std::vector<float> starts;
  for (const auto& row : rows) starts.push_back(items[row.front()].x);
  std::stable_sort(starts.begin(), starts.end(), total_less);
  // Counts row starts within 1 of x by binary search on the sorted starts.
  const auto line_starts_at = [&](float x) {
    const auto from = std::lower_bound(starts.begin(), starts.end(), x - 1.0f, total_less);
    const auto to = std::upper_bound(from, starts.end(), x + 1.0f, total_less);
    return static_cast<std::size_t>(to - from);
  };
  std::vector<std::size_t> order(rows.size());
  for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
  // Rows are emitted in descending y; ties keep their creation order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return total_less(row_y[b], row_y[a]); });
  // The column starts of every row, by y, for the column-gap test.
  std::vector<RowColumn> row_columns;
  for (const auto& row : rows) {
    const auto& lead = items[row.front()];
    float right = lead.x + lead.width;
    std::optional<float> first_right;
    for (std::size_t k = 1; k < row.size(); ++k) {
      const auto& item = items[row[k]];
      // A gap wider than half the item's font size marks a column start; first_right, the right
      // end of the text before the first such gap, fixes the row's first-cell centre for all its
      // entries.
      if (item.x - right > 0.5f * item.font_size && is_horizontal(item)) {
        if (!first_right) first_right = right;
        row_columns.push_back({item.x, lead.x, 0.5f * (lead.x + *first_right), lead.y});
      }
      right = std::fmax(right, item.x + item.width);
    }
  }
  // Sorted by y so the merge loop can take the entries within 3 font sizes of a head by binary
  // search.
  std::stable_sort(row_columns.begin(), row_columns.end(), [](const RowColumn& a, const RowColumn& b) { return total_less(a.y, b.y); });

  MergedRuns result;
  result.runs.reserve(items.size());
  result.sources.reserve(items.size());
  for (const std::size_t r : order) {
    const auto& row = rows[r];
    std::size_t k = 0;
    while (k < row.size()) {
      const auto& head = items[row[k]];
      const float s = head.font_size;
      types::TextItem run = head;
      std::vector<std::size_t> sources{row[k]};
      float last_right = head.x + head.width;
      float widest_right = last_right;
      bool mixed_style = false;
      bool any_protected = protected_set.contains(row[k]);
      bool any_merged = head.pua_remapped;
      bool same_offset = true;
      std::size_t next = k + 1;
      for (; next < row.size(); ++next) {
        const auto& candidate = items[row[next]];
        // A run continues only with pieces whose font size is within 20% of the head's.
        if (!(std::fabs(candidate.font_size - s) <= 0.2f * s)) break;
        if (!is_horizontal(head) || !is_horizontal(candidate) || head.width_is_measured != candidate.width_is_measured) break;
        const bool same_style = !mixed_style && head.underline == candidate.underline &&
                                head.strikethrough == candidate.strikethrough;
        // When any item is protected, a change of underline or strikethrough breaks the run if the
        // run or the candidate is protected; once a run mixes styles, every later piece counts as
        // a style change.
        if (!same_style && !(protected_set.empty() || (!any_protected && !protected_set.contains(row[next])))) break;
        const float gap = candidate.x - last_right;
        // Pieces must touch: for s = 10 the gap must lie between -5 and 5.
        if (!(gap >= -0.5f * s && gap <= 0.5f * s)) break;
        // Two cells of a row can stand closer than a space: a run that starts with no space
        // before it, where other lines start, begins a cell of its own.
        if (gap > 0.2f * s && !ends_in_space(items[row[next - 1]].text) && !starts_with_space(candidate.text) &&
            line_starts_at(candidate.x) >= 2) {
          break;
        }
        // The column-gap test applies only to the first run of a row.
        if (k == 0 && !std::isnan(head.y)) {
          const auto low = std::lower_bound(row_columns.begin(), row_columns.end(), head.y - 3.0f * s,
                                            [](const RowColumn& c, float y) { return total_less(c.y, y); });
          const auto high = std::upper_bound(low, row_columns.end(), head.y + 3.0f * s,
                                             [](float y, const RowColumn& c) { return total_less(y, c.y); });
          if (opens_row_column(head, last_right, run.text, candidate, gap, std::span<const RowColumn>(low, high))) break;
        }
        // A space goes in only for a gap above 0.08 font sizes: at s = 10 a gap of 1 gets one and
        // 0.5 does not.
        if (gap > 0.08f * s) run.text += ' ';
        run.text += candidate.text;
        sources.push_back(row[next]);
        mixed_style = !same_style || mixed_style;
        any_protected = any_protected || protected_set.contains(row[next]);
        any_merged = any_merged || candidate.pua_remapped;
        same_offset = same_offset && candidate.script_offset == head.script_offset;
        last_right = candidate.x + candidate.width;
        widest_right = std::max(widest_right, last_right);
      }
      // Measured widths end at the last piece; other widths end at the widest right end seen.
      run.width = (head.width_is_measured ? last_right : widest_right) - head.x;
      run.pua_remapped = any_merged;
      // Mixed script offsets reset the run's offset to 0.
      run.script_offset = same_offset ? head.script_offset : 0.0f;
      result.runs.push_back(std::move(run));
      result.sources.push_back(std::move(sources));
      k = next;
    }
  }
  return result;
}

SplitRuns split_numeric_runs(std::span<const types::TextItem> runs) {
  SplitRuns result;
  // Each run gives at least one work item; most give exactly one.
  result.items.reserve(runs.size());
  result.run_of.reserve(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    std::vector<std::string> pieces;
    // Only runs wider than 20 font sizes (over 200 at s = 10) with no two letters in a row are
    // tried; a single non-numeric word stops the split.
    bool split = run.width > 20.0f * run.font_size && !has_two_letters_in_a_row(run.text);
    if (split) {
      const auto words = chars::split_words(run.text);
      for (std::size_t w = 0; w < words.size() && split; ++w) {
        // A lone "$" takes the number after it into one piece, such as "$ 12".
        if (words[w] == "$" && w + 1 < words.size() && is_numeric_word(words[w + 1])) {
          pieces.push_back("$ " + std::string(words[w + 1]));
          ++w;
        } else if (is_numeric_word(words[w]) || is_dash_word(words[w])) {
          pieces.emplace_back(words[w]);
        } else {
          split = false;
        }
      }
    }
    // With fewer than three pieces the run stays whole.
    if (!split || pieces.size() < 3) {
      result.items.push_back(run);
      result.run_of.push_back(r);
      continue;
    }
    // Pieces share the width equally: width 300 in 3 pieces gives slots of 100, pieces at x + 50,
    // + 150 and + 250, each 90 wide; run_of maps each piece back to its run.
    const float slot = run.width / static_cast<float>(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      types::TextItem piece = run;
      piece.text = std::move(pieces[k]);
      piece.x = run.x + (static_cast<float>(k) + 0.5f) * slot;
      piece.width = 0.9f * slot;
      result.items.push_back(std::move(piece));
      result.run_of.push_back(r);
    }
  }
  return result;
}

ScriptBodyIndex::ScriptBodyIndex(std::span<const types::TextItem> items) {
  // Strictly above 7.2: the f32 nearest 7.2 lies below the decimal value and does not count.
  const float min_size = std::nextafter(7.2f, INFINITY);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An item without a y can never be a body; leaving it out keeps the index ordered.
    if (items[i].font_size >= min_size && !std::isnan(items[i].y)) {
      entries_.push_back({items[i].y, i, &items[i]});
      // reach_ is the largest y distance attaches can accept from any indexed body, which bounds
      // the y window for lookups.
      reach_ = std::fmax(reach_, 0.8f * items[i].font_size);
    }
  }
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return total_less(a.y, b.y); });
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const auto& body = *entries_[k].item;
    // A body without a number for an end never touches anything.
    if (std::isnan(body.x) || std::isnan(body.x + body.width)) continue;
    by_left_.emplace_back(body.x, k);
    by_right_.emplace_back(body.x + body.width, k);
  }
  // Pairs sort by end, then entry index; the window bounds use index 0 and SIZE_MAX so every entry
  // at a boundary end is included.
  std::sort(by_left_.begin(), by_left_.end());
  std::sort(by_right_.begin(), by_right_.end());
}

bool ScriptBodyIndex::is_script_attachment(std::size_t index, const types::TextItem& item, float min_body_size) const {
  if (entries_.empty()) return false;
  const float low = item.y - reach_;
  const float high = item.y + reach_;
  // Entries whose y lies within reach_ of the item, a superset of the bodies that could attach.
  const auto first = std::partition_point(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.y < low; });
  const auto last = std::partition_point(first, entries_.end(), [&](const Entry& e) { return e.y <= high; });
  // Edge tolerance grows with font size, floored at size 4: size 2 gives 2.4 and size 10 gives 6.
  const float t = 0.6f * std::fmax(item.font_size, 4.0f);
  const auto attaches = [&](const Entry& entry) {
    if (entry.index == index) return false;
    const auto& body = *entry.item;
    const float d = std::fabs(item.y - body.y);
    const float right_gap = item.x - (body.x + body.width);
    const float left_gap = body.x - (item.x + item.width);
    // A body must be at least 1.2 times the item's size and at least min_body_size, offset in y by
    // more than 5% and at most 80% of its size, and meet one end of the item within t: a body of
    // 10 and an item of 7 pass when 0.5 < d <= 8.
    if (body.font_size >= 1.2f * item.font_size && d <= 0.8f * body.font_size && d > 0.05f * body.font_size &&
        body.font_size >= min_body_size &&
        ((right_gap >= -t && right_gap <= t) || (left_gap >= -t && left_gap <= t))) {
      return true;
    }
    return false;
  };
  // The body's right end lies within t of the item's left end, or its left end within t of the
  // item's right end; the slack keeps rounding on the side of looking.
  const float item_right = item.x + item.width;
  const float slack = (std::fabs(item.x) + std::fabs(item_right) + t) * 1e-5f + 1e-3f;
  // Non-finite ends or t make the end windows meaningless, so the y-band scan below does the work.
  if (std::isfinite(item.x) && std::isfinite(item_right) && std::isfinite(t)) {
    const auto window = [&](const std::vector<std::pair<float, std::size_t>>& ends, float at) {
      const auto from = std::lower_bound(ends.begin(), ends.end(), std::make_pair(at - t - slack, std::size_t{0}));
      const auto to = std::upper_bound(from, ends.end(), std::make_pair(at + t + slack, SIZE_MAX));
      return std::make_pair(from, to);
    };
    const auto rights = window(by_right_, item.x);
    const auto lefts = window(by_left_, item_right);
    const auto band_first = static_cast<std::size_t>(first - entries_.begin());
    const auto band_last = static_cast<std::size_t>(last - entries_.begin());
    // The end windows are used only when together they hold fewer entries than the y band; each
    // hit must also lie inside the band.
    if ((rights.second - rights.first) + (lefts.second - lefts.first) < last - first) {
      for (const auto& range : {rights, lefts}) {
        for (auto e = range.first; e != range.second; ++e) {
          if (e->second >= band_first && e->second < band_last && attaches(entries_[e->second])) return true;
        }
      }
      return false;
    }
  }
  for (auto it = first; it != last; ++it) {
    if (attaches(*it)) return true;
  }
  return false;
}

}  // namespace leafmill::tables::detect_heuristic
