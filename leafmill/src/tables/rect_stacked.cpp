// Stacks of equal, wide boxes, one short label each: a one-column list laid out as boxes.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "extractor/layout/geometry.hpp"
#include "tables/cell_text.hpp"
#include "tables/rect_tables.hpp"
#include "tables/stop_words.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_rects {

namespace {

using extractor::layout::total_less;
namespace chars = text_utils::chars;

// A box label longer than this rejects the whole stack.
constexpr std::size_t MAX_BOX_LABEL_CHARS = 120;

// True when the box sits in a row of other content. That is the case when a rectangle at least 8
// pt high and 30 pt wide shares more than half the box's height and lies wholly left or right of
// it (2 pt slack), or when an item at least 10 pt wide, with y inside the box's span ±2, has its
// centre more than 5 pt outside the box.
bool has_side_neighbour(const Rect& m, std::span<const Rect> group, std::span<const types::TextItem> items,
                        std::uint32_t page) {
  for (const Rect& r : group) {
    if (!(r.height >= 8.0f)) continue;
    const float overlap = std::min(m.y + m.height, r.y + r.height) - std::max(m.y, r.y);
    if (overlap > 0.5f * m.height && r.width >= 30.0f &&
        (r.x + r.width <= m.x + 2.0f || r.x >= m.x + m.width - 2.0f)) {
      return true;
    }
  }
  for (const auto& item : items) {
    if (item.page != page || !(item.y >= m.y - 2.0f && item.y <= m.y + m.height + 2.0f) || !(item.width >= 10.0f)) {
      continue;
    }
    const float c = item.x + item.width * 0.5f;
    if (c < m.x - 5.0f || c > m.x + m.width + 5.0f) {
      return true;
    }
  }
  return false;
}

// True when the lower text reads as the rest of the upper one: the upper ends in a comma, or the
// lower starts with a lowercase letter and the upper is blank or ends without sentence
// punctuation. For example, "the total" after "Net income" continues, but not after "Net income.".
bool continues(std::string_view upper, std::string_view lower) {
  const std::string_view s = text::trim_end(upper);
  const std::string_view t = text::trim_start(lower);
  if (s.ends_with(',')) {
    return true;
  }
  const auto first = chars::first_char(t);
  if (!first) {
    return false;
  }
  const bool lower_start = (*first >= U'a' && *first <= U'z') || (*first >= 0xAA && chars::is_lower(*first));
  if (!lower_start) {
    return false;
  }
  if (s.empty()) {
    return true;
  }
  const char last = s.back();
  return std::string_view(".:;!?)\"%").find(last) == std::string_view::npos;
}

// One to three letters or digits, after an optional "(", followed by ")" or ".". So "1.", "(a)"
// and "iv)" match, while "2024." does not.
bool is_enumerated(std::string_view cell) {
  std::string_view s = text::trim_start(cell);
  if (s.starts_with('(')) s.remove_prefix(1);
  std::size_t n = 0;
  while (n < s.size() && n < 4 && std::isalnum(static_cast<unsigned char>(s[n])) != 0) ++n;
  return n >= 1 && n <= 3 && n < s.size() && (s[n] == ')' || s[n] == '.');
}

}  // namespace

std::optional<Table> detect_stacked_box_table(std::span<const types::TextItem> items, std::span<const Rect> group,
                                              std::uint32_t page) {
  if (group.size() > MAX_BUILDER_RECTS) {
    return std::nullopt;
  }
  std::vector<Rect> boxes;
  for (const Rect& r : group) {
    // Candidate boxes are at least 100 pt wide and 8 to 80 pt high.
    if (r.width >= 100.0f && r.height >= 8.0f && r.height <= 80.0f) boxes.push_back(r);
  }
  if (boxes.empty()) {
    return std::nullopt;
  }
  std::vector<Rect> family;
  // Each box gathers the boxes whose x lies within 12 pt and whose width and height lie within 15%
  // and 30% of its own. The largest group wins, and the first one wins a tie.
  for (const Rect& b : boxes) {
    std::vector<Rect> members;
    for (const Rect& c : boxes) {
      if (std::fabs(c.x - b.x) <= 12.0f && std::fabs(c.width - b.width) <= 0.15f * b.width &&
          std::fabs(c.height - b.height) <= 0.3f * b.height) {
        members.push_back(c);
      }
    }
    if (members.size() > family.size()) family = std::move(members);
  }
  if (family.size() < 3) {
    return std::nullopt;
  }
  const auto with_neighbour = static_cast<std::size_t>(std::count_if(
      family.begin(), family.end(), [&](const Rect& m) { return has_side_neighbour(m, group, items, page); }));
  // Rejects when a third or more of the family has a side neighbour. For example, 3 of 9 is
  // enough.
  if (3 * with_neighbour >= family.size()) {
    return std::nullopt;
  }
  // The family is sorted top to bottom (y descending). A box whose y lies within 3 pt and height
  // within 6 pt of the last kept box is treated as a duplicate and skipped.
  std::stable_sort(family.begin(), family.end(), [](const Rect& a, const Rect& b) { return total_less(b.y, a.y); });
  std::vector<Rect> stack;
  for (const Rect& m : family) {
    if (!stack.empty() && std::fabs(m.y - stack.back().y) <= 3.0f && std::fabs(m.height - stack.back().height) <= 6.0f) {
      continue;
    }
    stack.push_back(m);
  }
  if (stack.size() < 3) {
    return std::nullopt;
  }
  // Each box must lie below the one above it, overlapping by at most 4 pt and separated by no more
  // than the taller height.
  for (std::size_t i = 1; i < stack.size(); ++i) {
    const Rect& u = stack[i - 1];
    const Rect& l = stack[i];
    if (l.y + l.height > u.y + 4.0f || u.y - (l.y + l.height) > std::max(u.height, l.height)) {
      return std::nullopt;
    }
  }
  if (items.empty()) {
    return std::nullopt;
  }
  Rows rows;
  std::vector<std::size_t> indices;
  std::size_t split_boxes = 0;
  std::size_t total_chars = 0;
  for (const Rect& box : stack) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& item = items[i];
      const float c = item.x + item.width * 0.5f;
      // An item belongs to a box when its y lies within the box ±2 and its horizontal centre lies
      // inside the box. A box with no items rejects the stack.
      if (item.page == page && item.y >= box.y - 2.0f && item.y <= box.y + box.height + 2.0f && box.x <= c &&
          c <= box.x + box.width) {
        members.push_back(i);
      }
    }
    if (members.empty()) {
      return std::nullopt;
    }
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      const float ya = types::baseline(items[a]);
      const float yb = types::baseline(items[b]);
      if (total_less(yb, ya)) return true;
      if (total_less(ya, yb)) return false;
      return total_less(items[a].x, items[b].x);
    });
    // Two items on one baseline (within 2 pt) with more than 15 pt between them suggest the box
    // holds two cells.
    bool split = false;
    for (std::size_t k = 1; k < members.size(); ++k) {
      const auto& a = items[members[k - 1]];
      const auto& b = items[members[k]];
      split = split || (std::fabs(types::baseline(a) - types::baseline(b)) <= 2.0f && b.x - (a.x + a.width) > 15.0f);
    }
    split_boxes += split ? 1 : 0;
    std::string cell;
    const types::TextItem* last = nullptr;
    for (const std::size_t i : members) {
      const std::string_view t = text::trim(items[i].text);
      if (!t.empty()) cell_text::push_cell_item(cell, last, items[i], t);
    }
    const std::size_t length = text::char_count(cell);
    if (cell.empty() || length > MAX_BOX_LABEL_CHARS) {
      return std::nullopt;
    }
    total_chars += length;
    indices.insert(indices.end(), members.begin(), members.end());
    rows.push_back({std::move(cell)});
  }
  const std::size_t n = rows.size();
  // Rejects when half or more of the boxes look split.
  if (n <= 2 * split_boxes) {
    return std::nullopt;
  }
  const auto stop_rows = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& row) { return has_stop_word(row[0], BOX_STOP_WORDS); }));
  // Long labels averaging over 60 characters, with stop words in 40% or more of the rows, read as
  // prose.
  if (total_chars / std::max<std::size_t>(n, 1) > 60 && 5 * stop_rows >= 2 * n) {
    return std::nullopt;
  }
  std::size_t continuing = 0;
  for (std::size_t i = 1; i < n; ++i) continuing += continues(rows[i - 1][0], rows[i][0]) ? 1 : 0;
  // Rejects when a quarter of the adjacent pairs, or any two of them, continue one another, which
  // makes the stack one paragraph cut into boxes.
  if (n >= 2 && (4 * continuing >= n - 1 || continuing >= 2)) {
    return std::nullopt;
  }
  const auto enumerated = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& row) { return is_enumerated(row[0]); }));
  // Rejects when half or more of the labels are enumerated.
  if (n <= 2 * enumerated) {
    return std::nullopt;
  }
  std::vector<float> row_positions;
  // The table has one column at the top box's centre, and one row at each box's vertical centre.
  for (const Rect& box : stack) row_positions.push_back(box.y + box.height * 0.5f);
  return Table({stack.front().x + stack.front().width * 0.5f}, std::move(row_positions), std::move(rows),
               std::move(indices));
}

}  // namespace leafmill::tables::detect_rects
