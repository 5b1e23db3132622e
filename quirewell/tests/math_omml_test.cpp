// Office Math to TeX on trees parsed from small XML strings.
#include <gtest/gtest.h>

#include <string>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/math/omml.hpp"
#include "support/small_stack.hpp"

namespace {

namespace xml = quirewell::package::xml;
namespace omml = quirewell::shared::math::omml;

constexpr const char* NAMESPACES =
    R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")"
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// Declares the m and w prefixes on a wrapping root element and returns that root. If parsing
// fails, the check fails and an empty Element is returned.
xml::Element parse(const std::string& root_name, const std::string& body) {
  auto doc = xml::parse_xml("<" + root_name + NAMESPACES + ">" + body + "</" + root_name + ">");
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc->child_elems().begin() : xml::Element{};
}

// Converts a body that is wrapped as a single m:oMath root.
std::string tex_of(const std::string& body) { return omml::omath_to_tex(parse("m:oMath", body)); }

std::string r(const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; }
std::string el(const std::string& name, const std::string& body) { return "<m:" + name + ">" + body + "</m:" + name + ">"; }
// Builds one property inside its container with the value in m:val, so pr("fPr", "type", "lin")
// gives <m:fPr><m:type m:val="lin"/></m:fPr>.
std::string pr(const std::string& container, const std::string& property, const std::string& val) {
  return "<m:" + container + "><m:" + property + " m:val=\"" + val + "\"/></m:" + container + ">";
}
// A fraction of a over b, with any properties placed first.
std::string frac(const std::string& props) { return el("f", props + el("num", r("a")) + el("den", r("b"))); }
std::string delim(const std::string& props, const std::string& cells) { return el("d", props + cells); }
std::string e(const std::string& body) { return el("e", body); }

// The fraction type picks \frac, a slash, the skewed {}^{a}/_{b} form or \atop. Delimiters default
// to parentheses with \middle| between cells. An empty sepChr switches to commas, an empty begChr
// gives \left., and { is escaped. degHide drops the degree of a radical. nor makes a run \text
// unless its value is 0, and sty p gives \mathrm. In fName, a known function becomes its control
// word and any other name becomes \operatorname.
TEST(MathOmml, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {frac(""), R"(\frac{a}{b})"},
      {frac(pr("fPr", "type", "lin")), "{a}/{b}"},
      {frac(pr("fPr", "type", "skw")), "{}^{a}/_{b}"},
      {frac(pr("fPr", "type", "noBar")), R"({a\atop b})"},
      {delim("", e(r("a")) + e(r("b"))), R"(\left(a\middle|b\right))"},
      {delim(pr("dPr", "sepChr", ""), e(r("a")) + e(r("b"))), R"(\left(a,b\right))"},
      {delim("", ""), R"(\left(\right))"},
      {delim(pr("dPr", "begChr", ""), e(r("a"))), R"(\left.a\right))"},
      {delim("<m:dPr><m:begChr m:val=\"[\"/><m:endChr m:val=\"]\"/></m:dPr>", e(r("a"))), R"(\left[a\right])"},
      {delim(pr("dPr", "begChr", "{"), e(r("a"))), R"(\left\{a\right))"},
      {el("m", el("mr", e(r("a")) + e(r("b"))) + el("mr", e(r("c")) + e(r("d")))),
       R"(\begin{matrix} a & b \\ c & d \end{matrix})"},
      {el("m", ""), R"(\begin{matrix} \end{matrix})"},
      {el("rad", el("deg", r("3")) + e(r("x"))), R"(\sqrt[3]{x})"},
      {el("rad", "<m:radPr><m:degHide/></m:radPr>" + el("deg", r("3")) + e(r("x"))), R"(\sqrt{x})"},
      {"<m:r><m:rPr><m:nor/></m:rPr><m:t>a_b</m:t></m:r>", R"(\text{a\_b})"},
      {"<m:r><m:rPr><m:nor m:val=\"0\"/></m:rPr><m:t>a_b</m:t></m:r>", R"(a\_b)"},
      {"<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>sin</m:t></m:r>", R"(\mathrm{sin})"},
      {"<m:r><m:rPr><m:scr m:val=\"double-struck\"/></m:rPr><m:t>R</m:t></m:r>", R"(\mathbb{R})"},
      {el("func", el("fName", "<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>sin</m:t></m:r>") + e(r("x"))), R"(\sin{x})"},
      {el("func", el("fName", r("foo")) + e(r("x"))), R"(\operatorname{foo}{x})"},
      {el("limLow", e(r("lim")) + el("lim", r("n"))), R"(\underset{n}{lim})"},
      {el("func", el("fName", el("limLow", e(r("lim")) + el("lim", r("n→∞")))) + e(r("f"))),
       R"(\lim_{n\to\infty}{f})"},
      {el("groupChr", e(r("x"))), R"(\underbrace{x})"},
      {el("groupChr", pr("groupChrPr", "chr", "→") + e(r("x"))), R"(\vec{x})"},
      {el("groupChr", "<m:groupChrPr><m:chr m:val=\"=\"/><m:pos m:val=\"top\"/></m:groupChrPr>" + e(r("x"))),
       R"(\overset{=}{x})"},
      {el("sSup", e(r("x")) + el("sup", r("2"))), "x^{2}"},
      {el("sSup", e(r("x+1")) + el("sup", r("2"))), "{x+1}^{2}"},
      {el("sSup", e("") + el("sup", r("2"))), "{}^{2}"},
      {el("sSubSup", e(r("α")) + el("sub", r("i")) + el("sup", r("2"))), R"(\alpha_{i}^{2})"},
      {el("sPre", el("sub", r("a")) + el("sup", r("b")) + e(r("X"))), "{}_{a}^{b}{X}"},
      {el("nary", pr("naryPr", "chr", "∑") + el("sub", r("i=1")) + el("sup", r("n")) + e(r("i"))),
       R"(\sum_{i=1}^{n}{i})"},
      {el("nary", pr("naryPr", "limLoc", "undOvr") + el("sub", r("0")) + el("sup", r("1")) + e(r("f"))),
       R"(\int\limits_{0}^{1}{f})"},
      {el("nary", pr("naryPr", "chr", "A") + el("sub", "") + el("sup", "") + e(r("x"))), R"(\operatorname*{A}{x})"},
      {el("nary", e(r("x"))), R"(\int{x})"},
      {el("nary", "<m:naryPr><m:subHide/></m:naryPr>" + el("sub", r("0")) + e(r("x"))), R"(\int{x})"},
      {el("acc", e(r("x"))), R"(\hat{x})"},
      {el("acc", pr("accPr", "chr", "x") + e(r("x"))), R"(\hat{x})"},
      {el("bar", pr("barPr", "pos", "top") + e(r("x"))), R"(\overline{x})"},
      {el("bar", e(r("x"))), R"(\underline{x})"},
      {el("borderBox", e(r("x"))), R"(\boxed{x})"},
      {el("phant", pr("phantPr", "show", "0") + e(r("x"))), R"(\phantom{x})"},
      {el("eqArr", e(r("x&amp;=1")) + e(r("y&amp;=2"))), R"(\begin{aligned} x & =1 \\ y & =2 \end{aligned})"},
      {el("eqArr", ""), R"(\begin{gathered} \end{gathered})"},
      {el("eqArr", e(r("&amp;b"))), R"(\begin{aligned} & b \end{aligned})"},
      {el("eqArr", e(el("f", el("num", r("a&amp;")) + el("den", r("b"))))), R"(\begin{aligned} \frac{a\&}{b} \end{aligned})"},
      {r("a") + "<w:del><m:r><m:t>gone</m:t></m:r></w:del><w:ins>" + r("b") + "</w:ins>", "ab"},
      {e("loose text" + r("x")), "x"},
      {"<m:r>  </m:r><m:r>y</m:r>", "y"},
      {el("box", e(r("x"))) + el("t", "z"), "{x}z"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(tex_of(body), expected) << body;
}

// omath_para_to_tex gives one string per oMath child and skips any that render empty. Runs placed
// directly in the paragraph form a formula too, and paragraph properties write nothing. An m:oMath
// root converts as one formula.
TEST(MathOmml, ParagraphStrings) {
  const auto two = omml::omath_para_to_tex(parse("m:oMathPara", el("oMath", r("a")) + el("oMath", "") + el("oMath", r("b"))));
  EXPECT_EQ(two, (std::vector<std::string>{"a", "b"}));
  const auto direct = omml::omath_para_to_tex(parse("m:oMathPara", el("oMath", "") + r("c")));
  EXPECT_EQ(direct, (std::vector<std::string>{"c"}));
  EXPECT_TRUE(omml::omath_para_to_tex(parse("m:oMathPara", el("oMath", "") + "<m:oMathParaPr/>")).empty());
  EXPECT_EQ(omml::omath_para_to_tex(parse("m:oMath", r("x"))), (std::vector<std::string>{"x"}));
}

// prop reads the first container with the given name. Its property value comes from the val
// attribute, with or without the m prefix, or else from the trimmed element text ("  lin " gives
// lin), and the second fPr is never consulted. truthy is false only for 0, off and false, compared
// with case, so an empty value and False count as true.
TEST(MathOmml, Properties) {
  const auto f = parse("m:f", "<m:fPr><m:type>  lin </m:type></m:fPr><m:fPr><m:type m:val=\"skw\"/></m:fPr>");
  EXPECT_EQ(omml::prop(f, "fPr", "type"), "lin");
  EXPECT_FALSE(omml::prop(f, "fPr", "missing"));
  EXPECT_FALSE(omml::prop(f, "dPr", "type"));
  const auto plain = parse("m:f", "<m:fPr><m:type val=\"noBar\"/></m:fPr>");
  EXPECT_EQ(omml::prop(plain, "fPr", "type"), "noBar");
  for (const char* no : {"0", "off", "false"}) EXPECT_FALSE(omml::truthy(no)) << no;
  for (const char* yes : {"", "1", "on", "true", "False"}) EXPECT_TRUE(omml::truthy(yes)) << yes;
}

// Trees built by other means than the XML reader may nest without bound: the walk stops
// descending instead of exhausting the stack.
TEST(MathOmml, DeepTreeIsCutOff) {
  // Each element gets the math namespace here, because no parser runs to set it.
  const std::string m_ns = std::string(omml::MATH_NS);
  auto make = [&](const char* name) {
    xml::Element e;
    e.name = xml::Atom(name);
    e.ns = xml::Atom(m_ns);
    return e;
  };
  xml::Element inner = make("r");
  {
    xml::Element t = make("t");
    std::vector<xml::Node> text;
    text.push_back(xml::Node{std::string("x")});
    t.children = xml::Array<xml::Node>(std::move(text));
    std::vector<xml::Node> run;
    run.push_back(xml::Node{std::move(t)});
    inner.children = xml::Array<xml::Node>(std::move(run));
  }
  // 5,000 nested fractions, the numerator of each holding the next.
  for (int i = 0; i < 5000; ++i) {
    xml::Element num = make("num");
    std::vector<xml::Node> kids;
    kids.push_back(xml::Node{std::move(inner)});
    num.children = xml::Array<xml::Node>(std::move(kids));
    // Each fraction holds only a numerator, and the next pass wraps this fraction in a new num, so
    // inner ends as the outermost fraction.
    xml::Element f = make("f");
    std::vector<xml::Node> parts;
    parts.push_back(xml::Node{std::move(num)});
    f.children = xml::Array<xml::Node>(std::move(parts));
    inner = std::move(f);
  }
  xml::Element root = make("oMath");
  {
    std::vector<xml::Node> kids;
    kids.push_back(xml::Node{std::move(inner)});
    root.children = xml::Array<xml::Node>(std::move(kids));
  }
  std::string out;
  // The output still starts with nested \frac, so the cut keeps the outer levels and drops only
  // those below the depth limit.
  testsupport::run_on_small_stack([&] { out = omml::omath_to_tex(root); });
  EXPECT_TRUE(out.starts_with(R"(\frac{\frac{)"));
  EXPECT_EQ(out.find('x'), std::string::npos);  // the innermost run lies below the cut
  // Dropping the tree recurses over its depth, so it happens here on the main stack.
  // (Element trees from the XML reader never get this deep.)
}

}  // namespace
