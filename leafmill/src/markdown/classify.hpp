#pragma once
// Text tests on one line's plain text or one font name: captions, list items, bullets, dotted
// section numbers, monospace fonts; and the structure role that decides a line's kind.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "leafmill/structure_tree.hpp"
#include "leafmill/types.hpp"

namespace leafmill::markdown::classify {

using StructRoles = std::map<std::uint32_t, std::map<std::int64_t, structure_tree::StructRole>>;

bool starts_with_bullet_marker(std::string_view text);
bool is_list_item(std::string_view text);
bool is_caption_line(std::string_view text);
bool starts_with_section_number(std::string_view text);
bool is_monospace_font(std::string_view font_name);
std::optional<structure_tree::StructRole> resolve_line_struct_role(const types::TextLine& line, const StructRoles& roles);

}  // namespace leafmill::markdown::classify
