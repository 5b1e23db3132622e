/*
 * Reads a WordprocessingML package into a model document. `parse` opens the package, finds the
 * main part and its relationships, then loads the optional styles and numbering parts that every
 * later walk reads. The body's tables are checked against the grid limit before anything is built.
 * The body is then walked with a context holding list counters, an asset sink and an expansion
 * budget. The footnote and endnote parts reuse those same three objects with their own
 * relationships, and assets are taken from the sink only after every walk has finished.
 */
#include "formats/docx/docx.hpp"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "formats/ooxml.hpp"
#include "formats/docx/constants.hpp"
#include "formats/docx/content.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/path.hpp"

namespace quirewell::formats::docx {

namespace {

namespace c = constants;
using error::ConvertError;
using package::xml::Element;

// One row per note part: the relationship type and fallback file name that locate it, the root and
// note element names it must have, the prefix for note ids, and the kind of note.
struct NotesRow {
  std::string_view rel_type;
  std::string_view fallback;
  std::string_view root;
  std::string_view note;
  std::string_view prefix;
  model::NoteKind kind;
};

// The "fn" and "en" prefixes match the ones inline.cpp gives note references, so a footnote with
// w:id="2" and a reference to it both become "fn2".
constexpr std::array<NotesRow, 2> NOTES = {{
    {c::FOOTNOTES_REL, "footnotes.xml", "footnotes", "footnote", "fn", model::NoteKind::Footnote},
    {c::ENDNOTES_REL, "endnotes.xml", "endnotes", "endnote", "en", model::NoteKind::Endnote},
}};

}  // namespace

std::string typed_part_path(const package::relationships::Relationships& rels, std::string_view source,
                            std::string_view rel_type, std::string_view fallback) {
  // With no relationship of this type, the fallback file name is the target.
  const std::string_view target = rels.first_of_type(rel_type).value_or(fallback);
  // The target is resolved relative to the source part; if that fails, the fallback name is tried,
  // and the bare fallback text is the last resort, so a path always comes back and an absent part
  // shows up only when it is loaded.
  if (auto resolved = package::path::resolve(source, target)) return std::move(resolved->path);
  if (auto resolved = package::path::resolve(source, fallback)) return std::move(resolved->path);
  return std::string(fallback);
}

ParseResult parse(std::string_view bytes) {
  auto opened = ooxml::open_package(bytes);
  if (!opened) return std::unexpected(opened.error());
  package::archive::Package& package = *opened;
  auto found = ooxml::main_part(package, c::MAIN_PART);
  if (!found) return std::unexpected(found.error());
  const std::string& main_part = *found;
  auto main_rels = package::relationships::read_rels(package, package::relationships::rels_part_for(main_part));
  if (!main_rels) return std::unexpected(main_rels.error());

  // Styles load before numbering because numbering::parse follows numStyleLink through them; with
  // no styles part they stay default and empty.
  styles::Styles styles;
  {
    auto part = package.optional_xml_part(typed_part_path(*main_rels, main_part, c::STYLES_REL, "styles.xml"));
    if (!part) return std::unexpected(part.error());
    if (*part) styles = styles::from_part(std::move(**part));
  }

  numbering::Numbering numbering;
  {
    auto part = package.optional_xml_part(typed_part_path(*main_rels, main_part, c::NUMBERING_REL, "numbering.xml"));
    if (!part) return std::unexpected(part.error());
    if (*part) {
      const Element* root = ooxml::root_element(**part);
      // A numbering part whose root is not w:numbering is ignored and leaves the numbering empty
      // rather than failing.
      if (root != nullptr && root->is(c::W_NS, "numbering")) {
        auto parsed = numbering::parse(*root, styles);
        if (!parsed) return std::unexpected(parsed.error());
        numbering = std::move(*parsed);
      }
    }
  }

  auto main = package.required_xml_part(main_part);
  if (!main) return std::unexpected(main.error());
  const Element* document = ooxml::root_element(*main);
  // The body is only looked for under a w:document root; any other root, or a document with no
  // w:body, gives the NO_BODY error.
  const Element* body = document != nullptr && document->is(c::W_NS, "document") ? document->find(c::W_NS, "body") : nullptr;
  if (body == nullptr) return std::unexpected(ConvertError::malformed_part(main_part, c::NO_BODY));

  // These three are created once and passed by reference to the body walk and to every note walk,
  // so list counting carries from the body into the notes and all assets go to one sink.
  std::unordered_map<std::uint64_t, numbering::InstanceState> counters;
  shared::assets::AssetSink sink;
  model::table::ExpansionBudget budget;
  // The note paths are worked out here because main_rels is moved into the body context below and
  // cannot be read after that.
  std::array<std::string, NOTES.size()> notes_paths;
  for (std::size_t i = 0; i < NOTES.size(); ++i) {
    notes_paths[i] = typed_part_path(*main_rels, main_part, NOTES[i].rel_type, NOTES[i].fallback);
  }

  // The grid check runs over the whole body first, so a body whose tables together pass the limit
  // fails before any block is built.
  if (auto grids = content::check_table_grids(*body); !grids) return std::unexpected(grids.error());
  model::Document result;
  {
    // The context lives in this block only, since the main relationships are moved into it.
    const content::Ctx ctx{main_part, package, std::move(*main_rels), styles, numbering, counters, sink, budget};
    auto blocks = content::parse_blocks(ctx, *body);
    if (!blocks) return std::unexpected(blocks.error());
    result.blocks = std::move(*blocks);
  }

  for (std::size_t i = 0; i < NOTES.size(); ++i) {
    const NotesRow& row = NOTES[i];
    auto part = package.optional_xml_part(notes_paths[i]);
    if (!part) return std::unexpected(part.error());
    if (!*part) continue;
    const Element* root = ooxml::root_element(**part);
    // A notes part with the wrong root element is skipped without an error.
    if (root == nullptr || !root->is(c::W_NS, row.root)) continue;
    auto rels = package::relationships::read_rels(package, package::relationships::rels_part_for(notes_paths[i]));
    if (!rels) return std::unexpected(rels.error());
    const content::Ctx ctx{notes_paths[i], package, std::move(*rels), styles, numbering, counters, sink, budget};
    for (const Element& note : root->child_elems()) {
      if (!note.is(c::W_NS, row.note)) continue;
      const auto type = note.attr(c::W_NS, "type");
      // Separator and continuation notes hold only layout marks, so they never become notes.
      if (type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice")) continue;
      const auto id = note.attr(c::W_NS, "id");
      // A note with no w:id cannot be given a key that references would match, so it is dropped.
      if (!id) continue;
      auto blocks = content::parse_blocks(ctx, note);
      if (!blocks) return std::unexpected(blocks.error());
      result.notes.push_back({fmt::format("{}{}", row.prefix, *id), std::move(*blocks), row.kind});
    }
  }
  result.assets = std::move(sink).take_assets();
  return result;
}

}  // namespace quirewell::formats::docx
