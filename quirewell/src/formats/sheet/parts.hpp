#pragma once
// What the XML and binary workbook readers share of their packages: companion part names, cell
// references, string items, cell styles and the checkbox controls of sheet drawings.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sheet/numfmt.hpp"
#include "formats/sheet/table.hpp"
#include "quirewell/error.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/relationships.hpp"
#include "quirewell/package/xml.hpp"

namespace quirewell::formats::sheet::xlsx {

inline constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view SHARED_STRINGS_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr std::string_view STYLES_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

// The part of that relationship type, else `default_name` in the workbook part's folder.
std::string sibling_part_name(const package::relationships::Relationships& rels, std::string_view workbook_path,
                              std::string_view rel_type, std::string_view default_name);
// "B3" to (2, 1); none for anything but letters then a row number within the sheet limits.
std::optional<Position> parse_ref(std::string_view reference);
// The text of a string item: its "t" children and the first "t" of its "r" runs.
std::string rich_text(const package::xml::Element& item);
// The strings of a shared-strings part's first "sst" element.
void read_shared_strings(const package::xml::Element& document, SharedStrings& out);
// Cell styles from a styles part: its custom codes, then one format per "xf" of "cellXfs".
Styles read_styles(const package::xml::Element& document);
// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text);
// "true" or "1" after trimming white space.
bool is_true(std::optional<std::string_view> value);
std::string_view trim(std::string_view text);

}  // namespace quirewell::formats::sheet::xlsx

namespace quirewell::formats::sheet::controls {

using CheckboxMap = std::map<xlsx::Position, std::vector<Checkbox>>;

// The visible checkbox controls of a sheet's VML drawings, by anchor cell.
std::expected<CheckboxMap, error::ConvertError> read_vml_checkboxes(package::archive::Package& package, std::string_view sheet_path);

}  // namespace quirewell::formats::sheet::controls
