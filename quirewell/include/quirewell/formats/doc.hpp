#pragma once
// The Word binary (compound file) reader.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::doc {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::doc
