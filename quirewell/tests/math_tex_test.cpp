// The TeX builder: spacing rule, escapes, styled letters and the lookup tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "quirewell/shared/math/tex.hpp"

namespace {

using quirewell::shared::math::tex::Tex;
namespace tex = quirewell::shared::math::tex;

// One named scenario: build drives a fresh Tex, finish must then return expected, and name labels
// any failure.
struct BuildCase {
  const char* name;
  std::function<void(Tex&)> build;
  std::string expected;
};

TEST(MathTex, BuilderCases) {
  const BuildCase cases[] = {
      {"letter after control word", [](Tex& t) { t.push_math_text("α"); t.push_math_text("x"); }, R"(\alpha x)"},
      {"digit after control word", [](Tex& t) { t.push_math_text("α"); t.push_math_text("2"); }, R"(\alpha2)"},
      {"symbol after control word", [](Tex& t) { t.push_math_text("α"); t.push_math_text("β"); }, R"(\alpha\beta)"},
      {"latin look-alike", [](Tex& t) { t.push_math_text("α"); t.push_math_text("Α"); }, R"(\alpha A)"},
      {"specials", [](Tex& t) { t.push_math_text("a_b{c}"); }, R"(a\_b\{c\})"},
      {"circumflex", [](Tex& t) { t.push_math_text("x^2"); }, "x\\char`^2"},
      {"tilde", [](Tex& t) { t.push_math_text("~"); }, R"(\sim)"},
      {"backslash", [](Tex& t) { t.push_math_text("\\a"); }, R"(\backslash a)"},
      {"white space", [](Tex& t) { t.push_math_text("  a \t b  "); }, "a b"},
      {"bold run", [](Tex& t) { t.push_math_text("𝐀𝐁𝐂"); }, R"(\mathbf{ABC})"},
      {"bold broken", [](Tex& t) { t.push_math_text("𝐀x𝐁"); }, R"(\mathbf{A}x\mathbf{B})"},
      {"bold then italic", [](Tex& t) { t.push_math_text("𝐀𝐵"); }, R"(\mathbf{A}B)"},
      {"math italic", [](Tex& t) { t.push_math_text("𝑥"); }, "x"},
      {"planck", [](Tex& t) { t.push_math_text("ℎ"); }, "h"},
      {"double-struck letterlike", [](Tex& t) { t.push_math_text("ℂℝ"); }, R"(\mathbb{CR})"},
      {"double-struck digit", [](Tex& t) { t.push_math_text("𝟙"); }, R"(\mathbb{1})"},
      {"bold alpha", [](Tex& t) { t.push_math_text("𝛂"); }, R"(\mathbf{\alpha})"},
      {"sans-serif bold digit", [](Tex& t) { t.push_math_text("𝟬"); }, R"(\mathsf{0})"},
      {"unmapped gap", [](Tex& t) { t.push_math_text("\U0001D6A4"); }, "\U0001D6A4"},
      {"invisible keeps flag",
       [](Tex& t) { t.push_math_text("α\u2061\u200Bx"); }, R"(\alpha x)"},
      {"control dropped", [](Tex& t) { t.push_math_text("a\x01\u0085b"); }, "a b"},
      {"no-break space in math", [](Tex& t) { t.push_math_text("a\u00A0b"); }, "a\\ b"},
      {"text mode escapes", [](Tex& t) { t.push_text_mode("a^b~c\\d"); },
       R"(\text{a\textasciicircum{}b\textasciitilde{}c\textbackslash{}d})"},
      {"text mode specials", [](Tex& t) { t.push_text_mode("50% & more"); }, R"(\text{50\% \& more})"},
      {"text mode no-break space", [](Tex& t) { t.push_text_mode("\u00A0"); }, R"(\text{~})"},
      {"command with empty arg", [](Tex& t) { t.push_command(R"(\hat)", Tex{}); }, R"(\hat{})"},
      {"macro then letter through push_str", [](Tex& t) { t.push_macro(R"(\atop)"); t.push_str("b"); }, R"(\atop b)"},
      {"empty push_str keeps flag", [](Tex& t) { t.push_macro(R"(\to)"); t.push_str(""); t.push_char(U'x'); }, R"(\to x)"},
      {"finish keeps inner tab", [](Tex& t) { t.buf = "\ta\tb\u00A0c\u00A0"; }, "a\tb\u00A0c"},
  };
  // Each case gets its own Tex, and finish consumes it. The last case sets buf directly, which
  // shows that finish trims tabs and no-break spaces at the ends but keeps the inner ones.
  for (const auto& c : cases) {
    Tex t;
    c.build(t);
    EXPECT_EQ(std::move(t).finish(), c.expected) << c.name;
  }
}

// U+2061 and U+200B add nothing to buf and leave after_control_word set, so a letter pushed next
// still gets its separating space, as in \alpha x.
TEST(MathTex, InvisibleCharactersWriteNothingAndKeepTheFlag) {
  for (const char32_t c : {U'\u2061', U'\u200B'}) {
    Tex t;
    t.push_macro(R"(\alpha)");
    t.push_math_char(c);
    EXPECT_EQ(t.buf, R"(\alpha)");
    EXPECT_TRUE(t.after_control_word);
  }
}

// push_base braces any argument that is not one character or one control word: xy and \alpha' get
// braces, empty text gives {}, and the multi-byte α stays bare. A lone control word also passes
// its after_control_word flag on to the target.
TEST(MathTex, PushBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"x", "x"}, {R"(\alpha)", R"(\alpha)"}, {"xy", "{xy}"}, {R"(\alpha')", R"({\alpha'})"}, {"", "{}"}, {"α", "α"}};
  for (const auto& [in, out] : cases) {
    Tex arg;
    arg.push_str(in);
    Tex t;
    t.push_base(std::move(arg));
    EXPECT_EQ(t.buf, out) << in;
  }
  Tex word;
  word.push_macro(R"(\alpha)");
  Tex t;
  t.push_base(std::move(word));
  EXPECT_TRUE(t.after_control_word);
}

// function_name trims its input. An exact known name gives its control word, another all-letter
// ASCII name gives \operatorname, and digits, blanks or non-ASCII text give nothing.
TEST(MathTex, Lookups) {
  EXPECT_EQ(tex::function_name(" sin "), R"(\sin)");
  EXPECT_EQ(tex::function_name("Sin"), R"(\operatorname{Sin})");
  EXPECT_EQ(tex::function_name("Pr"), R"(\Pr)");
  for (const char* none : {"sin2", "", "  ", "déf"}) EXPECT_FALSE(tex::function_name(none)) << none;

  // delimiter returns . for <, and maps both | and U+2223 to |.
  EXPECT_EQ(tex::delimiter(U'<'), ".");
  EXPECT_EQ(tex::delimiter(U'|'), "|");
  EXPECT_EQ(tex::delimiter(U'\u2223'), "|");
  EXPECT_EQ(tex::delimiter(U'{'), R"(\{)");
  EXPECT_EQ(tex::delimiter(U'\u27EE'), "(");
  EXPECT_EQ(tex::symbol(U'\u225D'), R"(\overset{\mathrm{def}}{=})");
  EXPECT_EQ(tex::symbol(U'\u2212'), "-");
  EXPECT_EQ(tex::symbol(U'\u0391'), "A");
  EXPECT_EQ(tex::symbol(U'\u200B'), "");
  EXPECT_FALSE(tex::symbol(U'x'));
  EXPECT_EQ(tex::accent(U'\u0302'), R"(\hat)");
  EXPECT_EQ(tex::accent(U'\u2192'), R"(\vec)");
  EXPECT_FALSE(tex::accent(U'x'));

  // This is true only when the text ends in a backslash followed by letters. A trailing digit, a
  // control symbol, a lone backslash, a closing brace or empty text gives false.
  for (const char* yes : {R"(\alpha)", R"(x\alpha)", R"({}\left)"}) EXPECT_TRUE(tex::ends_with_control_word(yes)) << yes;
  for (const char* no : {"alpha", R"(\alpha2)", R"(\;)", "\\", R"(\mathrm{x})", ""}) {
    EXPECT_FALSE(tex::ends_with_control_word(no)) << no;
  }
}

// Counts the symbol entries that fall in each code point range and requires the sum to match the
// full table size, so a changed group or an entry outside every range fails.
TEST(MathTex, TableSizes) {
  // The symbol groups lie in disjoint code point ranges, in table order.
  const std::pair<char32_t, char32_t> ranges[] = {{0x0000, 0x00FF}, {0x0370, 0x03FF}, {0x2000, 0x206F},
                                                  {0x2100, 0x214F}, {0x2190, 0x21FF}, {0x2200, 0x22FF},
                                                  {0x2300, 0x23FF}, {0x25A0, 0x25FF}, {0x27C0, 0x27FF},
                                                  {0x2A00, 0xFFFF}};
  const std::size_t sizes[] = {6, 56, 24, 6, 24, 98, 5, 4, 9, 13};
  const auto table = tex::symbol_table();
  std::size_t total = 0;
  for (std::size_t g = 0; g < std::size(ranges); ++g) {
    std::size_t n = 0;
    // The result of the range test adds as 0 or 1.
    for (const auto& e : table) n += e.code_point >= ranges[g].first && e.code_point <= ranges[g].second;
    EXPECT_EQ(n, sizes[g]) << "group " << g;
    total += n;
  }
  EXPECT_EQ(table.size(), 245u);
  EXPECT_EQ(total, 245u);
  EXPECT_EQ(tex::accent_table().size(), 43u);
  EXPECT_EQ(tex::delimiter_table().size(), 28u);
  // The accent table has 43 entries but only 21 distinct TeX strings, so several code points share
  // one command.
  std::vector<std::string_view> seen;
  for (const auto& e : tex::accent_table()) {
    if (std::find(seen.begin(), seen.end(), e.tex) == seen.end()) seen.push_back(e.tex);
  }
  EXPECT_EQ(seen.size(), 21u);
}

}  // namespace
