#pragma once
// The OpenDocument reader: text, spreadsheet and presentation documents alike.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::odf {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::odf
