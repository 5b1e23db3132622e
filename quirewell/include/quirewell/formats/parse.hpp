#pragma once
// The office library's one entry: the whole input and its format in, the document model out.
#include <string_view>

#include "quirewell/format.hpp"
#include "quirewell/formats/result.hpp"

namespace quirewell::formats {

// Picks the reader for the format (for workbooks, first the container) and returns its result
// unchanged. Keeps nothing between calls.
ParseResult parse(std::string_view bytes, Format format);

}  // namespace quirewell::formats
