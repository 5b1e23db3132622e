#pragma once
// Office Math (the math markup of Office Open XML) to TeX.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/math/tex.hpp"

namespace quirewell::shared::math::omml {

inline constexpr std::string_view MATH_NS = "http://schemas.openxmlformats.org/officeDocument/2006/math";

enum class WalkMode {
  Normal,
  FunctionName,  // inside the name of a function: letter runs become function-name commands
  ArrayRow,      // a row of an equation array: run text splits at "&" into columns
};

using package::xml::Element;

// The value of a property: `container` (for example "fPr") among the element's children, then
// `property` inside it; its "val" attribute, else its direct text trimmed.
std::optional<std::string> prop(const Element& element, std::string_view container, std::string_view property);
// A property value is true unless exactly "0", "off" or "false".
bool truthy(std::string_view value);

// One display formula per m:oMath child with content, else the element's own formula; no empty strings.
std::vector<std::string> omath_para_to_tex(const Element& element);
std::string omath_to_tex(const Element& element);
void walk_children(const Element& element, tex::Tex& out, WalkMode mode);
// The children of the first child element `name`, walked into a new Tex (empty when absent).
tex::Tex arg(const Element& element, std::string_view name, WalkMode mode);

}  // namespace quirewell::shared::math::omml
