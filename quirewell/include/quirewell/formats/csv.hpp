#pragma once
// The CSV reader: one table, its delimiter guessed and its header row decided by the shared rule.
#include <string_view>

#include "quirewell/formats/result.hpp"

namespace quirewell::formats::csv {

ParseResult parse(std::string_view bytes);

}  // namespace quirewell::formats::csv
