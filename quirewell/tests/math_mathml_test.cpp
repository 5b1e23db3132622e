// MathML to TeX on trees parsed from small XML strings.
#include <gtest/gtest.h>

#include <string>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/math/mathml.hpp"
#include "support/small_stack.hpp"

namespace {

namespace xml = quirewell::package::xml;
namespace mathml = quirewell::shared::math::mathml;

// Wraps the body in a math element in the default MathML namespace and converts that root. If
// parsing fails, the failure is reported with the body and an empty string is returned, so the
// comparison still runs.
std::string tex_of(const std::string& body) {
  auto doc = xml::parse_xml(R"(<math xmlns="http://www.w3.org/1998/Math/MathML">)" + body + "</math>");
  EXPECT_TRUE(doc.has_value()) << body;
  if (!doc) return {};
  return mathml::mathml_to_tex(*doc->child_elems().begin());
}

// These builders make token elements. A_PLUS_B is an mrow, and it must be braced when it takes a
// script, as in {a+b}_{i}.
std::string mi(const std::string& t) { return "<mi>" + t + "</mi>"; }
std::string mo(const std::string& t) { return "<mo>" + t + "</mo>"; }
std::string mn(const std::string& t) { return "<mn>" + t + "</mn>"; }
std::string row(const std::string& t) { return "<mrow>" + t + "</mrow>"; }
const std::string A_PLUS_B = row(mi("a") + mo("+") + mi("b"));

TEST(MathMathml, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {mi("x") + mo("=") + mn("2"), "x=2"},
      {mi("sin") + mi("x"), R"(\sin x)"},
      {R"(<mi mathvariant="normal">x</mi>)", R"(\mathrm{x})"},
      {R"(<mi mathvariant="normal">sin</mi>)", R"(\sin)"},
      {R"(<mi mathvariant="double-struck">R</mi>)", R"(\mathbb{R})"},
      {R"(<mi mathvariant="italic">x</mi>)", "x"},
      {mi("xy"), R"(\operatorname{xy})"},
      {mi("αβ"), R"(\mathrm{\alpha\beta})"},
      {mi("x1"), "x1"},
      {mo("lim"), R"(\lim)"},
      {mo("mod"), R"(\operatorname{mod})"},
      {"<munderover>" + mo("∑") + row(mi("i") + mo("=") + mn("1")) + mi("n") + "</munderover>", R"(\sum_{i=1}^{n})"},
      {"<munderover>" + mo("Σ") + row(mi("i") + mo("=") + mn("1")) + mi("n") + "</munderover>",
       R"(\underset{i=1}{\overset{n}{\Sigma}})"},
      {"<munder>" + mi("lim") + row(mi("x") + mo("→") + mn("0")) + "</munder>", R"(\lim_{x\to0})"},
      {"<mover>" + mi("x") + mo("^") + "</mover>", R"(\hat{x})"},
      {R"(<mover accent="false">)" + mi("x") + mo("^") + "</mover>", "\\overset{\\char`^}{x}"},
      {"<munder>" + A_PLUS_B + mo("⏟") + "</munder>", R"(\underbrace{a+b})"},
      {"<mover>" + A_PLUS_B + mo("⏟") + "</mover>", R"(\overbrace{a+b})"},
      {"<munder>" + A_PLUS_B + mo("‾") + "</munder>", R"(\underline{a+b})"},
      {"<munder>" + A_PLUS_B + mo("¯") + "</munder>", R"(\bar{a+b})"},
      {R"(<mfrac linethickness="0">)" + mi("a") + mi("b") + "</mfrac>", R"({a\atop b})"},
      {R"(<mfrac bevelled="true">)" + mi("a") + mi("b") + "</mfrac>", "{a}/{b}"},
      {"<mfrac>" + mi("a") + mi("b") + "</mfrac>", R"(\frac{a}{b})"},
      {"<mfrac>" + mi("x") + "</mfrac>", "x"},
      {"<mroot>" + mi("x") + mn("3") + "</mroot>", R"(\sqrt[3]{x})"},
      {"<msqrt>" + mi("x") + "</msqrt>", R"(\sqrt{x})"},
      {"<msup>" + mi("x") + mn("2") + "</msup>", "x^{2}"},
      {"<msub>" + A_PLUS_B + mi("i") + "</msub>", "{a+b}_{i}"},
      {"<msubsup>" + mo("∑") + mi("i") + mi("n") + "</msubsup>", R"(\sum_{i}^{n})"},
      {"<mspace/>", ""},
      {mi("a") + R"(<mspace width="0em"/>)" + mi("b"), "ab"},
      {mi("a") + R"(<mspace width="1em"/>)" + mi("b"), "a\\ b"},
      {mi("a") + R"(<mspace width="-0.2em"/>)" + mi("b"), R"(a\!b)"},
      {mi("a") + R"(<mspace width="negativethinmathspace"/>)" + mi("b"), R"(a\!b)"},
      {mi("a") + R"(<mspace width="thinmathspace"/>)" + mi("b"), "a\\ b"},
      {R"(<semantics>)" + mi("y") + R"(<annotation encoding="application/x-tex">\frac12</annotation></semantics>)",
       R"(\frac12)"},
      {R"(<semantics>)" + mi("y") +
           R"(<annotation encoding="tex"> </annotation><annotation encoding="latex">z</annotation></semantics>)",
       "y"},
      {R"(<semantics>)" + mi("y") + R"(<annotation encoding=" TeX ">w</annotation></semantics>)", "w"},
      {R"(<semantics><annotation encoding="text">q</annotation></semantics>)", ""},
      {R"(<mfenced separators=" ; , ">)" + mi("a") + mi("b") + mi("c") + mi("d") + "</mfenced>",
       R"(\left(a;b,c,d\right))"},
      {R"(<mfenced open="">)" + mi("a") + "</mfenced>", R"(\left.a\right))"},
      {R"(<mfenced separators="">)" + mi("a") + mi("b") + "</mfenced>", R"(\left(ab\right))"},
      {R"(<mfenced open="[" close="]" separators=";">)" + mi("a") + mi("b") + "</mfenced>", R"(\left[a;b\right])"},
      {"<mmultiscripts>" + mi("x") + "<none/>" + mi("d") + "</mmultiscripts>", "{x}^{d}"},
      {"<mmultiscripts>" + mi("x") + mi("a") + mi("b") + mi("c") + "</mmultiscripts>", "{x}_{a}^{b}_{c}"},
      {"<mmultiscripts>" + mi("x") + mi("c") + mi("d") + "<mprescripts/>" + mi("a") + mi("b") + "</mmultiscripts>",
       "{}_{a}^{b}{x}_{c}^{d}"},
      {R"(<menclose notation="top circle">)" + mi("x") + "</menclose>", R"(\overline{x})"},
      {R"(<menclose>)" + mi("x") + "</menclose>", "{x}"},
      {R"(<menclose notation="box">)" + mi("x") + "</menclose>", R"(\boxed{x})"},
      {"<mtext>a_b</mtext>", R"(\text{a\_b})"},
      {"<mtext>  </mtext>", ""},
      {"<ms>x</ms>", R"(\text{"x"})"},
      {"<mtable><mtr><mtd>" + mi("a") + "</mtd><mtd>" + mi("b") + "</mtd></mtr><mtr><mtd>" + mi("c") +
           "</mtd><mtd>" + mi("d") + "</mtd></mtr></mtable>",
       R"(\begin{matrix} a & b \\ c & d \end{matrix})"},
      {row("loose" + mi("x")), "x"},
      {"<mphantom>" + mi("x") + "</mphantom>", R"(\phantom{x})"},
      {"<mstyle><unknown>" + mi("x") + "</unknown></mstyle>", "x"},
  };
  // Streaming the body labels a failing case by its markup.
  for (const auto& [body, expected] : cases) EXPECT_EQ(tex_of(body), expected) << body;
}

// Elements are matched by local name whatever their namespace, so m:mi in another namespace and an
// unprefixed mi both convert.
TEST(MathMathml, AnyNamespace) {
  auto doc = xml::parse_xml(R"(<m:math xmlns:m="urn:other"><m:mi>x</m:mi><m:mo>+</m:mo><mi>y</mi></m:math>)");
  ASSERT_TRUE(doc);
  EXPECT_EQ(mathml::mathml_to_tex(*doc->child_elems().begin()), "x+y");
}

// Builds 5,000 nested msqrt elements around an mi holding x, then converts them on a small stack.
// The output opens with nested \sqrt{ and lacks the x, so the walk stops descending before it
// reaches the identifier.
TEST(MathMathml, DeepTreeIsCutOff) {
  auto make = [](const char* name) {
    xml::Element e;
    e.name = xml::Atom(name);
    return e;
  };
  xml::Element inner = make("mi");
  {
    std::vector<xml::Node> text;
    text.push_back(xml::Node{std::string("x")});
    inner.children = xml::Array<xml::Node>(std::move(text));
  }
  // Each pass moves the current tree into a new msqrt, so inner always holds the outermost
  // wrapper.
  for (int i = 0; i < 5000; ++i) {
    xml::Element wrap = make("msqrt");
    std::vector<xml::Node> kids;
    kids.push_back(xml::Node{std::move(inner)});
    wrap.children = xml::Array<xml::Node>(std::move(kids));
    inner = std::move(wrap);
  }
  xml::Element root = make("math");
  {
    std::vector<xml::Node> kids;
    kids.push_back(xml::Node{std::move(inner)});
    root.children = xml::Array<xml::Node>(std::move(kids));
  }
  std::string out;
  // Only the conversion runs on the small stack; the tree is built and destroyed on the main one.
  testsupport::run_on_small_stack([&] { out = mathml::mathml_to_tex(root); });
  EXPECT_TRUE(out.starts_with(R"(\sqrt{\sqrt{)"));
  EXPECT_EQ(out.find('x'), std::string::npos);
}

}  // namespace
