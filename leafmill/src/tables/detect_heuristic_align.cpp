// Tables without rules or rectangles, found on one page from the alignment of its text: first
// among text set smaller than the body, then among body-size text in repeated columns.
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

#include "extractor/layout/geometry.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/grid.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_heuristic {

namespace {

using extractor::layout::total_less;

struct Region {
  float low;
  float high;
};

// Candidates ordered by y, so that the members of a y range come out in candidate order
// without a walk over all of them.
class CandidatesByY {
 public:
  explicit CandidatesByY(const std::vector<RegionItem>& candidates) : candidates_(candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!std::isnan(candidates[i].item->y)) order_.push_back(i);
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return candidates_[a].item->y < candidates_[b].item->y; });
  }

  std::vector<RegionItem> within(const Region& region) const {
    const auto from = std::partition_point(order_.begin(), order_.end(),
                                           [&](std::size_t i) { return candidates_[i].item->y < region.low; });
    const auto to = std::partition_point(from, order_.end(),
                                         [&](std::size_t i) { return candidates_[i].item->y <= region.high; });
    std::vector<std::size_t> positions(from, to);
    std::sort(positions.begin(), positions.end());
    std::vector<RegionItem> members;
    members.reserve(positions.size());
    for (const std::size_t p : positions) members.push_back(candidates_[p]);
    return members;
  }

 private:
  const std::vector<RegionItem>& candidates_;
  std::vector<std::size_t> order_;
};

std::vector<Region> small_type_regions(const std::vector<RegionItem>& candidates, const std::vector<bool>& script) {
  std::vector<float> ys;
  for (const auto& c : candidates) {
    if (!script[c.index]) ys.push_back(c.item->y);
  }
  std::vector<Region> regions;
  if (ys.size() < 2) return regions;
  std::stable_sort(ys.begin(), ys.end(), total_less);
  std::size_t start = 0;
  for (std::size_t i = 1; i <= ys.size(); ++i) {
    if (i == ys.size() || ys[i] > ys[i - 1] + 30.0f) {
      if (i - start >= 4) regions.push_back({ys[start] - 5.0f, ys[i - 1] + 5.0f});
      start = i;
    }
  }
  return regions;
}

struct ColumnRow {
  float y;
  std::vector<float> starts;  // ascending
  std::vector<float> edges;   // every item's start, ascending, also those within 20 of the one before
  const types::TextItem* left = nullptr;  // the item that starts the row
};

// How well the column starts of two rows line up: the starts of each that have a start of the
// other less than 10 away, over twice the larger count.
float agreement(const ColumnRow& a, const ColumnRow& b) {
  const auto matched = [](const std::vector<float>& from, const std::vector<float>& to) {
    std::size_t count = 0;
    for (const float x : from) {
      const auto at = std::lower_bound(to.begin(), to.end(), x, total_less);
      const bool near = (at != to.end() && std::fabs(*at - x) < 10.0f) ||
                        (at != to.begin() && std::fabs(*std::prev(at) - x) < 10.0f);
      if (near) ++count;
    }
    return count;
  };
  const std::size_t larger = std::max(a.starts.size(), b.starts.size());
  return static_cast<float>(matched(a.starts, b.starts) + matched(b.starts, a.starts)) / static_cast<float>(2 * larger);
}

std::vector<Region> body_type_regions(const std::vector<RegionItem>& candidates, const std::vector<bool>& script,
                                      std::span<const types::TextItem* const> larger) {
  std::vector<Region> regions;
  // Rows: the earliest row whose y lies less than 8 from the item's; rows are at least 8 apart.
  std::vector<ColumnRow> rows;
  std::vector<const types::TextItem*> row_first;  // the first item of each row
  std::multimap<float, std::size_t> by_y;
  for (const auto& c : candidates) {
    if (script[c.index]) continue;
    const float y = c.item->y;
    std::optional<std::size_t> row;
    if (!std::isnan(y)) {
      for (auto it = by_y.lower_bound(y - 9.0f); it != by_y.end() && it->first <= y + 9.0f; ++it) {
        if (std::fabs(it->first - y) < 8.0f && (!row || it->second < *row)) row = it->second;
      }
    }
    if (!row) {
      row = rows.size();
      rows.push_back({y, {}, {}, c.item});
      row_first.push_back(c.item);
      if (!std::isnan(y)) by_y.emplace(y, *row);
    }
    rows[*row].starts.push_back(c.item->x);
    if (total_less(c.item->x, rows[*row].left->x)) rows[*row].left = c.item;
  }
  std::vector<ColumnRow> column_rows;
  for (auto& row : rows) {
    std::stable_sort(row.starts.begin(), row.starts.end(), total_less);
    std::vector<float> starts{row.starts.front()};
    for (const float x : row.starts) {
      if (x > starts.back() + 20.0f) starts.push_back(x);
    }
    if (starts.size() >= 2) column_rows.push_back({row.y, std::move(starts), row.starts, row.left});
  }
  // A cell centred against a neighbour cell of two (or four) lines sits half a line from either
  // line, too far to share a row with them: a lone item with a lone item of another column less
  // than a line away above it and one below it is a row of two columns at its own height.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (row.starts.size() != 1 || std::isnan(row.y)) continue;
    const float x = row.starts.front();
    const float size = row_first[r]->font_size;
    std::optional<float> other_above, other_below;
    for (auto it = by_y.lower_bound(row.y - size); it != by_y.end() && it->first <= row.y + size; ++it) {
      const auto& near = rows[it->second];
      const float gap = it->first - row.y;
      if (it->second == r || near.starts.size() != 1 || std::fabs(gap) < 8.0f) continue;
      if (!(near.starts.front() > x + 20.0f)) continue;
      (gap > 0.0f ? other_above : other_below) = near.starts.front();
    }
    if (!other_above || !other_below || std::fabs(*other_above - *other_below) >= 10.0f) continue;
    column_rows.push_back({row.y, {x, *other_above}, {x, *other_above}, row.left});
  }
  if (column_rows.size() < 3) return regions;
  std::stable_sort(column_rows.begin(), column_rows.end(), [](const ColumnRow& a, const ColumnRow& b) { return total_less(a.y, b.y); });
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < column_rows.size(); ++i) gaps.push_back(column_rows[i + 1].y - column_rows[i].y);
  std::stable_sort(gaps.begin(), gaps.end(), total_less);
  const float limit = std::fmax(3.0f * gaps[gaps.size() / 2], 25.0f);
  // Rows more than two pitches apart whose column starts have nothing in common belong to
  // different things: a line of prose with a wide gap in it (a link's marker) above a table.
  const auto apart = [&](const ColumnRow& a, const ColumnRow& b) {
    return b.y - a.y > 2.0f * gaps[gaps.size() / 2] && agreement(a, b) == 0.0f;
  };
  // A caption line of its own ("Table 3. Error codes") between two rows starts the next table:
  // stacked tables with their captions between them are not one region.
  std::vector<float> captions;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].starts.size() == 1 && is_table_caption(row_first[r]->text)) captions.push_back(rows[r].y);
  }
  const auto caption_between = [&](float a, float b) {
    return std::any_of(captions.begin(), captions.end(), [&](float y) { return a < y && y < b; });
  };
  // Nor are two tables with a title between them: a line of its own set in larger type, or in
  // bold and a line and a half below the line above it, starting left of the second column of
  // the rows on either side. A cell's lines keep to their column and stand at the cell's line
  // spacing; a wrapped name of a single word may stand alone under its row.
  std::vector<float> ys_of_rows;
  for (const auto& row : rows) ys_of_rows.push_back(row.y);
  std::stable_sort(ys_of_rows.begin(), ys_of_rows.end(), total_less);
  // Whether `test` holds for a row of one line (a single column start) lying between two rows;
  // only the rows between them are visited.
  const auto lone_row_between = [&](const ColumnRow& a, const ColumnRow& b, auto&& test) {
    for (auto it = by_y.upper_bound(a.y); it != by_y.end() && it->first < b.y; ++it) {
      if (rows[it->second].starts.size() == 1 && test(it->second)) return true;
    }
    return false;
  };
  const auto title_between = [&](const ColumnRow& a, const ColumnRow& b) {
    const float second = std::fmin(a.starts[1], b.starts[1]);
    // A sentence on a line of its own that runs from left of the second column across it, past
    // where the rows on either side start their second cells, is prose between two tables.
    const float past = std::fmax(a.starts[1], b.starts[1]) + 20.0f;
    const bool line_between = lone_row_between(a, b, [&](std::size_t r) {
      const auto* item = row_first[r];
      if (!(item->x < second - 10.0f)) return false;
      const std::size_t words = text_utils::chars::split_words(item->text).size();
      if (item->bold && words >= 2) {
        const auto above = std::upper_bound(ys_of_rows.begin(), ys_of_rows.end(), rows[r].y, total_less);
        if (above != ys_of_rows.end() && *above - rows[r].y >= 1.5f * item->font_size) return true;
      }
      return item->x + item->width > past && words >= 6;
    });
    if (line_between) return true;
    return std::any_of(larger.begin(), larger.end(), [&](const types::TextItem* t) {
      if (!(a.y < t->y && t->y < b.y) || !(t->x < second - 10.0f)) return false;
      const auto near = by_y.lower_bound(t->y - 3.0f);
      return near == by_y.end() || near->first > t->y + 3.0f;
    });
  };
  // Nor are two tables with a line of running text between them: a line of its own that starts
  // left of the first column of the rows on either side, at the margin where other lines of the
  // page start too, and runs on past the start of their second column. No cell of a table
  // standing at those columns reaches both ways; a row whose cells ran together into one line
  // starts at no margin of the page.
  const auto prose_between = [&](const ColumnRow& a, const ColumnRow& b) {
    const float first = std::fmin(a.starts.front(), b.starts.front());
    const float second = std::fmax(a.starts[1], b.starts[1]);
    return lone_row_between(a, b, [&](std::size_t r) {
      const auto* item = rows[r].left;
      if (!(item->x < first - 0.5f * item->font_size) || !(item->x + item->width > second + item->font_size)) {
        return false;
      }
      const auto at_margin = std::count_if(rows.begin(), rows.end(), [&](const ColumnRow& other) {
        return !(a.y <= other.y && other.y <= b.y) && std::fabs(other.left->x - item->x) <= 1.0f;
      });
      return at_margin >= 2;
    });
  };
  // Rows [start, i) as one region when their column starts agree on average.
  const auto try_group = [&](std::size_t start, std::size_t i) {
    const std::size_t size = i - start;
    if (size >= 3 && size <= MAX_BODY_GROUP_ROWS) {
      float sum = 0.0f;
      std::size_t pairs = 0;
      float low = column_rows[start].y;
      float high = low;
      for (std::size_t a = start; a < i; ++a) {
        low = std::fmin(low, column_rows[a].y);
        high = std::fmax(high, column_rows[a].y);
        for (std::size_t b = a + 1; b < i; ++b) {
          sum += agreement(column_rows[a], column_rows[b]);
          ++pairs;
        }
      }
      if (sum / static_cast<float>(pairs) >= 0.5f) {
        // The wrapped lines of the last row's cells lie below it, closer than the row pitch, with
        // one start under a column of that row other than its first.
        float pitch = std::numeric_limits<float>::infinity();
        for (std::size_t a = start + 1; a < i; ++a) pitch = std::fmin(pitch, column_rows[a].y - column_rows[a - 1].y);
        const auto& last = column_rows[start];
        // Rows whose cells hold one line stand further apart than the lines of a wrapped cell
        // (the cells' padding lies between them): a line below the last row at the spacing of
        // the wrapped lines within the group is one of its lines as well.
        float wrap = std::numeric_limits<float>::infinity();
        for (std::size_t r = 0; r < rows.size(); ++r) {
          const auto& row = rows[r];
          if (!(low < row.y && row.y < high) || row.starts.size() != 1) continue;
          const float x = row.starts.front();
          const bool in_column = std::any_of(column_rows.begin() + static_cast<std::ptrdiff_t>(start),
                                             column_rows.begin() + static_cast<std::ptrdiff_t>(i), [&](const ColumnRow& c) {
                                               return std::any_of(c.starts.begin() + 1, c.starts.end(),
                                                                  [&](float s) { return std::fabs(s - x) < 10.0f; });
                                             });
          const auto above = std::upper_bound(ys_of_rows.begin(), ys_of_rows.end(), row.y, total_less);
          if (in_column && above != ys_of_rows.end()) wrap = std::fmin(wrap, *above - row.y);
        }
        for (bool grew = true; grew && std::isfinite(pitch);) {
          grew = false;
          for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto& row = rows[r];
            const float gap = low - row.y;
            if (!(gap > 0.0f) || row.starts.size() != 1) continue;
            const float x = row.starts.front();
            // A text column may start within 20 of the one before it (after right-aligned
            // numbers): any start of the row right of its first column counts.
            const bool under = std::any_of(last.edges.begin(), last.edges.end(), [&](float s) {
              return s > last.starts.front() + 20.0f && std::fabs(s - x) < 10.0f;
            });
            // Under the first column only the tail of a name broken inside a word, set where the
            // names start, right under the last row (not the next paragraph).
            const auto* first = row_first[r];
            const bool name_tail = low == last.y && std::fabs(x - last.starts.front()) <= 0.3f * first->font_size &&
                                   broken_word(last.left->text, first->text) && gap <= 1.8f * first->font_size;
            if (!(under && (gap < 0.9f * pitch || gap <= wrap + 0.5f)) && !name_tail) continue;
            low = row.y;
            grew = true;
            break;
          }
        }
        regions.push_back({low - 5.0f, high + 5.0f});
        return true;
      }
    }
    return false;
  };
  std::size_t start = 0;
  for (std::size_t i = 1; i <= column_rows.size(); ++i) {
    if (i < column_rows.size() && !(column_rows[i].y > column_rows[i - 1].y + limit) &&
        !apart(column_rows[i - 1], column_rows[i]) &&
        !caption_between(column_rows[i - 1].y, column_rows[i].y) && !title_between(column_rows[i - 1], column_rows[i]) &&
        !prose_between(column_rows[i - 1], column_rows[i])) {
      continue;
    }
    // A bottom row whose column starts agree with those of no other row of the group is a line
    // of prose under the table (a link's marker leaves a wide gap in it), not a row. (Rows run
    // bottom up: `start` is the lowest on the page.)
    std::size_t first = start;
    if (i - first > 3) {
      bool alone = true;
      for (std::size_t a = first + 1; a < i && alone; ++a) alone = agreement(column_rows[a], column_rows[first]) == 0.0f;
      if (alone) ++first;
    }
    if (!try_group(first, i) && i - first >= 6) {
      // Two tables one above the other, close enough to form one group, do not agree as a
      // whole: the group is cut where neighbouring rows disagree and each part is tried. A part
      // of one or two rows (a header row whose words start elsewhere than the cells under it)
      // stays with the rows below it.
      std::vector<std::size_t> cuts{first};
      for (std::size_t a = first + 1; a < i; ++a) {
        if (agreement(column_rows[a - 1], column_rows[a]) >= 0.5f) continue;
        if (a - cuts.back() < 3 && cuts.size() > 1) cuts.back() = a;
        else cuts.push_back(a);
      }
      if (i - cuts.back() < 3 && cuts.size() > 1) cuts.pop_back();
      if (cuts.size() > 1) {
        cuts.push_back(i);
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) try_group(cuts[k], cuts[k + 1]);
      }
    }
    start = i;
  }
  return regions;
}

}  // namespace

std::vector<Table> detect_tables_with_page_width(std::span<const types::TextItem> items, bool small_type_only,
                                                 float body_font_size, float page_width) {
  std::vector<Table> tables;
  if (items.size() < 6) return tables;

  const auto filter = filter_revision_marks(items, page_width);
  const auto merged = merge_adjacent_items_preserving(items, filter.protected_set);
  const auto split = split_numeric_runs(merged.runs);
  const auto& work = split.items;
  std::vector<bool> work_kept(work.size());
  for (std::size_t w = 0; w < work.size(); ++w) {
    const auto& sources = merged.sources[split.run_of[w]];
    work_kept[w] = std::all_of(sources.begin(), sources.end(), [&](std::size_t i) { return filter.keep[i]; });
  }
  const ScriptBodyIndex scripts(work);
  std::vector<bool> small_script(work.size());
  std::vector<bool> body_script(work.size());
  for (std::size_t w = 0; w < work.size(); ++w) {
    small_script[w] = scripts.is_script_attachment(w, work[w], 0.0f);
    // Every body in the index is larger than 7.2, so the floor of 0 never refuses one: an item
    // that is no script against any body is none against the larger bodies either.
    body_script[w] = small_script[w] && scripts.is_script_attachment(w, work[w], 1.15f * body_font_size);
  }

  std::unordered_set<std::size_t> used;
  std::vector<RegionItem> small;
  for (std::size_t w = 0; w < work.size(); ++w) {
    if (work_kept[w] && work[w].font_size >= 6.0f && work[w].font_size <= 0.9f * body_font_size) {
      small.push_back({w, &work[w]});
    }
  }
  if (small.size() >= 6) {
    const CandidatesByY by_y(small);
    const ExclusionTest excluded = [&](std::size_t w) { return w < small_script.size() && small_script[w]; };
    for (const auto& region : small_type_regions(small, small_script)) {
      const auto members = by_y.within(region);
      if (members.size() < 6) continue;
      auto table = detect_table_in_region(members, false, excluded);
      if (!table) continue;
      grid::recover_header_row(*table, work, body_font_size);
      grid::try_add_label_column(*table, small, region.low, region.high, used);
      used.insert(table->item_indices.begin(), table->item_indices.end());
      tables.push_back(std::move(*table));
    }
  }

  if (!small_type_only) {
    std::vector<RegionItem> body;
    for (std::size_t w = 0; w < work.size(); ++w) {
      const float size = work[w].font_size;
      if (!used.contains(w) && work_kept[w] && size >= 0.85f * body_font_size && size >= 6.0f &&
          size <= 1.05f * body_font_size) {
        body.push_back({w, &work[w]});
      }
    }
    if (body.size() >= 6) {
      // Lines in larger type, which may title a table, and bold headings in smaller type (a
      // run-in section title of a manual): neither is a body row, so only this list shows them.
      std::vector<const types::TextItem*> larger;
      for (std::size_t w = 0; w < work.size(); ++w) {
        if (!work_kept[w]) continue;
        const float size = work[w].font_size;
        if (size > 1.1f * body_font_size || (work[w].bold && size >= 6.0f && size < 0.85f * body_font_size)) {
          larger.push_back(&work[w]);
        }
      }
      const CandidatesByY by_y(body);
      const ExclusionTest excluded = [&](std::size_t w) { return w < body_script.size() && body_script[w]; };
      // A table read from a region whose rows a title parts is read again as the tables under
      // each title; a region that makes no table as a whole makes none in parts either.
      const auto titled = body_type_regions(body, body_script, larger);
      for (const auto& region : body_type_regions(body, body_script, {})) {
        const auto members = by_y.within(region);
        if (members.size() < 6) continue;
        auto table = detect_table_in_region(members, true, excluded);
        if (!table) continue;
        std::vector<Table> parts;
        for (const auto& part : titled) {
          const bool inside = part.low >= region.low - 1.0f && part.high <= region.high + 1.0f;
          if (!inside || (part.low <= region.low + 1.0f && part.high >= region.high - 1.0f)) continue;
          const auto part_members = by_y.within(part);
          if (part_members.size() < 6) continue;
          if (auto piece = detect_table_in_region(part_members, true, excluded)) parts.push_back(std::move(*piece));
        }
        // The parts must keep most of the table: small groups under their titles (two rows each)
        // make no table of their own, and the table as read stays whole rather than lost.
        std::size_t kept = 0;
        for (const auto& piece : parts) kept += piece.item_indices.size();
        if (parts.empty() || 3 * kept < 2 * table->item_indices.size()) {
          tables.push_back(std::move(*table));
        } else {
          for (auto& piece : parts) tables.push_back(std::move(piece));
        }
      }
    }
  }

  for (auto& table : tables) {
    std::vector<std::size_t> inputs;
    for (const std::size_t w : table.item_indices) {
      const auto& sources = merged.sources[split.run_of[w]];
      inputs.insert(inputs.end(), sources.begin(), sources.end());
    }
    std::sort(inputs.begin(), inputs.end());
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    table.item_indices = std::move(inputs);
  }
  return tables;
}

}  // namespace leafmill::tables::detect_heuristic
