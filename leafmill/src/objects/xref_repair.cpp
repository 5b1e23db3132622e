/*
 * Reads the chain of classic cross-reference tables straight from PDF bytes and, when any table
 * has entry lines ending in a single line-end byte, appends a rewritten copy of every table in
 * 20-byte form. parse_classic_chain walks "startxref" keywords backwards from the last "%%EOF" and
 * hands each offset to parse_chain. parse_chain parses one table at a time with parse_table and
 * follows /Prev links. A single Chain carries the visited offsets and the budgets across all
 * candidates. rebuild_classic_xref writes the tables oldest first, so each trailer's /Prev can
 * name the new offset of the table before it.
 */
#include "xref_repair.hpp"

#include <set>

namespace leafmill::xref_repair {

namespace {

// Casts to unsigned so bytes at or above 0x80 test correctly against the byte classes; there is no
// bounds check, so `i` must be below d.size().
unsigned char at(std::string_view d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

bool starts_at(std::string_view d, std::size_t i, std::string_view word) {
  // Testing i <= d.size() first keeps d.size() - i from wrapping.
  return i <= d.size() && d.size() - i >= word.size() && d.compare(i, word.size(), word) == 0;
}

// Index behind a literal string starting at `i` ("("), or none when unterminated.
std::optional<std::size_t> skip_literal_string(std::string_view d, std::size_t i) {
  // Depth counts unescaped parentheses: "(a(b)c)" rises to 2 and returns only when the outer ")"
  // brings it back to 0.
  int depth = 0;
  for (; i < d.size(); ++i) {
    const unsigned char c = at(d, i);
    if (c == '\\') {
      // A backslash skips the byte after it, so "\)" neither closes nor nests.
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// Stops on the line-end byte without taking it; skip_ws_and_comments then consumes that byte as
// white space.
std::size_t skip_comment(std::string_view d, std::size_t i) {
  while (i < d.size() && at(d, i) != '\n' && at(d, i) != '\r') ++i;
  return i;
}

std::optional<std::size_t> skip_object(std::string_view d, std::size_t i, int depth) {
  // depth counts array nesting only; dictionaries go to pdf_dictionary_span, which has no depth
  // limit.
  if (depth > MAX_OBJECT_DEPTH || i >= d.size()) return std::nullopt;
  const unsigned char c = at(d, i);
  switch (c) {
    case '(':
      return skip_literal_string(d, i);
    case '/': {
      ++i;
      while (i < d.size() && !is_delimiter(at(d, i))) ++i;
      return i;
    }
    case '<': {
      if (starts_at(d, i, "<<")) {
        auto span = pdf_dictionary_span(d, i);
        if (!span) return std::nullopt;
        return span->second;
      }
      // A single "<" opens a hex string, ended by the first ">" after it.
      auto close = d.find('>', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return close + 1;
    }
    case '[': {
      // The limit is tested before recursing, so too deep a nesting fails instead of descending.
      if (depth + 1 > MAX_OBJECT_DEPTH) return std::nullopt;
      ++i;
      while (true) {
        i = skip_ws_and_comments(d, i);
        if (i >= d.size()) return std::nullopt;
        if (at(d, i) == ']') return i + 1;
        auto next = skip_object(d, i, depth + 1);
        if (!next) return std::nullopt;
        i = *next;
      }
    }
    // Bytes that cannot begin an object: a comment sign and stray closing brackets or braces.
    case '%': case ')': case '>': case ']': case '{': case '}':
      return std::nullopt;
    default:
      break;
  }
  // White space at `i` is rejected, so callers skip it first, as the array loop and find_dict_key
  // do.
  if (is_white(c)) return std::nullopt;
  std::size_t end = i;
  while (end < d.size() && !is_delimiter(at(d, end))) ++end;
  // "N G R" is one object.
  bool all_digits = true;
  // Only an unsigned digit run can open a reference; a sign or decimal point makes all_digits
  // false.
  for (std::size_t k = i; k < end; ++k) all_digits = all_digits && is_digit(at(d, k));
  if (all_digits) {
    // Traced on "12 0 R": the token ends at 2, k reaches "0" at 3, g stops at 4 and skips to "R"
    // at 5, so 6 is returned. "12 0 obj" fails the "R" test and yields 2, the first number alone.
    std::size_t k = end;
    if (k < d.size() && is_white(at(d, k))) {
      while (k < d.size() && is_white(at(d, k))) ++k;
      std::size_t g = k;
      while (g < d.size() && is_digit(at(d, g))) ++g;
      if (g > k && g < d.size() && is_white(at(d, g))) {
        while (g < d.size() && is_white(at(d, g))) ++g;
        if (g < d.size() && at(d, g) == 'R' && (g + 1 == d.size() || is_delimiter(at(d, g + 1)))) return g + 1;
      }
    }
  }
  return end;
}

// White space at `i`, at most LOOK_WINDOW bytes; none when the run is longer.
std::optional<std::size_t> skip_white_bounded(std::string_view d, std::size_t i) {
  // Up to LOOK_WINDOW white bytes pass; one more gives none, which parse_table reads as a failed
  // table and recognisable_at as a reason to give up.
  std::size_t n = 0;
  while (i < d.size() && is_white(at(d, i))) {
    if (++n > LOOK_WINDOW) return std::nullopt;
    ++i;
  }
  return i;
}

std::size_t skip_white(std::string_view d, std::size_t i) {
  while (i < d.size() && is_white(at(d, i))) ++i;
  return i;
}

// One entry line: 10 digits, space, 5 digits, space, n/f, line end.
std::optional<std::size_t> parse_entry(std::string_view d, std::size_t i, ClassicXrefEntry& entry, bool& short_line) {
  // An entry needs 18 bytes before its line end: 10-digit offset, space, 5-digit generation,
  // space, kind byte.
  if (d.size() - i < 18) return std::nullopt;
  std::uint64_t offset = 0;
  for (int k = 0; k < 10; ++k) {
    if (!is_digit(at(d, i + k))) return std::nullopt;
    offset = offset * 10 + (at(d, i + k) - '0');
  }
  if (at(d, i + 10) != ' ') return std::nullopt;
  std::uint32_t gen = 0;
  for (int k = 11; k < 16; ++k) {
    if (!is_digit(at(d, i + k))) return std::nullopt;
    gen = gen * 10 + (at(d, i + k) - '0');
  }
  if (at(d, i + 16) != ' ') return std::nullopt;
  const unsigned char kind = at(d, i + 17);
  if (kind != 'n' && kind != 'f') return std::nullopt;
  entry = ClassicXrefEntry{offset, gen, kind == 'n'};
  std::size_t j = i + 18;
  // byte gives -1 past the end, so the lookahead needs no separate size tests.
  auto byte = [&](std::size_t k) -> int { return k < d.size() ? at(d, k) : -1; };
  // Line ends from j: " \r\n" takes 3 bytes, " \r", " \n" and "\r\n" take 2 (a 20-byte line), and
  // a lone "\r" or "\n" takes 1 (a 19-byte line) and sets short_line. The flag is never cleared,
  // so it ends true if any entry of the table was short.
  if (byte(j) == ' ') {
    if (byte(j + 1) == '\r') return byte(j + 2) == '\n' ? j + 3 : j + 2;
    if (byte(j + 1) == '\n') return j + 2;
    return std::nullopt;
  }
  if (byte(j) == '\r') {
    if (byte(j + 1) == '\n') return j + 2;
    short_line = true;
    return j + 1;
  }
  if (byte(j) == '\n') {
    short_line = true;
    return j + 1;
  }
  return std::nullopt;
}

// GiveUp, unlike Failed, ends the whole search: the offset was seen before or the table cap was
// reached.
enum class Outcome { Table, Failed, GiveUp };

// One Chain serves every parse_chain call of a parse_classic_chain, so visited offsets and both
// budgets persist across startxref candidates.
struct Chain {
  std::vector<ClassicXrefTable> tables;
  std::set<std::size_t> visited;
  std::size_t entries_left = MAX_ENTRIES;
  std::size_t tables_parsed = 0;
};

// Parses the table at `offset` into `table`.
Outcome parse_table(std::string_view d, std::size_t offset, Chain& chain, ClassicXrefTable& table) {
  // The offset is marked before parsing, so a /Prev loop or a second startxref to the same place
  // gives up; failed attempts also count towards MAX_TABLES.
  if (!chain.visited.insert(offset).second || chain.tables_parsed >= MAX_TABLES) return Outcome::GiveUp;
  ++chain.tables_parsed;
  auto i = skip_white_bounded(d, offset);
  if (!i || !starts_at(d, *i, "xref")) return Outcome::Failed;
  std::size_t p = skip_white(d, *i + 4);
  while (!starts_at(d, p, "trailer")) {
    if (table.subsections.size() >= MAX_SUBSECTIONS) return Outcome::Failed;
    auto first = parse_uint(d, p);
    // The first object number must be followed by white space, so "0 3" is accepted but "0/3"
    // fails.
    if (!first || first->end >= d.size() || !is_white(at(d, first->end))) return Outcome::Failed;
    auto count = parse_uint(d, skip_white(d, first->end));
    if (!count) return Outcome::Failed;
    p = skip_white(d, count->end);
    ClassicXrefSubsection sub{first->value, {}};
    for (std::uint64_t n = 0; n < count->value; ++n) {
      ClassicXrefEntry entry;
      auto next = parse_entry(d, p, entry, table.short_lines);
      if (!next) return Outcome::Failed;
      sub.entries.push_back(entry);
      p = *next;
    }
    table.subsections.push_back(std::move(sub));
    p = skip_white(d, p);
  }
  // Skips the 7 bytes of "trailer"; the dictionary must then follow white space only.
  p = skip_white(d, p + 7);
  auto span = pdf_dictionary_span(d, p);
  if (!span) return Outcome::Failed;
  // trailer is a view into `d`, so the returned tables hold only while the input bytes live.
  table.trailer = d.substr(span->first, span->second - span->first);
  // A trailer with /XRefStm fails, and since "xref" stands at this offset, parse_chain then gives
  // up, so such files are not rewritten.
  if (find_dict_key(table.trailer, "/XRefStm")) return Outcome::Failed;
  if (auto prev_at = find_dict_key(table.trailer, "/Prev")) {
    auto prev = parse_uint(table.trailer, *prev_at);
    if (!prev || prev->value >= d.size()) return Outcome::Failed;
    table.prev = static_cast<std::size_t>(prev->value);
  }
  return Outcome::Table;
}

// What stands at a table offset that failed to parse: give up, or try an earlier keyword.
bool recognisable_at(std::string_view d, std::size_t offset) {
  // true means the bytes at the offset are something real, so its failure ends the search; false
  // lets an earlier startxref be tried. Runs longer than LOOK_WINDOW count as true.
  auto i = skip_white_bounded(d, offset);
  if (!i) return true;
  if (starts_at(d, *i, "xref")) return true;
  // An indirect object header: digits, white space, digits, white space, "obj".
  std::size_t k = *i;
  auto digits = [&](std::size_t& pos) -> std::optional<bool> {
    std::size_t n = 0;
    while (pos < d.size() && is_digit(at(d, pos))) {
      if (++n > LOOK_WINDOW) return std::nullopt;
      ++pos;
    }
    return n > 0;
  };
  auto d1 = digits(k);
  if (!d1) return true;
  if (!*d1) return false;
  auto w1 = skip_white_bounded(d, k);
  if (!w1) return true;
  // Digits with no white space after them are not an object header.
  if (*w1 == k) return false;
  k = *w1;
  auto d2 = digits(k);
  if (!d2) return true;
  if (!*d2) return false;
  auto w2 = skip_white_bounded(d, k);
  if (!w2) return true;
  // Traced on " 7 0 obj": digits stop after "7", white space leads to "0", more white space
  // reaches "obj", so true.
  return starts_at(d, *w2, "obj");
}

enum class ChainResult { Complete, TryEarlier, GiveUp };

ChainResult parse_chain(std::string_view d, std::size_t offset, Chain& chain) {
  while (true) {
    ClassicXrefTable table;
    Outcome out = parse_table(d, offset, chain, table);
    if (out == Outcome::GiveUp) return ChainResult::GiveUp;
    if (out == Outcome::Failed) {
      // Falling back is allowed only when the very first table fails on bytes recognisable_at
      // cannot place; a break later in the chain gives up.
      if (recognisable_at(d, offset) || !chain.tables.empty()) return ChainResult::GiveUp;
      return ChainResult::TryEarlier;
    }
    const std::size_t n = table.entry_count();
    if (n > chain.entries_left) return ChainResult::GiveUp;
    chain.entries_left -= n;
    auto prev = table.prev;
    chain.tables.push_back(std::move(table));
    // Only a table without /Prev completes the chain, so the last stored table is the oldest.
    if (!prev) return ChainResult::Complete;
    offset = *prev;
  }
}

// Left-pads with zeros: padded(42, 5) is "00042"; longer values stay as they are.
std::string padded(std::uint64_t value, std::size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace

std::optional<UintToken> parse_uint(std::string_view data, std::size_t i) {
  if (i >= data.size() || !is_digit(at(data, i))) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t k = i;
  for (; k < data.size() && is_digit(at(data, k)); ++k) {
    const std::uint64_t digit = at(data, k) - '0';
    // Tests value * 10 + digit <= UINT64_MAX without overflowing: 18446744073709551615 parses, one
    // more fails.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return UintToken{value, k};
}

std::size_t skip_ws_and_comments(std::string_view data, std::size_t i) {
  while (i < data.size()) {
    if (is_white(at(data, i))) {
      ++i;
    } else if (at(data, i) == '%') {
      i = skip_comment(data, i);
    } else {
      break;
    }
  }
  return i;
}

std::optional<std::pair<std::size_t, std::size_t>> pdf_dictionary_span(std::string_view data, std::size_t i) {
  if (!starts_at(data, i, "<<")) return std::nullopt;
  const std::size_t start = i;
  // Strings, hex strings and comments are stepped over whole, so brackets in them never count.
  // Traced on "<< /A << /B 1 >> >>": depth goes 1, 2, 1, 0 and the index behind the last ">>" is
  // returned.
  std::size_t depth = 0;
  while (i < data.size()) {
    const unsigned char c = at(data, i);
    // Two-byte tokens are tested before the single "<", so "<<" is never taken as a hex string.
    if (starts_at(data, i, "<<")) {
      ++depth;
      i += 2;
    } else if (starts_at(data, i, ">>")) {
      i += 2;
      if (--depth == 0) return std::make_pair(start, i);
    } else if (c == '<') {
      auto close = data.find('>', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
    } else if (c == '%') {
      i = skip_comment(data, i);
    } else if (c == '(') {
      auto end = skip_literal_string(data, i);
      if (!end) return std::nullopt;
      i = *end;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> skip_pdf_object(std::string_view data, std::size_t i) { return skip_object(data, i, 0); }

std::optional<std::size_t> find_dict_key(std::string_view dict, std::string_view key) {
  // Each value is skipped whole with skip_pdf_object, so keys of nested dictionaries never match.
  if (!starts_at(dict, 0, "<<")) return std::nullopt;
  std::size_t i = 2;
  while (true) {
    i = skip_ws_and_comments(dict, i);
    // A non-name at a key position, or ">>", ends the search without a match.
    if (i >= dict.size() || starts_at(dict, i, ">>") || at(dict, i) != '/') return std::nullopt;
    std::size_t end = i + 1;
    while (end < dict.size() && !is_delimiter(at(dict, end))) ++end;
    // The whole name is compared, slash included, so "/Prev" does not match "/PrevX"; the first
    // match wins.
    const bool match = dict.substr(i, end - i) == key;
    i = skip_ws_and_comments(dict, end);
    if (match) return i;
    auto next = skip_pdf_object(dict, i);
    if (!next) return std::nullopt;
    i = *next;
  }
}

std::size_t ClassicXrefTable::entry_count() const {
  std::size_t n = 0;
  for (const auto& s : subsections) n += s.entries.size();
  return n;
}

std::optional<std::vector<ClassicXrefTable>> parse_classic_chain(std::string_view data) {
  const std::size_t eof = data.rfind("%%EOF");
  const std::size_t end_bound = eof == std::string_view::npos ? data.size() : eof;
  // Fewer than 9 bytes cannot hold "startxref", and the test keeps end_bound - 9 from wrapping.
  if (end_bound < 9) return std::nullopt;
  Chain chain;
  // Keyword positions from 9 bytes before the end bound downwards.
  for (std::size_t pos = end_bound - 9 + 1; pos-- > 0;) {
    // The first pos is end_bound - 9: with end_bound 100 the keyword would fill 91 to 99.
    if (!starts_at(data, pos, "startxref")) continue;
    std::size_t behind = pos + 9;
    if (behind >= data.size() || !is_white(at(data, behind))) continue;
    std::size_t back = pos;
    while (back > 0 && (at(data, back - 1) == ' ' || at(data, back - 1) == '\t')) --back;
    // Only spaces and tabs may stand between the keyword and the start of its line or of the data.
    if (back > 0 && at(data, back - 1) != '\n' && at(data, back - 1) != '\r') continue;
    auto number = parse_uint(data, skip_white(data, behind));
    // The digits must end before "%%EOF" and the offset must lie inside the data; otherwise the
    // next earlier keyword is tried.
    if (!number || number->end > end_bound || number->value >= data.size()) continue;
    switch (parse_chain(data, static_cast<std::size_t>(number->value), chain)) {
      case ChainResult::Complete:
        return std::move(chain.tables);
      case ChainResult::GiveUp:
        return std::nullopt;
      case ChainResult::TryEarlier:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> rebuild_classic_xref(std::string_view data) {
  auto chain = parse_classic_chain(data);
  if (!chain) return std::nullopt;
  bool short_lines = false;
  std::size_t entries = 0;
  for (const auto& t : *chain) {
    short_lines = short_lines || t.short_lines;
    entries += t.entry_count();
  }
  // With no short line there is nothing to rewrite, so none is returned.
  if (!short_lines) return std::nullopt;
  std::string out;
  // Each rewritten entry is 20 bytes; the 256 covers headers, trailers and the closing lines.
  out.reserve(data.size() + 20 * entries + 256);
  out.append(data);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::optional<std::size_t> previous;
  // The chain is newest first, so reverse order writes the oldest first and each newer trailer can
  // point at an offset already known.
  for (auto t = chain->rbegin(); t != chain->rend(); ++t) {
    const std::size_t here = out.size();
    out += "xref\n";
    for (const auto& sub : t->subsections) {
      out += std::to_string(sub.first) + " " + std::to_string(sub.entries.size()) + "\n";
      for (const auto& e : sub.entries) {
        out += padded(e.offset, 10) + " " + padded(e.generation, 5) + (e.in_use ? " n \n" : " f \n");
      }
    }
    out += "trailer\n";
    std::string trailer(t->trailer);
    // The oldest table has no /Prev; each later one gets its /Prev digits replaced by the new
    // offset of the table written just before, digits parse_table already read from the same
    // bytes.
    if (previous) {
      if (auto at_prev = find_dict_key(trailer, "/Prev")) {
        auto digits = parse_uint(trailer, *at_prev);
        std::size_t len = digits ? digits->end - *at_prev : 0;
        trailer.replace(*at_prev, len, std::to_string(*previous));
      }
    }
    out += trailer + "\n";
    previous = here;
  }
  // previous is set because a complete chain holds a table. The new startxref names the newest
  // table and, standing last, is the first that parse_classic_chain would meet.
  out += "startxref\n" + std::to_string(*previous) + "\n%%EOF\n";
  return out;
}

}  // namespace leafmill::xref_repair
