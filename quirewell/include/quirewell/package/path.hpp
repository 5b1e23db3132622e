#pragma once
// Part names and the references between parts: resolution against the source part's
// folder with percent-decoding, refusing segments that decode to a separator or a traversal.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quirewell/error.hpp"

namespace quirewell::package::path {

struct Target {
  std::string path;                     // segments joined by "/", never a leading "/"
  std::optional<std::string> fragment;  // percent-decoded text after "#", when there is one
};

// Each "%" with two hexadecimal digits becomes that byte; the result is read as UTF-8.
std::string decode_component(std::string_view text);

// `reference` resolved against the folder of the part `source` ("/" first: the package root).
std::expected<Target, error::ConvertError> resolve(std::string_view source, std::string_view reference);

}  // namespace quirewell::package::path
