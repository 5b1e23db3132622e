// MathML to TeX on arbitrary XML: the document element and every element named "math".
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/math/mathml.hpp"
#include "text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mathml = quirewell::shared::math::mathml;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = quirewell::package::xml::parse_xml(bytes);
  if (!doc) return 0;
  const auto whole = mathml::mathml_to_tex(*doc);
  // Finished TeX never starts or ends with white space.
  if (text::trim(whole).size() != whole.size()) std::abort();
  quirewell::package::xml::DescendantNodes walk(*doc);
  while (const auto* node = walk.next()) {
    if (const auto* e = node->element(); e != nullptr && e->name.view() == "math") (void)mathml::mathml_to_tex(*e);
  }
  return 0;
}
