#pragma once
// Markup compatibility: which branch of an mc:AlternateContent element a reader walks.
#include <array>
#include <span>
#include <string_view>

#include "quirewell/package/xml.hpp"

namespace quirewell::shared::mc {

inline constexpr std::string_view MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The namespaces the word-processing reader understands inside alternate content.
inline constexpr std::array<std::string_view, 11> WORD_SUPPORTED = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://schemas.openxmlformats.org/markup-compatibility/2006",
    "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "http://schemas.openxmlformats.org/drawingml/2006/diagram",
    "urn:schemas-microsoft-com:vml",
    "urn:schemas-microsoft-com:office:office",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
};

// The namespaces the presentation reader understands inside a shape tree's alternate content.
inline constexpr std::array<std::string_view, 5> PRESENTATION_SUPPORTED = {
    "http://schemas.openxmlformats.org/presentationml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://schemas.openxmlformats.org/markup-compatibility/2006",
    "http://schemas.microsoft.com/office/drawing/2010/main",
};

// The first Choice whose required namespaces (already URIs in the tree) are all supported,
// else the first Fallback, else none.
const package::xml::Element* alternate_branch(const package::xml::Array<package::xml::Node>& children,
                                              std::span<const std::string_view> supported);

}  // namespace quirewell::shared::mc
