#pragma once
// The PresentationML package reader.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::pptx {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::pptx
