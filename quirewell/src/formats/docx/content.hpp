#pragma once
// The content walkers of the WordprocessingML reader: block content (body, notes, table
// cells, text boxes), paragraphs, runs and fields, drawings and tables.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "formats/docx/numbering.hpp"
#include "formats/docx/styles.hpp"
#include "quirewell/error.hpp"
#include "quirewell/model.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/relationships.hpp"
#include "quirewell/package/xml.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/shared/blockstyle.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/fields.hpp"
#include "quirewell/shared/list.hpp"
#include "quirewell/shared/mc.hpp"

namespace quirewell::formats::docx::content {

using error::ConvertError;
using model::block::Block;
using model::inline_::Inline;
using package::xml::Element;
using Status = std::expected<void, ConvertError>;

// The namespaces read inside alternate content.
inline constexpr std::span<const std::string_view> UNDERSTOOD_NAMESPACES = shared::mc::WORD_SUPPORTED;

// What one walk over a part needs; the body and the notes share everything but the part.
struct Ctx {
  std::string part_path;
  package::archive::Package& package;
  package::relationships::Relationships rels;
  const styles::Styles& styles;
  const numbering::Numbering& numbering;
  std::unordered_map<std::uint64_t, numbering::InstanceState>& list_counters;
  shared::assets::AssetSink& assets;
  model::table::ExpansionBudget& budget;

  std::expected<model::asset::AssetId, ConvertError> add_asset(std::string media_type, std::string name,
                                                               std::string_view bytes) const {
    return assets.add(std::move(media_type), std::move(name), bytes);
  }
};

// The pending state of one block walk: the open quote/code run and list entries not yet
// built into lists.
struct Runs {
  shared::blockstyle::StyledRun styled;
  std::vector<shared::list::ListEntry> pending_list;
};

struct Piece {
  struct Inlines {
    std::vector<Inline> inlines;
  };
  struct Blocks {
    std::vector<Block> blocks;
  };
  std::variant<Inlines, Blocks> value;
};

struct ParaKind {
  struct Heading {
    std::optional<std::string> label;  // ends in one space
  };
  struct ListItem {
    std::optional<std::string> label;
    std::uint64_t list_id = 0;
    model::list::MarkerKind kind = model::list::MarkerKind::Bullet;
    std::uint64_t level = 0;
    std::uint64_t ordinal = 0;
  };
  struct Styled {
    shared::blockstyle::BlockRole role;
  };
  struct Plain {};
  std::variant<Heading, ListItem, Styled, Plain> value;
};

struct ParsedParagraph {
  ParaKind kind;
  styles::Toggles style;
  std::uint8_t level = 0;
  std::vector<Piece> pieces;
};

// The blocks of an element whose children are block content, pending runs and lists flushed.
std::expected<std::vector<Block>, ConvertError> parse_blocks(const Ctx& ctx, const Element& element);
Status collect_blocks(const Element& element, const Ctx& ctx, std::vector<Block>& blocks, Runs& runs);
std::vector<Block> pieces_into_blocks(std::vector<Piece> pieces);
std::expected<ParsedParagraph, ConvertError> parse_paragraph(const Element& paragraph, const Ctx& ctx);

class InlineWalker {
 public:
  InlineWalker(const Ctx& ctx, styles::Toggles base_style) : ctx_(&ctx), base_style_(base_style) {}

  Status walk(const Element& element);
  Status walk_run_content(const Element& run, const shared::delta::StyleDelta& style);
  Status walk_ruby(const Element& ruby, const shared::delta::StyleDelta& style);
  void push(Inline inline_);
  void push_blocks(std::vector<Block> blocks);
  std::vector<Piece> finish() &&;
  void push_field_result(std::string_view instruction, std::vector<Inline> result, std::size_t depth);
  Status walk_drawing(const Element& graphic);

 private:
  Status walk_nested(const Element& element, bool hyperlink);
  Status walk_part_blocks(std::string_view id, bool chart);

  std::vector<Piece> pieces_;
  std::vector<Inline> current_;
  std::vector<shared::fields::FieldFrame> fields_;
  const Ctx* ctx_;
  styles::Toggles base_style_;
};

std::pair<std::vector<Inline>, std::vector<Block>> split_pieces(std::vector<Piece> pieces);
void collect_text_boxes(const Element& element, std::vector<const Element*>& boxes);

struct TcInfo {
  std::vector<const Element*> merged;
  const Element* cell = nullptr;
  std::uint64_t col_span = 1;
  std::uint64_t row_span = 1;
  bool continues = false;
};

std::expected<std::vector<Block>, ConvertError> parse_table(const Element& table, const Ctx& ctx);
std::uint64_t grid_filler(const Element* tr_pr, std::string_view local);
void collect_row_cells(const Element& row, std::vector<TcInfo>& cells);
// Counts the grid positions of every table row under `root` against the table grid limit, so
// that a part whose tables together pass it fails before any of them is built.
std::expected<void, error::ConvertError> check_table_grids(const Element& root);

}  // namespace quirewell::formats::docx::content
