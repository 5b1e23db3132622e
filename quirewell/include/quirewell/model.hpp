#pragma once
// The document model: the one hand-over between the office readers and the markdown renderer.
#include <string>
#include <vector>

#include "quirewell/model/asset.hpp"
#include "quirewell/model/block.hpp"
#include "quirewell/model/depth.hpp"
#include "quirewell/model/inline.hpp"
#include "quirewell/model/link.hpp"
#include "quirewell/model/list.hpp"
#include "quirewell/model/table.hpp"

namespace quirewell::model {

enum class NoteKind : std::uint8_t { Footnote = 0, Endnote = 1 };

struct Note {
  std::string id;  // unique per document in practice, such as "fn3"
  std::vector<block::Block> blocks;
  NoteKind kind = NoteKind::Footnote;
};

struct Document {
  std::vector<block::Block> blocks;  // the body in reading order
  std::vector<Note> notes;           // in the order the reader found them; cited by NoteRef
  std::vector<asset::Asset> assets;  // embedded files; the renderer does not read them
};

}  // namespace quirewell::model
