#pragma once
// What every reader of the office library returns.
#include <expected>

#include "quirewell/error.hpp"
#include "quirewell/model.hpp"

namespace quirewell::formats {

using ParseResult = std::expected<model::Document, error::ConvertError>;

}  // namespace quirewell::formats
