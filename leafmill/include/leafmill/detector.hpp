#pragma once
// Document classification.
#include <cstdint>
#include <string_view>

namespace leafmill::detector {

// The document class; the order is the code.
enum class PdfType : std::uint8_t { TextBased = 0, Scanned = 1, ImageBased = 2, Mixed = 3 };

// The variant's name, e.g. "TextBased".
std::string_view debug_name(PdfType type);

}  // namespace leafmill::detector
