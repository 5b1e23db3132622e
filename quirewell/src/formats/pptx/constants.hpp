/*
 * Holds the fixed strings the PresentationML reader compares against: the namespace URIs of
 * element and attribute names, the relationship types that lead from slides to layouts, masters,
 * notes and other slides, the main part path, and the anchor pattern and error texts that
 * presentation.cpp uses.
 */
#pragma once
// Fixed names and texts of the PresentationML reader.
#include <cstdint>
#include <string_view>

#include "formats/ooxml.hpp"
#include "quirewell/shared/drawingml.hpp"

namespace quirewell::formats::pptx::constants {

inline constexpr std::string_view P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
// The DrawingML namespace comes from the shared DrawingML code, so text, list styles and tables
// here match the same names the other readers use.
inline constexpr std::string_view A_NS = shared::drawingml::A_NS;
inline constexpr std::string_view R_NS = ooxml::R_NS;
inline constexpr std::string_view A14_NS = "http://schemas.microsoft.com/office/drawing/2010/main";

inline constexpr std::string_view SLIDE_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr std::string_view LAYOUT_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
inline constexpr std::string_view MASTER_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";
inline constexpr std::string_view NOTES_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide";
inline constexpr std::string_view MAIN_PART = "ppt/presentation.xml";

// Filled with the slide's position in the resolved slide list, so the first slide's anchor is
// "slide-1".
inline constexpr char SLIDE_ANCHOR[] = "slide-{}";  // the slide's 1-based position
inline constexpr char NO_SLIDE_LIST[] = "presentation has no slide list";
inline constexpr char NO_SLIDE_READ[] = "no slide in the presentation could be read";


// Auto-numbers start at most here.
inline constexpr std::int64_t MAX_START = 32767;

}  // namespace quirewell::formats::pptx::constants
