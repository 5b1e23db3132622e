/*
 * Checks whether text starts with a URI scheme, and turns relationship targets into link targets.
 * External targets go through fields::classify; any other target becomes a Relative target holding
 * the text unchanged.
 */
#include "quirewell/shared/uri.hpp"

#include <string>

#include "quirewell/shared/fields.hpp"

namespace quirewell::shared::uri {

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }
}  // namespace

bool is_absolute_uri(std::string_view text) {
  const std::size_t colon = text.find(':');
  // No colon, or a colon in the first position, means there is no scheme to read.
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!is_alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return false;
  }
  // A one-letter scheme followed by a slash or backslash, as in "C:\dir" or "c:/x", is taken as a
  // drive path and rejected. "a:b" still counts as absolute.
  if (colon == 1 && colon + 1 < text.size() && (text[colon + 1] == '\\' || text[colon + 1] == '/')) return false;
  return true;
}

model::link::LinkTarget classify_rel_target(bool external, std::string_view target) {
  if (external) return fields::classify(std::string(target));
  return {model::link::LinkTarget::Relative{std::string(target)}};
}

}  // namespace quirewell::shared::uri
