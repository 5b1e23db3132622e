#pragma once
// The WordprocessingML package reader.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::docx {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::docx
