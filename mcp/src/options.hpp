#pragma once
// The command line of lumivane-mcp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane_mcp {

// The argument after the first occurrence of `flag`, taken as it stands (even when it
// starts with "--"); nothing when `flag` is absent or the last argument.
std::optional<std::string> option(std::string_view flag, const std::vector<std::string>& args);

// Plain membership: also true when `flag` stands where another option's value goes.
bool has_flag(std::string_view flag, const std::vector<std::string>& args);

// The 36-character hyphenated UUID form, hex digits in either case.
bool is_uuid(std::string_view text);

}  // namespace lumivane_mcp
