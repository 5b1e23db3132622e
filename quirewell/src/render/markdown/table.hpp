#pragma once
// Tables to GFM pipe tables: one line of inline markdown per cell.
#include <optional>
#include <string>
#include <vector>

#include "quirewell/model.hpp"
#include "render/markdown/context.hpp"

namespace quirewell::render::markdown::table {

// `depth` counts the containers around the table; its cells are one deeper.
std::optional<std::string> render_table(const model::table::Table& table, const RenderCtx& ctx, std::size_t depth = 0);
std::string render_cell(const model::table::Cell& cell, const RenderCtx& ctx, std::size_t depth = 1);
void cell_block_text(const model::block::Block& block, const RenderCtx& ctx, std::vector<std::string>& out,
                     std::size_t depth = 1);

}  // namespace quirewell::render::markdown::table
