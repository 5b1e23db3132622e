#pragma once
// The RTF reader.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::rtf {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::rtf
