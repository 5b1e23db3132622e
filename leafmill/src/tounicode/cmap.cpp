// The code-to-Unicode map and the operations on it: look-ups, runs, gap fills, control
// destinations, renumbering and the small hex-string readers the parsers share.
#include <algorithm>
#include <unicode/uchar.h>

#include "leafmill/tounicode.hpp"
#include "text/text.hpp"
#include "tounicode/internal.hpp"

namespace leafmill::tounicode {
namespace {

// Counts C0 controls and DEL as control, but leaves tab (0x09), line feed (0x0A) and carriage
// return (0x0D) out, so a destination of only those characters still counts as real text.
bool is_control_char(char32_t c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

// The consumed length is discarded, so only the leading character of a multi-character destination
// is returned.
char32_t first_char(std::string_view text) {
  std::size_t length = 0;
  return text::decode_one(text, length);
}

// An empty string yields 0.
char32_t last_char(std::string_view text) {
  if (text.empty()) return 0;
  // Steps back over at most three UTF-8 continuation bytes (10xxxxxx) so that start lands on the
  // lead byte of the final sequence, at most four bytes from the end.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t length = 0;
  return text::decode_one(text.substr(start), length);
}

std::optional<std::uint8_t> hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// Tri-state memo of the per-run plausibility test of one refresh.
enum class Plausible : std::uint8_t { Unknown, No, Yes };

}  // namespace

// Takes a 64-bit value so that range start plus offset can be tested before any narrowing;
// surrogates and values past 0x10FFFF fail.
bool is_scalar(std::uint64_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Keeps only a pointer to the entry string, so the string must outlive the returned Destination
// and must not be changed while it is in use.
Destination Destination::of_entry(const std::string& entry) noexcept {
  Destination d;
  d.entry_ = &entry;
  return d;
}

// Encodes into the inline buffer as UTF-8; for example U+00E9 gives 0xC3 0xA9 with length 2.
Destination Destination::of_char(char32_t cp) noexcept {
  Destination d;
  // Callers pass scalar values only.
  if (cp < 0x80) {
    d.buf_[0] = static_cast<char>(cp);
    d.len_ = 1;
  } else if (cp < 0x800) {
    d.buf_[0] = static_cast<char>(0xC0 | (cp >> 6));
    d.buf_[1] = static_cast<char>(0x80 | (cp & 0x3F));
    d.len_ = 2;
  } else if (cp < 0x10000) {
    d.buf_[0] = static_cast<char>(0xE0 | (cp >> 12));
    d.buf_[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d.buf_[2] = static_cast<char>(0x80 | (cp & 0x3F));
    d.len_ = 3;
  } else {
    d.buf_[0] = static_cast<char>(0xF0 | (cp >> 18));
    d.buf_[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    d.buf_[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d.buf_[3] = static_cast<char>(0x80 | (cp & 0x3F));
    d.len_ = 4;
  }
  return d;
}

// destination() binary-searches ranges by low, so every change to ranges must be followed by this
// sort; ranges with equal low keep no defined order.
void sort_ranges(std::vector<RangeEntry>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const RangeEntry& a, const RangeEntry& b) { return a.low < b.low; });
}

// Exact entries win over ranges. Otherwise the last range with low <= code is tried. Only when
// that range starts exactly at code is the one range before it tried too. For example, with
// [0x10,0x20] and [0x15,0x16], code 0x15 falls back to the first if the second yields a
// non-scalar. Codes in neither give nullopt.
std::optional<Destination> ToUnicodeCMap::destination(std::uint16_t code) const {
  if (auto it = entries.find(code); it != entries.end()) return Destination::of_entry(it->second);
  auto after = std::upper_bound(ranges.begin(), ranges.end(), code,
                                [](std::uint16_t c, const RangeEntry& r) { return c < r.low; });
  if (after == ranges.begin()) return std::nullopt;
  auto try_range = [code](const RangeEntry& r) -> std::optional<Destination> {
    if (code > r.high) return std::nullopt;
    // The offset is added in 64 bits, so a range running past U+10FFFF gives an out-of-range value
    // that is_scalar rejects rather than a wrapped one.
    const std::uint64_t cp = std::uint64_t{r.first} + (code - r.low);
    if (!is_scalar(cp)) return std::nullopt;
    return Destination::of_char(static_cast<char32_t>(cp));
  };
  const auto idx = static_cast<std::size_t>(after - ranges.begin()) - 1;
  if (auto found = try_range(ranges[idx])) return found;
  if (ranges[idx].low == code && idx > 0) return try_range(ranges[idx - 1]);
  return std::nullopt;
}

// Yields a value only when the destination decodes to exactly one character that is not U+FFFD and
// not a control destination.
std::optional<char32_t> ToUnicodeCMap::single_char(std::uint16_t code) const {
  auto d = destination(code);
  if (!d) return std::nullopt;
  const auto text = d->text();
  if (text.empty() || destination_is_control(text)) return std::nullopt;
  std::size_t length = 0;
  const char32_t c = text::decode_one(text, length);
  if (length != text.size() || c == text::REPLACEMENT_CHARACTER) return std::nullopt;
  return c;
}

// Gathers each well-formed range and each entry as a code interval, sorts them, and merges
// overlapping or touching ones; for example [5,7], [8,8] and [10,12] become [5,8] and [10,12].
// Ranges with high < low are dropped.
std::vector<CodeRun> ToUnicodeCMap::mapped_runs() const {
  std::vector<CodeRun> pairs;
  pairs.reserve(ranges.size() + entries.size());
  for (const auto& r : ranges) {
    if (r.high >= r.low) pairs.push_back({r.low, r.high});
  }
  for (const auto& [code, text] : entries) pairs.push_back({code, code});
  std::sort(pairs.begin(), pairs.end(),
            [](const CodeRun& a, const CodeRun& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<CodeRun> runs;
  for (const auto& p : pairs) {
    if (!runs.empty()) {
      // end + 1 is computed in 32 bits and capped, so a run ending at 0xFFFF does not wrap to 0.
      const std::uint32_t reach = std::min<std::uint32_t>(std::uint32_t{runs.back().end} + 1, 0xFFFF);
      if (p.start <= reach) {
        runs.back().end = std::max(runs.back().end, p.end);
        continue;
      }
    }
    runs.push_back(p);
  }
  return runs;
}

// Returns the first character of the start code's destination and the last character of the end
// code's destination, or nullopt if either is unmapped, empty or all control.
std::optional<std::pair<char32_t, char32_t>> ToUnicodeCMap::run_ends(std::uint16_t start, std::uint16_t end) const {
  auto a = destination(start);
  auto b = destination(end);
  if (!a || !b) return std::nullopt;
  const auto ta = a->text();
  const auto tb = b->text();
  if (ta.empty() || tb.empty() || destination_is_control(ta) || destination_is_control(tb)) return std::nullopt;
  return std::pair{first_char(ta), last_char(tb)};
}

// True only when both runs have usable ends and the first run's last character is strictly below
// the second run's first.
bool ToUnicodeCMap::runs_rise_across(CodeRun first, CodeRun second) const {
  auto a = run_ends(first.start, first.end);
  auto b = run_ends(second.start, second.end);
  return a && b && a->second < b->first;
}

// Entries are an ordered map, so rbegin holds the largest entry code; every range high, even of a
// range with high < low, is also compared. An empty map yields nullopt.
std::optional<std::uint16_t> ToUnicodeCMap::max_source_cid() const {
  std::optional<std::uint16_t> best;
  if (!entries.empty()) best = entries.rbegin()->first;
  for (const auto& r : ranges) {
    if (!best || r.high > *best) best = r.high;
  }
  return best;
}

std::vector<std::uint16_t> ToUnicodeCMap::control_destination_codes() const {
  std::vector<std::uint16_t> codes;
  for (const auto& [code, text] : entries) {
    if (destination_is_control(text)) codes.push_back(code);
  }
  for (const auto& r : ranges) {
    if (r.high < r.low) continue;
    const std::uint64_t last = std::uint64_t{r.first} + (r.high - r.low);
    // Since a range's characters rise from first, a last value below 0x20 means the whole range
    // lies in C0. A single code mapped to 0x7F also qualifies. Other ranges cannot hold control
    // characters and are skipped.
    if (!(last < 0x20 || (r.low == r.high && r.first == 0x7F))) continue;
    for (std::uint32_t code = r.low; code <= r.high; ++code) {
      // Each code is re-resolved through destination() because an entry or overlapping range may
      // override it, and tab, LF or CR inside the range are not control.
      auto d = destination(static_cast<std::uint16_t>(code));
      if (d && destination_is_control(d->text())) codes.push_back(static_cast<std::uint16_t>(code));
    }
  }
  std::sort(codes.begin(), codes.end());
  // Entries and ranges can name the same code, so duplicates are removed after sorting.
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// Overwrites this map's entries with the other map's destination for each listed code, skipping
// unmapped, empty, all-control or U+FFFD-containing text.
void ToUnicodeCMap::recover_codes(std::span<const std::uint16_t> codes, const ToUnicodeCMap& other) {
  for (auto code : codes) {
    auto d = other.destination(code);
    if (!d) continue;
    const auto text = d->text();
    if (text.empty() || destination_is_control(text) || text.find("\xEF\xBF\xBD") != std::string_view::npos) continue;
    entries[code] = std::string(text);
  }
}

// Expands ranges into one string per code, lets entries override, then renumbers in ascending
// old-code order from 1. For example old codes 0x41, 0x42 and 0x100 become 1, 2 and 3. The result
// holds entries only.
ToUnicodeCMap ToUnicodeCMap::remap_to_sequential() const {
  constexpr std::uint32_t RANGE_CODE_BUDGET = 65536;
  std::map<std::uint16_t, std::string> expanded;
  std::uint32_t visited = 0;
  for (const auto& r : ranges) {
    if (r.high < r.low) continue;
    // The budget counts visits across all ranges, overlaps included, so expansion stops after
    // 65,536 codes in total.
    for (std::uint32_t code = r.low; code <= r.high && visited < RANGE_CODE_BUDGET; ++code, ++visited) {
      const std::uint64_t cp = std::uint64_t{r.first} + (code - r.low);
      if (is_scalar(cp)) expanded[static_cast<std::uint16_t>(code)] = text::encode_utf8(static_cast<char32_t>(cp));
    }
    if (visited >= RANGE_CODE_BUDGET) break;
  }
  // Entries are written after the range expansion so that they replace range values for the same
  // code.
  for (const auto& [code, text] : entries) expanded[code] = text;

  ToUnicodeCMap out;
  out.code_bytes = code_bytes;
  // Codes are numbered from 1; a map of all 65,536 codes stops at 65,535 rather than wrapping
  // its last code onto 0.
  std::uint32_t next = 1;
  for (auto& [code, text] : expanded) {
    if (next > 0xFFFF) break;
    out.entries.emplace_hint(out.entries.end(), static_cast<std::uint16_t>(next++), std::move(text));
  }
  out.refresh_gap_fills();
  return out;
}

// Guesses destinations for short unmapped gaps between runs. A gap is filled only when the codes
// on both sides map to single characters of one class whose distance equals the code distance.
// Both runs, and any run just before or after them, must rise strictly. Example: 0x20 maps to 'C'
// and 0x23 to 'F', so d is 3 and 0x21 and 0x22 become 'D' and 'E'.
void ToUnicodeCMap::refresh_gap_fills() {
  // Sorting first keeps the binary search in destination() valid for every look-up below.
  sort_ranges(ranges);
  gap_fills.clear();
  if (code_bytes == 1 || codes_are_unicode) return;
  const auto runs = mapped_runs();
  std::vector<Plausible> memo(runs.size(), Plausible::Unknown);
  // Computes lazily and at most once per run whether every code in it maps to non-control text and
  // each code's first character exceeds the previous code's last character.
  auto plausible = [&](std::size_t k) {
    if (memo[k] == Plausible::Unknown) {
      bool ok = true;
      char32_t previous_last = 0;
      for (std::uint32_t code = runs[k].start; ok && code <= runs[k].end; ++code) {
        auto d = destination(static_cast<std::uint16_t>(code));
        if (!d || d->text().empty() || destination_is_control(d->text())) {
          ok = false;
          break;
        }
        if (code != runs[k].start && first_char(d->text()) <= previous_last) ok = false;
        previous_last = last_char(d->text());
      }
      memo[k] = ok ? Plausible::Yes : Plausible::No;
    }
    return memo[k] == Plausible::Yes;
  };

  std::map<std::uint16_t, char32_t> fills;
  for (std::size_t k = 0; k + 1 < runs.size(); ++k) {
    const auto e1 = runs[k].end;
    const auto s2 = runs[k + 1].start;
    const std::uint32_t d = std::uint32_t{s2} - e1;
    // Allows 1 to 32 unmapped codes between the runs.
    if (d < 2 || d > 33) continue;
    const auto a = single_char(e1);
    const auto b = single_char(s2);
    if (!a || !b) continue;
    const auto class_a = gap_fill_class(*a, 0);
    if (!class_a) continue;
    const auto class_b = gap_fill_class(*b, class_a->second);
    // Kind must match, and for letters the group must match too; digits carry their group through,
    // so only kind matters for them.
    if (!class_b || class_b->first != class_a->first || (class_a->first != 0 && class_b->second != class_a->second)) {
      continue;
    }
    // Character distance equal to code distance means the gap codes would continue one linear
    // mapping.
    if (*b <= *a || *b - *a != d) continue;
    bool between_ok = true;
    std::uint8_t carry = class_b->second;
    for (char32_t c = *a + 1; c < *b; ++c) {
      // Every character that would fill the gap must share the edge characters' class, so a gap
      // cannot bridge, for example, from upper case into punctuation.
      auto cls = is_scalar(c) ? gap_fill_class(c, carry) : std::nullopt;
      if (!cls || cls->first != class_a->first || (class_a->first != 0 && cls->second != class_a->second)) {
        between_ok = false;
        break;
      }
      carry = cls->second;
    }
    if (!between_ok || !plausible(k) || !plausible(k + 1)) continue;
    // The run before must also be plausible and end below where this run starts, so the rising
    // order holds across three runs.
    if (k > 0) {
      if (!plausible(k - 1)) continue;
      auto before = run_ends(runs[k - 1].start, runs[k - 1].end);
      auto here = run_ends(runs[k].start, runs[k].end);
      if (!before || !here || !(before->second < here->first)) continue;
    }
    if (k + 2 < runs.size() && (!plausible(k + 2) || !runs_rise_across(runs[k + 1], runs[k + 2]))) continue;
    for (std::uint32_t j = 1; j < d; ++j) {
      const char32_t c = *a + j;
      if (is_scalar(c)) fills[static_cast<std::uint16_t>(e1 + j)] = c;
    }
  }
  // gap_fills is assigned only once every pair has been checked.
  gap_fills = std::move(fills);
}

// An empty string is not a control destination. "\x01\x02" is one; "\t" is not.
bool destination_is_control(std::string_view text) {
  if (text.empty()) return false;
  while (!text.empty()) {
    std::size_t length = 0;
    if (!is_control_char(text::decode_one(text, length))) return false;
    text.remove_prefix(length);
  }
  return true;
}

// Returns kind (0 digit, 1 upper case, 2 lower case) and a group. ASCII letters get group 0.
// Digits pass carry back unchanged. Other characters are looked up in the block table, where ICU's
// case properties give the kind. Caseless characters and characters outside every block yield
// nullopt.
std::optional<std::pair<std::uint8_t, std::uint8_t>> gap_fill_class(char32_t c, std::uint8_t carry) {
  using Result = std::pair<std::uint8_t, std::uint8_t>;
  if (c >= '0' && c <= '9') return Result{0, carry};
  if (c >= 'A' && c <= 'Z') return Result{1, 0};
  if (c >= 'a' && c <= 'z') return Result{2, 0};
  struct Block {
    char32_t low, high;
    std::uint8_t group;
  };
  static constexpr Block BLOCKS[] = {
      {0x00C0, 0x00FF, 1}, {0x0100, 0x017F, 2}, {0x0180, 0x024F, 3}, {0x1E00, 0x1EFF, 4}, {0x0370, 0x03FF, 5},
      {0x0400, 0x04FF, 6}, {0x0500, 0x052F, 7}, {0x0531, 0x0587, 8}, {0x10A0, 0x10FF, 9}, {0x1C90, 0x1CBF, 9},
  };
  // The first block containing c decides, and two blocks that share a group number count as one
  // group.
  for (const auto& block : BLOCKS) {
    if (c < block.low || c > block.high) continue;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE)) return Result{1, block.group};
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE)) return Result{2, block.group};
    return std::nullopt;
  }
  return std::nullopt;
}

// Leading zeros are accepted, so "00041" gives 0x41, while "10000" fails. The limit is checked
// after each digit, so a long string cannot overflow value.
std::optional<std::uint16_t> parse_hex_u16(std::string_view input) {
  const auto digits = text::trim(input);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    auto d = hex_digit(static_cast<unsigned char>(c));
    if (!d) return std::nullopt;
    value = value * 16 + *d;
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Drops the whitespace listed below, then reads pairs of hex digits into bytes. One byte is taken
// as a Latin-1 code point; only tab and LF are kept among the controls. Anything longer must be
// UTF-16BE: "D83DDE00" gives U+1F600, and unpaired surrogates fail.
std::optional<std::string> hex_to_unicode_string(std::string_view input) {
  std::string digits;
  digits.reserve(input.size());
  for (char c : input) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') digits.push_back(c);
  }
  if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    auto hi = hex_digit(static_cast<unsigned char>(digits[i]));
    auto lo = hex_digit(static_cast<unsigned char>(digits[i + 1]));
    if (!hi || !lo) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*hi << 4 | *lo));
  }
  if (bytes.size() == 1) {
    const auto b = bytes[0];
    if (b == 0x09 || b == 0x0A) return std::string(1, static_cast<char>(b));
    if (b < 0x20 || (b >= 0x7F && b <= 0x9F)) return std::nullopt;
    return text::encode_utf8(b);
  }
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string chars;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs two more bytes for its low half.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      chars.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      chars.push_back(unit);
    }
  }
  // Runs of several whitespace characters that include a tab, LF or CR collapse to one tab, or to
  // one space when there is no tab. Dash runs that contain a soft hyphen, such as "002D00AD",
  // collapse to "-".
  if (chars.size() > 1) {
    const bool all_space = std::all_of(chars.begin(), chars.end(), [](char32_t c) { return text::is_white_space(c); });
    const bool has_line_space = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
      return c == '\t' || c == '\n' || c == '\r';
    });
    if (all_space && has_line_space) {
      return std::string(chars.find(U'\t') != std::u32string::npos ? "\t" : " ");
    }
    const bool has_soft_hyphen = chars.find(U'\u00AD') != std::u32string::npos;
    const bool all_dashes = std::all_of(chars.begin(), chars.end(), [](char32_t c) {
      return c == '-' || c == 0xAD || (c >= 0x2010 && c <= 0x2013) || c == 0x2212;
    });
    if (has_soft_hyphen && all_dashes) return std::string("-");
  }
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

// A string that is exactly one character in U+F000–U+F0FF is shifted down by 0xF000, so U+F041
// gives "A"; any other input is returned unchanged.
std::string strip_pua_text(std::string_view input) {
  std::size_t length = 0;
  const char32_t c = text::decode_one(input, length);
  if (length == input.size() && c >= 0xF000 && c <= 0xF0FF) return text::encode_utf8(c - 0xF000);
  return std::string(input);
}

}  // namespace leafmill::tounicode
