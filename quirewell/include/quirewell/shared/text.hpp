#pragma once
// Character clean-up that every reader applies to document text before it becomes a text run.
#include <string>
#include <string_view>

namespace quirewell::shared::text {

// Drops invisible and control characters (soft hyphen, zero-width space, byte-order mark,
// C0 and C1 controls except tab) and turns line breaks and no-break spaces into one space
// each (CR LF counts as one break). Spaces are neither collapsed nor trimmed.
std::string clean_text(std::string_view text);

// Every run of Unicode white space becomes one space; the ends are not trimmed.
std::string collapse_ws(std::string_view text);

}  // namespace quirewell::shared::text
