#pragma once
// Fixed names and texts of the WordprocessingML reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/ooxml.hpp"
#include "quirewell/shared/drawingml.hpp"

namespace quirewell::formats::docx::constants {

inline constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view R_NS = ooxml::R_NS;
inline constexpr std::string_view A_NS = shared::drawingml::A_NS;
inline constexpr std::string_view WP_NS = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view C_NS = shared::drawingml::C_NS;
inline constexpr std::string_view DGM_NS = shared::drawingml::DGM_NS;
inline constexpr std::string_view V_NS = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view O_NS = "urn:schemas-microsoft-com:office:office";

inline constexpr std::string_view STYLES_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view NUMBERING_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr std::string_view FOOTNOTES_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";
inline constexpr std::string_view ENDNOTES_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";
inline constexpr std::string_view MAIN_PART = "word/document.xml";

inline constexpr char NO_BODY[] = "no document body";
inline constexpr char STYLE_CYCLE[] = "style inheritance cycle at {}";            // the id, debug-quoted
inline constexpr char NUMBERING_CYCLE[] = "numbering indirection cycle at abstract {}";  // the id, debug-quoted

inline constexpr std::string_view GO_BACK = "_GoBack";

// Row fillers and column spans past this count are cut to it.
inline constexpr std::uint64_t MAX_CELL_SPAN = 1000;
// Open complex fields past this depth keep their results without a link around them, so a
// file of nested hyperlink fields cannot build a link chain deeper than the model walks.
inline constexpr std::size_t MAX_FIELD_LINK_DEPTH = 256;

}  // namespace quirewell::formats::docx::constants
