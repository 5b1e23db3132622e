#pragma once
// Blocks and notes to markdown.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quirewell/model.hpp"
#include "quirewell/render/markdown.hpp"
#include "render/markdown/context.hpp"

namespace quirewell::render::markdown {

// Note id -> the first note with that id that has content.
using NoteTable = std::unordered_map<std::string_view, const model::Note*>;

// Appends note ids in the order of their first reference; a note's own references follow it
// directly. Walks with an explicit stack, so chains of notes citing notes cannot overflow it.
void collect_note_refs(const std::vector<model::block::Block>& blocks, const NoteTable& notes,
                       std::vector<std::string_view>& order, std::unordered_set<std::string_view>& seen);

// Numbers the ids 1, 2, 3, ... in order.
void number_notes(const std::vector<std::string_view>& order, RenderCtx& ctx);

// `depth` counts the containers (list items, quotes, cells, links) around the blocks.
std::string render_blocks(const std::vector<model::block::Block>& blocks, const RenderCtx& ctx, std::size_t depth = 0);
std::optional<std::string> render_block(const model::block::Block& block, const RenderCtx& ctx, std::size_t depth = 0);

}  // namespace quirewell::render::markdown
