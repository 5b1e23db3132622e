#pragma once
// Whether a reference is an absolute URI, and link targets from package relationships.
#include <string_view>

#include "quirewell/model/link.hpp"

namespace quirewell::shared::uri {

// A scheme and ":" first; a one-letter scheme before "\" or "/" is a drive path, not a URI.
bool is_absolute_uri(std::string_view text);

// External targets are classified like any reference; internal ones (package parts) are
// always relative.
model::link::LinkTarget classify_rel_target(bool external, std::string_view target);

}  // namespace quirewell::shared::uri
