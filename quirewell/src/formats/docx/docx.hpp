#pragma once
// The top level of the WordprocessingML reader.
#include <string>
#include <string_view>

#include "quirewell/formats/docx.hpp"
#include "quirewell/package/relationships.hpp"

namespace quirewell::formats::docx {

// The part a relationship of `rel_type` names from `source`, else the fallback file beside
// it, else the fallback text itself; never fails.
std::string typed_part_path(const package::relationships::Relationships& rels, std::string_view source,
                            std::string_view rel_type, std::string_view fallback);

}  // namespace quirewell::formats::docx
