// The TeX builder: escapes, the spacing rule and styled letters.
#include "quirewell/shared/math/tex.hpp"

#include <algorithm>
#include <array>

#include "text/text.hpp"

namespace quirewell::shared::math::tex {
namespace {

// ASCII letters only; TeX control word names are made of these, so this test decides where a
// control word ends and when a separating space is needed.
bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool is_math_special(char32_t c) {
  return c == U'#' || c == U'$' || c == U'%' || c == U'&' || c == U'_' || c == U'{' || c == U'}';
}

// A character read as a styled letter: the variant (none for plain italic) and its base letter.
struct Styled {
  std::optional<MathVariant> variant;
  char32_t base;
};

struct Letterlike {
  char32_t code_point;
  MathVariant variant;
  char32_t base;
};
using enum MathVariant;
constexpr Letterlike LETTERLIKE[] = {
    {0x2102, DoubleStruck, U'C'}, {0x210A, Script, U'g'},       {0x210B, Script, U'H'},
    {0x210C, Fraktur, U'H'},      {0x210D, DoubleStruck, U'H'}, {0x2110, Script, U'I'},
    {0x2111, Fraktur, U'I'},      {0x2112, Script, U'L'},       {0x2115, DoubleStruck, U'N'},
    {0x2119, DoubleStruck, U'P'}, {0x211A, DoubleStruck, U'Q'}, {0x211B, Script, U'R'},
    {0x211C, Fraktur, U'R'},      {0x211D, DoubleStruck, U'R'}, {0x2124, DoubleStruck, U'Z'},
    {0x2128, Fraktur, U'Z'},      {0x212C, Script, U'B'},       {0x212D, Fraktur, U'C'},
    {0x212F, Script, U'e'},       {0x2130, Script, U'E'},       {0x2131, Script, U'F'},
    {0x2133, Script, U'M'},       {0x2134, Script, U'o'},
};

using Style = std::optional<MathVariant>;
// Indexed by block: each block of 52 code points holds 26 capitals then 26 small letters, 13
// blocks in all. Index 1, the plain italic block, has no variant.
constexpr Style ALPHANUMERIC_STYLES[13] = {Bold,      std::nullopt, BoldItalic, Script,    Script,
                                           Fraktur,   DoubleStruck, Fraktur,    SansSerif, SansSerif,
                                           SansSerif, SansSerif,    Monospace};
constexpr Style GREEK_STYLES[5] = {Bold, std::nullopt, BoldItalic, SansSerif, SansSerif};
constexpr Style DIGIT_STYLES[5] = {Bold, DoubleStruck, SansSerif, SansSerif, Monospace};
constexpr char32_t GREEK_LETTERS[58] = {
    U'Α', U'Β', U'Γ', U'Δ', U'Ε', U'Ζ', U'Η', U'Θ', U'Ι', U'Κ', U'Λ', U'Μ', U'Ν', U'Ξ', U'Ο',
    U'Π', U'Ρ', U'ϴ', U'Σ', U'Τ', U'Υ', U'Φ', U'Χ', U'Ψ', U'Ω', U'∇', U'α', U'β', U'γ', U'δ',
    U'ε', U'ζ', U'η', U'θ', U'ι', U'κ', U'λ', U'μ', U'ν', U'ξ', U'ο', U'π', U'ρ', U'ς', U'σ',
    U'τ', U'υ', U'φ', U'χ', U'ψ', U'ω', U'∂', U'ϵ', U'ϑ', U'ϰ', U'ϕ', U'ϱ', U'ϖ'};

std::optional<Styled> styled(char32_t c) {
  // 0x210E lies inside the letterlike range, so it is caught first; it gets no variant and is
  // written as a plain h.
  if (c == 0x210E) return Styled{std::nullopt, U'h'};
  // Inside this range only listed code points count; others, such as 0x2103, yield none rather
  // than falling through to later tests.
  if (c >= 0x2102 && c <= 0x2134) {
    const auto it = std::lower_bound(std::begin(LETTERLIKE), std::end(LETTERLIKE), c,
                                     [](const Letterlike& e, char32_t v) { return e.code_point < v; });
    if (it != std::end(LETTERLIKE) && it->code_point == c) return Styled{it->variant, it->base};
    return std::nullopt;
  }
  // Example: 0x1D41A gives offset 26, block 0 (Bold) and position 26, base 'a'. 0x1D44E gives
  // offset 78, block 1 (no variant) and position 26, again 'a'.
  if (c >= 0x1D400 && c <= 0x1D6A3) {
    const char32_t offset = c - 0x1D400;
    const char32_t position = offset % 52;
    const char32_t base = position < 26 ? U'A' + position : U'a' + (position - 26);
    return Styled{ALPHANUMERIC_STYLES[offset / 52], base};
  }
  // Example: 0x1D6A8 gives offset 0, so Bold with the first entry of GREEK_LETTERS. The top of the
  // range, offset 289, falls in block 4, the last style.
  if (c >= 0x1D6A8 && c <= 0x1D7C9) {
    const char32_t offset = c - 0x1D6A8;
    return Styled{GREEK_STYLES[offset / 58], GREEK_LETTERS[offset % 58]};
  }
  // The top of the range, offset 49, gives block 4 (Monospace) and digit '9'.
  if (c >= 0x1D7CE && c <= 0x1D7FF) {
    const char32_t offset = c - 0x1D7CE;
    return Styled{DIGIT_STYLES[offset / 10], U'0' + offset % 10};
  }
  return std::nullopt;
}

// The comparison is case-sensitive, so "Pr" matches here but "pr" becomes \operatorname{pr}.
constexpr std::array<std::string_view, 32> FUNCTION_NAMES = {
    "arccos", "arcsin", "arctan", "arg", "cos", "cosh", "cot", "coth", "csc", "deg", "det",
    "dim",    "exp",    "gcd",    "hom", "inf", "ker",  "lg",  "lim",  "liminf", "limsup", "ln",
    "log",    "max",    "min",    "Pr",  "sec", "sin",  "sinh", "sup", "tan", "tanh"};

// Calls `each` with every character of UTF-8 text (ill-formed bytes as U+FFFD).
template <class F>
void for_each_char(std::string_view s, F&& each) {
  while (!s.empty()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(s, length);
    each(c);
    s.remove_prefix(length);
  }
}

}  // namespace

std::string_view variant_command(MathVariant variant) {
  switch (variant) {
    case Bold: return R"(\mathbf)";
    case BoldItalic: return R"(\boldsymbol)";
    case Script: return R"(\mathcal)";
    case Fraktur: return R"(\mathfrak)";
    case DoubleStruck: return R"(\mathbb)";
    case SansSerif: return R"(\mathsf)";
    case Monospace: return R"(\mathtt)";
  }
  return R"(\mathrm)";
}

// True when text ends in a backslash followed by one or more ASCII letters, as in "\alpha" or
// "x\le". It is false for "\\" (no letters), for "abc" (the letters reach the start) and for "\{".
bool ends_with_control_word(std::string_view text) {
  std::size_t letters = 0;
  while (letters < text.size() && is_ascii_letter(static_cast<unsigned char>(text[text.size() - 1 - letters]))) {
    ++letters;
  }
  return letters > 0 && letters < text.size() && text[text.size() - 1 - letters] == '\\';
}

// Examples: " sin " gives "\sin" and "sgn" gives "\operatorname{sgn}". Empty text, or a word with
// any non-letter such as "f1", gives none.
std::optional<std::string> function_name(std::string_view raw) {
  const std::string_view word = text::trim(raw);
  if (word.empty()) return std::nullopt;
  for (const char c : word) {
    if (!is_ascii_letter(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (std::find(FUNCTION_NAMES.begin(), FUNCTION_NAMES.end(), word) != FUNCTION_NAMES.end()) {
    return "\\" + std::string(word);
  }
  return "\\operatorname{" + std::string(word) + "}";
}

// Adds a space when text starting with an ASCII letter follows a control word, so "\alpha" then
// "x" gives "\alpha x" and not the single command "\alphax". Empty text changes nothing, not even
// the flag.
void Tex::push_str(std::string_view text) {
  if (text.empty()) return;
  if (after_control_word && is_ascii_letter(static_cast<unsigned char>(text.front()))) buf += ' ';
  buf += text;
  after_control_word = ends_with_control_word(text);
}

// Joins another builder's output under the same spacing rule as push_str. It moves the buffer when
// this one is empty, and takes sub's flag because sub's end becomes the new end.
void Tex::append(Tex&& sub) {
  if (sub.buf.empty()) return;
  if (buf.empty()) {
    buf = std::move(sub.buf);
  } else {
    if (after_control_word && is_ascii_letter(static_cast<unsigned char>(sub.buf.front()))) buf += ' ';
    buf += sub.buf;
  }
  after_control_word = sub.after_control_word;
}

void Tex::push_char(char32_t c) {
  if (after_control_word && is_ascii_letter(c)) buf += ' ';
  text::append_utf8(buf, c);
  after_control_word = false;
}

// Adds no separating space; every caller here passes text that begins with a backslash, which
// cannot join the preceding command name.
void Tex::push_macro(std::string_view text) {
  buf += text;
  after_control_word = ends_with_control_word(text);
}

void Tex::push_command(std::string_view name, const Tex& arg) {
  buf += name;
  push_group(arg);
}

void Tex::push_group(const Tex& arg) {
  buf += '{';
  buf += arg.buf;
  buf += '}';
  after_control_word = false;
}

// Leaves a single character or a single control word bare and braces everything else, so the
// result is one TeX unit. "x" and "\alpha" stay as they are, while "ab" and "\alpha2" become
// "{ab}" and "{\alpha2}".
void Tex::push_base(Tex&& arg) {
  const std::string_view text = arg.buf;
  const bool one_char = !text.empty() && text::char_count(text) == 1;
  const bool one_word = text.size() >= 2 && text.front() == '\\' &&
                        std::all_of(text.begin() + 1, text.end(),
                                    [](char c) { return is_ascii_letter(static_cast<unsigned char>(c)); });
  if (one_char || one_word) {
    append(std::move(arg));
  } else {
    push_group(arg);
  }
}

// The symbol table is checked first, so its entries win over every rule below; for example, 0x00D7
// gives \times.
void Tex::push_math_char(char32_t c) {
  if (const auto s = symbol(c)) {
    // An empty table text, as for 0x200B, writes nothing and leaves the spacing flag as it was.
    if (s->empty()) return;
    if (s->front() == '\\') {
      push_macro(*s);
    } else {
      push_str(*s);
    }
  } else if (is_math_special(c)) {
    buf += '\\';
    buf += static_cast<char>(c);
    after_control_word = false;
  } else if (c == U'\\') {
    push_macro(R"(\backslash)");
  } else if (c == U'^') {
    push_str("\\char`^");
  } else if (c == U'~') {
    push_macro(R"(\sim)");
  } else if (c == 0xA0) {
    // A no-break space becomes a TeX control space, which math mode keeps; other white space
    // becomes a plain space that finish may collapse.
    push_str("\\ ");
  } else if (text::is_white_space(c)) {
    buf += ' ';
    after_control_word = false;
  } else if (is_control(c)) {
    // dropped
  } else {
    push_char(c);
  }
}

// Groups consecutive characters of the same variant under one command, so bold A, bold B, then
// 0x210E give "\mathbf{AB}h".
void Tex::push_math_text(std::string_view text) {
  std::optional<MathVariant> run_variant;
  std::string run;
  // The run holds only base letters, which styled never maps to a variant, so the nested
  // push_math_text writes them plainly and the recursion stops after one level.
  const auto flush = [&] {
    if (!run_variant) return;
    Tex inner;
    inner.push_math_text(run);
    push_command(variant_command(*run_variant), inner);
    run_variant.reset();
    run.clear();
  };
  for_each_char(text, [&](char32_t c) {
    const auto mapped = styled(c);
    if (mapped && mapped->variant) {
      if (run_variant != mapped->variant) {
        flush();
        run_variant = mapped->variant;
      }
      text::append_utf8(run, mapped->base);
      return;
    }
    flush();
    push_math_char(mapped ? mapped->base : c);
  });
  flush();
}

// Uses text-mode escapes instead of the math-mode rules and consults no symbol table, then wraps
// the result in \text{...}.
void Tex::push_text_mode(std::string_view text) {
  Tex inner;
  for_each_char(text, [&](char32_t c) {
    if (is_math_special(c)) {
      inner.buf += '\\';
      inner.buf += static_cast<char>(c);
      inner.after_control_word = false;
    } else if (c == U'\\') {
      inner.push_macro(R"(\textbackslash{})");
    } else if (c == U'^') {
      inner.push_macro(R"(\textasciicircum{})");
    } else if (c == U'~') {
      inner.push_macro(R"(\textasciitilde{})");
    } else if (c == 0xA0) {
      // A no-break space becomes "~", TeX's tie.
      inner.push_char(U'~');
    } else if (text::is_white_space(c)) {
      inner.push_char(U' ');
    } else if (!is_control(c)) {
      inner.push_char(c);
    }
  });
  push_command(R"(\text)", inner);
}

// Consumes the builder and trims its text, cutting each run of ASCII spaces to one. This applies
// inside \text groups too, so "a  b" there comes out as "a b".
std::string Tex::finish() && {
  const std::string_view trimmed = text::trim(buf);
  std::string out;
  out.reserve(trimmed.size());
  for (const char c : trimmed) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

}  // namespace quirewell::shared::math::tex
