// The PDF harnesses' common first step: bytes the library validates and opens (with its
// repairs), or nothing when they are not a PDF it can load.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "leafmill/lib.hpp"

namespace fuzz {

inline std::optional<leafmill::LoadedDocument> load_pdf(std::string_view bytes) {
  if (!leafmill::validate_pdf_bytes(bytes)) return std::nullopt;
  auto loaded = leafmill::load_document_from_mem_with_repairs(bytes);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

}  // namespace fuzz
