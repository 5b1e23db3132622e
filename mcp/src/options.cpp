/*
 * Looks up flags and values in a list of arguments by exact string match, and checks the textual
 * UUID form.
 */
#include "options.hpp"

#include <algorithm>
#include <cctype>

namespace lumivane_mcp {

std::optional<std::string> option(std::string_view flag, const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), flag);
  // A flag given as the last argument has no value and yields nothing.
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

bool has_flag(std::string_view flag, const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens must stand at offsets 8, 13, 18 and 23, splitting the 36 characters as 8-4-4-4-12.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast to unsigned char keeps std::isxdigit defined for bytes above 127.
    if (hyphen_place ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace lumivane_mcp
