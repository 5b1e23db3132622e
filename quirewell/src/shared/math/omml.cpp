// Office Math to TeX: one recursive walk over the element tree, its depth capped so that trees
// built by other means than the XML reader cannot exhaust the stack.
#include "quirewell/shared/math/omml.hpp"

#include "text/text.hpp"

namespace quirewell::shared::math::omml {
namespace {

using tex::Tex;

// Matches both the MATH_NS namespace and the local name.
bool is_math(const Element& e, std::string_view local) { return e.is(MATH_NS, local); }

// Returns the first direct child with this name in the math namespace, or null.
const Element* child(const Element& element, std::string_view local) {
  for (const Element& c : element.child_elems()) {
    if (is_math(c, local)) return &c;
  }
  return nullptr;
}

// The "val" attribute, else the element's direct text trimmed.
std::string value_of(const Element& e) {
  if (const auto val = e.attr(MATH_NS, "val")) return std::string(*val);
  std::string direct;
  // Only text nodes directly under e are read, not text inside its child elements.
  for (const auto& node : e.children) {
    if (const auto* t = node.text()) direct += *t;
  }
  return std::string(text::trim(direct));
}

// Returns the first code point; an empty value gives none.
std::optional<char32_t> first_char(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::size_t length = 0;
  return text::decode_one(value, length);
}

// A character property: `fallback` when absent, none when empty.
std::optional<char32_t> char_prop(const Element& e, std::string_view container, std::string_view name,
                                  char32_t fallback) {
  const auto value = prop(e, container, name);
  if (!value) return fallback;
  return first_char(*value);
}

// An absent property is false. A present one is true unless it is "0", "off" or "false", so an
// empty value counts as true.
bool prop_true(const Element& e, std::string_view container, std::string_view name) {
  const auto value = prop(e, container, name);
  return value && truthy(*value);
}

// A run property of an m:r: inside its first m:rPr when there is one, else among its children.
std::optional<std::string> run_prop(const Element& run, std::string_view name) {
  if (const Element* rpr = child(run, "rPr")) {
    if (const Element* p = child(*rpr, name)) return value_of(*p);
  }
  if (const Element* p = child(run, name)) return value_of(*p);
  return std::nullopt;
}

// scr is checked before sty and wins when it matches. An unmatched scr value falls through to sty.
// Both accept either the word or the digit form.
std::optional<std::string_view> style_command(const Element& run) {
  if (const auto scr = run_prop(run, "scr")) {
    if (*scr == "script" || *scr == "1") return R"(\mathcal)";
    if (*scr == "fraktur" || *scr == "2") return R"(\mathfrak)";
    if (*scr == "double-struck" || *scr == "3") return R"(\mathbb)";
    if (*scr == "sans-serif" || *scr == "4") return R"(\mathsf)";
    if (*scr == "monospace" || *scr == "5") return R"(\mathtt)";
  }
  if (const auto sty = run_prop(run, "sty")) {
    if (*sty == "p" || *sty == "0") return R"(\mathrm)";
    if (*sty == "b" || *sty == "1") return R"(\mathbf)";
    if (*sty == "bi" || *sty == "3") return R"(\boldsymbol)";
  }
  return std::nullopt;
}

bool is_integral_like(char32_t c) { return (c >= 0x222B && c <= 0x2230) || c == 0x2A0C; }

// Renders Office Math into a Tex buffer. Every handler recurses through children, directly or
// through arg, so depth_ counts each nesting level. Below the cap an element adds nothing.
// WalkMode is passed down to change how runs read their text.
class Walker {
 public:
  void children(const Element& element, Tex& out, WalkMode mode) {
    if (depth_ >= MAX_MATH_DEPTH) return;
    ++depth_;
    // Only element nodes are visited; run reads text nodes itself.
    for (const auto& node : element.children) {
      if (const Element* e = node.element()) visit(*e, out, mode);
    }
    --depth_;
  }

  // A missing named child gives an empty buffer.
  Tex arg(const Element& element, std::string_view name, WalkMode mode) {
    Tex sub;
    if (const Element* c = child(element, name)) children(*c, sub, mode);
    return sub;
  }

 private:
  void visit(const Element& e, Tex& out, WalkMode mode) {
    const std::string_view name = e.name.view();
    // Outside the math namespace, deleted text, property containers and moved-from content are
    // dropped. Any other foreign element is transparent and its children are walked in the same
    // mode.
    if (!(e.ns == MATH_NS)) {
      if (name == "del" || name == "rPr" || name == "pPr" || name == "moveFrom") return;
      children(e, out, mode);
      return;
    }
    if (name == "r") return run(e, out, mode);
    if (name == "t") return out.push_math_text(e.text());
    if (name == "f") return fraction(e, out);
    if (name == "d") return delimited(e, out);
    if (name == "m") return matrix(e, out);
    if (name == "rad") return radical(e, out);
    if (name == "acc") {
      // A chr that is absent or empty falls back to the same default character. A character
      // tex::accent does not know gives \hat.
      const char32_t c = char_prop(e, "accPr", "chr", 0x0302).value_or(0x0302);
      return out.push_command(tex::accent(c).value_or(R"(\hat)"), arg(e, "e", WalkMode::Normal));
    }
    if (name == "bar") {
      const bool top = prop(e, "barPr", "pos") == "top";
      return out.push_command(top ? R"(\overline)" : R"(\underline)", arg(e, "e", WalkMode::Normal));
    }
    if (name == "box") return out.push_group(arg(e, "e", mode));
    if (name == "borderBox") return out.push_command(R"(\boxed)", arg(e, "e", WalkMode::Normal));
    // Only a show value that is explicitly false hides the content with \phantom. Otherwise it
    // renders as a visible group.
    if (name == "phant") {
      const auto show = prop(e, "phantPr", "show");
      if (show && !truthy(*show)) return out.push_command(R"(\phantom)", arg(e, "e", WalkMode::Normal));
      return out.push_group(arg(e, "e", mode));
    }
    if (name == "sSup" || name == "sSub" || name == "sSubSup") return scripts(e, out, name);
    // Prescripts are attached to an empty group before the base: {}_{sub}^{sup} then {e}.
    if (name == "sPre") {
      Tex sub = arg(e, "sub", WalkMode::Normal);
      Tex sup = arg(e, "sup", WalkMode::Normal);
      out.push_str("{}_");
      out.push_group(sub);
      out.push_char(U'^');
      out.push_group(sup);
      return out.push_group(arg(e, "e", WalkMode::Normal));
    }
    if (name == "nary") return nary(e, out);
    if (name == "func") {
      // The function name is walked in FunctionName mode so its runs can become function macros.
      // The argument is grouped after it.
      if (const Element* fname = child(e, "fName")) children(*fname, out, WalkMode::FunctionName);
      return out.push_group(arg(e, "e", WalkMode::Normal));
    }
    if (name == "limLow" || name == "limUpp") return limit(e, out, mode, name == "limLow");
    if (name == "groupChr") return group_char(e, out);
    if (name == "eqArr") return equation_array(e, out);
    // Any other *Pr element is a property container and adds nothing. Remaining math elements are
    // walked transparently.
    if (name.size() >= 2 && name.ends_with("Pr")) return;
    children(e, out, mode);
  }

  // Text comes from the run's m:t children. Without any m:t, the run's own text nodes are used,
  // dropped when they have no visible characters. A true nor sends the text out in text mode with
  // no styling.
  void run(const Element& r, Tex& out, WalkMode mode) {
    std::string text;
    bool has_t = false;
    for (const Element& c : r.child_elems()) {
      if (is_math(c, "t")) {
        has_t = true;
        text += c.text();
      }
    }
    if (!has_t) {
      for (const auto& node : r.children) {
        if (const auto* t = node.text()) text += *t;
      }
      if (text::visible_char_count(text) == 0) text.clear();
    }
    if (text.empty()) return;
    if (const auto nor = run_prop(r, "nor"); nor && truthy(*nor)) return out.push_text_mode(text);
    // In a function name, text that tex::function_name knows becomes its macro. Unknown text falls
    // through to normal math text.
    if (mode == WalkMode::FunctionName) {
      if (const auto command = tex::function_name(text)) return out.push_macro(*command);
    }
    const auto style = style_command(r);
    Tex inner;
    // In equation-array rows each '&' becomes an alignment point: "x&=y" gives x, " & ", =y.
    if (mode == WalkMode::ArrayRow) {
      std::string_view rest = text;
      for (;;) {
        const auto amp = rest.find('&');
        inner.push_math_text(rest.substr(0, amp));
        if (amp == std::string_view::npos) break;
        inner.push_str(" & ");
        rest.remove_prefix(amp + 1);
      }
    } else {
      inner.push_math_text(text);
    }
    if (style) return out.push_command(*style, inner);
    out.append(std::move(inner));
  }

  void fraction(const Element& e, Tex& out) {
    Tex num = arg(e, "num", WalkMode::Normal);
    Tex den = arg(e, "den", WalkMode::Normal);
    const auto type = prop(e, "fPr", "type");
    // "lin" gives {num}/{den}, "skw" gives {}^{num}/_{den}, and "noBar" gives {num \atop den}. Any
    // other type, or none, gives \frac.
    if (type == "lin") {
      out.push_group(num);
      out.push_char(U'/');
      out.push_group(den);
    } else if (type == "skw") {
      out.push_str("{}^");
      out.push_group(num);
      out.push_str("/_");
      out.push_group(den);
    } else if (type == "noBar") {
      out.push_char(U'{');
      out.append(std::move(num));
      out.push_macro(R"(\atop)");
      out.append(std::move(den));
      out.push_char(U'}');
    } else {
      out.push_macro(R"(\frac)");
      out.push_group(num);
      out.push_group(den);
    }
  }

  void delimited(const Element& e, Tex& out) {
    // Defaults are (, ) and |. An empty val gives none, which renders "." for an open or close and
    // a plain comma for the separator.
    const auto open = char_prop(e, "dPr", "begChr", U'(');
    const auto close = char_prop(e, "dPr", "endChr", U')');
    const auto separator = char_prop(e, "dPr", "sepChr", U'|');
    out.push_macro(R"(\left)");
    out.push_macro(open ? tex::delimiter(*open) : ".");
    bool first = true;
    for (const Element& c : e.child_elems()) {
      if (!is_math(c, "e")) continue;
      // Separators go only between m:e children, as \middle with the separator's delimiter.
      if (!first) {
        if (separator) {
          out.push_macro(R"(\middle)");
          out.push_macro(tex::delimiter(*separator));
        } else {
          out.push_char(U',');
        }
      }
      first = false;
      Tex cell;
      children(c, cell, WalkMode::Normal);
      out.append(std::move(cell));
    }
    out.push_macro(R"(\right)");
    out.push_macro(close ? tex::delimiter(*close) : ".");
  }

  // Only m:mr rows and their m:e cells are read. Cells are joined by " & " and rows by " \\"
  // inside a matrix environment.
  void matrix(const Element& e, Tex& out) {
    out.push_macro(R"(\begin{matrix})");
    bool first_row = true;
    for (const Element& row : e.child_elems()) {
      if (!is_math(row, "mr")) continue;
      if (!first_row) out.push_str(R"( \\)");
      first_row = false;
      bool first_cell = true;
      for (const Element& cell : row.child_elems()) {
        if (!is_math(cell, "e")) continue;
        out.push_str(first_cell ? " " : " & ");
        first_cell = false;
        Tex content;
        children(cell, content, WalkMode::Normal);
        out.append(std::move(content));
      }
    }
    out.push_str(R"( \end{matrix})");
  }

  void radical(const Element& e, Tex& out) {
    Tex degree = arg(e, "deg", WalkMode::Normal);
    out.push_macro(R"(\sqrt)");
    // The degree is shown unless degHide is true or the degree renders empty.
    if (!prop_true(e, "radPr", "degHide") && !degree.buf.empty()) {
      out.push_char(U'[');
      out.append(std::move(degree));
      out.push_char(U']');
    }
    out.push_group(arg(e, "e", WalkMode::Normal));
  }

  // sSub emits only the subscript, sSup only the superscript, and sSubSup both.
  void scripts(const Element& e, Tex& out, std::string_view name) {
    out.push_base(arg(e, "e", WalkMode::Normal));
    if (name != "sSup") {
      out.push_char(U'_');
      out.push_group(arg(e, "sub", WalkMode::Normal));
    }
    if (name != "sSub") {
      out.push_char(U'^');
      out.push_group(arg(e, "sup", WalkMode::Normal));
    }
  }

  void nary(const Element& e, Tex& out) {
    // The operator defaults to the same character when chr is absent or empty. A tex::symbol
    // result that starts with a backslash is used as the macro; anything else goes inside
    // \operatorname*{...}.
    const char32_t op = char_prop(e, "naryPr", "chr", 0x222B).value_or(0x222B);
    const auto sym = tex::symbol(op);
    if (sym && !sym->empty() && sym->front() == '\\') {
      out.push_macro(*sym);
    } else {
      out.push_macro(R"(\operatorname*{)");
      out.push_math_char(op);
      out.push_char(U'}');
    }
    const auto location = prop(e, "naryPr", "limLoc");
    // \limits is added only for integral-like operators asked to take limits under and over.
    // \nolimits is added only for other operators asked to take them at the side.
    if (location == "undOvr" && is_integral_like(op)) out.push_macro(R"(\limits)");
    if (location == "subSup" && !is_integral_like(op)) out.push_macro(R"(\nolimits)");
    // Hidden or empty limits are left out entirely, so no bare _ or ^ is emitted.
    if (!prop_true(e, "naryPr", "subHide")) {
      Tex sub = arg(e, "sub", WalkMode::Normal);
      if (!sub.buf.empty()) {
        out.push_char(U'_');
        out.push_group(sub);
      }
    }
    if (!prop_true(e, "naryPr", "supHide")) {
      Tex sup = arg(e, "sup", WalkMode::Normal);
      if (!sup.buf.empty()) {
        out.push_char(U'^');
        out.push_group(sup);
      }
    }
    out.push_group(arg(e, "e", WalkMode::Normal));
  }

  void limit(const Element& e, Tex& out, WalkMode mode, bool lower) {
    Tex base = arg(e, "e", mode);
    Tex lim = arg(e, "lim", WalkMode::Normal);
    if (mode == WalkMode::FunctionName) {
      out.append(std::move(base));
      out.push_char(lower ? U'_' : U'^');
      out.push_group(lim);
      return;
    }
    out.push_macro(lower ? R"(\underset)" : R"(\overset)");
    out.push_group(lim);
    out.push_group(base);
  }

  void group_char(const Element& e, Tex& out) {
    // An absent or empty chr gives the default character. When tex::accent maps the character, the
    // accent is used and pos is ignored. Otherwise the character is stacked under the base, or
    // over it when pos is "top".
    const char32_t c = char_prop(e, "groupChrPr", "chr", 0x23DF).value_or(0x23DF);
    const bool top = prop(e, "groupChrPr", "pos") == "top";
    Tex base = arg(e, "e", WalkMode::Normal);
    if (const auto command = tex::accent(c)) return out.push_command(*command, base);
    Tex mark;
    mark.push_math_char(c);
    out.push_macro(top ? R"(\overset)" : R"(\underset)");
    out.push_group(mark);
    out.push_group(base);
  }

  // Rows are walked in ArrayRow mode. If any rendered row contains '&', the environment is
  // aligned; otherwise it is gathered.
  void equation_array(const Element& e, Tex& out) {
    std::vector<Tex> rows;
    bool aligned = false;
    for (const Element& c : e.child_elems()) {
      if (!is_math(c, "e")) continue;
      Tex row;
      children(c, row, WalkMode::ArrayRow);
      aligned = aligned || row.buf.find('&') != std::string::npos;
      rows.push_back(std::move(row));
    }
    const std::string_view environment = aligned ? "aligned" : "gathered";
    out.push_macro(R"(\begin{)");
    out.push_str(environment);
    out.push_char(U'}');
    bool first = true;
    for (Tex& row : rows) {
      if (!first) out.push_str(R"( \\)");
      first = false;
      out.push_str(" ");
      out.append(std::move(row));
    }
    out.push_str(R"( \end{)");
    out.push_str(environment);
    out.push_char(U'}');
  }

  std::size_t depth_ = 0;
};

}  // namespace

// Finds the container child, then the property inside it, and returns its value_of. Either being
// absent gives none.
std::optional<std::string> prop(const Element& element, std::string_view container, std::string_view property) {
  const Element* box = child(element, container);
  if (box == nullptr) return std::nullopt;
  const Element* p = child(*box, property);
  if (p == nullptr) return std::nullopt;
  return value_of(*p);
}

// Everything except "0", "off" and "false" is true, including "" and "on".
bool truthy(std::string_view value) { return value != "0" && value != "off" && value != "false"; }

// A new Walker is made for each call, so the depth count starts again at zero here and in arg.
void walk_children(const Element& element, Tex& out, WalkMode mode) { Walker{}.children(element, out, mode); }

Tex arg(const Element& element, std::string_view name, WalkMode mode) { return Walker{}.arg(element, name, mode); }

std::string omath_to_tex(const Element& element) {
  Tex out;
  walk_children(element, out, WalkMode::Normal);
  return std::move(out).finish();
}

// Each direct oMath child is rendered separately and empty results are dropped. When no oMath
// child yields anything, the element itself is walked as a whole, which covers an oMath passed in
// directly.
std::vector<std::string> omath_para_to_tex(const Element& element) {
  std::vector<std::string> kept;
  for (const Element& c : element.child_elems()) {
    if (!is_math(c, "oMath")) continue;
    if (std::string formula = omath_to_tex(c); !formula.empty()) kept.push_back(std::move(formula));
  }
  if (!kept.empty()) return kept;
  if (std::string formula = omath_to_tex(element); !formula.empty()) kept.push_back(std::move(formula));
  return kept;
}

}  // namespace quirewell::shared::math::omml
