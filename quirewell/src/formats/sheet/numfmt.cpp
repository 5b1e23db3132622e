// Number-format codes: the section tokenizer and classifier, the split of a code into
// sections and the resolution of a style's format id.
#include "formats/sheet/numfmt.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace quirewell::formats::sheet::numfmt {

namespace {

using K = Tok::Kind;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Bytes of the UTF-8 character starting at `text[i]` (1 for stray bytes).
std::size_t char_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The length comes from the lead byte alone: below 0xC0 (ASCII or a continuation byte) it is 1,
  // 0xC0 to 0xDF gives 2, 0xE0 to 0xEF gives 3 and anything higher gives 4. For example, lead 0xE2
  // gives 3.
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The length is clamped to the bytes that remain, so a sequence cut short at the end never
  // reaches past the text.
  return std::min(n, text.size() - i);
}

// Case-insensitive prefix test at offset `at`. Only the text side is lowercased, so `word` must
// already be lowercase, and `at` must not be past the end.
bool starts_with_icase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower(text[at + k]) != word[k]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Whole-string unsigned integer: one optional leading '+', then digits filling the rest. "+12"
// gives 12, while "", "12x" and "-1" give none.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Accepts the eight colour names in any case, or "color" followed by optional spaces and an index
// from 1 to 56. "Color 10" and "COLOR7" pass; "color0" and "color 57" fail.
bool is_colour(std::string_view text) {
  std::string low;
  for (char c : text) low.push_back(lower(c));
  static constexpr std::array<std::string_view, 8> names = {"red", "blue", "cyan", "black", "green", "white", "yellow", "magenta"};
  if (std::find(names.begin(), names.end(), low) != names.end()) return true;
  std::string_view rest = low;
  if (!rest.starts_with("color")) return false;
  rest.remove_prefix(5);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  if (rest.empty() || rest.front() == '-') return false;
  const auto number = parse_unsigned(rest);
  return number && *number >= 1 && *number <= 56;
}

// Collects what tokenizing one section finds besides the tokens. `parse_section` picks the section
// kind from `general`, `dates` and the token kinds.
struct Scan {
  std::vector<Tok> tokens;
  std::vector<char> dates;  // one letter per date or time run, in order
  std::optional<std::size_t> general;  // token index of the General word
  std::optional<Condition> condition;
  bool elapsed = false;
};

Tok token(K kind) {
  Tok t;
  t.kind = kind;
  return t;
}

// Handles the text between '[' and ']', and returning false rejects the whole section. Currency,
// condition and elapsed brackets update `scan`, while a colour bracket is accepted and leaves no
// token.
bool read_bracket(std::string_view inside, Scan& scan) {
  if (inside.empty()) return false;
  const char first = inside.front();
  if (first == '$') {
    // "[$abc-1]" adds the literal "abc". Everything from the first '-' on is dropped, so "[$-1]"
    // adds nothing.
    std::string_view text = inside.substr(1);
    text = text.substr(0, text.find('-'));
    if (!text.empty()) push_literal(scan.tokens, text);
    return true;
  }
  if (first == '<' || first == '=' || first == '>') {
    // A section may hold one condition; a second condition bracket fails the section.
    if (scan.condition) return false;
    Condition condition;
    std::size_t length = 1;
    // Two-character operators are checked first, so "<=5" is not read as "<" with the operand
    // "=5".
    const std::string_view two = inside.substr(0, 2);
    if (two == "<=") {
      condition.op = Condition::Op::Le, length = 2;
    } else if (two == ">=") {
      condition.op = Condition::Op::Ge, length = 2;
    } else if (two == "<>") {
      condition.op = Condition::Op::Ne, length = 2;
    } else {
      condition.op = first == '<' ? Condition::Op::Lt : first == '>' ? Condition::Op::Gt : Condition::Op::Eq;
    }
    // The operand may have spaces around it, so "[>= 100]" gives Ge with 100. An operand that does
    // not parse fails the section.
    const auto operand = parse_decimal(trim(inside.substr(length)));
    if (!operand) return false;
    condition.operand = *operand;
    scan.condition = condition;
    return true;
  }
  const char letter = lower(first);
  // Matches "[h]", "[mm]" or "[SSS]", where every character is the same letter. Such a run counts
  // as one date or time entry and marks the section as elapsed time.
  if ((letter == 'h' || letter == 'm' || letter == 's') &&
      std::all_of(inside.begin(), inside.end(), [&](char c) { return lower(c) == letter; })) {
    scan.elapsed = true;
    scan.dates.push_back(letter);
    return true;
  }
  return is_colour(inside);
}

// Walks the section one character at a time, producing tokens and date entries. Any character
// outside the handled set, an unclosed quote or bracket, or a malformed keyword makes the whole
// section fail.
std::optional<Scan> tokenize(std::string_view s) {
  Scan scan;
  auto& tokens = scan.tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    switch (c) {
      // push_literal merges consecutive literal characters, so "$ (" becomes a single Literal
      // token.
      case ' ': case '$': case '(': case ')': case '+': case '-': case ':':
        push_literal(tokens, s.substr(i, 1));
        ++i;
        break;
      case '"': {
        const auto close = s.find('"', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (close > i + 1) push_literal(tokens, s.substr(i + 1, close - i - 1));
        i = close + 1;
        break;
      }
      // Each of these consumes the next whole UTF-8 character: '\' emits it as a literal, '_'
      // emits a Space token in its place, and '*' drops it. One of these at the very end, with
      // nothing after it, fails the section.
      case '\\': case '_': case '*': {
        if (i + 1 >= s.size()) return std::nullopt;
        const std::size_t n = char_length(s, i + 1);
        if (c == '\\') push_literal(tokens, s.substr(i + 1, n));
        if (c == '_') tokens.push_back(token(K::Space));
        i += 1 + n;
        break;
      }
      case '#': case '0': case '?': {
        Tok t = token(K::Digit);
        t.placeholder = c;
        tokens.push_back(std::move(t));
        ++i;
        break;
      }
      case '.': tokens.push_back(token(K::Point)), ++i; break;
      case '%': tokens.push_back(token(K::Percent)), ++i; break;
      case ',': tokens.push_back(token(K::Comma)), ++i; break;
      case '/': tokens.push_back(token(K::Slash)), ++i; break;
      case '@': tokens.push_back(token(K::At)), ++i; break;
      case 'E': case 'e': {
        // 'E' or 'e' is only valid when a sign follows directly; "0E+00" works and "0E00" fails.
        if (i + 1 >= s.size() || (s[i + 1] != '+' && s[i + 1] != '-')) return std::nullopt;
        Tok t = token(K::Exponent);
        t.plus = s[i + 1] == '+';
        tokens.push_back(std::move(t));
        i += 2;
        break;
      }
      case 'G': case 'g':
        if (!starts_with_icase(s, i, "general")) return std::nullopt;
        // The General word leaves no token. Its position is the index the next token will take,
        // which later splits the prefix from the suffix.
        scan.general = tokens.size();
        i += 7;
        break;
      case 'A': case 'a':
        if (starts_with_icase(s, i, "am/pm")) {
          i += 5;
        } else if (starts_with_icase(s, i, "a/p")) {
          i += 3;
        } else {
          return std::nullopt;
        }
        scan.dates.push_back('a');
        break;
      // A run of one letter collapses into one entry, so "yyyy" and "yy" both add a single 'y'.
      // Whether 'm' means month or minute is left to `parse_section`.
      case 'D': case 'H': case 'M': case 'S': case 'Y': case 'd': case 'h': case 'm': case 's': case 'y': {
        const char letter = lower(c);
        while (i < s.size() && lower(s[i]) == letter) ++i;
        scan.dates.push_back(letter);
        break;
      }
      // Only 1 to 9 start a DigitRun, because '0' is a placeholder. A run such as "16" becomes one
      // token with its digits kept as text.
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        Tok t = token(K::DigitRun);
        t.text = std::string(s.substr(start, i - start));
        tokens.push_back(std::move(t));
        break;
      }
      case '[': {
        const auto close = s.find(']', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (!read_bracket(s.substr(i + 1, close - i - 1), scan)) return std::nullopt;
        i = close + 1;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return scan;
}

// A Space token renders as one space, whatever character followed its '_'.
std::string token_text(const Tok& t) { return t.kind == K::Space ? std::string(" ") : t.text; }

// Works in three passes. The first marks each placeholder with the part it belongs to, the second
// resolves commas and drops those that are not literal, and the third counts placeholders per
// part.
std::optional<Section> classify_numeric(Scan& scan, Section section) {
  std::vector<Tok>& tokens = scan.tokens;
  DigitPart part = DigitPart::Integer;
  bool fraction = false;
  bool literal_denominator = false;
  bool exponent_seen = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Tok& t = tokens[i];
    switch (t.kind) {
      case K::Digit:
        if (literal_denominator) return std::nullopt;
        t.part = part;
        break;
      case K::Point:
        // A second point, or a point after an exponent or a fraction bar, fails the section.
        if (part != DigitPart::Integer) return std::nullopt;
        part = DigitPart::Decimal;
        break;
      case K::Exponent:
        if (exponent_seen || (part != DigitPart::Integer && part != DigitPart::Decimal)) return std::nullopt;
        exponent_seen = true;
        part = DigitPart::Exponent;
        section.scientific = true;
        break;
      case K::Percent:
        ++section.percent;
        break;
      // A slash is a fraction bar only when placeholders of the integer part sit directly before
      // it, and those become the numerator. In "# ?/?" the space stops the run, so '#' stays
      // integer, the first '?' is the numerator and the last is the denominator.
      case K::Slash: {
        std::size_t run = 0;
        while (run < i && tokens[i - 1 - run].kind == K::Digit && tokens[i - 1 - run].part == DigitPart::Integer) ++run;
        // Any other slash, including one after the first fraction bar, stays as the literal text
        // "/".
        if (part != DigitPart::Integer || fraction || run == 0) {
          t.kind = K::Literal;
          t.text = "/";
          break;
        }
        fraction = true;
        for (std::size_t k = i - run; k < i; ++k) tokens[k].part = DigitPart::Numerator;
        part = DigitPart::Denominator;
        // A number right after the bar, as in "# ?/8", fixes the denominator. The run becomes
        // literal text and the extra increment skips it, and any placeholder after it fails the
        // section.
        if (i + 1 < tokens.size() && tokens[i + 1].kind == K::DigitRun) {
          const auto denominator = parse_unsigned(tokens[i + 1].text);
          if (!denominator) return std::nullopt;
          section.kind = Section::Kind::FixedFraction;
          section.fixed_denominator = *denominator;
          tokens[i + 1].kind = K::Literal;
          literal_denominator = true;
          ++i;
        }
        break;
      }
      // A digit run in any position other than a fixed denominator has no meaning in a number
      // section.
      case K::DigitRun:
        return std::nullopt;
      default:
        break;
    }
  }
  // Commas: scaling after the last placeholder, grouping between placeholders, else literal.
  std::optional<std::size_t> first_digit;
  std::optional<std::size_t> last_digit;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != K::Digit) continue;
    if (!first_digit) first_digit = i;
    last_digit = i;
  }
  std::vector<Tok> kept;
  kept.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Tok& t = tokens[i];
    if (t.kind == K::Comma) {
      // With no placeholder at all, or before the first placeholder, a comma stays as the literal
      // ",".
      if (!first_digit || i < *first_digit) {
        t.kind = K::Literal;
        t.text = ",";
      } else if (i > *last_digit) {
        ++section.scaling;
        continue;
      } else {
        section.grouping = true;
        continue;
      }
    }
    kept.push_back(std::move(t));
  }
  for (const Tok& t : kept) {
    if (t.kind != K::Digit) continue;
    switch (t.part) {
      case DigitPart::Integer: ++section.integer; break;
      case DigitPart::Decimal: ++section.decimal; break;
      case DigitPart::Exponent: ++section.exponent; break;
      case DigitPart::Numerator: ++section.numerator; break;
      case DigitPart::Denominator: ++section.denominator; break;
    }
  }
  // An exponent marker needs placeholders after it. A numerator needs a denominator, either as
  // placeholders or as a fixed number, so "?/" fails.
  if (section.scientific && section.exponent == 0) return std::nullopt;
  if (section.numerator > 0 && section.denominator == 0 && !literal_denominator) return std::nullopt;
  section.tokens = std::move(kept);
  return section;
}

}  // namespace

// Uses the same whole-string rule as parse_unsigned, but for doubles. A leading '-' is read by
// from_chars itself, so "-2.5" gives -2.5.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool Condition::holds(double value) const {
  switch (op) {
    case Op::Lt: return value < operand;
    case Op::Le: return value <= operand;
    case Op::Gt: return value > operand;
    case Op::Ge: return value >= operand;
    case Op::Eq: return value == operand;
    case Op::Ne: return value != operand;
  }
  // Reached only for an op value outside the enumerators.
  return false;
}

void push_literal(std::vector<Tok>& tokens, std::string_view text) {
  if (!tokens.empty() && tokens.back().kind == K::Literal) {
    tokens.back().text += text;
    return;
  }
  Tok t = token(K::Literal);
  t.text = std::string(text);
  tokens.push_back(std::move(t));
}

// Chooses the kind in this order: General if the General word occurred, then DateTime if there is
// any date or time entry, then Text if '@' occurs, and otherwise a number section. The condition
// bracket is kept whatever kind results.
std::optional<Section> parse_section(std::string_view text) {
  auto scan = tokenize(text);
  if (!scan) return std::nullopt;
  Section section;
  section.condition = scan->condition;
  if (scan->general) {
    // General may not be mixed with date letters, and only literals and spaces may surround it.
    // For example, "\"Total \"General" gives the prefix "Total ".
    if (!scan->dates.empty()) return std::nullopt;
    for (std::size_t i = 0; i < scan->tokens.size(); ++i) {
      const Tok& t = scan->tokens[i];
      if (t.kind != K::Literal && t.kind != K::Space) return std::nullopt;
      (i < *scan->general ? section.prefix : section.suffix) += token_text(t);
    }
    section.kind = Section::Kind::General;
    return section;
  }
  if (!scan->dates.empty()) {
    for (const Tok& t : scan->tokens) {
      if (t.kind == K::DigitRun || t.kind == K::Exponent || t.kind == K::At) return std::nullopt;
    }
    section.kind = Section::Kind::DateTime;
    section.elapsed = scan->elapsed;
    const auto& dates = scan->dates;
    for (std::size_t i = 0; i < dates.size(); ++i) {
      const char d = dates[i];
      if (d == 'a' || d == 'h' || d == 's') {
        section.has_time = true;
      } else if (d == 'd' || d == 'y') {
        section.has_date = true;
      } else if ((i > 0 && dates[i - 1] == 'h') || (i + 1 < dates.size() && dates[i + 1] == 's')) {
        section.has_time = true;
      } else {
        section.has_date = true;
      }
    }
    // An elapsed bracket makes the section time only, even when it also has day or year letters.
    if (section.elapsed) {
      section.has_date = false;
      section.has_time = true;
    }
    return section;
  }
  const bool is_text = std::any_of(scan->tokens.begin(), scan->tokens.end(), [](const Tok& t) { return t.kind == K::At; });
  if (is_text) {
    for (Tok& t : scan->tokens) {
      // Text sections allow only '@' and literals. Percent and comma signs are turned into literal
      // text here because their tokens carry no text.
      if (t.kind == K::Digit || t.kind == K::Point || t.kind == K::DigitRun || t.kind == K::Exponent || t.kind == K::Slash) {
        return std::nullopt;
      }
      if (t.kind == K::Percent || t.kind == K::Comma) {
        t.text = t.kind == K::Percent ? "%" : ",";
        t.kind = K::Literal;
      }
    }
    section.kind = Section::Kind::Text;
    section.tokens = std::move(scan->tokens);
    return section;
  }
  return classify_numeric(*scan, std::move(section));
}

// Splits the code on ';' wherever it falls outside quotes, brackets and escapes, parses each
// piece, then checks that the sections fit together. Any failure gives nullptr.
std::shared_ptr<const NumberFormat> NumberFormat::parse(std::string_view code) {
  std::vector<std::string> texts(1);
  std::size_t i = 0;
  auto copy_until = [&](char close) {
    const auto end = code.find(close, i + 1);
    if (end == std::string_view::npos) return false;
    texts.back() += code.substr(i, end + 1 - i);
    i = end + 1;
    return true;
  };
  while (i < code.size()) {
    const char c = code[i];
    if (c == '"' || c == '[') {
      if (!copy_until(c == '"' ? '"' : ']')) return nullptr;
    } else if (c == '\\' || c == '_' || c == '*') {
      // An escape copies itself and the next byte, so an escaped ';' does not split. The rest of a
      // multibyte character is copied by the following iterations.
      if (i + 1 >= code.size()) return nullptr;
      texts.back() += code.substr(i, 2);
      i += 2;
    } else if (c == ';') {
      texts.emplace_back();
      ++i;
    } else {
      texts.back() += c;
      ++i;
    }
  }
  // More than three separators fail. Empty pieces still parse: in "0;-0;;@" the third piece
  // becomes a Number section with no placeholders.
  if (texts.size() > 4) return nullptr;
  auto format = std::make_shared<NumberFormat>();
  std::size_t conditions = 0;
  for (const auto& text : texts) {
    auto section = parse_section(text);
    if (!section) return nullptr;
    if (section->condition) ++conditions;
    format->sections.push_back(std::move(*section));
  }
  const auto& sections = format->sections;
  // At most two sections may have conditions. Only the last section may be Text, and a Text last
  // section may not carry a condition.
  if (conditions > 2) return nullptr;
  for (std::size_t k = 0; k + 1 < sections.size(); ++k) {
    if (sections[k].kind == Section::Kind::Text) return nullptr;
  }
  if (sections.back().kind == Section::Kind::Text && sections.back().condition) return nullptr;
  // A fourth section must be Text, or a number section without placeholders such as a bare
  // literal.
  if (sections.size() == 4) {
    const Section& fourth = sections[3];
    if (fourth.kind != Section::Kind::Text && !(fourth.is_numeric() && fourth.placeholders() == 0)) return nullptr;
  }
  return format;
}

}  // namespace quirewell::formats::sheet::numfmt

namespace quirewell::formats::sheet::xlsx {

namespace {
// Returns built-in codes for the ids listed; any other id gives none.
std::optional<std::string_view> builtin_code(std::uint32_t id) {
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return std::nullopt;
  }
}
}  // namespace

// The workbook's own code wins over a built-in code with the same id. An id with neither, an empty
// custom code, or a code that fails to parse gives nullptr.
numfmt::FormatRef resolve_format(std::uint32_t id, const std::map<std::uint32_t, std::string>& custom) {
  std::string_view code;
  if (const auto it = custom.find(id); it != custom.end()) {
    code = it->second;
  } else if (const auto builtin = builtin_code(id)) {
    code = *builtin;
  }
  if (code.empty()) return nullptr;
  return numfmt::NumberFormat::parse(code);
}

// Results, nullptr included, are stored on the first request, so each id is parsed once and styles
// naming the same id share one NumberFormat. `custom_` is held by reference and must outlive the
// cache.
CellFormat FormatCache::get(std::uint32_t id) {
  auto it = resolved_.find(id);
  if (it == resolved_.end()) it = resolved_.emplace(id, resolve_format(id, custom_)).first;
  return CellFormat{it->second};
}

}  // namespace quirewell::formats::sheet::xlsx
