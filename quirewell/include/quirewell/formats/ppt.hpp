#pragma once
// The PowerPoint binary (compound file) reader.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::ppt {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::ppt
