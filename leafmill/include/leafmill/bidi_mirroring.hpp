#pragma once
// The mirror image of a character (Bidi_Mirroring_Glyph): the glyph that stands for the
// character where it is displayed right to left, such as ")" for "(".
#include <optional>

namespace leafmill::bidi_mirroring {

// The mirror image of `c`, or nothing when it has none.
std::optional<char32_t> mirrored(char32_t c);

}  // namespace leafmill::bidi_mirroring
