#pragma once
// Fixed texts and bounds of the RTF reader.
#include <cstddef>
#include <string_view>

namespace quirewell::formats::rtf::constants {

inline constexpr char NOT_RTF[] = "not an RTF file";
inline constexpr std::string_view SIGNATURE = "{\\rtf";

// Fields nested deeper than this keep their result as plain text instead of wrapping it.
inline constexpr std::size_t MAX_FIELD_WRAPS = 256;
// Math groups nested deeper than this make no element of their own (the XML depth cap's value).
inline constexpr std::size_t MAX_MATH_DEPTH = 256;

}  // namespace quirewell::formats::rtf::constants
