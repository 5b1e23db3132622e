// The tests over cell texts that the alignment table builder runs on a candidate grid.
#include <algorithm>
#include <map>

#include "tables/detect_heuristic.hpp"
#include "tables/words.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::detect_heuristic {

namespace chars = text_utils::chars;

namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// Past letters and ASCII digits, only code points from U+00B2 up that chars::is_numeric accepts
// count.
bool is_alphanumeric(char32_t c) { return is_letter(c) || is_digit(c) || (c >= 0xB2 && chars::is_numeric(c)); }
bool is_upper(char32_t c) { return (c >= U'A' && c <= U'Z') || chars::is_upper(c); }
bool has_digit(std::string_view t) { return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }); }
// Every caller checks that its divisor is nonzero first.
float ratio(std::size_t a, std::size_t b) { return static_cast<float>(a) / static_cast<float>(b); }

std::size_t filled_cells(const std::vector<std::string>& row) {
  // No trimming here, so a cell holding only spaces counts as filled.
  return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }));
}

// A key row's trimmed first cell ends in ':' ("Voltage:") or has at least four bytes made only of
// capitals, white space and parentheses ("PART NO"); "ID" is too short.
bool is_key_row(const std::vector<std::string>& row) {
  if (row.empty()) return false;
  const std::string_view t = text::trim(row.front());
  if (t.empty()) return false;
  if (t.ends_with(':')) return true;
  return t.size() >= 4 &&
         chars::all_chars(t, [](char32_t c) { return is_upper(c) || text::is_white_space(c) || c == U'(' || c == U')'; });
}

bool is_data_like(std::string_view t) {
  // Passes a plain number, a short text of at least four digits joined by '/' or '-' ("12/34"), a
  // short alphanumeric text with a digit ("A12B"), a digit with a unit or parentheses, or a °C/°F
  // range with "to".
  if (looks_like_number(t)) return true;
  if (t.size() <= 10) {
    const auto digits = std::count_if(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits >= 4 && (t.find('/') != std::string_view::npos || t.find('-') != std::string_view::npos) &&
        std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '/' || c == '-'; })) {
      return true;
    }
    if (digits > 0 && chars::all_chars(t, is_alphanumeric)) return true;
  }
  if (has_digit(t)) {
    // These are substring tests, so the unit may sit anywhere in the text.
    for (const std::string_view unit : {"\u00B0", "V", "A", "Hz", "mA", "\u00B5", "pin", "MHz", "kHz"}) {
      if (t.find(unit) != std::string_view::npos) return true;
    }
    if (t.find('(') != std::string_view::npos && t.find(')') != std::string_view::npos) return true;
  }
  return (t.find("\u00B0C") != std::string_view::npos || t.find("\u00B0F") != std::string_view::npos) &&
         t.find("to") != std::string_view::npos;
}

// "T A B L E  O N E": every window of four characters alternates letter and space.
bool is_letter_spaced(std::string_view t) {
  std::vector<char32_t> cs;
  chars::for_each_char(t, [&](char32_t c) { cs.push_back(c); });
  // Nine characters is the shortest match ("T A B L E"); windows overlap, so two letters or two
  // spaces side by side fail.
  if (cs.size() < 9) return false;
  for (std::size_t i = 0; i + 4 <= cs.size(); ++i) {
    const bool letter_first = is_letter(cs[i]) && cs[i + 1] == U' ' && is_letter(cs[i + 2]) && cs[i + 3] == U' ';
    const bool space_first = cs[i] == U' ' && is_letter(cs[i + 1]) && cs[i + 2] == U' ' && is_letter(cs[i + 3]);
    if (!letter_first && !space_first) return false;
  }
  return true;
}

}  // namespace

// Allows only digits, '+', ',', '-' and '.', and needs at least one digit: "1,234.5" passes, "-"
// and "1e5" do not.
bool looks_like_number(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.'; }) &&
         has_digit(t);
}

bool is_key_value_layout(const Grid& cells) {
  if (cells.empty()) return false;
  const std::size_t c0 = cells.front().size();
  std::size_t key_rows = 0;
  std::size_t short_rows = 0;
  for (const auto& row : cells) {
    if (filled_cells(row) < 3) ++short_rows;
    if (is_key_row(row)) ++key_rows;
  }
  // 10 rows with 6 key rows and 8 rows under three filled cells give 0.6 > 0.5 and 0.8 > 0.7, so
  // true when the first row has under 7 cells.
  return c0 < 7 && ratio(key_rows, cells.size()) > 0.5f && ratio(short_rows, cells.size()) > 0.7f;
}

bool has_consistent_columns(const Grid& cells) {
  if (cells.size() < 3) return true;
  const std::size_t c0 = cells.front().size();
  std::map<std::size_t, std::size_t> frequency;
  for (const auto& row : cells) ++frequency[filled_cells(row)];
  std::size_t mode = 0;
  std::size_t best = 0;
  for (const auto& [count, times] : frequency) {
    if (times >= best) {  // ascending counts: the larger count wins a tie
      best = times;
      mode = count;
    }
  }
  // c0 = 20 gives slack 5, so with mode 12 rows filling 7 to 17 cells count; low stops at 0
  // instead of wrapping when mode <= slack.
  const std::size_t tolerance = c0 > 15 ? c0 / 4 : 2;
  const std::size_t low = mode > tolerance ? mode - tolerance : 0;
  const auto consistent = std::count_if(cells.begin(), cells.end(), [&](const std::vector<std::string>& row) {
    const std::size_t n = filled_cells(row);
    return n >= low && n <= mode + tolerance;
  });
  return ratio(static_cast<std::size_t>(consistent), cells.size()) > (c0 > 15 ? 0.25f : 0.4f);
}

bool has_table_like_content(const Grid& cells, bool strict) {
  const std::size_t c0 = cells.empty() ? 0 : cells.front().size();
  std::size_t filled = 0;
  std::size_t data_like = 0;
  std::size_t bytes = 0;
  // Row 0 is skipped as a possible header.
  for (std::size_t r = 1; r < cells.size(); ++r) {
    for (const auto& cell : cells[r]) {
      const std::string_view t = text::trim(cell);
      if (t.empty()) continue;
      ++filled;
      bytes += t.size();
      if (is_data_like(t)) ++data_like;
    }
  }
  if (filled == 0) return false;
  const float share = ratio(data_like, filled);
  if (!strict) return share > 0.2f || c0 > 2;
  if (share > 0.3f || c0 > 2) return true;
  // Strict two-column grids also pass on short cells: 500 bytes in 20 cells average 25 by integer
  // division, under 26.
  return c0 == 2 && bytes / filled < 26;
}

bool is_paragraph_content(const Grid& cells, bool named) {
  const std::size_t rows = cells.size();
  const std::size_t c0 = rows == 0 ? 0 : cells.front().size();
  if (rows * c0 == 0) return false;
  if (named) {
    // Descriptions begin as sentences do; lines of running text that go on from the line above
    // (prose beside names in a margin) begin in lower case. A list written in lower case
    // ("indicates that ...") is none: below the first row (a header, maybe) every description
    // begins in lower case and ends a sentence. Names hold letters and descriptions no dot
    // leaders: section numbers beside titles are a contents list.
    const auto description_of = [](const std::vector<std::string>& row) {
      return row.size() > 1 ? text::trim(row[1]) : std::string_view();
    };
    // Stays true only if every description below row 0 starts in lower case and ends in . ! ? or
    // :, so an empty description ends it.
    bool lower_case_list = rows > 1;
    for (std::size_t r = 1; r < rows && lower_case_list; ++r) {
      const std::string_view d = description_of(cells[r]);
      const auto first = chars::first_char(d);
      lower_case_list = first && chars::is_lower(*first) &&
                        (d.ends_with('.') || d.ends_with('!') || d.ends_with('?') || d.ends_with(':'));
    }
    std::size_t odd = 0;
    for (const auto& row : cells) {
      const auto first = chars::first_char(description_of(row));
      const bool lower = first && chars::is_lower(*first) && !lower_case_list;
      const bool leaders = row.size() > 1 && row[1].find("...") != std::string::npos;
      // A row is odd for a lower-case start outside such a list, dot leaders, or a name with no
      // letter.
      odd += lower || leaders || !chars::any_char(row[0], chars::is_alphabetic) ? 1 : 0;
    }
    // The names reading survives only if at most a tenth of rows are odd: 20 rows allow 2, and a
    // third turns it off.
    named = 10 * odd <= rows;
  }
  std::vector<std::string_view> texts;
  std::vector<bool> description;  // per text: a description of a named table, never long
  for (const auto& row : cells) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = text::trim(row[c]);
      if (t.empty()) continue;
      texts.push_back(t);
      // Only short second-column texts of a still-named table escape the long-text count.
      description.push_back(named && c == 1 && t.size() <= MAX_DESCRIPTION_BYTES);
    }
  }
  const std::size_t n = texts.size();
  // Fewer than four texts are too few to judge.
  if (n < 4) return false;
  std::size_t hyphenated = 0;
  std::size_t spaced = 0;
  std::size_t long_texts = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = texts[i];
    // Counts a word broken across lines, such as "continu-".
    if (t.size() > 1 && t.back() == '-') {
      const auto before = chars::last_char(t.substr(0, t.size() - 1));
      if (before && is_letter(*before)) ++hyphenated;
    }
    if (is_letter_spaced(t)) ++spaced;
    if (t.size() > 60 && !description[i]) ++long_texts;
    total += t.size();
  }
  // Any one signal is enough: 2 hyphenated texts out of 40 give 0.05 > 0.03.
  if (ratio(hyphenated, n) > 0.03f) return true;
  // 12 rows of 4 cells holding 20 texts leave 1 - 20/48 ≈ 0.58 of the slots empty, above 0.55.
  if (rows >= 11 && 1.0f - ratio(n, rows * c0) > 0.55f) return true;
  if (spaced > 0 && ratio(spaced, n) > 0.08f) return true;
  const float average = ratio(total, n);
  // Long means over 60 bytes; needed are over 30% long texts, or over 20% when the mean text
  // exceeds 40 bytes.
  return ratio(long_texts, n) > 0.3f || (average > 40.0f && ratio(long_texts, n) > 0.2f);
}

}  // namespace leafmill::tables::detect_heuristic
