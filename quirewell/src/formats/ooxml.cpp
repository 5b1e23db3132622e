/*
 * Helpers the OOXML readers share. open_package swaps a failed archive opening for the
 * compound-file probe's error, and main_part locates the officeDocument part through the root
 * relationships. graphic_part_blocks follows a relationship to a chart or diagram part, parses it,
 * and hands its root element to the shared DrawingML converters.
 */
#include "formats/ooxml.hpp"

#include "formats/constants.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/package/relationships.hpp"
#include "quirewell/shared/drawingml.hpp"

namespace quirewell::formats::ooxml {

std::expected<package::archive::Package, error::ConvertError> open_package(std::string_view bytes) {
  auto opened = package::archive::Package::open(bytes);
  // If the probe succeeds, the archive's own error is returned unchanged.
  if (!opened) {
    if (auto probed = package::archive::probe_ole(bytes); !probed) return std::unexpected(probed.error());
  }
  return opened;
}

std::expected<std::string, error::ConvertError> main_part(package::archive::Package& package, std::string_view fallback) {
  auto rels = package::relationships::read_rels(package, "_rels/.rels");
  if (!rels) return std::unexpected(rels.error());
  if (const auto target = rels->first_of_type(constants::OFFICE_DOCUMENT_REL)) {
    // A target that does not resolve falls through to `fallback`, just like a missing
    // relationship.
    if (auto resolved = package::path::resolve("/", *target)) return std::move(resolved->path);
  }
  return std::string(fallback);
}

const package::xml::Element* root_element(const package::xml::Element& document) {
  // Returns on the first element child; a document with none gives null.
  for (const auto& child : document.child_elems()) return &child;
  return nullptr;
}

std::expected<std::optional<std::vector<model::block::Block>>, error::ConvertError> graphic_part_blocks(
    package::archive::Package& package, const package::relationships::Relationships& rels, std::string_view part_path,
    std::string_view id, GraphicPart kind) {
  auto target = package::relationships::rel_target_bytes(package, rels, part_path, id);
  if (!target) return std::unexpected(target.error());
  // A relationship that names no part gives nullopt, which is distinct from an empty block list.
  if (!*target) return std::nullopt;
  std::vector<model::block::Block> blocks;
  auto tree = package::xml::parse_xml(*(*target)->second);
  if (!tree) {
    // Only resource-limit errors propagate; any other parse failure yields an empty list of
    // blocks.
    if (std::holds_alternative<error::ConvertError::ResourceLimit>(tree.error().value)) return std::unexpected(tree.error());
    return blocks;
  }
  const package::xml::Element* root = root_element(*tree);
  if (root == nullptr) return blocks;
  if (kind == GraphicPart::Diagram) return shared::drawingml::diagram_blocks(*root);
  auto chart = shared::drawingml::chart_blocks(*root);
  if (!chart) return std::unexpected(chart.error());
  return std::move(*chart);
}

}  // namespace quirewell::formats::ooxml
