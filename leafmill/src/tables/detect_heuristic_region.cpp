// One region of a page read as a table: a contents list first, else a grid of the columns and
// rows that its items line up in, kept only when the cells read as tabular data.
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "leafmill/text_utils.hpp"
#include "extractor/layout/geometry.hpp"
#include "tables/cell_text.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/words.hpp"
#include "tables/grid.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_heuristic {

namespace chars = text_utils::chars;

namespace {

using extractor::layout::total_less;
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_vertical(const types::TextItem& item) {
  const float r = normalized_rotation(item.rotation);
  return (r > 45.0f && r < 135.0f) || (r > 225.0f && r < 315.0f);
}

bool is_body(const types::TextItem& item) { return item.script_offset == 0.0f; }
float right_edge(const types::TextItem& item) { return item.x + item.width; }

// The index of the value nearest to the key, the first on ties; the values are sorted (either
// way) unless one is NaN, and then every value is looked at.
std::size_t nearest(std::span<const float> values, float key) {
  const bool ordered = values.size() > 8 && std::none_of(values.begin(), values.end(), [](float v) { return std::isnan(v); });
  if (!ordered) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
      if (std::fabs(key - values[i]) < std::fabs(key - values[best])) best = i;
    }
    return best;
  }
  const bool descending = values.front() > values.back();
  const auto at = std::partition_point(values.begin(), values.end(),
                                       [&](float v) { return descending ? v > key : v < key; });
  const auto p = static_cast<std::size_t>(at - values.begin());
  if (p == 0) return 0;
  if (p == values.size()) return p - 1;
  // Equal values may repeat: the first of a run of equals wins a tie.
  std::size_t before = p - 1;
  while (before > 0 && values[before - 1] == values[before]) --before;
  return std::fabs(key - values[p]) < std::fabs(key - values[before]) ? p : before;
}

// ---- Wrapped cells ----


// Lines of a region that carry on a cell of the line above them: no text in the first column,
// every item under a column the line above fills, and set closer than the pitch of the rows
// that do fill the first column (a wrapped line, not a new row). A line with text in the first
// column carries on its row as well when it stands much closer to the row's first line than rows
// stand to each other, within a line of type, and the row's name fills the column: the tail of a
// name too long for its column ("EAFNOSUPPOR" over "T"). Maps the region item index of each such
// item to the baseline of the row it belongs to. Rows at one even pitch give none. The items of
// such a name's tail go into `glued` as well: the break fell inside the word, so the tail joins
// its name without a space.
std::unordered_map<std::size_t, float> wrapped_cell_items(std::span<const RegionItem> kept,
                                                          std::span<const float> centres,
                                                          std::unordered_set<const types::TextItem*>& glued,
                                                          float& cell_spacing,
                                                          std::unordered_set<std::size_t>& centred) {
  std::unordered_map<std::size_t, float> out;
  cell_spacing = std::numeric_limits<float>::infinity();
  if (centres.size() < 2) return out;
  std::vector<const RegionItem*> order;
  for (const auto& k : kept) order.push_back(&k);
  std::stable_sort(order.begin(), order.end(), [](const RegionItem* a, const RegionItem* b) {
    return total_less(types::baseline(*b->item), types::baseline(*a->item));
  });
  struct Line {
    float y = 0.0f;
    float size = 0.0f;
    std::vector<const RegionItem*> items;
    std::unordered_set<std::size_t> columns;
  };
  std::vector<Line> lines;
  for (const auto* k : order) {
    const float y = types::baseline(*k->item);
    if (lines.empty() || !(std::fabs(lines.back().y - y) <= 2.0f)) lines.push_back({y, 0.0f, {}, {}});
    auto& line = lines.back();
    line.items.push_back(k);
    line.size = std::fmax(line.size, k->item->font_size);
    line.columns.insert(nearest(centres, k->item->x));
  }
  // Lines that fill the first column; those that carry on a wrapped name are found first, by the
  // middle distance between such lines, so that they do not set the pitch of the rows.
  std::vector<std::size_t> led;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].columns.contains(0)) led.push_back(i);
  }
  std::vector<bool> name_tail(lines.size(), false);
  std::vector<const types::TextItem*> line_heads(lines.size(), nullptr);  // the name a tail carries on
  const auto first_cell = [](const Line& line) {
    const types::TextItem* first = nullptr;
    for (const auto* k : line.items) {
      if (!first || total_less(k->item->x, first->x)) first = k->item;
    }
    return first;
  };
  // The spacing of the lines inside a cell: the nearest that a line without a first cell
  // stands to the line above it that has text starting where it does (a name centred beside
  // the cell may stand between them).
  float spacing = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].columns.contains(0)) continue;
    const float x = first_cell(lines[i])->x;
    for (std::size_t j = i; j-- > 0;) {
      const bool starts_there = std::any_of(lines[j].items.begin(), lines[j].items.end(),
                                            [&](const RegionItem* k) { return std::fabs(k->item->x - x) <= 2.0f; });
      if (!starts_there) continue;
      if (lines[j].y - lines[i].y > 0.5f * lines[i].size) spacing = std::fmin(spacing, lines[j].y - lines[i].y);
      break;
    }
  }
  if (led.size() >= 4) {
    std::vector<float> rights;  // where the first cells end
    for (const auto& line : lines) {
      if (line.columns.contains(0)) rights.push_back(right_edge(*first_cell(line)));
    }
    // The right side of the first column, a stray wide line or two (a page's edge text) aside.
    std::stable_sort(rights.begin(), rights.end(), total_less);
    const float widest = rights[rights.size() * 9 / 10];
    std::vector<float> gaps;
    for (std::size_t k = 1; k < led.size(); ++k) gaps.push_back(lines[led[k - 1]].y - lines[led[k]].y);
    std::stable_sort(gaps.begin(), gaps.end(), total_less);
    const float middle = gaps[gaps.size() / 2];
    for (std::size_t k = 1; k < led.size(); ++k) {
      const auto& lead = lines[led[k - 1]];
      const auto& line = lines[led[k]];
      const float gap = lead.y - line.y;
      const float size = std::fmax(lead.size, line.size);
      const auto* name = first_cell(lead);
      const auto* tail = first_cell(line);
      // The name fills its column and breaks into a line of the same type, starting where it does;
      // beside other cells, that line stands at the spacing of lines inside a cell, which the
      // region must show: where no cell wraps, a line beside other cells starts a row of its own.
      name_tail[led[k]] = broken_word(name->text, tail->text) && gap < 0.7f * middle && gap <= 1.8f * size &&
                          (line.columns.size() == 1 || (std::isfinite(spacing) && gap <= spacing + 1.0f)) &&
                          std::fabs(tail->x - name->x) <= 0.3f * size && right_edge(*name) >= widest - size &&
                          tail->bold == name->bold && tail->monospace == name->monospace;
      line_heads[led[k]] = name;
    }
  }
  float pitch = std::numeric_limits<float>::infinity();
  std::optional<float> last_led;
  for (const std::size_t i : led) {
    if (name_tail[i]) continue;
    if (last_led) pitch = std::fmin(pitch, *last_led - lines[i].y);
    last_led = lines[i].y;
  }
  cell_spacing = spacing;
  if (!std::isfinite(pitch)) return out;
  // How far a row's first line stands below the line above it: rows set apart by more than the
  // lines inside their cells.
  float row_gap = std::numeric_limits<float>::infinity();
  for (const std::size_t i : led) {
    if (i > 0 && !name_tail[i]) row_gap = std::fmin(row_gap, lines[i - 1].y - lines[i].y);
  }
  std::optional<float> row_y;  // baseline of the row the previous line belongs to
  bool row_named = false;       // whether that row has text in the first column
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    bool carries_on = false;
    if (i > 0 && row_y && !row_named && std::isfinite(spacing) && line.columns.size() == 1 && line.columns.contains(0) &&
        !lines[i - 1].columns.contains(0)) {
      // A name alone on its line, half a line under a cell's line in a row with no name yet: the
      // name is centred beside a cell of an even number of lines, and belongs to that row.
      const float gap = lines[i - 1].y - line.y;
      carries_on = gap > 0.0f && gap + 1.0f < 0.75f * spacing;
      if (carries_on) {
        for (const auto* k : line.items) centred.insert(k->index);
      }
    } else if (i > 0 && row_y && !line.columns.contains(0)) {
      // A name centred beside the cell (and the tail of the name) may stand between the cell's
      // lines: the cell carries on from its own line above them.
      std::size_t a = i - 1;
      if (std::isfinite(spacing)) {
        while (a > 0 && lines[a].columns.size() == 1 && lines[a].columns.contains(0) && lines[a].y - line.y < spacing) --a;
      }
      const auto& above = lines[a];
      const float gap = above.y - line.y;
      // Lines set loosely (a line and a half or three quarters apart) stand further apart than 1.3
      // lines of type; at the spacing that the region's cells show they carry on the cell all the
      // same. With fewer than four named rows that spacing rests on few lines: there the rows must
      // also stand further apart than it.
      const bool loose = gap <= spacing + 1.0f && (gap + 1.0f < row_gap || led.size() >= 4);
      carries_on = gap + 1.0f < pitch && (gap <= 1.3f * line.size || loose) &&
                   std::all_of(line.columns.begin(), line.columns.end(),
                               [&](std::size_t c) { return above.columns.contains(c); });
    }
    const bool tail = row_y && name_tail[i];
    if (tail) {
      const types::TextItem* first = nullptr;
      for (const auto* k : line.items) {
        if (!first || total_less(k->item->x, first->x)) first = k->item;
      }
      // Two whole names can stand one under the other in a column as wide as the wider one
      // ("bookmarksopenlevel" over "bookmarksnumbered"): the tail is glued only when the name
      // is an identifier with an underscore or the tail is a short remnant of it.
      const auto* name = line_heads[i];
      const std::string_view head_text = name ? text::trim(name->text) : std::string_view{};
      const std::string_view tail_text = text::trim(first->text);
      if (head_text.find('_') != std::string_view::npos || tail_text.find('_') != std::string_view::npos ||
          2 * tail_text.size() <= head_text.size()) {
        glued.insert(first);
      }
    }
    carries_on = carries_on || tail;
    if (carries_on) {
      for (const auto* k : line.items) out.emplace(k->index, *row_y);
    } else {
      row_y = line.y;
      row_named = false;
    }
    row_named = row_named || line.columns.contains(0);
  }
  return out;
}

// The cell's text; the tail of a name broken inside a word joins the text before it without a space.
std::string join_glued_cell(std::span<const types::TextItem* const> cell,
                            const std::unordered_set<const types::TextItem*>& glued) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 1; i <= cell.size(); ++i) {
    if (i < cell.size() && !glued.contains(cell[i])) continue;
    out += cell_text::join_cell_items(cell.subspan(from, i - from));
    from = i;
  }
  return out;
}

// ---- Contents lists ----

// "2.1", "(3)", "4.": a section number before a title.
bool is_section_number(std::string_view w) {
  if (!std::any_of(w.begin(), w.end(), is_digit)) return false;
  std::size_t run = 0;
  for (const char c : w) {
    if (is_digit(c)) {
      if (++run >= 4) return false;
    } else if (c == '(' || c == ')' || c == '.' || c == ':') {
      run = 0;
    } else {
      return false;
    }
  }
  return true;
}

bool passes_title_test(std::string_view title) {
  std::string_view rest = title;
  std::size_t offset = 0;
  while (offset < title.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(title.substr(offset), length);
    if (text::is_white_space(c)) {
      if (offset <= 10 && is_section_number(title.substr(0, offset))) rest = title.substr(offset + length);
      break;
    }
    offset += length;
  }
  std::size_t letters = 0;
  std::size_t digits = 0;
  chars::for_each_char(rest, [&](char32_t c) {
    if (is_letter(c)) ++letters;
    if (c >= U'0' && c <= U'9') ++digits;
  });
  return !rest.empty() && letters > digits;
}

bool is_leader_char(char32_t c) { return c == U' ' || c == U'.' || c == 0xB7 || c == 0x2024 || c == 0x2026; }

bool is_leader_only(std::string_view text) {
  return chars::all_chars(text::trim(text), is_leader_char);
}

// The title without a trailing dot leader of three or more dots (an ellipsis counts three).
std::string cut_leader(std::string title) {
  std::size_t start = title.size();
  std::size_t dots = 0;
  while (start > 0) {
    std::size_t begin = start - 1;
    while (begin > 0 && (static_cast<unsigned char>(title[begin]) & 0xC0) == 0x80) --begin;
    std::size_t length = 0;
    const char32_t c = text::decode_one(std::string_view(title).substr(begin, start - begin), length);
    if (length != start - begin || !is_leader_char(c)) break;
    if (c != U' ') dots += c == 0x2026 ? 3 : 1;
    start = begin;
  }
  if (dots >= 3) title.resize(start);
  title.resize(text::trim_end(title).size());
  return title;
}

// The inline number of a row: a number of up to four digits between words, followed by a word
// that starts in upper case, as when several contents entries run along one line.
std::optional<std::uint32_t> inline_number(const std::vector<const types::TextItem*>& row) {
  std::string joined;
  for (const auto* item : row) {
    if (!joined.empty()) joined += ' ';
    joined += text::trim(item->text);
  }
  const auto words = chars::split_words(joined);
  if (words.size() <= 2) return std::nullopt;
  for (std::size_t w = 1; w + 1 < words.size(); ++w) {
    const auto word = words[w];
    if (word.size() >= 1 && word.size() <= 4 && std::all_of(word.begin(), word.end(), is_digit)) {
      const auto next = chars::first_char(words[w + 1]);
      if (next && ((*next >= U'A' && *next <= U'Z') || chars::is_upper(*next))) {
        std::uint32_t value = 0;
        for (const char c : word) value = value * 10 + static_cast<std::uint32_t>(c - '0');
        return value;
      }
    }
  }
  return std::nullopt;
}

// ---- Region grid ----

bool is_label_cell(std::string_view t) {
  return (t.size() > 1 && t.ends_with(':')) || (t.find(": ") != std::string_view::npos && !looks_like_number(t));
}

struct RowCounts {
  std::size_t filled = 0;
  std::size_t labels = 0;
  std::size_t numbers = 0;
  bool repeated = false;
};

RowCounts count_row(const std::vector<std::string>& texts) {
  RowCounts counts;
  std::vector<std::string_view> seen;
  for (const auto& cell : texts) {
    const std::string_view t = text::trim(cell);
    if (t.empty()) continue;
    ++counts.filled;
    if (is_label_cell(t)) ++counts.labels;
    if (looks_like_number(t)) ++counts.numbers;
    counts.repeated = counts.repeated || std::find(seen.begin(), seen.end(), t) != seen.end();
    seen.push_back(t);
  }
  return counts;
}

// Whether two thirds or more of the region's characters are set in a monospace font: a block of
// code, whose tokens line up in columns because every glyph has the same advance, not a table.
bool is_monospace_block(std::span<const RegionItem> items) {
  std::size_t all = 0;
  std::size_t mono = 0;
  for (const auto& member : items) {
    const std::size_t n = text::char_count(text::trim(member.item->text));
    all += n;
    mono += member.item->monospace == types::MONOSPACE_TRUE ? n : 0;
  }
  return all > 0 && 3 * mono >= 2 * all;
}

// Joins the rows that a cell set in the middle of its row splits off: a short cell centred
// beside a taller one (a name beside a wrapped description) stands half a line from the lines
// next to it. Rows less than one line of type below the row before are part of it: two rows of
// a table cannot stand closer than their type. Texts join top down.
void join_half_line_rows(Grid& cells, std::vector<float>& row_centres, float line) {
  if (!(line > 0.0f) || row_centres.size() != cells.size() || cells.empty()) return;
  // Compacted in place: `kept` is the last row that stays.
  std::size_t kept = 0;
  float last = row_centres.front();
  for (std::size_t r = 1; r < cells.size(); ++r) {
    const bool joins = last - row_centres[r] < line;
    last = row_centres[r];
    if (!joins) {
      ++kept;
      if (kept != r) {
        cells[kept] = std::move(cells[r]);
        row_centres[kept] = row_centres[r];
      }
      continue;
    }
    auto& above = cells[kept];
    const auto& below = cells[r];
    for (std::size_t c = 0; c < above.size() && c < below.size(); ++c) {
      if (below[c].empty()) continue;
      if (!above[c].empty()) above[c] += ' ';
      above[c] += below[c];
    }
  }
  cells.resize(kept + 1);
  row_centres.resize(kept + 1);
}

// A cell whose text is centred beside a description of three or more lines shares its baseline
// with a middle line: the description's first lines stand above it as rows without a first
// cell. Such a row nearer to the row below (within one and a half lines) than to the row above
// opens the row below; its texts go first.
void join_lines_above_centred_cells(Grid& cells, std::vector<float>& row_centres, float line, float spacing) {
  if (!(line > 0.0f) || row_centres.size() != cells.size()) return;
  // Built from the bottom up, each row either joining the row kept below it or kept itself.
  Grid kept_cells;
  std::vector<float> kept_centres;
  for (std::size_t r = cells.size(); r-- > 0;) {
    bool joins = false;
    if (!kept_cells.empty() && !cells[r].empty() && cells[r].front().empty() && !kept_cells.back().empty() &&
        !kept_cells.back().front().empty()) {
      const float below = row_centres[r] - kept_centres.back();
      const float above = r > 0 ? row_centres[r - 1] - row_centres[r] : INFINITY;
      // Loosely set cells keep their lines further apart than a line and a half.
      const float reach = std::isfinite(spacing) ? std::fmax(1.5f * line, spacing + 1.0f) : 1.5f * line;
      joins = below < reach && below < above;
    }
    if (!joins) {
      kept_cells.push_back(std::move(cells[r]));
      kept_centres.push_back(row_centres[r]);
      continue;
    }
    auto& first = cells[r];
    auto& rest = kept_cells.back();
    for (std::size_t c = 0; c < first.size() && c < rest.size(); ++c) {
      if (first[c].empty()) continue;
      rest[c] = rest[c].empty() ? std::move(first[c]) : first[c] + ' ' + rest[c];
    }
  }
  std::reverse(kept_cells.begin(), kept_cells.end());
  std::reverse(kept_centres.begin(), kept_centres.end());
  cells = std::move(kept_cells);
  row_centres = std::move(kept_centres);
}

// Two columns of short names beside descriptions of four words or more on average, every row
// below the first (a header) filled: a table of names and descriptions, though its names look
// like keys and its cells like running text. A row of its own may carry on the description of
// the named row above it (a table that breaks a long description by hand into rows with an
// empty name cell): one such row after a named row, a third of the rows at most.
//
// A list of three such rows has no header: every row is one, and every name holds two letters
// or more, so that a numbered or bulleted list with its markers set apart is no table.
bool is_names_and_descriptions(const Grid& cells) {
  if (cells.size() < 3 || cells.front().size() != 2) return false;
  const bool headless = cells.size() == 3;
  const std::size_t first = headless ? 0 : 1;
  // One row in ten may be odd (a name that wraps, a page's edge text that the region takes in).
  const std::size_t rows = cells.size() - first;
  std::size_t odd = 0;
  std::size_t carried = 0;
  bool named_above = false;
  std::size_t description_words = 0;
  for (std::size_t r = first; r < cells.size(); ++r) {
    const auto& row = cells[r];
    const std::string_view name = text::trim(row[0]);
    const std::string_view description = text::trim(row[1]);
    if (name.ends_with(':')) return false;
    if (headless) {
      std::size_t letters = 0;
      chars::for_each_char(name, [&](char32_t c) { letters += chars::is_alphabetic(c) ? 1 : 0; });
      if (letters < 2) return false;
    }
    if (name.empty() && !description.empty() && named_above) {
      ++carried;
      named_above = false;
    } else {
      if (name.empty() || description.empty() || name.size() > 32 || chars::split_words(name).size() > 3) ++odd;
      named_above = !name.empty() && !description.empty();
    }
    description_words += chars::split_words(description).size();
  }
  return 10 * odd <= rows && 3 * carried <= rows && description_words >= 4 * rows;
}

}  // namespace

bool broken_word(std::string_view head, std::string_view tail) {
  head = text::trim(head);
  tail = text::trim(tail);
  const auto word_char = [](char32_t c) { return c == U'_' || chars::is_alphabetic(c) || chars::is_numeric(c); };
  const auto last = chars::last_char(head);
  const auto first = chars::first_char(tail);
  return last && first && word_char(*last) && word_char(*first) && chars::split_words(head).size() == 1 &&
         chars::split_words(tail).size() == 1;
}

std::optional<Table> detect_contents_list(std::span<const RegionItem> items) {
  if (items.empty()) return std::nullopt;
  const auto centres = grid::find_row_boundaries(items);
  if (centres.size() < 4) return std::nullopt;
  const std::size_t row_count = centres.size();
  std::vector<std::vector<const RegionItem*>> rows(row_count);
  for (const auto& item : items) {
    const float key = types::baseline(*item.item);
    const std::size_t row = nearest(centres, key);
    if (std::fabs(key - centres[row]) < 15.0f) rows[row].push_back(&item);
  }
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(), [](const RegionItem* a, const RegionItem* b) { return total_less(a->item->x, b->item->x); });
  }

  // Entry rows: a page number right of all the title text.
  std::vector<std::optional<std::size_t>> candidate(row_count);  // position of the page candidate in the row
  std::vector<std::optional<float>> mark(row_count);
  for (std::size_t r = 0; r < row_count; ++r) {
    const auto& row = rows[r];
    std::optional<std::size_t> cand;
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (is_body(*row[k]->item)) cand = k;
    }
    if (!cand) continue;
    const auto& page = *row[*cand]->item;
    std::vector<const types::TextItem*> body_others;
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k != *cand && is_body(*row[k]->item)) body_others.push_back(row[k]->item);
    }
    if (!body_others.empty()) {
      float rightmost = right_edge(*body_others.front());
      std::vector<float> sizes;
      for (const auto* other : body_others) {
        rightmost = std::max(rightmost, right_edge(*other));
        sizes.push_back(other->font_size);
      }
      if (!(page.x >= rightmost - 1.0f)) continue;
      std::stable_sort(sizes.begin(), sizes.end(), total_less);
      if (!(page.font_size >= 0.75f * sizes[sizes.size() / 2])) continue;
    }
    if (!page_number_value(text::trim(page.text))) continue;
    if (body_others.empty()) continue;
    std::string title;
    for (std::size_t k = 0; k < body_others.size(); ++k) {
      if (k > 0) title += ' ';
      title += text::trim(body_others[k]->text);
    }
    if (title.empty() || !passes_title_test(title)) continue;
    std::vector<std::size_t> wide;
    for (std::size_t k = 0; k + 1 < body_others.size(); ++k) {
      if (body_others[k + 1]->x > right_edge(*body_others[k]) + 20.0f) wide.push_back(k);
    }
    if (!wide.empty()) {
      std::size_t characters = 0;
      chars::for_each_char(text::trim(body_others.front()->text), [&](char32_t) { ++characters; });
      if (!(wide.size() == 1 && wide.front() == 0 && characters < 7)) continue;
    }
    candidate[r] = cand;
    mark[r] = right_edge(page);
  }

  std::size_t entries = 0;
  std::size_t year_rows = 0;
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t r = 0; r < row_count; ++r) {
    if (!mark[r]) continue;
    ++entries;
    if (!first) first = r;
    last = r;
    const std::string_view lead = text::trim(rows[r].front()->item->text);
    std::size_t digits = 0;
    while (digits < lead.size() && is_digit(lead[digits])) ++digits;
    if (digits == 4 && (lead[0] == '1' || lead[0] == '2')) ++year_rows;
  }

  std::vector<std::uint32_t> inline_numbers;
  for (const auto& row : rows) {
    std::vector<const types::TextItem*> row_items;
    for (const auto* item : row) row_items.push_back(item->item);
    if (const auto number = inline_number(row_items)) inline_numbers.push_back(*number);
  }
  bool consecutive = true;
  bool never_decreasing = true;
  for (std::size_t i = 1; i < inline_numbers.size(); ++i) {
    consecutive = consecutive && inline_numbers[i] == inline_numbers[i - 1] + 1;
    never_decreasing = never_decreasing && inline_numbers[i] >= inline_numbers[i - 1];
  }
  if (!consecutive && inline_numbers.size() >= 3 && never_decreasing) return std::nullopt;

  if (entries < 2 * year_rows || !first) return std::nullopt;
  const std::size_t span = last - *first + 1;
  if (entries < 4 || 5 * entries < 2 * span) return std::nullopt;

  std::vector<std::uint32_t> pages;
  std::vector<float> marks;
  for (std::size_t r = *first; r <= last; ++r) {
    if (!mark[r]) continue;
    marks.push_back(*mark[r]);
    if (const auto value = page_number_value(text::trim(rows[r][*candidate[r]]->item->text))) pages.push_back(*value);
  }
  if (pages.empty()) return std::nullopt;
  std::vector<std::uint32_t> distinct = pages;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (pages.front() < pages.back() && distinct.size() > 2) {
    std::stable_sort(marks.begin(), marks.end(), total_less);
    const float median_mark = marks[marks.size() / 2];
    const auto aligned = std::count_if(marks.begin(), marks.end(), [&](float m) { return std::fabs(m - median_mark) <= 8.0f; });
    if (5 * static_cast<std::size_t>(aligned) < 4 * entries) return std::nullopt;
    if (distinct.size() == pages.size() && *first > 0 && distinct.back() - distinct.front() + 1 == pages.size()) {
      // Numbers that run without gaps under a heading placed over them number the rows of a
      // table; they are no page references.
      float min_page_x = std::numeric_limits<float>::infinity();
      for (std::size_t r = *first; r <= last; ++r) {
        if (mark[r]) min_page_x = std::fmin(min_page_x, rows[r][*candidate[r]]->item->x);
      }
      for (const auto* above : rows[*first - 1]) {
        const auto& item = *above->item;
        if (is_body(item) && item.x <= median_mark + 2.0f && right_edge(item) >= min_page_x - 2.0f) return std::nullopt;
      }
    }
  }

  Grid cells;
  std::vector<std::size_t> indices;
  std::vector<float> page_xs;
  float title_x = std::numeric_limits<float>::infinity();
  for (std::size_t r = *first; r <= last; ++r) {
    const auto& row = rows[r];
    std::string page_text;
    std::string title;
    bool first_title_item = true;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const auto& item = *row[k]->item;
      if (mark[r] && k == *candidate[r]) {
        page_text = text::trim(item.text);
        page_xs.push_back(item.x);
        continue;
      }
      if (first_title_item) {
        title_x = std::fmin(title_x, item.x);
        first_title_item = false;
      }
      if (is_leader_only(item.text)) continue;
      if (!title.empty()) title += ' ';
      title += text::trim(item.text);
    }
    for (const auto* item : row) indices.push_back(item->index);
    cells.push_back({cut_leader(std::move(title)), std::move(page_text)});
  }
  std::stable_sort(page_xs.begin(), page_xs.end(), total_less);
  const float page_x = page_xs.empty() ? 0.0f : page_xs[page_xs.size() / 2];
  Table table({title_x, page_x}, std::vector<float>(centres.begin() + static_cast<std::ptrdiff_t>(*first),
                                                    centres.begin() + static_cast<std::ptrdiff_t>(last + 1)),
              std::move(cells), std::move(indices));
  if (!table.is_toc) return std::nullopt;
  return table;
}

// Header words centred over their column (over right-aligned numbers, say) start left of the
// column's items: their start may lie nearer a neighbour's or out of reach of every column. A
// word of the top row that overlaps the span of a column in the rows below goes to the column it
// overlaps most, the one whose span centre is nearer its own on a tie; without any overlap its
// start decides, as for the other rows, and so does a start that lines up with a column's.
void place_top_row_by_overlap(std::span<const RegionItem> items, const std::unordered_map<std::size_t, float>& wrapped,
                              std::span<const float> centres, std::span<const float> row_centres,
                              std::vector<std::vector<std::vector<const types::TextItem*>>>& grid,
                              std::vector<std::pair<std::size_t, std::size_t>>& placed) {
  if (grid.size() < 2) return;
  const std::size_t columns = grid.front().size();
  std::vector<float> lo(columns, std::numeric_limits<float>::infinity());
  std::vector<float> hi(columns, -std::numeric_limits<float>::infinity());
  for (std::size_t r = 1; r < grid.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      for (const auto* item : grid[r][c]) {
        lo[c] = std::fmin(lo[c], item->x);
        hi[c] = std::fmax(hi[c], right_edge(*item));
      }
    }
  }
  for (const auto& region_item : items) {
    const auto& item = *region_item.item;
    if (wrapped.contains(region_item.index) || !(item.width > 0.0f)) continue;
    const std::size_t row = nearest(row_centres, types::baseline(item));
    if (row != 0 || !(std::fabs(types::baseline(item) - row_centres[row]) < 15.0f)) continue;
    if (std::any_of(centres.begin(), centres.end(), [&](float c) { return std::fabs(item.x - c) < 3.0f; })) continue;
    std::optional<std::size_t> best;
    float best_overlap = 0.0f;
    float best_distance = 0.0f;
    const float centre = item.x + 0.5f * item.width;
    for (std::size_t c = 0; c < columns; ++c) {
      if (!(hi[c] >= lo[c])) continue;
      const float overlap = std::fmin(hi[c], right_edge(item)) - std::fmax(lo[c], item.x);
      const float distance = std::fabs(0.5f * (lo[c] + hi[c]) - centre);
      if (!(overlap > 0.0f)) continue;
      const bool tie = std::fabs(overlap - best_overlap) <= 0.5f;
      if (!best || overlap > best_overlap + 0.5f || (tie && distance < best_distance)) {
        best = c;
        best_overlap = overlap;
        best_distance = distance;
      }
    }
    if (!best) continue;
    std::optional<std::size_t> current;
    for (std::size_t c = 0; c < columns && !current; ++c) {
      if (std::find(grid[0][c].begin(), grid[0][c].end(), &item) != grid[0][c].end()) current = c;
    }
    if (current == best) continue;
    if (current) {
      std::erase(grid[0][*current], &item);
    } else {
      placed.emplace_back(region_item.index, 0);
    }
    grid[0][*best].push_back(&item);
  }
}

std::optional<Table> detect_table_in_region(std::span<const RegionItem> items, bool strict,
                                            const ExclusionTest& excluded) {
  std::vector<RegionItem> kept;
  for (const auto& item : items) {
    if (!excluded(item.index)) kept.push_back(item);
  }
  if (kept.empty() || is_monospace_block(kept)) return std::nullopt;
  if (auto contents = detect_contents_list(items)) return contents;

  auto [centres, tolerance] = grid::find_column_boundaries(kept);
  const std::size_t columns = centres.size();
  // The column count is checked before the share: both refuse, and the share costs a pass per column.
  if (columns < 2 || columns > 25) return std::nullopt;
  // The wrapped lines of a cell count once, with the row they carry on.
  std::unordered_set<const types::TextItem*> glued;
  float cell_spacing = 0.0f;
  std::unordered_set<std::size_t> centred;  // names carried into the row of the cell they are centred on
  const auto wrapped = wrapped_cell_items(kept, centres, glued, cell_spacing, centred);
  std::vector<RegionItem> row_leads;
  for (const auto& k : kept) {
    if (!wrapped.contains(k.index)) row_leads.push_back(k);
  }
  if (strict) {
    for (std::size_t c = 0; c < columns; ++c) {
      const float centre = centres[c];
      // Two columns closer than the tolerance (numbers set just before the text beside them)
      // share the items between them by nearness; each would count the other's otherwise.
      const bool crowded = (c > 0 && centre - centres[c - 1] < tolerance) ||
                           (c + 1 < columns && centres[c + 1] - centre < tolerance);
      // A centred name carried into its row still leads that row in its own column.
      const auto near_of = [&](const RegionItem& k) {
        return std::fabs(k.item->x - centre) < tolerance && (!crowded || nearest(centres, k.item->x) == c);
      };
      auto near = std::count_if(row_leads.begin(), row_leads.end(), near_of);
      std::size_t leads = row_leads.size();
      for (const auto& k : kept) {
        if (!centred.contains(k.index)) continue;
        ++leads;
        if (near_of(k)) ++near;
      }
      if (static_cast<float>(near) > 0.6f * static_cast<float>(leads)) return std::nullopt;
    }
  }
  auto row_centres = grid::find_row_boundaries(row_leads);
  if (row_centres.size() < 2) return std::nullopt;

  const float reach_a = strict ? 30.0f : 40.0f;
  const auto aligned = std::count_if(items.begin(), items.end(), [&](const RegionItem& item) {
    return std::any_of(centres.begin(), centres.end(), [&](float c) { return std::fabs(item.item->x - c) < reach_a; });
  });
  if (static_cast<float>(aligned) / static_cast<float>(items.size()) < (strict ? 0.7f : 0.5f)) return std::nullopt;

  float spacing = std::numeric_limits<float>::infinity();
  for (std::size_t c = 0; c + 1 < columns; ++c) spacing = std::fmin(spacing, std::fabs(centres[c + 1] - centres[c]));
  const float column_reach = std::fmin(std::fmax(spacing * 0.5f, 25.0f), 50.0f);
  std::vector<std::vector<std::vector<const types::TextItem*>>> grid(
      row_centres.size(), std::vector<std::vector<const types::TextItem*>>(columns));
  std::vector<std::pair<std::size_t, std::size_t>> placed;  // (item index, grid row)
  for (const auto& region_item : items) {
    const auto& item = *region_item.item;
    const std::size_t column = nearest(centres, item.x);
    if (!(std::fabs(item.x - centres[column]) < column_reach)) continue;
    const auto carried = wrapped.find(region_item.index);
    const float key = carried == wrapped.end() ? types::baseline(item) : carried->second;
    const std::size_t row = nearest(row_centres, key);
    if (!(std::fabs(key - row_centres[row]) < 15.0f)) continue;
    if (is_vertical(item) && crosses_other_rows(item, row_centres, row)) continue;
    grid[row][column].push_back(&item);
    placed.emplace_back(region_item.index, row);
  }
  place_top_row_by_overlap(items, wrapped, centres, row_centres, grid, placed);

  // Title and caption rows above the data: first-pass texts, built only for the rows looked at.
  std::vector<std::optional<RowCounts>> counts(grid.size());
  const auto row_counts = [&](std::size_t r) -> const RowCounts& {
    if (!counts[r]) {
      std::vector<std::string> texts;
      for (const auto& cell : grid[r]) texts.push_back(cell_text::join_cell_items(cell));
      counts[r] = count_row(texts);
    }
    return *counts[r];
  };
  const auto fill_of = [&](const RowCounts& c) { return static_cast<float>(c.filled) / static_cast<float>(columns); };
  const auto fill_rule = [&](std::size_t r) {
    const float fill = fill_of(row_counts(r));
    if (fill >= 0.4f) return false;
    if (fill < 0.3f || r + 1 >= grid.size()) return true;
    const auto& next = row_counts(r + 1);
    if (next.labels > 0) return true;
    return !(fill_of(next) >= 0.4f || next.numbers >= 2);
  };
  const auto is_preamble = [&](std::size_t r) {
    const auto& c = row_counts(r);
    if (c.filled == 0) return true;
    if (c.labels > 0 && (fill_of(c) < 0.3f || c.filled <= 2 * c.labels)) return true;
    if (c.filled == 1) return fill_rule(r);
    if (c.numbers > 1) return false;
    if (c.repeated) {
      for (std::size_t next = r + 1; next < grid.size() && next <= r + 3; ++next) {
        const auto& n = row_counts(next);
        if (fill_of(n) >= 0.4f || n.numbers > 1) return true;
      }
    }
    return fill_rule(r);
  };
  std::size_t data_row = 0;
  while (data_row < grid.size() && is_preamble(data_row)) ++data_row;
  if (data_row == grid.size()) data_row = 0;
  if (data_row > 0) {
    std::erase_if(placed, [&](const auto& p) { return p.second < data_row; });
    grid.erase(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(data_row));
    row_centres.erase(row_centres.begin(), row_centres.begin() + static_cast<std::ptrdiff_t>(data_row));
  }
  const std::size_t rows = grid.size();
  if (rows > MAX_REGION_TABLE_ROWS) return std::nullopt;

  Grid cells(rows, std::vector<std::string>(columns));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      auto& cell = grid[r][c];
      std::vector<std::string_view> texts;
      for (const auto* item : cell) texts.emplace_back(item->text);
      if (text_utils::is_rtl_text(texts)) {
        text_utils::sort_rtl_cell_items(cell);
      } else if (!wrapped.empty()) {
        // A wrapped cell reads line by line, top down.
        std::stable_sort(cell.begin(), cell.end(), [](const auto* a, const auto* b) {
          const float ya = types::baseline(*a);
          const float yb = types::baseline(*b);
          if (total_less(yb, ya) || total_less(ya, yb)) return total_less(yb, ya);
          return total_less(a->x, b->x);
        });
      } else {
        std::stable_sort(cell.begin(), cell.end(), [](const auto* a, const auto* b) { return total_less(a->x, b->x); });
      }
      cells[r][c] = join_glued_cell(cell, glued);
    }
  }

  // The line of type: the middle item height of the region.
  std::vector<float> heights;
  for (const auto& k : kept) heights.push_back(k.item->height);
  std::stable_sort(heights.begin(), heights.end(), total_less);
  const float line = heights[heights.size() / 2];
  join_half_line_rows(cells, row_centres, line);
  join_lines_above_centred_cells(cells, row_centres, line, cell_spacing);
  const std::size_t joined_rows = cells.size();

  const auto non_empty = [](const std::vector<std::string>& row) {
    return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }));
  };
  if (!strict && joined_rows <= 2) {
    bool any = false;
    bool all_days = true;
    for (const auto& row : cells) {
      for (const auto& cell : row) {
        if (cell.empty()) continue;
        any = true;
        all_days = all_days && cell.size() <= 2 && std::all_of(cell.begin(), cell.end(), is_digit);
      }
    }
    if (any && all_days) return std::nullopt;
  }
  const bool is_toc = columns <= 5 && is_table_of_contents(cells);
  const auto first_filled = std::count_if(cells.begin(), cells.end(), [](const auto& row) { return !row.front().empty(); });
  if (!is_toc && static_cast<std::size_t>(first_filled) < joined_rows / 4) return std::nullopt;
  const auto multi = std::count_if(cells.begin(), cells.end(), [&](const auto& row) { return non_empty(row) > 1; });
  const std::size_t basis = strict ? joined_rows : joined_rows / 3;
  if (static_cast<std::size_t>(multi) < std::max<std::size_t>(1, basis / 2)) return std::nullopt;
  std::size_t filled = 0;
  for (const auto& row : cells) filled += non_empty(row);
  if (static_cast<float>(filled) / static_cast<float>(joined_rows) < 1.5f) return std::nullopt;
  const bool named = is_names_and_descriptions(cells);
  if ((!named && is_key_value_layout(cells)) || !has_consistent_columns(cells) ||
      (!named && !has_table_like_content(cells, strict))) {
    return std::nullopt;
  }
  if (is_paragraph_content(cells, named) && !is_toc) return std::nullopt;
  if (is_inline_leader_index(cells)) return std::nullopt;

  std::vector<std::size_t> indices;
  indices.reserve(placed.size());
  for (const auto& p : placed) indices.push_back(p.first);
  return Table(std::move(centres), std::move(row_centres), std::move(cells), std::move(indices));
}

}  // namespace leafmill::tables::detect_heuristic
