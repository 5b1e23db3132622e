// MathML to TeX: one recursive walk over the element tree, its depth capped so that trees built
// by other means than the XML reader cannot exhaust the stack.
#include "quirewell/shared/math/mathml.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "text/text.hpp"

namespace quirewell::shared::math::mathml {
namespace {

using tex::Tex;

// TeX commands that tex::symbol may return for a one-character mo. A base that matches takes its
// scripts directly instead of through push_base, and takes under/over children as plain _ and ^.
constexpr std::array<std::string_view, 19> BIG_OPERATORS = {
    R"(\sum)",    R"(\int)",     R"(\prod)",     R"(\iint)",     R"(\oint)",    R"(\iiint)",   R"(\oiint)",
    R"(\coprod)", R"(\iiiint)",  R"(\oiiint)",   R"(\bigcup)",   R"(\bigcap)",  R"(\bigvee)",  R"(\bigodot)",
    R"(\bigwedge)", R"(\bigoplus)", R"(\biguplus)", R"(\bigsqcup)", R"(\bigotimes)"};

// Compares the element's name as it is stored, with no namespace check.
bool named(const Element& e, std::string_view local) { return e.name.view() == local; }

std::vector<const Element*> kids(const Element& e) {
  std::vector<const Element*> out;
  for (const Element& c : e.child_elems()) out.push_back(&c);
  return out;
}

std::string trimmed_text(const Element& e) { return std::string(text::trim(e.text())); }

// Strips only CR and LF at both ends, so spaces at the edges of ms and mtext text are kept.
std::string_view trim_line_ends(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool all_ascii_letters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// Maps a mathvariant value to a font command. Unlisted values such as "italic" return none, and
// the caller then emits the text unstyled.
std::optional<std::string_view> variant_command(std::string_view variant) {
  if (variant == "bold") return R"(\mathbf)";
  if (variant == "script" || variant == "bold-script") return R"(\mathcal)";
  if (variant == "fraktur" || variant == "bold-fraktur") return R"(\mathfrak)";
  if (variant == "double-struck") return R"(\mathbb)";
  if (variant == "monospace") return R"(\mathtt)";
  if (variant == "sans-serif" || variant == "bold-sans-serif" || variant == "sans-serif-italic" ||
      variant == "sans-serif-bold-italic") {
    return R"(\mathsf)";
  }
  if (variant == "bold-italic") return R"(\boldsymbol)";
  if (variant == "normal") return R"(\mathrm)";
  return std::nullopt;
}

// Renders MathML elements into a Tex buffer. Every handler recurses through elem, directly or
// through sub and sub_children, so depth_ counts each nesting level. An element at the cap is
// dropped without output.
class Walker {
 public:
  void elem(const Element& e, Tex& out) {
    if (depth_ >= MAX_MATH_DEPTH) return;
    ++depth_;
    dispatch(e, out);
    --depth_;
  }

  // Renders one element into a fresh buffer so the caller can group or wrap it.
  Tex sub(const Element& e) {
    Tex t;
    elem(e, t);
    return t;
  }

  // Concatenates all children, which is how msqrt, mphantom, mtd and menclose treat their content
  // as one row.
  Tex sub_children(const Element& e) {
    Tex t;
    for (const Element& c : e.child_elems()) elem(c, t);
    return t;
  }

 private:
  void dispatch(const Element& e, Tex& out) {
    const std::string_view name = e.name.view();
    if (name == "mi") return identifier(e, out);
    if (name == "mn") return out.push_math_text(e.text());
    if (name == "mo") return operator_(e, out);
    if (name == "ms") {
      // Quotes default to a double quote, and the whole string goes out in text mode.
      std::string s(e.attr_any("lquote").value_or("\""));
      s += trim_line_ends(e.text());
      s += e.attr_any("rquote").value_or("\"");
      return out.push_text_mode(s);
    }
    if (name == "mtext") {
      const std::string t = e.text();
      // mtext with no visible characters adds nothing.
      if (text::visible_char_count(t) > 0) out.push_text_mode(trim_line_ends(t));
      return;
    }
    if (name == "mspace") return space(e, out);
    if (name == "mfrac") return fraction(e, out);
    if (name == "msqrt") return out.push_command(R"(\sqrt)", sub_children(e));
    if (name == "mroot") return root(e, out);
    if (name == "msub" || name == "msup" || name == "msubsup") return scripts(e, out, name);
    if (name == "munder" || name == "mover" || name == "munderover") return under_over(e, out, name);
    if (name == "mmultiscripts") return multiscripts(e, out);
    if (name == "mtable") return table(e, out);
    if (name == "mfenced") return fenced(e, out);
    if (name == "menclose") return enclose(e, out);
    if (name == "mphantom") return out.push_command(R"(\phantom)", sub_children(e));
    if (name == "semantics") return semantics(e, out);
    // These add nothing here. Annotations are read only by semantics.
    if (name == "none" || name == "mprescripts" || name == "malignmark" || name == "maligngroup" ||
        name == "mglyph" || name == "annotation" || name == "annotation-xml") {
      return;
    }
    // Any element not listed above, such as mrow or mstyle, renders its children in order.
    for (const Element& c : e.child_elems()) elem(c, out);
  }

  void identifier(const Element& e, Tex& out) {
    const std::string t = trimmed_text(e);
    if (t.empty()) return;
    const auto variant = e.attr_any("mathvariant");
    const bool one_char = text::char_count(t) == 1;
    // A single character, or any mathvariant other than "normal", is emitted as math text, wrapped
    // in the variant's command when variant_command knows it. A one-character mi with mathvariant
    // "normal" gets \mathrm.
    if (one_char || (variant && *variant != "normal")) {
      Tex inner;
      inner.push_math_text(t);
      const auto command = variant ? variant_command(*variant) : std::nullopt;
      if (command) return out.push_command(*command, inner);
      return out.append(std::move(inner));
    }
    bool alphabetic = true;
    // Uses ICU's alphabetic property for each code point of the multi-character text.
    for (const char32_t c : text::code_points(t)) alphabetic = alphabetic && u_isUAlphabetic(static_cast<UChar32>(c));
    if (alphabetic) {
      // Alphabetic names that tex::function_name knows become their macro. Other alphabetic text
      // is wrapped in \mathrm, and non-alphabetic text is appended as plain math text.
      if (const auto command = tex::function_name(t)) return out.push_macro(*command);
    }
    Tex inner;
    inner.push_math_text(t);
    if (!alphabetic) return out.append(std::move(inner));
    out.push_command(R"(\mathrm)", inner);
  }

  void operator_(const Element& e, Tex& out) {
    const std::string t = trimmed_text(e);
    // Only operators of two or more ASCII letters are looked up as function names. Everything else
    // is emitted as math text.
    if (text::char_count(t) >= 2 && all_ascii_letters(t)) {
      if (const auto command = tex::function_name(t)) return out.push_macro(*command);
    }
    out.push_math_text(t);
  }

  void space(const Element& e, Tex& out) {
    const std::string_view width = text::trim(e.attr_any("width").value_or("0"));
    const bool negative = width.starts_with("-") || (width.size() > 7 && width.starts_with("negative"));
    std::string_view number = width;
    while (number.starts_with("-")) number.remove_prefix(1);
    std::size_t length = 0;
    while (length < number.size() && ((number[length] >= '0' && number[length] <= '9') || number[length] == '.')) {
      ++length;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + length, value);
    const bool parsed = ec == std::errc() && end == number.data() + length && length > 0;
    if (parsed && value == 0) return;
    out.push_str(negative ? R"(\!)" : "\\ ");
  }

  void fraction(const Element& e, Tex& out) {
    const auto children = kids(e);
    // With fewer than two children there is no numerator/denominator pair, so the children are
    // rendered in sequence.
    if (children.size() < 2) {
      for (const Element* c : children) elem(*c, out);
      return;
    }
    Tex num = sub(*children[0]);
    Tex den = sub(*children[1]);
    // bevelled="true" gives num/den. linethickness "0" or "0px" gives {num \atop den}. Otherwise
    // the result is \frac.
    if (e.attr_any("bevelled") == "true") {
      out.push_group(num);
      out.push_char(U'/');
      out.push_group(den);
      return;
    }
    const auto thickness = e.attr_any("linethickness");
    if (thickness && (text::trim(*thickness) == "0" || text::trim(*thickness) == "0px")) {
      out.push_char(U'{');
      out.append(std::move(num));
      out.push_macro(R"(\atop)");
      out.append(std::move(den));
      out.push_char(U'}');
      return;
    }
    out.push_macro(R"(\frac)");
    out.push_group(num);
    out.push_group(den);
  }

  // The index is the second child and the base the first, giving \sqrt[index]{base}. An mroot with
  // no children gives a bare \sqrt.
  void root(const Element& e, Tex& out) {
    const auto children = kids(e);
    out.push_macro(R"(\sqrt)");
    if (children.size() >= 2) {
      out.push_char(U'[');
      out.append(sub(*children[1]));
      out.push_char(U']');
    }
    if (!children.empty()) out.push_group(sub(*children[0]));
  }

  void script(Tex& out, char32_t mark, const Element* e) {
    // A missing script child adds nothing, so short msub or munder elements degrade quietly.
    if (e == nullptr) return;
    out.push_char(mark);
    out.push_group(sub(*e));
  }

  void script_pair(Tex& out, const Element* first, const Element* second) {
    // "none" placeholders are skipped on either side.
    if (first != nullptr && !named(*first, "none")) script(out, U'_', first);
    if (second != nullptr && !named(*second, "none")) script(out, U'^', second);
  }

  void scripts(const Element& e, Tex& out, std::string_view name) {
    const auto children = kids(e);
    if (children.empty()) return;
    const auto at = [&](std::size_t i) { return i < children.size() ? children[i] : nullptr; };
    Tex base = sub(*children[0]);
    // Big operators are appended as they are so their scripts act as limits. Other bases go
    // through push_base.
    if (is_big_operator(*children[0])) {
      out.append(std::move(base));
    } else {
      out.push_base(std::move(base));
    }
    if (name == "msup") return script(out, U'^', at(1));
    script(out, U'_', at(1));
    if (name == "msubsup") script(out, U'^', at(2));
  }

  Tex decorate(const Element& script, Tex&& base, bool over, bool accent_permitted) {
    const std::string t = trimmed_text(script);
    Tex result;
    if (accent_permitted && text::char_count(t) == 1) {
      std::size_t length = 0;
      if (auto command = tex::accent(text::decode_one(t, length))) {
        if (!over && *command == R"(\overline)") command = R"(\underline)";
        if (!over && *command == R"(\overbrace)") command = R"(\underbrace)";
        if (over && *command == R"(\underline)") command = R"(\overline)";
        if (over && *command == R"(\underbrace)") command = R"(\overbrace)";
        result.push_command(*command, base);
        return result;
      }
    }
    result.push_macro(over ? R"(\overset)" : R"(\underset)");
    result.push_group(sub(script));
    result.push_group(base);
    return result;
  }

  void under_over(const Element& e, Tex& out, std::string_view name) {
    const auto children = kids(e);
    if (children.empty()) return;
    const auto at = [&](std::size_t i) { return i < children.size() ? children[i] : nullptr; };
    // mover reads child 1 as over-script, munder reads child 1 as under-script, and munderover
    // reads 1 as under and 2 as over.
    const Element* under = name == "mover" ? nullptr : at(1);
    const Element* over = name == "mover" ? at(1) : name == "munderover" ? at(2) : nullptr;
    const Element& base = *children[0];
    if (is_big_operator(base) || is_named_function(base)) {
      out.append(sub(base));
      script(out, U'_', under);
      script(out, U'^', over);
      return;
    }
    Tex result = sub(base);
    // The over-script wraps the base first and the under-script wraps that result. An accent or
    // accentunder attribute of "false" turns off accent mapping for that side.
    if (over != nullptr) result = decorate(*over, std::move(result), true, e.attr_any("accent") != "false");
    if (under != nullptr) {
      result = decorate(*under, std::move(result), false, e.attr_any("accentunder") != "false");
    }
    out.append(std::move(result));
  }

  // Children after the base and before the first mprescripts are postscripts; the rest are
  // prescripts. Both are read as subscript/superscript pairs. Each prescript pair is emitted after
  // "{}", then the base in braces, then the postscript pairs. For example, base X with a, b,
  // mprescripts, c, d gives {}, _c, ^d, {X}, _a, ^b.
  void multiscripts(const Element& e, Tex& out) {
    const auto children = kids(e);
    if (children.empty()) return;
    std::vector<const Element*> post;
    std::vector<const Element*> pre;
    bool before_split = true;
    for (std::size_t i = 1; i < children.size(); ++i) {
      if (before_split && named(*children[i], "mprescripts")) {
        before_split = false;
        continue;
      }
      (before_split ? post : pre).push_back(children[i]);
    }
    const auto pairs = [&](const std::vector<const Element*>& list, bool braces_first) {
      for (std::size_t i = 0; i < list.size(); i += 2) {
        if (braces_first) out.push_str("{}");
        script_pair(out, list[i], i + 1 < list.size() ? list[i + 1] : nullptr);
      }
    };
    pairs(pre, true);
    out.push_char(U'{');
    out.append(sub(*children[0]));
    out.push_char(U'}');
    pairs(post, false);
  }

  // Only mtr and mlabeledtr rows and their mtd cells are read. Cells are joined by " & " and rows
  // by " \\" inside a matrix environment.
  void table(const Element& e, Tex& out) {
    out.push_macro(R"(\begin{matrix})");
    bool first_row = true;
    for (const Element& row : e.child_elems()) {
      if (!named(row, "mtr") && !named(row, "mlabeledtr")) continue;
      if (!first_row) out.push_str(R"( \\)");
      first_row = false;
      bool first_cell = true;
      for (const Element& cell : row.child_elems()) {
        if (!named(cell, "mtd")) continue;
        out.push_str(first_cell ? " " : " & ");
        first_cell = false;
        out.append(sub_children(cell));
      }
    }
    out.push_str(R"( \end{matrix})");
  }

  void fenced(const Element& e, Tex& out) {
    const std::string_view open = e.attr_any("open").value_or("(");
    const std::string_view close = e.attr_any("close").value_or(")");
    std::vector<char32_t> separators;
    // Separators default to ",", and whitespace in the attribute is dropped. An empty attribute
    // leaves none, so children are simply concatenated.
    for (const char32_t c : text::code_points(e.attr_any("separators").value_or(","))) {
      if (!text::is_white_space(c)) separators.push_back(c);
    }
    const auto delimiter_of = [](std::string_view s) -> std::string_view {
      // An empty open or close gives the null delimiter "."; otherwise only the first code point
      // is passed to tex::delimiter.
      if (s.empty()) return ".";
      std::size_t length = 0;
      return tex::delimiter(text::decode_one(s, length));
    };
    out.push_macro(R"(\left)");
    out.push_macro(delimiter_of(open));
    std::size_t index = 0;
    for (const Element& c : e.child_elems()) {
      // The separator between children i and i+1 is the i-th character, and the last one is
      // repeated. With separators ";," and 4 children the output is ;, , and , in turn.
      if (index > 0 && !separators.empty()) out.push_math_char(separators[std::min(index - 1, separators.size() - 1)]);
      ++index;
      out.append(sub(c));
    }
    out.push_macro(R"(\right)");
    out.push_macro(delimiter_of(close));
  }

  void enclose(const Element& e, Tex& out) {
    Tex content = sub_children(e);
    // Only the first whitespace-separated word of the notation is used. The default "longdiv",
    // like any unmapped word, leaves the content in a plain group.
    const std::string_view notation = e.attr_any("notation").value_or("longdiv");
    std::string_view word = text::trim(notation);
    for (std::size_t i = 0; i < word.size();) {
      std::size_t length = 0;
      if (text::is_white_space(text::decode_one(word.substr(i), length))) {
        word = word.substr(0, i);
        break;
      }
      i += length;
    }
    std::optional<std::string_view> command;
    if (word == "box" || word == "roundedbox") command = R"(\boxed)";
    if (word == "top") command = R"(\overline)";
    if (word == "bottom" || word == "underline") command = R"(\underline)";
    if (word == "horizontalstrike" || word == "updiagonalstrike" || word == "downdiagonalstrike") {
      command = R"(\cancel)";
    }
    if (command) return out.push_command(*command, content);
    out.push_group(content);
  }

  // The first annotation whose encoding is a TeX or LaTeX name, compared case-insensitively after
  // trimming, is emitted verbatim. If its text is empty the search stops and the fallback below is
  // used.
  void semantics(const Element& e, Tex& out) {
    for (const Element& c : e.child_elems()) {
      if (!named(c, "annotation")) continue;
      const auto encoding = c.attr_any("encoding");
      if (!encoding) continue;
      const std::string lowered = text::ascii_lower(text::trim(*encoding));
      if (lowered != "tex" && lowered != "latex" && lowered != "application/x-tex" &&
          lowered != "application/x-latex") {
        continue;
      }
      const std::string source = trimmed_text(c);
      if (!source.empty()) return out.push_str(source);
      break;
    }
    // Fallback: only the first child that is not an annotation is rendered.
    for (const Element& c : e.child_elems()) {
      if (named(c, "annotation") || named(c, "annotation-xml")) continue;
      return elem(c, out);
    }
  }

  std::size_t depth_ = 0;
};

}  // namespace

// True only for an mo of exactly one character whose tex::symbol is in BIG_OPERATORS.
bool is_big_operator(const Element& e) {
  if (!named(e, "mo")) return false;
  const std::string t = trimmed_text(e);
  if (text::char_count(t) != 1) return false;
  std::size_t length = 0;
  const auto sym = tex::symbol(text::decode_one(t, length));
  return sym && std::find(BIG_OPERATORS.begin(), BIG_OPERATORS.end(), *sym) != BIG_OPERATORS.end();
}

bool is_named_function(const Element& e) {
  if (!named(e, "mi") && !named(e, "mo")) return false;
  const std::string t = trimmed_text(e);
  // Needs at least two characters and a name that tex::function_name knows.
  return text::char_count(t) >= 2 && tex::function_name(t).has_value();
}

// A new Walker is made for each call, so the depth count starts again at zero.
void walk_elem(const Element& element, Tex& out) { Walker{}.elem(element, out); }

// All children of the math element share one Walker, so the depth cap counts from the math element
// down.
std::string mathml_to_tex(const Element& math) {
  Tex out;
  Walker walker;
  for (const Element& c : math.child_elems()) walker.elem(c, out);
  return std::move(out).finish();
}

}  // namespace quirewell::shared::math::mathml
