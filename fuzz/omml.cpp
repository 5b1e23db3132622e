// Office Math to TeX on arbitrary XML: every m:oMathPara and m:oMath of the parsed tree, and the
// document element itself, converted.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/math/omml.hpp"
#include "text/text.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Finished TeX never starts or ends with white space.
void check(std::string_view tex) {
  require(tex.empty() || (text::trim(tex).size() == tex.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace omml = quirewell::shared::math::omml;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = quirewell::package::xml::parse_xml(bytes);
  if (!doc) return 0;
  for (const auto& formula : omml::omath_para_to_tex(*doc)) {
    require(!formula.empty());
    check(formula);
  }
  quirewell::package::xml::DescendantNodes walk(*doc);
  while (const auto* node = walk.next()) {
    const auto* e = node->element();
    if (e == nullptr) continue;
    if (e->is(omml::MATH_NS, "oMathPara")) {
      for (const auto& formula : omml::omath_para_to_tex(*e)) require(!formula.empty());
    } else if (e->is(omml::MATH_NS, "oMath")) {
      check(omml::omath_to_tex(*e));
    }
  }
  return 0;
}
