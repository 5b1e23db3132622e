// quirewell-probe tex FILE: the TeX of every Office Math paragraph or formula and every MathML
// math element in an XML file, one per line.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>

#include "probe.hpp"
#include "quirewell/package/xml.hpp"
#include "quirewell/shared/math/mathml.hpp"
#include "quirewell/shared/math/omml.hpp"

namespace {

using quirewell::package::xml::Element;
using quirewell::package::xml::Node;
namespace math = quirewell::shared::math;

void print(const std::string& line) { std::printf("%s\n", line.c_str()); }

// Adds every element below `e` to `covered`, so the outer walk leaves it to the converter.
void cover(const Element& e, std::unordered_set<const Node*>& covered) {
  quirewell::package::xml::DescendantNodes below(e);
  while (const Node* n = below.next()) covered.insert(n);
}

void visit(const Element& root) {
  std::unordered_set<const Node*> covered;
  quirewell::package::xml::DescendantNodes walk(root);
  while (const Node* node = walk.next()) {
    const Element* e = node->element();
    if (e == nullptr || covered.contains(node)) continue;
    if (e->is(math::omml::MATH_NS, "oMathPara")) {
      for (const auto& line : math::omml::omath_para_to_tex(*e)) print(line);
    } else if (e->is(math::omml::MATH_NS, "oMath")) {
      print(math::omml::omath_to_tex(*e));
    } else if (e->name.view() == "math") {
      print(math::mathml::mathml_to_tex(*e));
    } else {
      continue;
    }
    cover(*e, covered);
  }
}

int run(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: quirewell-probe tex FILE\n", stderr);
    return 2;
  }
  std::ifstream in{std::string(args[0]), std::ios::binary};
  if (!in) {
    std::fprintf(stderr, "cannot read %.*s\n", static_cast<int>(args[0].size()), args[0].data());
    return 1;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto tree = quirewell::package::xml::parse_xml(bytes);
  if (!tree) {
    std::fputs("not well-formed XML\n", stderr);
    return 1;
  }
  visit(*tree);
  return 0;
}

const probe::Command reg{"tex", "tex FILE", run};

}  // namespace
