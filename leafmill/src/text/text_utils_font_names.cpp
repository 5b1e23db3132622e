// What a font's name says about its weight and slant.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>

#include "leafmill/text_utils.hpp"
#include "text/text.hpp"

namespace leafmill::text_utils {

namespace {

// Lower-cases with ICU in the root locale, so all of Unicode is folded and the result does not
// follow the process locale; the weight parser below uses ASCII lowering instead.
std::string full_lower(std::string_view name) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Plain substring tests, not word matches: "bold" is also found inside "kobold".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.contains(w)) return true;
  }
  return false;
}

bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

// One word of a font name. segment counts only non-empty segments, because empty ones between
// adjacent separators are skipped without advancing the count. "Helvetica-BoldOblique" gives
// "Helvetica" (0,0), "Bold" (1,0) and "Oblique" (1,1, last).
struct Piece {
  std::string text;  // as written
  std::size_t segment = 0;
  std::size_t index = 0;  // within the segment
  bool last_in_segment = false;
};

// Splits at each '-', '_', ',', ' ' and '.', then splits each segment again where an upper-case
// letter follows a lower-case one.
std::vector<Piece> pieces_of(std::string_view name) {
  std::vector<Piece> out;
  std::size_t segment = 0;
  std::size_t start = 0;
  auto add_segment = [&](std::string_view seg) {
    if (seg.empty()) return;
    std::size_t index = 0;
    std::string current;
    char32_t previous = 0;
    for (char32_t c : text::code_points(seg)) {
      // Only a lower-to-upper step starts a new piece, so runs of capitals or digits stay
      // together: "ExtraBold" gives "Extra" and "Bold", while "XBOLD" stays whole.
      if (!current.empty() && is_upper(c) && is_lower(previous)) {
        out.push_back({std::move(current), segment, index++, false});
        current.clear();
      }
      text::append_utf8(current, c);
      previous = c;
    }
    out.push_back({std::move(current), segment, index, true});
    ++segment;
  };
  // Running i to size, one past the last byte, flushes the final segment without a separate call.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || std::string_view("-_, .").contains(name[i])) {
      add_segment(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

struct Word {
  std::string_view word;
  std::uint16_t weight;
};

// Exact, case-folded matches of a whole piece, on the 100-900 scale.
constexpr Word WHOLE_WORDS[] = {
    {"thin", 100},      {"hairline", 100},  {"extralight", 200}, {"ultralight", 200}, {"light", 300},
    {"book", 400},      {"normal", 400},    {"regular", 400},    {"roman", 400},      {"medium", 500},
    {"demi", 600},      {"semibold", 600},  {"demibold", 600},   {"bold", 700},       {"extrabold", 800},
    {"ultrabold", 800}, {"black", 900},     {"heavy", 900},      {"ultra", 900},      {"extrablack", 900}};

// Consulted only for mixed-case pieces after the first, so "Bd" in "HelveticaBd" gives 700 while
// an all-capital "BD" gives nothing.
constexpr Word ABBREVIATIONS[] = {
    {"th", 100},  {"xlt", 200}, {"ultlt", 200}, {"lt", 300},   {"reg", 400},  {"rg", 400},  {"bk", 400},
    {"med", 500}, {"md", 500},  {"medi", 500},  {"sbd", 600},  {"sb", 600},   {"dm", 600},  {"smbd", 600},
    {"dmbd", 600}, {"bd", 700}, {"xbd", 800},   {"ult", 900},  {"blk", 900},  {"hv", 900},  {"xblk", 900}};

// Rows 1-6 are the compound words, 7-19 the simple ones.
constexpr Word SUBSTRINGS[] = {
    {"extralight", 200}, {"ultralight", 200}, {"extrabold", 800}, {"ultrabold", 800}, {"semibold", 600},
    {"demibold", 600},   {"black", 900},      {"heavy", 900},     {"ultra", 900},     {"bold", 700},
    {"demi", 600},       {"medium", 500},     {"light", 300},     {"regular", 400},   {"roman", 400},
    {"book", 400},       {"normal", 400},     {"thin", 100},      {"hairline", 100}};

template <std::size_t N>
std::optional<std::uint16_t> lookup(const Word (&table)[N], std::string_view w) {
  for (const auto& entry : table) {
    if (entry.word == w) return entry.weight;
  }
  return std::nullopt;
}

bool any_of_words(std::string_view w, std::initializer_list<std::string_view> words) {
  for (auto x : words) {
    if (w == x) return true;
  }
  return false;
}

bool mixed_case(std::string_view piece) {
  bool upper = false;
  bool lower = false;
  for (char32_t c : text::code_points(piece)) {
    upper = upper || is_upper(c);
    lower = lower || is_lower(c);
  }
  return upper && lower;
}

// Accepts 'W' or 'w', an optional '+', then digits worth 1 to 9, and returns a hundred times that:
// "W6" and "w+06" give 600, while "W10", or a digit run too long for uint16, gives none.
std::optional<std::uint16_t> w_number(std::string_view piece) {
  if (piece.empty() || (piece[0] != 'W' && piece[0] != 'w')) return std::nullopt;
  auto rest = piece.substr(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t value = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  if (value < 1 || value > 9) return std::nullopt;
  return static_cast<std::uint16_t>(value * 100);
}

// The weight word a piece holds inside it (capitals or lower case only).
std::optional<std::uint16_t> weight_word_substring(std::string w, bool first_segment) {
  // In the first segment the word must end the piece once one trailing "psmt", "mt" or "ps" is
  // cut: "timesboldpsmt" becomes "timesbold" and gives 700. Compounds come first in the table, so
  // "fooextrabold" gives 800, not the 700 of its "bold" ending.
  if (first_segment) {
    for (std::string_view tail : {"psmt", "mt", "ps"}) {
      if (w.ends_with(tail)) {
        w.resize(w.size() - tail.size());
        break;
      }
    }
    for (const auto& entry : SUBSTRINGS) {
      if (w.ends_with(entry.word)) return entry.weight;
    }
    return std::nullopt;
  }
  // Elsewhere any compound in the piece wins, in table order; failing that, the simple word that
  // starts latest wins, so "boldlight" gives 300, and ">=" lets a later row take a tie.
  for (std::size_t row = 0; row < 6; ++row) {
    if (w.contains(SUBSTRINGS[row].word)) return SUBSTRINGS[row].weight;
  }
  std::optional<std::uint16_t> best;
  std::size_t best_at = 0;
  for (std::size_t row = 6; row < std::size(SUBSTRINGS); ++row) {
    const auto at = w.rfind(SUBSTRINGS[row].word);
    if (at == std::string::npos) continue;
    if (!best || at >= best_at) {
      best = SUBSTRINGS[row].weight;
      best_at = at;
    }
  }
  return best;
}

bool only_capitals_and_digits(std::string_view piece) {
  for (char32_t c : text::code_points(piece)) {
    if (!is_upper(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

// A later piece overwrites an earlier result, so the weight returned is the last one accepted, or
// none when no piece yields one.
std::optional<std::uint16_t> font_weight_from_name(std::string_view name) {
  // Everything through the first '+' is dropped, so "ABCDEF+Arial-Bold" is read as "Arial-Bold".
  if (auto plus = name.find('+'); plus != std::string_view::npos) name.remove_prefix(plus + 1);
  const auto pieces = pieces_of(name);
  std::optional<std::uint16_t> result;
  std::size_t k = 0;
  while (k < pieces.size()) {
    const auto& piece = pieces[k];
    const auto w = text::ascii_lower(piece.text);
    // The next piece is taken whatever its segment, so "Extra-Bold" pairs just as "ExtraBold"
    // does.
    const auto n = k + 1 < pieces.size() ? text::ascii_lower(pieces[k + 1].text) : std::string();
    const bool first = piece.segment == 0 && piece.index == 0;
    std::optional<std::uint16_t> weight;
    std::size_t span = 1;
    const bool extra = any_of_words(w, {"x", "ult", "extra", "ultra"});
    const bool semi = any_of_words(w, {"sm", "dm", "semi", "demi"});
    // Two-piece compounds: an extra word before a light word gives 200, before a bold word 800,
    // before a black word 900; a semi word before a bold word gives 600. Such a pair consumes both
    // pieces.
    if (extra && any_of_words(n, {"lt", "light"})) {
      weight = 200;
    } else if ((extra || semi) && any_of_words(n, {"bd", "bold"})) {
      weight = extra ? 800 : 600;
    } else if (extra && any_of_words(n, {"blk", "black"})) {
      weight = 900;
    }
    if (weight) {
      span = 2;
    } else if (auto whole = lookup(WHOLE_WORDS, w)) {
      weight = whole;
    } else if (auto number = first ? std::nullopt : w_number(piece.text)) {
      weight = number;
    } else if (!first && mixed_case(piece.text)) {
      weight = lookup(ABBREVIATIONS, w);
    }
    if (weight) {
      bool accepted = false;
      // A weight outside the first segment is always taken. Inside it, the first piece is never
      // taken, and a later piece only when every following piece of that segment is capitals and
      // digits or a width or slant word: "ArialBoldItalic" keeps 700, "FooBoldFace" keeps nothing
      // because "Face" follows.
      if (piece.segment > 0) {
        accepted = true;
      } else if (!first) {
        const std::size_t last = k + span - 1;
        accepted = true;
        for (std::size_t j = last + 1; j < pieces.size() && pieces[j].segment == pieces[last].segment; ++j) {
          const auto later = text::ascii_lower(pieces[j].text);
          if (!only_capitals_and_digits(pieces[j].text) &&
              !any_of_words(later, {"it", "cn", "cd", "obl", "ext", "std", "pro", "ital", "cond", "italic", "narrow",
                                    "oblique", "extended", "expanded", "condensed", "compressed"})) {
            accepted = false;
            break;
          }
        }
      }
      if (accepted) result = weight;
      // A matched piece is stepped over even when rejected, so the substring search below is not
      // tried on it.
      k += span;
      continue;
    }
    // The substring search runs only on pieces written in one case, such as "ARIALBOLD" or
    // "arialbold".
    if (!mixed_case(piece.text)) {
      if (auto found = weight_word_substring(w, piece.segment == 0)) result = found;
    }
    ++k;
  }
  return result;
}

bool is_italic_font(std::string_view name) {
  // Substring tests on the lower-cased name, so "-it" matches a final "-It" and also any segment
  // that starts with "it".
  return contains_any(full_lower(name), {"italic", "oblique", "-it", "_it", "slant", "inclined", "kursiv"});
}

bool is_bold_font(std::string_view name) {
  // A parsed weight of 600 or more decides at once; otherwise the bold-like substrings below are
  // tried.
  if (auto weight = font_weight_from_name(name); weight && *weight >= 600) return true;
  const auto lower = full_lower(name);
  if (contains_any(lower, {"bold", "-bd", "_bd", "black", "heavy", "demibold", "semibold", "demi-bold", "semi-bold",
                           "extrabold", "ultrabold"})) {
    return true;
  }
  // "Medium" counts as bold unless "MediumItalic" appears, and a "-Medi" abbreviation counts when
  // "medium" is absent: "Foo-Medium" is bold, "Foo-MediumItalic" is not.
  if (lower.contains("medium")) return !lower.contains("mediumitalic");
  return lower.contains("-medi") && !lower.contains("mediumital");
}

}  // namespace leafmill::text_utils
