// Office Math in RTF: the "\mmath" groups rebuilt as the Office Math element tree, then TeX.
#include <algorithm>
#include <string>

#include "formats/rtf/parser.hpp"
#include "quirewell/shared/math/omml.hpp"

namespace quirewell::formats::rtf {

namespace {

namespace xml = package::xml;
namespace omml = shared::math::omml;

// The element names a math control word may carry after its leading "m".
constexpr std::string_view MATH_NAMES[] = {
    "acc",      "accPr",      "aln",        "alnScr",     "argPr",      "argSz",     "bar",        "barPr",
    "baseJc",   "begChr",     "borderBox",  "borderBoxPr", "box",       "boxPr",     "brk",        "brkBin",
    "brkBinSub", "cGp",       "cGpRule",    "chr",        "count",      "cSp",       "ctrlPr",     "d",
    "defJc",    "deg",        "degHide",    "den",        "diff",       "dispDef",   "dPr",        "e",
    "endChr",   "eqArr",      "eqArrPr",    "f",          "fName",      "fPr",       "func",       "funcPr",
    "groupChr", "groupChrPr", "grow",       "hideBot",    "hideLeft",   "hideRight", "hideTop",    "interSp",
    "intLim",   "intraSp",    "jc",         "lim",        "limLoc",     "limLow",    "limLowPr",   "limUpp",
    "limUppPr", "lit",        "lMargin",    "m",          "mathFont",   "mathPr",    "maxDist",    "mc",
    "mcJc",     "mcPr",       "mcs",        "mPr",        "mr",         "nary",      "naryLim",    "naryPr",
    "noBreak",  "nor",        "num",        "objDist",    "oMath",      "oMathPara", "oMathParaPr", "opEmu",
    "phant",    "phantPr",    "plcHide",    "pos",        "postSp",     "preSp",     "r",          "rad",
    "radPr",    "rMargin",    "rPr",        "rSp",        "rSpRule",    "scr",       "sepChr",     "show",
    "shp",      "smallFrac",  "sPre",       "sPrePr",     "sSub",       "sSubPr",    "sSubSup",    "sSubSupPr",
    "sSup",     "sSupPr",     "strikeBLTR", "strikeH",    "strikeTLBR", "strikeV",   "sty",        "sub",
    "subHide",  "sup",        "supHide",    "t",          "transp",     "type",      "vertJc",     "wrapIndent",
    "wrapRight", "zeroAsc",   "zeroDesc",   "zeroWid",
};
// The assertion fails the build if an entry is added or lost without the count changing;
// is_math_name scans the table linearly.
static_assert(std::size(MATH_NAMES) == 124);

bool is_math_name(std::string_view name) {
  return std::find(std::begin(MATH_NAMES), std::end(MATH_NAMES), name) != std::end(MATH_NAMES);
}

// The node's children move into the element, whose name comes from the node and whose namespace
// comes from math_elem.
xml::Element to_element(MathNode&& node) {
  xml::Element element = math_elem(node.name);
  element.children = xml::Array<xml::Node>(std::move(node.children));
  return element;
}

}  // namespace

xml::Element math_elem(std::string_view name) {
  xml::Element element;
  element.name = xml::Atom(name);
  element.ns = xml::Atom(omml::MATH_NS);
  return element;
}

// Pops every node opened deeper than d and appends each to the node below it, so children stay in
// file order. The bottom node is never popped, so the zone root survives even close_groups(0).
void MathState::close_groups(std::uint64_t d) {
  while (stack.size() > 1 && stack.back().depth > d) {
    MathNode node = std::move(stack.back());
    stack.pop_back();
    auto& parent = stack.back().children;
    if (!node.name.empty()) {
      parent.push_back(xml::Node{to_element(std::move(node))});
    } else {
      // An unnamed group dissolves into its parent.
      for (auto& child : node.children) parent.push_back(std::move(child));
    }
  }
}

// Returns true when the word was consumed as math. Outside math, only \mmath in an unskipped group
// starts it, opening a zone root at the current depth. Inside math, a word is handled only while
// the current group's destination is still Math.
bool Parser::math_word(const lexer::ControlWord& word) {
  if (!dest_.math) {
    if (word.name != "mmath" || state_.skip) return false;
    flush_pending();
    state_.dest = Dest::Math;
    MathState math;
    math.depth = depth();
    math.stack.push_back(MathNode{depth(), "zone", {}});
    dest_.math = std::move(math);
    return true;
  }
  if (state_.dest != Dest::Math) return false;
  // The fallback picture group becomes skipped body, so its content is dropped.
  if (word.name == "mmathPict") {
    flush_pending();
    state_.dest = Dest::Body;
    state_.skip = true;
    return true;
  }
  // Words that are not m plus a known element name fall through to the rest of control_word, so \i
  // inside math still reaches formatting.
  if (word.name.size() < 2 || word.name[0] != 'm' || !is_math_name(word.name.substr(1))) return false;
  flush_pending();
  auto& stack = dest_.math->stack;
  if (stack.empty()) return true;
  const std::string_view name = word.name.substr(1);
  // The first math word in a fresh group names that group, so {\mf ...} becomes an f element. Any
  // later word becomes a leaf child with its parameter as text: \margSz1 gives argSz holding 1.
  if (stack.back().name.empty()) {
    stack.back().name = std::string(name);
    return true;
  }
  xml::Element element = math_elem(name);
  if (word.param) {
    std::vector<xml::Node> text;
    text.push_back(xml::Node{std::to_string(*word.param)});
    element.children = xml::Array<xml::Node>(std::move(text));
  }
  stack.back().children.push_back(xml::Node{std::move(element)});
  return true;
}

// Closes every open group into the zone root, then converts to TeX lines either the oMathPara that
// find locates under the root or, failing that, the whole root. Each line becomes a Math inline,
// lines are separated by line breaks, and only the oMathPara case marks the paragraph as display
// math.
void Parser::finish_math() {
  if (!dest_.math) return;
  MathState math = std::move(*dest_.math);
  dest_.math.reset();
  math.close_groups(0);
  if (math.stack.empty()) return;
  const xml::Element root = to_element(std::move(math.stack.front()));
  const xml::Element* para = root.find(omml::MATH_NS, "oMathPara");
  const std::vector<std::string> lines = omml::omath_para_to_tex(para != nullptr ? *para : root);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) inlines_.emplace_back(model::inline_::LineBreak{});
    inlines_.emplace_back(model::inline_::Math{lines[i]});
  }
  if (para != nullptr) display_math_ = true;
}

}  // namespace quirewell::formats::rtf
