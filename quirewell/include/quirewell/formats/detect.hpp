#pragma once
// The pieces of format detection that readers and tests use on their own.
#include <optional>
#include <string_view>

#include "quirewell/format.hpp"

namespace quirewell::formats::detect {

// A declared media type of an OpenDocument or EPUB container ("-template" ignored).
std::optional<Format> mimetype_format(std::string_view media_type);

// The namespace URI of an Office Open XML main part's root element.
std::optional<Format> root_element_format(std::optional<std::string_view> ns);

}  // namespace quirewell::formats::detect
