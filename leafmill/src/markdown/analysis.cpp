/*
 * Line tests for the markdown stage. is_toc_entry_line and has_dot_leaders recognise contents
 * entries and dot leaders. is_heading_fragment applies numbered rules in order, and the first rule
 * that decides returns the answer; it calls roman_value for section markers.
 * calculate_font_stats_from_items counts font sizes in tenths of a point and takes the most common
 * one as the body size. No function keeps state; all rely on the lexicon helpers for trimming,
 * word splitting and character classes.
 */
#include "markdown/analysis.hpp"

#include <string>
#include <vector>

#include "markdown/lexicon.hpp"

namespace leafmill::markdown::analysis {

namespace lx = lexicon;
namespace chars = text_utils::chars;

// True for a line that ends in 1 to 4 ASCII digits preceded, after optional trailing space, by at
// least three dots. "Intro ..... 12" passes; "Intro 12" and "Intro.....12345" do not.
bool is_toc_entry_line(std::string_view text) {
  auto rest = lx::trim_end(text);
  if (rest.empty()) return false;
  std::size_t digits = 0;
  while (digits < rest.size() && lx::is_ascii_digit(rest[rest.size() - 1 - digits])) ++digits;
  if (digits < 1 || digits > 4) return false;
  rest = lx::trim_end(rest.substr(0, rest.size() - digits));
  if (rest.empty()) return false;
  std::size_t dots = 0;
  while (dots < rest.size() && rest[rest.size() - 1 - dots] == '.') ++dots;
  return dots >= 3;
}

// Finds leaders in three ways: four dots together, four spaced dots as in ". . . .", or two
// separate runs of three or more dots such as "a...b...c".
bool has_dot_leaders(std::string_view text) {
  if (text.find("....") != std::string_view::npos) return true;
  std::size_t count = 0;
  char32_t previous = U' ';
  bool spaced = false;
  chars::for_each_char(text, [&](char32_t c) {
    // A dot counts only after a space; previous starts as a space, so a dot at the very start
    // counts too.
    if (c == U'.' && previous == U' ') {
      ++count;
    } else if (c == U' ' && previous == U'.') {
      // the space between two spaced dots keeps the count
    } else {
      count = 0;
    }
    spaced = spaced || count > 3;
    previous = c;
  });
  if (spaced) return true;
  std::size_t runs = 0;
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '.') {
      ++run;
      continue;
    }
    if (run >= 3) ++runs;
    run = 0;
  }
  if (run >= 3) ++runs;
  return runs >= 2;
}

namespace {

// "(", one to three ASCII digits, ")": the number inside.
std::optional<std::uint32_t> number_tag(std::string_view chunk) {
  if (chunk.size() < 3 || chunk.size() > 5 || chunk.front() != '(' || chunk.back() != ')') return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : chunk.substr(1, chunk.size() - 2)) {
    if (!lx::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// An optional "+" and decimal digits that fit 32 bits.
std::optional<std::uint32_t> unsigned_number(std::string_view chunk) {
  // Rejects at the first digit that takes the value past 32 bits, so the 64-bit accumulator cannot
  // overflow. "+" alone gives nothing.
  if (chunk.starts_with('+')) chunk.remove_prefix(1);
  if (chunk.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : chunk) {
    if (!lx::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Each group needs 1 to 3 digits, so "1..2" fails on its empty middle group.
bool all_short_digit_groups(const std::vector<std::string_view>& chunks) {
  for (const auto chunk : chunks) {
    if (chunk.empty() || chunk.size() > 3) return false;
    for (const char c : chunk) {
      if (!lx::is_ascii_digit(c)) return false;
    }
  }
  return true;
}

// Always returns at least one piece. Repeated or trailing separators give empty pieces, so "a  b"
// splits into "a", "", "b".
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> out;
  while (true) {
    const auto pos = s.find(at);
    out.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

std::string alphabetic_only(std::string_view word) {
  std::string out;
  chars::for_each_char(word, [&](char32_t c) {
    if (lx::is_alphabetic(c)) text::append_utf8(out, c);
  });
  return out;
}

}  // namespace

bool is_heading_fragment(std::string_view input) {
  const auto t = lx::trim_end(input);
  const auto ws = lx::words(t);
  // 1. a short text that starts in lower case
  if (ws.size() < 3) {
    std::optional<char32_t> first;
    chars::for_each_char(t, [&](char32_t c) {
      if (!first && lx::is_alphabetic(c)) first = c;
    });
    if (first && lx::is_lower(*first)) return true;
  }
  // 2. an equation number at the end
  // Only a text whose last chunk is a tag needs its chunks.
  const auto last_space = t.rfind(' ');
  // An equation tag such as "(3)" ends the line. The line is a fragment when an earlier chunk is a
  // number no greater than the tag, when a relation character appears anywhere, or when the chunk
  // before the tag ends in a comma or colon. "2 x (3)" passes on the first test, since 2 <= 3.
  if (const auto tag = number_tag(last_space == std::string_view::npos ? t : t.substr(last_space + 1))) {
    const auto chunks = split(t, ' ');
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
      const auto value = unsigned_number(chunks[i]);
      if (value && *value <= *tag) return true;
    }
    const bool relation = chars::any_char(t, [](char32_t c) {
      for (const char32_t r : lx::RELATION_CHARS) {
        if (c == r) return true;
      }
      return false;
    });
    if (relation) return true;
    if (chunks.size() >= 2) {
      const auto before = chunks[chunks.size() - 2];
      if (before.ends_with(',') || before.ends_with(':')) return true;
    }
  }
  // 3. a colon with a number tag among the words
  if (t.ends_with(':')) {
    for (const auto w : ws) {
      if (number_tag(w)) return true;
    }
  }
  // 4. end marks
  if (!t.empty() && std::string_view(":;!).?]").find(t.back()) != std::string_view::npos) return false;
  // 5. case pattern of the content words
  std::size_t n = 0;
  // n counts content words up to and including the first lower-case one; c counts the capitalised
  // ones before it. So c == n means every content word is capitalised, and the line reads as a
  // heading.
  std::size_t c = 0;
  for (const auto w : ws) {
    const auto letters = alphabetic_only(w);
    if (letters.empty() || lx::contains(lx::FRAGMENT_STOP_WORDS, lx::lower(letters))) continue;
    ++n;
    if (!lx::starts_uppercase(letters)) break;  // one content word in lower case settles it
    ++c;
  }
  if (n == 0 || c == n) return false;
  // 6. a leading section number
  if (!ws.empty()) {
    // Trailing '.', ')' and ':' are stripped and their presence is noted. "2.1" and "3." settle a
    // heading, as does a roman marker such as "IV.", while a bare "3" falls through.
    auto first = ws.front();
    const std::size_t full = first.size();
    while (!first.empty() && (first.back() == '.' || first.back() == ')' || first.back() == ':')) first.remove_suffix(1);
    const bool marked = first.size() < full;
    if (!first.empty()) {
      const auto groups = split(first, '.');
      if (all_short_digit_groups(groups)) {
        if (groups.size() >= 2 || marked) return false;
      } else if (marked && roman_value(first)) {
        return false;
      }
    }
  }
  // 7. a clause that ends in a verb
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
    // The loop returns on its first pass, so only the last word is checked against the clause
    // verbs, after its non-alphanumeric ends are trimmed and it is lower-cased.
    std::string_view w = *it;
    auto cps = text::code_points(w);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    const auto alnum = [](char32_t ch) { return lx::is_alphabetic(ch) || lx::is_numeric(ch); };
    while (begin < end && !alnum(cps[begin])) ++begin;
    while (end > begin && !alnum(cps[end - 1])) --end;
    std::string cut;
    for (std::size_t i = begin; i < end; ++i) text::append_utf8(cut, cps[i]);
    return lx::contains(lx::CLAUSE_VERBS, lx::lower(cut));
  }
  return false;
}

// Reads only upper-case I, V, X, L and C, subtracting a value when the next one is larger: "XIV"
// gives 10 - 1 + 5 = 14. Words longer than 8 characters, or with any other character, give
// nothing.
std::optional<std::uint32_t> roman_value(std::string_view word) {
  if (word.empty() || word.size() > 8) return std::nullopt;
  const auto value_of = [](char c) -> std::uint32_t {
    switch (c) {
      case 'C': return 100;
      case 'I': return 1;
      case 'L': return 50;
      case 'V': return 5;
      case 'X': return 10;
      default: return 0;
    }
  };
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::uint32_t v = value_of(word[i]);
    if (v == 0) return std::nullopt;
    const std::uint32_t next = i + 1 < word.size() ? value_of(word[i + 1]) : 0;
    sum += next > v ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  }
  if (sum <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

}  // namespace leafmill::markdown::analysis

namespace leafmill::markdown::analysis {

// Sizes below 9 pt are skipped, and so is NaN. Keys are tenths, so 10.5 pt counts under 105. Ties
// go to the smaller key: three 10 pt and three 12 pt items give a body size of 10.
FontStats calculate_font_stats_from_items(std::span<const types::TextItem> items) {
  FontStats stats;
  for (const auto& item : items) {
    if (!(item.font_size >= 9.0f)) continue;
    ++stats.size_counts[lexicon::trunc_i32(item.font_size * 10.0f)];
    ++stats.total;
  }
  std::optional<std::pair<std::int32_t, std::size_t>> best;
  for (const auto& [key, count] : stats.size_counts) {
    if (!best || count > best->second || (count == best->second && key < best->first)) best = {key, count};
  }
  if (best) stats.body_size = static_cast<float>(best->first) / 10.0f;
  return stats;
}

}  // namespace leafmill::markdown::analysis
