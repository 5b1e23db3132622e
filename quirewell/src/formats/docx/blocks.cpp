// Block content: the body, notes, table cells and text boxes are read by the same walk.
#include <variant>

#include "formats/docx/constants.hpp"
#include "formats/docx/content.hpp"
#include "quirewell/shared/math/omml.hpp"

namespace quirewell::formats::docx::content {

namespace {

namespace c = constants;
using shared::blockstyle::BlockRole;

// Hands the pending list items to build_lists, leaving the pending list empty. The resulting
// blocks follow those already emitted.
void flush_list(Runs& runs, std::vector<Block>& blocks) {
  if (runs.pending_list.empty()) return;
  auto lists = shared::list::build_lists(std::exchange(runs.pending_list, {}));
  for (Block& block : lists) blocks.push_back(std::move(block));
}

// The styled run is flushed before the list, which sets the order of their blocks.
void flush_all(Runs& runs, std::vector<Block>& blocks) {
  runs.styled.flush(blocks);
  flush_list(runs, blocks);
}

// Block pieces are passed through in order. Only the first non-empty inline piece becomes the
// Heading, prefixed with the label, and later inline pieces become plain paragraphs. If every
// inline piece is empty, no heading is emitted.
void append_heading(ParsedParagraph& paragraph, ParaKind::Heading& heading, std::vector<Block>& blocks) {
  bool first = true;
  for (Piece& piece : paragraph.pieces) {
    if (auto* part = std::get_if<Piece::Blocks>(&piece.value)) {
      for (Block& block : part->blocks) blocks.push_back(std::move(block));
      continue;
    }
    auto& inlines = std::get<Piece::Inlines>(piece.value).inlines;
    if (model::inline_::inlines_are_empty(inlines)) continue;
    shared::delta::rebase_emphasis(inlines, paragraph.style.as_delta());
    if (!first) {
      blocks.emplace_back(model::block::Paragraph{std::move(inlines)});
      continue;
    }
    first = false;
    if (heading.label) inlines.insert(inlines.begin(), Inline{model::inline_::Text{*heading.label}});
    blocks.emplace_back(model::block::Heading{std::move(inlines), std::nullopt, paragraph.level});
  }
}

}  // namespace

std::vector<Block> pieces_into_blocks(std::vector<Piece> pieces) {
  std::vector<Block> blocks;
  for (Piece& piece : pieces) {
    if (auto* inlines = std::get_if<Piece::Inlines>(&piece.value)) {
      blocks.emplace_back(model::block::Paragraph{std::move(inlines->inlines)});
    } else {
      for (Block& block : std::get<Piece::Blocks>(piece.value).blocks) blocks.push_back(std::move(block));
    }
  }
  return blocks;
}

// The final flush emits a styled run or list still pending at the end of the element.
std::expected<std::vector<Block>, ConvertError> parse_blocks(const Ctx& ctx, const Element& element) {
  std::vector<Block> blocks;
  Runs runs;
  if (auto walked = collect_blocks(element, ctx, blocks, runs); !walked) return std::unexpected(walked.error());
  flush_all(runs, blocks);
  return blocks;
}

// `runs` is shared across the recursive calls, so a code run or list can continue through
// customXml, sdt and AlternateContent wrappers. Only the chosen AlternateContent branch is walked,
// and children outside the Word namespace are skipped.
Status collect_blocks(const Element& element, const Ctx& ctx, std::vector<Block>& blocks, Runs& runs) {
  for (const Element& child : element.child_elems()) {
    if (child.is(shared::mc::MC_NS, "AlternateContent")) {
      if (const Element* branch = shared::mc::alternate_branch(child.children, UNDERSTOOD_NAMESPACES)) {
        if (auto walked = collect_blocks(*branch, ctx, blocks, runs); !walked) return walked;
      }
      continue;
    }
    // Math ends any pending run or list and adds one Math block per converted TeX string.
    if (child.is(shared::math::omml::MATH_NS, "oMathPara") || child.is(shared::math::omml::MATH_NS, "oMath")) {
      flush_all(runs, blocks);
      for (std::string& tex : shared::math::omml::omath_para_to_tex(child)) {
        blocks.emplace_back(model::block::Math{std::move(tex)});
      }
      continue;
    }
    if (child.ns != c::W_NS) continue;
    const std::string_view name = child.name.view();
    if (name == "customXml") {
      if (auto walked = collect_blocks(child, ctx, blocks, runs); !walked) return walked;
    } else if (name == "sdt") {
      if (const Element* content = child.find(c::W_NS, "sdtContent")) {
        if (auto walked = collect_blocks(*content, ctx, blocks, runs); !walked) return walked;
      }
    } else if (name == "tbl") {
      flush_all(runs, blocks);
      auto table = parse_table(child, ctx);
      if (!table) return std::unexpected(table.error());
      for (Block& block : *table) blocks.push_back(std::move(block));
    } else if (name == "p") {
      auto parsed = parse_paragraph(child, ctx);
      if (!parsed) return std::unexpected(parsed.error());
      ParsedParagraph& paragraph = *parsed;
      if (auto* heading = std::get_if<ParaKind::Heading>(&paragraph.kind.value)) {
        flush_all(runs, blocks);
        append_heading(paragraph, *heading, blocks);
      } else if (auto* styled = std::get_if<ParaKind::Styled>(&paragraph.kind.value)) {
        // Styled paragraphs end only a pending list. Their inline pieces join the styled run, and
        // a block piece breaks that run.
        flush_list(runs, blocks);
        const bool is_code = styled->role == BlockRole::Code;
        for (Piece& piece : paragraph.pieces) {
          if (auto* inlines = std::get_if<Piece::Inlines>(&piece.value)) {
            runs.styled.push(is_code, std::move(inlines->inlines), blocks);
          } else {
            runs.styled.flush(blocks);
            for (Block& block : std::get<Piece::Blocks>(piece.value).blocks) blocks.push_back(std::move(block));
          }
        }
      } else if (auto* item = std::get_if<ParaKind::ListItem>(&paragraph.kind.value)) {
        // A list item ends a styled run but keeps the pending list growing.
        runs.styled.flush(blocks);
        runs.pending_list.push_back({pieces_into_blocks(std::move(paragraph.pieces)), std::move(item->label),
                                     static_cast<std::int64_t>(item->list_id), item->kind, item->level, item->ordinal});
      } else {
        flush_all(runs, blocks);
        for (Block& block : pieces_into_blocks(std::move(paragraph.pieces))) blocks.push_back(std::move(block));
      }
    }
  }
  return {};
}

}  // namespace quirewell::formats::docx::content
