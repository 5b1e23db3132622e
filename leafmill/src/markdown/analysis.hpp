#pragma once
// Contents-line tests, heading fragments and the roman-numeral reader.
#include <cstdint>
#include <optional>
#include <string_view>

namespace leafmill::markdown::analysis {

bool is_toc_entry_line(std::string_view text);
bool has_dot_leaders(std::string_view text);
bool is_heading_fragment(std::string_view text);
std::optional<std::uint32_t> roman_value(std::string_view word);

}  // namespace leafmill::markdown::analysis
