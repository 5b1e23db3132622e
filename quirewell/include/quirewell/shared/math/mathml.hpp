#pragma once
// Presentation MathML to TeX. Elements are recognised by local name in any namespace.
#include <string>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/math/tex.hpp"

namespace quirewell::shared::math::mathml {

using package::xml::Element;

// The TeX of the child elements of a math element.
std::string mathml_to_tex(const Element& math);
void walk_elem(const Element& element, tex::Tex& out);
// An mo of one character whose symbol is a big operator (sum, integral, big union and the like).
bool is_big_operator(const Element& element);
// An mi or mo of two or more ASCII letters.
bool is_named_function(const Element& element);

}  // namespace quirewell::shared::math::mathml
