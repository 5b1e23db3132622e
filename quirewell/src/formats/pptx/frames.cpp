// Graphic frames of a slide: tables, embedded objects, charts and diagrams.
#include <fmt/format.h>

#include "formats/ooxml.hpp"
#include "formats/pptx/constants.hpp"
#include "formats/pptx/pptx.hpp"
#include "quirewell/shared/drawingml.hpp"
#include "quirewell/shared/header.hpp"
#include "quirewell/shared/number.hpp"
#include "text/text.hpp"

namespace quirewell::formats::pptx {

namespace {

namespace c = constants;
using shared::drawingml::C_NS;
using shared::drawingml::DGM_NS;

// Only "true" and "1" count here, not "on" as in rpr_delta. An absent attribute is false.
bool truthy(std::optional<std::string_view> value) { return value && (*value == "true" || *value == "1"); }

// An absent or unparsable value, 0 and 1 all give 1, so every span is at least one: "3" gives 3
// and "0" gives 1.
std::uint32_t span_of(std::optional<std::string_view> text) {
  const auto value = text ? shared::number::parse_unsigned<std::uint32_t>(*text) : std::nullopt;
  return value && *value > 1 ? *value : 1;
}

Status parse_table(const Element& table, const SlideCtx& ctx, std::vector<Block>& out) {
  const Element* props = table.find(c::A_NS, "tblPr");
  // firstRow asks for one header row, and resolve_header_rows settles the final count against the
  // built rows.
  const bool header = props != nullptr && truthy(props->attr(c::A_NS, "firstRow"));
  model::table::GridBuilder grid(ctx.budget);
  for (const Element& row : table.child_elems()) {
    // Only a:tr rows and a:tc cells are read; any other child is skipped.
    if (!row.is(c::A_NS, "tr")) continue;
    grid.start_row();
    for (const Element& cell : row.child_elems()) {
      if (!cell.is(c::A_NS, "tc")) continue;
      // A merge continuation only fills its grid slot through covered(), so any text inside it is
      // dropped.
      if (truthy(cell.attr(c::A_NS, "hMerge")) || truthy(cell.attr(c::A_NS, "vMerge"))) {
        grid.covered();
        continue;
      }
      model::table::Cell placed;
      placed.col_span = span_of(cell.attr(c::A_NS, "gridSpan"));
      placed.row_span = span_of(cell.attr(c::A_NS, "rowSpan"));
      if (const Element* body = cell.find(c::A_NS, "txBody")) {
        // Cell text is parsed with no placeholder, so only the presentation defaults and the cell
        // body's own list style feed its paragraphs. A failure aborts the whole table.
        if (auto read = parse_text_body(ctx, *body, std::nullopt, placed.blocks.edit()); !read) return read;
      }
      if (auto put = grid.place(std::move(placed)); !put) return std::unexpected(put.error());
    }
  }
  model::table::Table result = std::move(grid).finish();
  // A table that ends with no rows emits nothing.
  if (result.rows.empty()) return {};
  result.header_rows = shared::header::resolve_header_rows(result.rows, header ? 1 : 0);
  out.emplace_back(std::move(result));
  return {};
}

Status parse_object(const Element& object, const SlideCtx& ctx, std::vector<Block>& out) {
  // Alt text is the trimmed object name. When that is empty, it is the EMBEDDED_OBJECT text
  // formatted with the progId, or with DEFAULT_PROG_ID when progId is absent.
  const std::string_view prog_id = object.attr(c::P_NS, "progId").value_or(ooxml::DEFAULT_PROG_ID);
  std::string alt(::text::trim(object.attr(c::P_NS, "name").value_or("")));
  if (alt.empty()) alt = fmt::format(ooxml::EMBEDDED_OBJECT, prog_id);
  model::inline_::ImageSource source{model::inline_::ImageSource::Missing{}};
  if (const auto id = object.attr(c::R_NS, "id")) {
    auto target = package::relationships::rel_target_bytes(ctx.package, ctx.rels, ctx.part_path, *id);
    if (!target) return std::unexpected(target.error());
    // The source stays Missing when there is no r:id or the relationship yields no bytes.
    // Otherwise the bytes become an asset with the OLE media type.
    if (*target) {
      auto asset = ctx.assets.add(std::string(ooxml::OLE_MEDIA_TYPE), (*target)->first, *(*target)->second);
      if (!asset) return std::unexpected(asset.error());
      source.value = model::inline_::ImageSource::Asset{*asset};
    }
  }
  std::vector<Inline> inlines;
  inlines.emplace_back(model::inline_::Image{std::move(alt), std::move(source)});
  out.emplace_back(model::block::Paragraph{std::move(inlines)});
  return {};
}

// Elements with the right local name but without the r-namespace attribute are skipped, so callers
// may dereference that attribute on the result.
const Element* first_with(const Element& frame, std::string_view ns, std::string_view local, std::string_view attr) {
  for (const Element* element : frame.descendants(ns, local)) {
    if (element->attr(c::R_NS, attr)) return element;
  }
  return nullptr;
}

// The blocks of the chart or diagram part of relationship `id`; false when there is no part.
std::expected<bool, ConvertError> parse_part_blocks(const SlideCtx& ctx, std::string_view id, ooxml::GraphicPart kind,
                                                    std::vector<Block>& out) {
  auto blocks = ooxml::graphic_part_blocks(ctx.package, ctx.rels, ctx.part_path, id, kind);
  if (!blocks) return std::unexpected(blocks.error());
  if (!*blocks) return false;
  for (Block& block : **blocks) out.push_back(std::move(block));
  return true;
}

}  // namespace

// Only one kind is read, in this order: table, OLE object, chart, then diagram. A chart whose part
// is absent falls through to the diagram test, and an absent diagram part emits nothing.
Status parse_graphic_frame(const Element& frame, const SlideCtx& ctx, std::vector<Block>& out) {
  if (const Element* table = frame.first_descendant(c::A_NS, "tbl")) return parse_table(*table, ctx, out);
  if (const Element* object = frame.first_descendant(c::P_NS, "oleObj")) return parse_object(*object, ctx, out);
  if (const Element* chart = first_with(frame, C_NS, "chart", "id")) {
    auto read = parse_part_blocks(ctx, *chart->attr(c::R_NS, "id"), ooxml::GraphicPart::Chart, out);
    if (!read) return std::unexpected(read.error());
    if (*read) return {};
  }
  if (const Element* diagram = first_with(frame, DGM_NS, "relIds", "dm")) {
    auto read = parse_part_blocks(ctx, *diagram->attr(c::R_NS, "dm"), ooxml::GraphicPart::Diagram, out);
    if (!read) return std::unexpected(read.error());
  }
  return {};
}

}  // namespace quirewell::formats::pptx
