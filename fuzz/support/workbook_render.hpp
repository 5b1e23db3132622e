#pragma once
// Renders what a workbook reader returned, up to a size. Tables within the workbook's grid
// budget may hold millions of cells; rendering those is the markdown renderer's own cost and
// would stall the workbook harnesses, so larger documents are checked for their shape only.
#include <cstdint>
#include <variant>

#include "quirewell/model.hpp"
#include "quirewell/render/markdown.hpp"

namespace fuzz {

inline void render_workbook(const quirewell::model::Document& document) {
  std::uint64_t cells = 0;
  for (const auto& block : document.blocks) {
    if (const auto* table = std::get_if<quirewell::model::table::Table>(&block.value)) {
      for (const auto& row : table->rows) cells += row.size();
    }
  }
  if (cells <= 100'000) (void)quirewell::render::markdown::document_to_markdown(document);
}

}  // namespace fuzz
