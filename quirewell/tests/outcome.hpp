#pragma once
// Short forms of results for assertions on the package layer's errors.
#include <expected>
#include <string>
#include <variant>

#include "quirewell/error.hpp"

namespace quirewell_test {

// "limit: detail", "malformed (part): detail", "missing: part", "encrypted".
inline std::string describe(const quirewell::error::ConvertError& error) {
  using quirewell::error::ConvertError;
  if (const auto* limit = std::get_if<ConvertError::ResourceLimit>(&error.value)) {
    return std::string(limit->limit) + ": " + limit->detail;
  }
  if (const auto* bad = std::get_if<ConvertError::Malformed>(&error.value)) {
    return "malformed" + (bad->part ? " (" + *bad->part + ")" : std::string()) + ": " + bad->detail;
  }
  if (const auto* missing = std::get_if<ConvertError::MissingPart>(&error.value)) return "missing: " + missing->part;
  if (std::holds_alternative<ConvertError::Encrypted>(error.value)) return "encrypted";
  return "other";
}

// "ok" or the error's short form.
template <class T>
std::string outcome(const std::expected<T, quirewell::error::ConvertError>& result) {
  return result ? "ok" : describe(result.error());
}

}  // namespace quirewell_test
