#pragma once
// The Word binary (compound file) reader.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::doc {

ParseResult parse(std::string_view bytes);
// The same from the streams of the file: "WordDocument", the table stream it names (empty when
// there is none) and "Data" (empty when there is none).
ParseResult parse_streams(std::string_view word, std::string_view table, std::string_view data);

}  // namespace quirewell::formats::doc
