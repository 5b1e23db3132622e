#pragma once
// A paragraph holding nothing but formulas reads better as display math, one formula per line.
#include <optional>
#include <string>
#include <vector>

#include "quirewell/model/block.hpp"
#include "quirewell/model/inline.hpp"

namespace quirewell::shared::math {

// The TeX of every formula of a paragraph whose other inlines are only line breaks and blank
// text; none when anything else is there or no formula is.
std::optional<std::vector<std::string>> math_lines(const std::vector<model::inline_::Inline>& inlines);

// Appends one display formula per string, in order.
void push_math_blocks(std::vector<model::block::Block>& blocks, std::vector<std::string>&& lines);

}  // namespace quirewell::shared::math
