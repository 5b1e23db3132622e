#pragma once
// The EPUB reader.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::epub {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::epub
