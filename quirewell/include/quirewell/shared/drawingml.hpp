#pragma once
// DrawingML graphic data that carries text of its own: chart parts become a bold title and a
// table of the series by category, diagram data parts a bullet list of their point texts.
#include <expected>
#include <string>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/model.hpp"
#include "quirewell/package/xml.hpp"

namespace quirewell::shared::drawingml {

inline constexpr std::string_view A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view C_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view DGM_NS = "http://schemas.openxmlformats.org/drawingml/2006/diagram";

// The non-blank a:p texts below the element joined by one space; without any, all its text.
std::string drawing_text(const package::xml::Element& container);

struct Series {
  std::string name;
  std::vector<std::string> values;
};

// The blocks of a chart part (its root element). Fails only when the table would pass the
// expansion limit.
std::expected<std::vector<model::block::Block>, error::ConvertError> chart_blocks(const package::xml::Element& root);

// One bullet list of the point texts of a diagram data part (its root element), or nothing.
std::vector<model::block::Block> diagram_blocks(const package::xml::Element& root);

}  // namespace quirewell::shared::drawingml
