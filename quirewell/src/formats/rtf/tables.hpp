#pragma once
// The document tables an RTF body refers to by number: code page, font character sets,
// paragraph styles and list definitions, read before the body.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "encoding/encoding.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/numbering.hpp"

namespace quirewell::formats::rtf::tables {

using shared::numbering::NumberPattern;

inline constexpr std::uint8_t ROLE_QUOTE = 0;
inline constexpr std::uint8_t ROLE_CODE = 1;
inline constexpr std::uint8_t ROLE_NONE = 2;
inline constexpr std::uint8_t KIND_NONE = 255;  // a level without number

struct StyleDef {
  bool outline = false;
  std::uint8_t heading_level = 0;
  shared::delta::StyleDelta emphasis;
  std::uint8_t role = ROLE_NONE;
};

struct ListLevelDef {
  NumberPattern pattern;
  bool legal = false;
  std::uint64_t start = 1;
  std::uint8_t kind = 0;  // a MarkerKind, or KIND_NONE
};

using Levels = std::array<ListLevelDef, 9>;

struct ListDef {
  Levels levels;
};

struct Prelude {
  std::map<std::int32_t, encoding::Encoding> fonts;
  std::map<std::int32_t, StyleDef> styles;  // resolved through their bases
  std::map<std::int32_t, Levels> overrides;
};

// The document encoding of "\ansicpg n".
encoding::Encoding ansi_code_page(std::int32_t code_page);
// The encoding of "\fcharset n", none where the document's applies.
std::optional<encoding::Encoding> font_charset(std::int32_t charset);
// The MarkerKind byte of "\levelnfc n" (none: no parameter).
std::uint8_t level_kind(std::optional<std::int32_t> nfc);

NumberPattern build_pattern(std::string_view level_text, std::string_view level_numbers, encoding::Encoding enc);

// The document encoding and every table, from the whole file.
Prelude read_prelude(std::string_view file, encoding::Encoding& document_encoding);

std::map<std::int32_t, StyleDef> parse_styles(std::string_view file, encoding::Encoding enc);
std::map<std::int32_t, ListDef> parse_lists(std::string_view file, encoding::Encoding enc);
std::map<std::int32_t, Levels> parse_overrides(std::string_view file, const std::map<std::int32_t, ListDef>& lists,
                                               encoding::Encoding enc);

}  // namespace quirewell::formats::rtf::tables
