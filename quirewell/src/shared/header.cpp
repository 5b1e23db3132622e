/*
 * Decides how many leading rows of a table are header rows, either from an explicit count or by a
 * heuristic over the first row and up to 50 rows after it. slot_text reduces cells to plain text,
 * and classify sorts each trimmed value into number, boolean, temporal or text using the digit and
 * separator checks here. resolve_header_rows first checks the shape of the first row: plain cells,
 * the usual row length, and distinct single-line labels. It then lets typed body columns vote on
 * whether that row reads as labels.
 */
#include "quirewell/shared/header.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <variant>

#include "quirewell/model.hpp"
#include "text/text.hpp"

namespace quirewell::shared::header {

namespace {

using model::table::Cell;
using model::table::CellSlot;

// The rows below the first that the heuristic looks at.
constexpr std::size_t SAMPLE_ROWS = 50;
// Header candidates longer than this (in characters) are taken for body text.
constexpr std::size_t MAX_LABEL_CHARS = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number: sign, digits with at most one point, optional exponent.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // The point may stand anywhere among the digits, so ".5" and "1." pass, while "." or "+" alone
  // fails on the digit count.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    // "1e" or "1e+" with no exponent digits is rejected rather than read as "1".
    if (exponent_digits == 0) return false;
  }
  // Anything left over fails the whole match, e.g. "1.2.3" stops at its second point.
  return i == s.size();
}

bool is_number(std::string_view text) {
  // One trailing percent sign is allowed. Spaces, commas, underscores and the two-byte UTF-8
  // no-break space are dropped as group separators, so "1,234.5%" is checked as "1234.5" and
  // passes.
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ',' || c == '_') continue;
    if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      ++i;
      continue;
    }
    kept.push_back(c);
  }
  return std::ranges::any_of(kept, is_digit) && is_decimal_number(kept);
}

bool is_temporal(std::string_view text) {
  static constexpr char DATE_SEPARATORS[] = {'-', '/', '.'};
  static constexpr char TIME_SEPARATORS[] = {':'};
  // Splits at the first 'T' or space into a date part and a time part; trailing 'Z's and any
  // fraction after '.' are cut from the time before its colon groups are counted.
  const std::size_t split = text.find_first_of("T ");
  const std::string_view date = split == std::string_view::npos ? text : text.substr(0, split);
  std::string_view time = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
  while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  time = time.substr(0, time.find('.'));
  const bool has_time = !time.empty();
  // A date needs exactly three digit groups on one separator; a time part after it must then have
  // two or three colon groups.
  if (digit_groups(date, DATE_SEPARATORS) == 3) {
    if (!has_time) return true;
    const std::size_t groups = digit_groups(time, TIME_SEPARATORS);
    return groups == 2 || groups == 3;
  }
  // Text that has a split but no three-group date, such as "10:20 pm", is not temporal; only
  // unsplit text like "10:20" or "10:20:30" reaches the time-only check.
  if (has_time) return false;
  const std::size_t groups = digit_groups(text, TIME_SEPARATORS);
  return groups == 2 || groups == 3;
}

std::string lower(std::string_view s) {
  std::string out;
  // Lower-cases through ICU with the root locale, so non-ASCII letters fold too, unlike the ASCII
  // lowering classify uses; the header checks compare labels and values through this.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

const Cell* plain_cell(const CellSlot& slot) {
  const Cell* cell = std::get_if<Cell>(&slot);
  // Only a Cell with no column or row span qualifies, so any merged cell in the first row rules
  // out a header.
  return cell != nullptr && cell->col_span == 1 && cell->row_span == 1 ? cell : nullptr;
}

// One past the last column whose trimmed text is not empty.
std::size_t used_width(const std::vector<std::string>& texts) {
  for (std::size_t i = texts.size(); i > 0; --i) {
    if (!::text::trim(texts[i - 1]).empty()) return i;
  }
  return 0;
}

}  // namespace

std::size_t digit_groups(std::string_view text, std::span<const char> separators) {
  // Only the first separator in the list that occurs anywhere in the text is split on, so "1-2/3"
  // splits at '-' and its piece "2/3" fails, giving 0.
  const auto found = std::ranges::find_if(separators, [&](char sep) { return text.find(sep) != std::string_view::npos; });
  // Text with none of the separators, such as "1234", has no groups.
  if (found == separators.end()) return 0;
  std::size_t groups = 0;
  while (true) {
    const std::size_t end = text.find(*found);
    const std::string_view piece = text.substr(0, end);
    // Each piece must be 1 to 4 digits; an empty piece from a doubled or trailing separator, or
    // any other character, makes the result 0.
    if (piece.empty() || piece.size() > 4 || !std::ranges::all_of(piece, is_digit)) return 0;
    ++groups;
    if (end == std::string_view::npos) return groups;
    text.remove_prefix(end + 1);
  }
}

std::optional<ValueKind> classify(std::string_view raw) {
  const std::string_view text = ::text::trim(raw);
  // Blank text has no kind.
  if (text.empty()) return std::nullopt;
  // Number is tested first, so "1.5" is a number although '.' is also a date separator, while
  // "1.2.3" fails here and goes on to the temporal check.
  if (is_number(text)) return ValueKind::Number;
  const std::string lowered = ::text::ascii_lower(text);
  if (lowered == "yes" || lowered == "no" || lowered == "true" || lowered == "false") return ValueKind::Boolean;
  if (is_temporal(text)) return ValueKind::Temporal;
  return ValueKind::Text;
}

std::string slot_text(const CellSlot& slot) {
  const Cell* cell = std::get_if<Cell>(&slot);
  // A slot that holds no Cell gives empty text.
  if (cell == nullptr) return {};
  std::string out;
  for (const auto& block : cell->blocks) {
    const auto* paragraph = std::get_if<model::block::Paragraph>(&block.value);
    // A cell holding any block other than a paragraph reads as wholly empty, not as its paragraph
    // part.
    if (paragraph == nullptr) return {};
    // Paragraphs are joined with '\n', which resolve_header_rows later uses to reject multi-line
    // labels.
    if (!out.empty()) out.push_back('\n');
    model::inline_::collect_plain_text(paragraph->inlines, out);
  }
  return out;
}

std::uint64_t resolve_header_rows(std::span<const std::vector<CellSlot>> rows, std::uint64_t explicit_count) {
  // An explicit count wins but is clamped to the row count; otherwise a header needs at least one
  // body row to compare against.
  if (explicit_count > 0) return std::min<std::uint64_t>(explicit_count, rows.size());
  if (rows.size() < 2) return 0;
  const auto& first = rows.front();
  if (!std::ranges::all_of(first, [](const CellSlot& slot) { return plain_cell(slot) != nullptr; })) return 0;

  const auto sample = rows.subspan(1, std::min(rows.size() - 1, SAMPLE_ROWS));
  std::map<std::size_t, std::size_t> lengths;
  for (const auto& row : sample) ++lengths[row.size()];
  std::size_t mode = 0;
  std::size_t mode_frequency = 0;
  for (const auto& [length, frequency] : lengths) {
    if (frequency >= mode_frequency) mode = length, mode_frequency = frequency;  // ties: larger length
  }
  // The first row must be as long as the most common body row; body rows of lengths 3, 4 and 4
  // give mode 4, so a 3-cell first row is rejected.
  if (mode != first.size()) return 0;

  const auto texts_of = [](const std::vector<CellSlot>& row) {
    std::vector<std::string> texts;
    texts.reserve(row.size());
    for (const auto& slot : row) texts.push_back(slot_text(slot));
    return texts;
  };
  const std::vector<std::string> candidates = texts_of(first);
  std::vector<std::vector<std::string>> body;
  body.reserve(sample.size());
  for (const auto& row : sample) body.push_back(texts_of(row));

  // width is one past the last column with text in any examined row, so body text beyond the first
  // row's length means the first row cannot label it.
  std::size_t width = used_width(candidates);
  for (const auto& row : body) width = std::max(width, used_width(row));
  if (width == 0 || width > first.size()) return 0;

  std::vector<std::string> seen;
  for (std::size_t c = 0; c < width; ++c) {
    const std::string_view trimmed = ::text::trim(candidates[c]);
    // Only the first column may have an empty label (a corner cell); every label must be
    // single-line and distinct from the others ignoring case.
    if (trimmed.empty()) {
      if (c != 0) return 0;
      continue;
    }
    if (candidates[c].find('\n') != std::string::npos) return 0;
    std::string key = lower(trimmed);
    if (std::ranges::find(seen, key) != seen.end()) return 0;
    seen.push_back(std::move(key));
  }

  std::size_t votes_for = 0;
  std::size_t votes_against = 0;
  bool repeated = false;
  for (std::size_t c = 0; c < width; ++c) {
    std::vector<std::string_view> values;
    for (const auto& row : body) {
      if (c < row.size() && !::text::trim(row[c]).empty()) values.push_back(::text::trim(row[c]));
    }
    if (values.empty()) continue;
    const std::size_t n = values.size();
    const auto share_of = [&](ValueKind kind) {
      return static_cast<std::size_t>(std::ranges::count_if(values, [&](std::string_view v) { return classify(v) == kind; }));
    };
    // A column is typed when at least 90% of its non-empty values share one non-text kind: with 10
    // values, 9 numbers give 90 >= 90, 8 do not. In a typed column a text label votes for a
    // header. A label that classifies as number, boolean or temporal votes against, and so does an
    // empty corner label, which classify maps to nullopt.
    const bool typed = share_of(ValueKind::Number) * 10 >= n * 9 || share_of(ValueKind::Boolean) * 10 >= n * 9 ||
                       share_of(ValueKind::Temporal) * 10 >= n * 9;
    if (typed) {
      if (classify(candidates[c]) == ValueKind::Text) {
        ++votes_for;
      } else {
        ++votes_against;
      }
    } else {
      // In an untyped column, a label that reappears among its own values suggests the first row
      // is data.
      const std::string header = lower(::text::trim(candidates[c]));
      if (std::ranges::any_of(values, [&](std::string_view v) { return lower(v) == header; })) repeated = true;
    }
  }
  // Votes decide whenever any typed column had values; a tie, such as one for and one against,
  // means no header.
  if (votes_for + votes_against > 0) return votes_for > votes_against ? 1 : 0;
  if (repeated) return 0;
  // With no votes and no repeated label, the first row is a header unless some label is too long
  // to be one.
  for (std::size_t c = 0; c < width; ++c) {
    if (::text::char_count(candidates[c]) > MAX_LABEL_CHARS) return 0;
  }
  return 1;
}

}  // namespace quirewell::shared::header
