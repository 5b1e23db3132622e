/*
 * Decides whether a grid of cell strings is a table of contents or an index rather than a data
 * table. is_table_of_contents tries its tests in turn and stops at the first that holds. First
 * comes a share of leader rows (a page reference plus dotted leaders), then an inline-leader index
 * whose cells read "label ... 42", then rows numbered as sections with digits in the last column.
 * Last, for grids of two or three columns only, it checks a final column of page numbers by share
 * and order.
 */
#include "tables/detect_heuristic.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tables/tables.hpp"
#include "tables/words.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_heuristic {

namespace chars = text_utils::chars;

namespace {

bool has_letter(std::string_view s) { return chars::any_char(s, chars::is_alphabetic); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool digits_only(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }
bool has_digit(std::string_view s) { return std::any_of(s.begin(), s.end(), is_digit); }
// A zero b would give an infinite or NaN ratio, so every caller tests its denominator first.
float ratio(std::size_t a, std::size_t b) { return static_cast<float>(a) / static_cast<float>(b); }

// "12", "A-3", or "3, 4, 12": the page reference of a leader row.
bool is_page_reference(std::string_view t) {
  // The first form is uppercase letters, digits and hyphens with at least one digit ("A-3", and
  // any run of digits of any length). The loop below accepts only a ", "-separated list of one to
  // four digit numbers, so "3,4" or a trailing ", " fails.
  if (!t.empty() && has_digit(t) &&
      std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-'; })) {
    return true;
  }
  std::string_view rest = t;
  while (true) {
    const auto at = rest.find(", ");
    const std::string_view part = rest.substr(0, at);
    if (part.empty() || part.size() > 4 || !digits_only(part)) {
      return false;
    }
    if (at == std::string_view::npos) {
      return true;
    }
    rest.remove_prefix(at + 2);
  }
}

bool is_leader_cell(std::string_view t) {
  const auto dots = static_cast<std::size_t>(std::count(t.begin(), t.end(), '.'));
  // Counts are in bytes: ". . ." has 3 dots in 5 bytes, and 3 > 5 / 2 passes. The whitespace
  // between the dots is allowed, but anything else is not.
  return dots >= 3 && dots > t.size() / 2 && chars::all_chars(t, [](char32_t c) { return c == U'.' || text::is_white_space(c); });
}

bool is_dotted_label(std::string_view t) {
  std::size_t start = t.size();
  while (start > 0 && t[start - 1] == '.') {
    --start;
  }
  // At least three trailing dots must follow a space, with a letter somewhere before it:
  // "Introduction ..." passes, while "Intro..." (no space) and " ..." (nothing before) fail.
  return t.size() - start >= 3 && start > 0 && t[start - 1] == ' ' && has_letter(t.substr(0, start - 1));
}

// A row with no page-reference cell is never a leader row. With one, it needs either a leader cell
// preceded by some cell with letters, or a label ending in dots anywhere.
bool is_leader_row(const std::vector<std::string>& row) {
  const bool reference = std::any_of(row.begin(), row.end(), [](const std::string& cell) {
    return is_page_reference(text::trim(cell));
  });
  if (!reference) {
    return false;
  }
  for (std::size_t j = 0; j < row.size(); ++j) {
    const std::string_view t = text::trim(row[j]);
    if (is_leader_cell(t) && j > 0 &&
        std::any_of(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(j), [](const std::string& c) { return has_letter(c); })) {
      return true;
    }
    if (is_dotted_label(t)) {
      return true;
    }
  }
  return false;
}

bool is_inline_leader_cell(std::string_view t) {
  const auto p = t.find("...");
  if (p == std::string_view::npos) {
    return false;
  }
  // The dots must start the cell or follow a space: "Taxes ..... $1,200" passes, but "Taxes...12"
  // does not.
  if (p > 0 && t[p - 1] != ' ') {
    return false;
  }
  std::size_t after = p + 3;
  while (after < t.size() && t[after] == '.') {
    ++after;
  }
  const std::string_view rest = t.substr(after);
  if (rest.empty() || rest.front() != ' ') {
    return false;
  }
  const std::string_view r = text::trim(rest);
  // Only digits and money or number punctuation may follow the leaders, with at least one digit,
  // so "... see below" is refused.
  if (r.empty() || !has_digit(r) || !std::all_of(r.begin(), r.end(), [](char c) {
        return is_digit(c) || c == ' ' || c == '$' || c == ',' || c == '-' || c == '.';
      })) {
    return false;
  }
  const std::string_view before = t.substr(0, p);
  // The part before the leaders may be blank, so a cell of leaders and a number alone also counts.
  return has_letter(before) || text::trim(before).empty();
}

std::string_view strip_trailing(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) {
    s.remove_suffix(1);
  }
  return s;
}

bool section_numbered_rows(const Grid& grid, std::size_t columns) {
  const std::size_t n = grid.size();
  // With fewer than four rows the ratios below rest on too few rows, and a single column has no
  // separate last column to hold the numbers.
  if (columns < 2 || n < 4) {
    return false;
  }
  const std::size_t last = columns - 1;
  std::size_t s = 0;
  std::size_t k = 0;
  std::size_t numeric = 0;
  for (const auto& row : grid) {
    const auto first = std::find_if(row.begin(), row.end(), [](const std::string& c) { return !text::trim(c).empty(); });
    if (first != row.end()) {
      const auto words = split_words(*first);
      // Trailing dots are stripped first, so "2.1." is tested as "2.1".
      if (!words.empty() && is_dotted_number(strip_trailing(words.front(), "."), 2, 6)) {
        ++s;
      }
    }
    if (row.size() > last) {
      const std::string_view t = text::trim(row[last]);
      if (!t.empty()) {
        ++k;
        const auto words = split_words(t);
        if (std::all_of(words.begin(), words.end(), digits_only)) {
          ++numeric;
        }
      }
    }
  }
  // Example: of 5 rows, 3 section-numbered gives 0.6 and passes; the last column needs at least 3
  // filled cells, 70% of them whole numbers.
  return k >= 3 && ratio(s, n) >= 0.6f && ratio(numeric, k) >= 0.7f;
}

bool has_leaders(const Grid& grid, std::size_t last) {
  for (const auto& row : grid) {
    if (row.empty()) {
      continue;
    }
    if (row.size() > last) {
      const std::string_view t = text::trim(row[last]);
      if (t.size() >= 2 && (t.starts_with("..") || t.starts_with("\u2026"))) {
        return true;
      }
    }
    for (const auto& cell : row) {
      const std::string_view t = text::trim(cell);
      // Any cell made only of dots or ellipses, two bytes or more, marks the grid as having
      // leaders.
      if (t.size() >= 2 && chars::all_chars(t, [](char32_t c) { return c == U'.' || c == 0x2026; })) {
        return true;
      }
    }
  }
  return false;
}

bool label_is_numbered(std::string_view label) {
  const auto words = split_words(label);
  if (words.empty()) {
    return false;
  }
  const std::string_view w = words.front();
  // Accepts "1.", "12)" or "123.": one to three digits and a closing mark, two to four bytes in
  // all.
  return w.size() >= 2 && w.size() <= 4 && (w.back() == '.' || w.back() == ')') && digits_only(w.substr(0, w.size() - 1));
}

bool label_has_section_number(std::string_view label) {
  const auto words = split_words(label);
  return std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return is_dotted_number(strip_trailing(w, ":."), 2, SIZE_MAX);
  });
}

bool is_page_number_toc(const Grid& grid, std::size_t columns) {
  const std::size_t n = grid.size();
  // columns must be at least 1 or last wraps; is_table_of_contents calls this only with two or
  // three columns.
  const std::size_t last = columns - 1;
  const bool leaders = has_leaders(grid, last);
  auto page_text = [&](std::string_view cell) {
    const std::string_view t = text::trim(cell);
    return leaders ? strip_leading_leaders(t) : t;
  };
  // Grids of more than four rows are judged by shares and order of the page numbers; smaller ones
  // by the strict test below.
  if (n > 4) {
    // grid[0] has exactly `columns` cells, since the caller takes columns from it, so this index
    // is in range.
    if (!page_number_value(page_text(grid[0][last]))) {
      return false;
    }
    std::size_t k = 0;
    std::vector<std::uint32_t> values;
    for (const auto& row : grid) {
      if (row.size() > last && !text::trim(row[last]).empty()) {
        ++k;
        if (const auto v = page_number_value(page_text(row[last]))) {
          values.push_back(*v);
        }
      }
    }
    // At least 70% of the filled last cells must read as page numbers, and there must be at least
    // four filled ones: with k = 10, seven values are needed.
    if (k < 4 || 0.7f * static_cast<float>(k) > static_cast<float>(values.size())) {
      return false;
    }
    const auto a = static_cast<std::size_t>(
        std::count_if(grid.begin(), grid.end(), [](const auto& row) { return !row.empty() && has_letter(row[0]); }));
    // 60% of rows must open with a cell holding letters, and at least two page numbers are needed
    // for the order test.
    if (0.6f * static_cast<float>(n) > static_cast<float>(a) || values.size() < 2) {
      return false;
    }
    std::size_t forward = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
      forward += values[i] >= values[i - 1] ? 1 : 0;
    }
    // Pages run forward when 70% of steps do not go down: 3, 5, 5, 9, 7 has three forward steps of
    // four, and 3 ≥ 2.8 passes.
    if (0.7f * static_cast<float>(values.size() - 1) > static_cast<float>(forward)) {
      return false;
    }
    std::vector<std::uint32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const bool repeated = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    // Numbers with gaps or repeats (3, 7, 12 spans 10 values but holds 3) read as page numbers,
    // not a list count, and are accepted at once.
    if (static_cast<std::uint64_t>(sorted.back()) - sorted.front() + 1 != sorted.size() || repeated) {
      return true;
    }
    // A run of consecutive numbers, which a numbered list gives as well: contents titles are
    // longer than one word.
    std::size_t b = 0;
    std::size_t w = 0;
    for (const auto& row : grid) {
      if (row.empty() || row[0].empty() || !has_letter(row[0])) {
        continue;
      }
      ++b;
      for (const auto word : split_words(row[0])) {
        w += has_letter(word) ? 1 : 0;
      }
    }
    // The average must be at least 1.8 letter-bearing words per titled row: 10 rows with 18 such
    // words pass.
    return b > 0 && ratio(w, b) >= 1.8f;
  }
  std::vector<std::uint32_t> values;
  for (const auto& row : grid) {
    if (row.size() > last) {
      const std::string_view t = leaders ? strip_leading_leaders(row[last]) : std::string_view(row[last]);
      if (const auto v = page_number_value(t)) {
        values.push_back(*v);
      }
    }
  }
  std::vector<std::string_view> labels;
  for (const auto& row : grid) {
    if (!row.empty() && !text::trim(row[0]).empty()) {
      labels.push_back(text::trim(row[0]));
    }
  }
  const bool labels_ok = labels.size() >= 2 && std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
                           return split_words(l).size() >= 2 && has_letter(l);
                         });
  // Without leaders, every label must open with a list number or hold a dotted section number.
  if (!leaders && !std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
        return label_is_numbered(l) || label_has_section_number(l);
      })) {
    return false;
  }
  // In the small path every row must yield a page number, and every label must have two words or
  // more with a letter.
  if (values.size() != n || !labels_ok) {
    return false;
  }
  // The page numbers must rise strictly; any repeat or drop refuses the grid.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= values[i - 1]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_inline_leader_index(const Grid& grid) {
  std::size_t total = 0;
  std::size_t matches = 0;
  for (const auto& row : grid) {
    for (const auto& cell : row) {
      const std::string_view t = text::trim(cell);
      if (t.empty()) {
        continue;
      }
      ++total;
      matches += is_inline_leader_cell(t) ? 1 : 0;
    }
  }
  // More than three filled cells are needed: with 8 filled cells and 2 matches, 0.25 passes.
  return total > 3 && ratio(matches, total) >= 0.25f;
}

bool is_table_of_contents(const Grid& grid) {
  const std::size_t n = grid.size();
  if (n == 0) {
    return false;
  }
  const auto leader_rows = static_cast<std::size_t>(std::count_if(grid.begin(), grid.end(), is_leader_row));
  // Example: 3 leader rows in 10 gives 0.3, which is enough.
  if (ratio(leader_rows, n) >= 0.3f) {
    return true;
  }
  if (is_inline_leader_index(grid)) {
    return true;
  }
  // The column count is taken from the first row alone.
  const std::size_t columns = grid[0].size();
  if (section_numbered_rows(grid, columns)) {
    return true;
  }
  // Only grids of two or three columns and more than one row reach the page-number test, which
  // also keeps columns - 1 in range there.
  if (columns < 2 || columns > 3 || n == 1) {
    return false;
  }
  return is_page_number_toc(grid, columns);
}

}  // namespace leafmill::tables::detect_heuristic
