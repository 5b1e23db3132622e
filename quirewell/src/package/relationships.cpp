/*
 * Reads a part's relationships file into entries keyed by Id and answers lookups on them.
 * read_rels walks the parsed .rels tree, and rels_part_for names the .rels part that belongs to a
 * given part. rel_target_bytes chains get, path::resolve and package.optional_part to fetch the
 * bytes an internal relationship points at. External relationships are recorded, but no lookup
 * here resolves them to parts.
 */
#include "quirewell/package/relationships.hpp"

#include "package/constants.hpp"
#include "quirewell/package/path.hpp"
#include "text/text.hpp"

namespace quirewell::package::relationships {

namespace c = constants;
using error::ConvertError;

// Among internal entries of this type, picks the one whose Id sorts first as a string, so the
// result depends on the Ids alone; "rId10" wins over "rId2".
std::optional<std::string_view> Relationships::first_of_type(std::string_view rel_type) const {
  const std::pair<const std::string, Relationship>* best = nullptr;
  for (const auto& entry : entries) {
    if (entry.second.external || entry.second.rel_type != rel_type) continue;
    if (best == nullptr || entry.first < best->first) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return std::string_view(best->second.target);
}

// Exact, case-sensitive Id match.
const Relationship* Relationships::get(std::string_view id) const {
  const auto found = entries.find(std::string(id));
  return found == entries.end() ? nullptr : &found->second;
}

std::optional<std::string_view> Relationships::internal_target(std::string_view id) const {
  const Relationship* rel = get(id);
  if (rel == nullptr || rel->external) return std::nullopt;
  return std::string_view(rel->target);
}

// A missing .rels part gives an empty set, not an error. Only a failure to read or parse the part
// is passed up.
std::expected<Relationships, ConvertError> read_rels(archive::Package& package, std::string_view rels_part) {
  auto tree = package.optional_xml_part(rels_part);
  if (!tree) return std::unexpected(std::move(tree.error()));
  Relationships rels;
  if (!*tree) return rels;
  // Every descendant is walked, so a Relationship element counts at any depth, not only as a child
  // of the root.
  xml::DescendantNodes walk(**tree);
  while (const xml::Node* node = walk.next()) {
    const xml::Element* element = node->element();
    if (element == nullptr || !element->is(c::RELATIONSHIPS_NS, "Relationship")) continue;
    const auto id = element->attr_any("Id");
    const auto target = element->attr_any("Target");
    // attr_any matches the local name in any namespace. An entry without an Id or Target is
    // skipped silently.
    if (!id || !target) continue;
    Relationship rel;
    rel.target = std::string(*target);
    const auto mode = element->attr_any("TargetMode");
    // TargetMode is compared ASCII case-insensitively. If it is absent or has any other value, the
    // relationship is internal.
    rel.external = mode && text::equals_ascii_ci(*mode, "External");
    const std::string_view type = element->attr_any("Type").value_or("");
    // Strict type URIs are mapped to transitional form so callers compare against one spelling. A
    // missing Type becomes the empty string.
    auto mapped = xml::normalize_ooxml_uri(type);
    rel.rel_type = mapped ? std::move(*mapped) : std::string(type);
    // When Ids repeat, the later element replaces the earlier one.
    rels.entries.insert_or_assign(std::string(*id), std::move(rel));
  }
  return rels;
}

// "word/document.xml" gives "word/_rels/document.xml.rels", and "foo.xml" with no slash gives
// "_rels/foo.xml.rels".
std::string rels_part_for(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::expected<std::optional<std::pair<std::string, archive::Buffer>>, ConvertError> rel_target_bytes(
    archive::Package& package, const Relationships& rels, std::string_view source, std::string_view id) {
  using Result = std::optional<std::pair<std::string, archive::Buffer>>;
  const Relationship* rel = rels.get(id);
  // An unknown Id, an external relationship, a target that fails to resolve and a missing part all
  // give an empty result. Only a package read failure is an error.
  if (rel == nullptr || rel->external) return Result();
  auto target = path::resolve(source, rel->target);
  if (!target) return Result();
  auto bytes = package.optional_part(target->path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return Result();
  // The resolved path is returned with the bytes so the caller can in turn find that part's own
  // relationships.
  return Result(std::pair{std::move(target->path), std::move(**bytes)});
}

}  // namespace quirewell::package::relationships
