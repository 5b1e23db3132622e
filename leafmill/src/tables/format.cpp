/*
 * Turns a table's rows of cell text into markdown. table_to_markdown sends a table of contents to
 * format_toc_as_list, which writes one line per entry, and sends every other table to pipe_table.
 * pipe_table makes one pass over the rows. It moves footnote rows into a list printed below the
 * table, folds wrapped or continuation rows into the last kept row, and keeps the remaining rows,
 * the first of which becomes the header with a separator line. The public helpers judge single
 * cells (page references, short entry labels, numbered labels) and are also used by the row rules;
 * lengths are UTF-8 byte counts, while letter tests work on code points.
 */
#include "tables/format.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "tables/cell_text.hpp"
#include "tables/words.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::format {

namespace chars = text_utils::chars;
using Row = std::vector<std::string>;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool digits_only(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }
bool has_script_tag(std::string_view s) {
  return s.find("<sup>") != std::string_view::npos || s.find("<sub>") != std::string_view::npos;
}

// The first alphabetic code point, skipping anything before it, so "(a) item" gives 'a';
// first_letter_upper and first_letter_lower are both false for text with no letter.
std::optional<char32_t> first_letter(std::string_view s) {
  std::optional<char32_t> found;
  chars::for_each_char(s, [&](char32_t c) {
    if (!found && chars::is_alphabetic(c)) found = c;
  });
  return found;
}
bool first_letter_upper(std::string_view s) {
  const auto c = first_letter(s);
  return c && chars::is_upper(*c);
}
bool first_letter_lower(std::string_view s) {
  const auto c = first_letter(s);
  return c && chars::is_lower(*c);
}

// A cell of dot leaders, such as ". . . .", needs three or more periods and nothing but periods
// and white space.
bool is_leader_cell(std::string_view t) {
  return std::count(t.begin(), t.end(), '.') >= 3 &&
         chars::all_chars(t, [](char32_t c) { return c == U'.' || text::is_white_space(c); });
}

// Full Unicode lowering through ICU, so the note prefixes below match in any letter case.
std::string full_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()))).toLower().toUTF8String(out);
  return out;
}

// Judged on the first cell only: the mark followed by an ASCII or full-width digit, "(12 ..." with
// only digits up to the first ")", "12) ...", or a "note:" or "notes:" prefix.
bool is_note_row(std::string_view first) {
  if (first.starts_with("\u203B")) {
    // The mark takes three bytes in UTF-8; the code point after it is checked.
    const std::string_view after = first.substr(3);
    if (after.empty()) {
      return false;
    }
    const auto c = chars::first_char(after);
    return (*c >= U'0' && *c <= U'9') || (*c >= 0xFF10 && *c <= 0xFF19);
  }
  if (first.size() >= 2 && first.front() == '(') {
    const auto close = first.find(')', 1);
    if (close != std::string_view::npos &&
        std::all_of(first.begin() + 1, first.begin() + static_cast<std::ptrdiff_t>(close), is_digit)) {
      return true;
    }
  }
  // "3) ...": digits_only needs at least one digit before the ")", so a cell that starts with ")"
  // does not count.
  const auto close = first.find(')');
  if (close != std::string_view::npos && digits_only(first.substr(0, close))) {
    return true;
  }
  const std::string lower = full_lower(first);
  return lower.starts_with("note:") || lower.starts_with("notes:");
}

// "2.1", "3.4.1)" or "1.2.3.4:" as the first word.
bool is_dotted_section_number(std::string_view lead) {
  const auto words = split_words(lead);
  if (words.empty()) {
    return false;
  }
  // Trailing ")", "-", "." and ":" are stripped so that "3.4.1)" reaches is_dotted_number as
  // "3.4.1".
  std::string_view w = words.front();
  while (!w.empty() && (w.back() == ')' || w.back() == '-' || w.back() == '.' || w.back() == ':')) {
    w.remove_suffix(1);
  }
  return is_dotted_number(w, 2, 4);
}

// A one-cell heading row such as "Fixed Assets": 4 to 40 bytes, no digit, no closing punctuation,
// only letters, spaces, "&", "-" and "/", a capital first letter and one to four words.
bool is_section_heading(std::string_view first) {
  if (first.size() < 4 || first.size() > 40) {
    return false;
  }
  const auto last = chars::last_char(first);
  if (last && (*last == U':' || *last == U';' || *last == U',' || *last == U'.')) {
    return false;
  }
  if (std::any_of(first.begin(), first.end(), is_digit)) {
    return false;
  }
  // A four-byte cell without a lowercase letter, like "NOTE", is not taken as a heading.
  if (first.size() == 4 && !chars::any_char(first, chars::is_lower)) {
    return false;
  }
  if (!chars::all_chars(first, [](char32_t c) {
        return chars::is_alphabetic(c) || text::is_white_space(c) || c == U'&' || c == U'-' || c == U'/';
      })) {
    return false;
  }
  const std::size_t words = alpha_word_count(first);
  return first_letter_upper(first) && words >= 1 && words <= 4;
}

// Unlike first_letter_upper, a leading digit counts here, so "3 Items" is false.
bool first_alnum_upper(std::string_view s) {
  std::optional<char32_t> found;
  chars::for_each_char(s, [&](char32_t c) {
    if (!found && (chars::is_alphabetic(c) || chars::is_numeric(c))) found = c;
  });
  return found && chars::is_upper(*found);
}

// Blank or marker-only cells count as numeric; "1,234.5" passes, while "12%" or "$5" fails.
bool numeric_cell(std::string_view text) {
  const std::string marker_free = cell_text::marker_free_text(text);
  if (text::trim(marker_free).empty()) {
    return true;
  }
  return std::all_of(marker_free.begin(), marker_free.end(),
                     [](char c) { return is_digit(c) || c == ',' || c == '-' || c == '.' || c == ' '; });
}

std::size_t non_blank(const Row& row) {
  return static_cast<std::size_t>(
      std::count_if(row.begin(), row.end(), [](const std::string& c) { return !text::trim(c).empty(); }));
}

// A pipe-table cell: "|" escaped and line breaks turned into spaces, so the row keeps its columns.
void write_cell(std::string& out, std::string_view cell) {
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r') {
      out += ' ';
      // "\r\n" gives one space, not two.
      if (i + 1 < cell.size() && cell[i + 1] == '\n') {
        ++i;
      }
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
}

// Rows are judged against the last kept row and the first kept row, so the order of rows decides
// how they fold.
std::string pipe_table(const std::vector<Row>& rows) {
  std::vector<Row> accepted;
  std::vector<std::string> notes;
  for (const Row& row : rows) {
    const std::size_t n = row.size();
    const std::size_t nb = non_blank(row);
    if (nb == 0) {
      continue;
    }
    const std::string_view first = n > 0 ? text::trim(row[0]) : std::string_view();
    // A note row becomes one line of its filled cells joined by spaces and is printed after the
    // table, not kept as a row.
    if (is_note_row(first)) {
      std::string note;
      for (const auto& cell : row) {
        const std::string_view t = text::trim(cell);
        if (!t.empty()) {
          note += note.empty() ? "" : " ";
          note += t;
        }
      }
      notes.push_back(std::move(note));
      continue;
    }
    // The filled cells after the first: trimmed, and their tag-free texts.
    std::vector<std::string_view> rest_raw;
    std::vector<std::string> rest;
    for (std::size_t j = 1; j < n; ++j) {
      const std::string_view t = text::trim(row[j]);
      if (!t.empty()) {
        rest_raw.push_back(t);
        rest.push_back(cell_text::tag_free_text(t));
      }
    }
    const std::size_t k = rest.size();
    // A lone short cell, such as a unit or a count, blocks both kinds of folding below.
    const bool single_short_rest = k == 1 && rest[0].size() < 6;
    std::size_t rest_bytes = 0;
    for (const auto& r : rest) {
      rest_bytes += r.size();
    }
    const bool short_rest = k == 0 || static_cast<float>(rest_bytes) / static_cast<float>(k) <= 10.0f;
    const auto numeric_count =
        static_cast<std::size_t>(std::count_if(rest_raw.begin(), rest_raw.end(), numeric_cell));
    // Example: filled cells "12", "3.4", "n/a" give k = 3 and 7 bytes, about 2.3 per cell; two
    // numeric cells are more than 3 / 2 = 1, so the row counts as numeric and is never folded.
    const bool numeric_row = k >= 2 && short_rest && numeric_count > k / 2;
    const auto upper_rest = static_cast<std::size_t>(std::count_if(rest.begin(), rest.end(), [](const std::string& r) {
      return first_alnum_upper(r);
    }));
    std::size_t lead_index = 0;
    // Stops inside the row, because nb > 0 promises a filled cell.
    while (lead_index < n && text::trim(row[lead_index]).empty()) {
      ++lead_index;
    }
    const std::string_view lead = text::trim(row[lead_index]);
    std::size_t caps_after_lead = 0;
    for (std::size_t j = lead_index + 1; j < n; ++j) {
      if (!text::trim(row[j]).empty() && first_letter_upper(row[j])) {
        ++caps_after_lead;
      }
    }
    const bool multi_caps = k >= 2 && caps_after_lead >= 1;
    const std::size_t accepted_count = accepted.size();
    const Row* previous = accepted.empty() ? nullptr : &accepted.back();
    const std::string_view previous_first =
        previous != nullptr && !previous->empty() ? text::trim(previous->front()) : std::string_view();
    const bool previous_first_blank = previous != nullptr && !previous->empty() && previous_first.empty();
    const std::size_t previous_count = previous != nullptr ? non_blank(*previous) : 0;
    // The filled cells of the first kept row, or the row's own width while nothing has been kept.
    const std::size_t header_count = accepted.empty() ? n : non_blank(accepted.front());

    bool continuation = false;
    bool strong = false;
    if (first.empty()) {
      // A row that fills every cell but the first, is wider than three cells and has at most one
      // filled cell not starting with a capital reads as a second header row.
      const bool header_like = k + 1 == n && n > 3 && upper_rest + 1 >= k;
      // A sub-entry puts its label in the second cell: alone in a two-cell row as a dotted section
      // number, beside a capitalised cell, or as the only filled cell of at least two words under
      // a row whose first cell is also blank.
      const bool sub_entry =
          lead_index == 1 && looks_like_compact_entry_label(lead) &&
          ((n == 2 && is_dotted_section_number(lead)) || (n > 2 && multi_caps) ||
           (n > 2 && k == 1 && previous_first_blank && alpha_word_count(lead) >= 2));
      // A row with a blank first cell joins the row above once two rows are kept, unless one of
      // the shapes above marks it as a row of its own.
      continuation =
          accepted_count >= 2 && !(single_short_rest || k == 0 || sub_entry || header_like || numeric_row);
      strong = header_like || sub_entry;
    } else {
      // With a filled first cell, a capitalised or numbered first cell followed by a short label
      // cell, or a lone section heading under a header of three or more filled cells, starts a new
      // row.
      strong = nb >= 2 && (starts_with_numbered_label(first) || first_letter_upper(first)) &&
               std::any_of(rest_raw.begin(), rest_raw.end(), looks_like_compact_entry_label);
      if (nb == 1 && header_count >= 3 && is_section_heading(first)) {
        strong = true;
      }
    }
    // Example: a header with 6 filled cells allows folding rows of up to 3 filled cells; one with
    // 3 filled cells allows up to 2.
    const std::size_t sparse_limit = header_count > 4 ? header_count / 2 : (header_count == 0 ? 0 : header_count - 1);
    const std::string previous_lower = text::ascii_lower(text::trim_end(previous_first));
    // The row above ends in " and", " or", ",", "-" or "/" and so reads as unfinished.
    const bool connector_end =
        previous_lower.ends_with(" and") || previous_lower.ends_with(" or") ||
        (!previous_lower.empty() &&
         (previous_lower.back() == ',' || previous_lower.back() == '-' || previous_lower.back() == '/'));
    const bool lower_start = !first.empty() && first_letter_lower(first);
    // A sparse row folds when the row above has more filled cells, or when it has as many, starts
    // in lowercase and the row above ends on a connector.
    const bool fold_candidate = accepted_count >= 2 && nb <= sparse_limit && !numeric_row && !strong &&
                                (previous_count > nb || (lower_start && previous_count == nb && connector_end));
    if (continuation || (fold_candidate && !single_short_rest)) {
      Row& target = accepted.back();
      // Filled cells wider than the target row are dropped.
      for (std::size_t j = 0; j < n && j < target.size(); ++j) {
        const std::string_view t = text::trim(row[j]);
        if (t.empty()) {
          continue;
        }
        if (!target[j].empty()) {
          target[j] += ' ';
        }
        target[j] += t;
      }
      continue;
    }
    Row kept;
    kept.reserve(n);
    for (const auto& cell : row) {
      kept.emplace_back(text::trim(cell));
    }
    accepted.push_back(std::move(kept));
  }

  std::string out;
  if (accepted.empty()) {
    // The table's items leave the running text, so its footnotes must not vanish with it.
    for (const auto& note : notes) {
      out += note;
      out += '\n';
    }
    return out;
  }
  for (std::size_t r = 0; r < accepted.size(); ++r) {
    out += '|';
    for (const auto& cell : accepted[r]) {
      write_cell(out, cell);
      out += '|';
    }
    out += '\n';
    if (r == 0) {
      out += '|';
      // The separator follows the first kept row's width; later rows keep their own widths.
      for (std::size_t c = 0; c < accepted[0].size(); ++c) {
        out += "---|";
      }
      out += '\n';
    }
  }
  if (!notes.empty()) {
    out += '\n';
    for (const auto& note : notes) {
      out += note;
      out += '\n';
    }
  }
  return out;
}

}  // namespace

std::string table_to_markdown(const Table& table) {
  // A table whose first row has no cells gives empty text as well.
  if (table.cells.empty() || table.cells.front().empty()) {
    return {};
  }
  if (table.is_toc) {
    return format_toc_as_list(table.cells);
  }
  return pipe_table(table.cells);
}

// Example: ["Introduction", "....", "3"] gives "Introduction<TAB>3"; ["Intro", "....12"] strips
// the leaders and gives "Intro<TAB>12".
std::string format_toc_as_list(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    std::vector<std::string_view> cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
      cells.push_back(text::trim(cell));
    }
    std::optional<std::size_t> last;
    for (std::size_t j = 0; j < cells.size(); ++j) {
      if (!cells[j].empty()) {
        last = j;
      }
    }
    if (!last) {
      continue;
    }
    const std::size_t i = *last;
    std::string_view page = cells[i];
    // Leaders glued to the page number are dropped only when what remains is a page reference.
    if (page.starts_with(".") || page.starts_with("\u2026")) {
      const std::string_view rest = strip_leading_leaders(page);
      if (!rest.empty() && is_page_number_cell(rest)) {
        page = rest;
      }
    }
    // A page number in the first cell is the title itself, so a row "12" prints "12" alone.
    const bool reference = i != 0 && is_page_number_cell(page);
    std::string title;
    const std::size_t end = reference ? i : i + 1;
    for (std::size_t j = 0; j < end; ++j) {
      if (cells[j].empty() || is_leader_cell(cells[j])) {
        continue;
      }
      title += title.empty() ? "" : " ";
      title += cells[j];
    }
    // A row left with only leader cells is skipped.
    if (title.empty() && !reference) {
      continue;
    }
    out += title;
    if (reference) {
      if (!title.empty()) {
        out += '\t';
      }
      out += page;
    }
    out += '\n';
  }
  return out;
}

bool is_page_number_cell(std::string_view text) {
  const bool tagged = has_script_tag(text);
  std::string working;
  // With sup or sub markup, only the plain segments are tested, and a lettered cell with real
  // (non-marker) script text is rejected outright.
  if (tagged) {
    const auto segments = cell_text::script_segments(text);
    for (const auto& segment : segments) {
      if (segment.kind == cell_text::ScriptSegment::Kind::Plain) {
        working += segment.text;
      }
    }
    if (chars::any_char(working, chars::is_alphabetic) &&
        std::any_of(segments.begin(), segments.end(), [](const cell_text::ScriptSegment& s) {
          return s.kind == cell_text::ScriptSegment::Kind::Script && !cell_text::is_marker_content(s.text);
        })) {
      return false;
    }
  } else {
    working = text;
  }
  const auto words = split_words(working);
  if (words.empty()) {
    return false;
  }
  return std::all_of(words.begin(), words.end(), [](std::string_view w) {
    // Examples: "12", "xiv" if canonical_roman_value accepts it, and "A-3" pass; "12345" or "p. 3"
    // fail.
    if (w.size() < 1 || w.size() > 8) {
      return false;
    }
    if (digits_only(w)) {
      // Five digits and more are amounts, not pages.
      return w.size() <= 4;
    }
    if (canonical_roman_value(w)) {
      return true;
    }
    return std::any_of(w.begin(), w.end(), is_digit) && std::all_of(w.begin(), w.end(), [](char c) {
             return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-';
           });
  });
}

bool looks_like_compact_entry_label(std::string_view text) {
  const std::string_view t = text::trim(text);
  // 3 to 80 bytes after trimming.
  if (t.size() < 3 || t.size() > 80) {
    return false;
  }
  if (!first_letter_upper(t) && !starts_with_numbered_label(t)) {
    return false;
  }
  const auto last = chars::last_char(t);
  if (last && (*last == U':' || *last == U';' || *last == U',' || *last == U'.')) {
    return false;
  }
  const std::size_t words = alpha_word_count(t);
  return words >= 1 && words <= 6;
}

std::size_t alpha_word_count(std::string_view text) {
  const auto words = split_words(text);
  return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [](std::string_view w) {
    return chars::any_char(w, chars::is_alphabetic);
  }));
}

bool starts_with_numbered_label(std::string_view text) {
  const std::string_view t = text::trim_start(text);
  std::size_t digits = 0;
  while (digits < t.size() && is_digit(t[digits])) {
    ++digits;
  }
  // One to three digits, and something after them.
  if (digits == 0 || digits > 3 || digits == t.size()) {
    return false;
  }
  const char next = t[digits];
  return next == ')' || next == '-' || next == '.' || next == ':';
}

}  // namespace leafmill::tables::format
