#pragma once
// What the Office Open XML document readers share: opening the package, finding the main
// part, the first element of a parsed part, and the texts of embedded objects.
#include <expected>
#include <string>
#include <string_view>

#include <optional>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/model.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/relationships.hpp"
#include "quirewell/package/xml.hpp"

namespace quirewell::formats::ooxml {

inline constexpr std::string_view R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline constexpr std::string_view OLE_MEDIA_TYPE = "application/vnd.ms-ole-object";
inline constexpr char EMBEDDED_OBJECT[] = "Embedded object: {}";  // the program id
inline constexpr std::string_view DEFAULT_PROG_ID = "object";

// The package; a compound file gives the encrypted or legacy-format error instead of the
// archive's own opening error.
std::expected<package::archive::Package, error::ConvertError> open_package(std::string_view bytes);

// The resolved officeDocument target of the package relationships, else `fallback`.
std::expected<std::string, error::ConvertError> main_part(package::archive::Package& package, std::string_view fallback);

// The root element of a parsed part (its document node's first element), or null.
const package::xml::Element* root_element(const package::xml::Element& document);

enum class GraphicPart : std::uint8_t { Chart, Diagram };

// The blocks of the chart or diagram data part that relationship `id` of `part_path` names;
// none when there is no such part. A part that does not parse gives no blocks; only limits
// fail.
std::expected<std::optional<std::vector<model::block::Block>>, error::ConvertError> graphic_part_blocks(
    package::archive::Package& package, const package::relationships::Relationships& rels, std::string_view part_path,
    std::string_view id, GraphicPart kind);

}  // namespace quirewell::formats::ooxml
