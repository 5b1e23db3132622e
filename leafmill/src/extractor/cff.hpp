#pragma once
// The name inside a bare CFF program. Kept apart from the PDF object readers: it reads only
// the program's bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace leafmill::extractor::fonts {

// The first name in the Name INDEX of a bare CFF program.
std::optional<std::string> cff_font_name(std::span<const std::uint8_t> program);

}  // namespace leafmill::extractor::fonts
