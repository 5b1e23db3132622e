#pragma once
// The relationships of a package part: typed links by Id to other parts or to outside URIs.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "quirewell/error.hpp"
#include "quirewell/package/archive.hpp"

namespace quirewell::package::relationships {

struct Relationship {
  std::string rel_type;  // transitional form; empty when the entry has none
  std::string target;    // as written
  bool external = false;
};

class Relationships {
 public:
  std::unordered_map<std::string, Relationship> entries;  // by Id

  // The target of the internal relationship of that type with the smallest Id in byte order.
  std::optional<std::string_view> first_of_type(std::string_view rel_type) const;
  const Relationship* get(std::string_view id) const;
  // The target unless the relationship is external or absent.
  std::optional<std::string_view> internal_target(std::string_view id) const;
};

// Empty relationships when the part is absent, unreadable or not XML; only limits fail.
std::expected<Relationships, error::ConvertError> read_rels(archive::Package& package, std::string_view rels_part);

// "word/document.xml" gives "word/_rels/document.xml.rels".
std::string rels_part_for(std::string_view part);

// Follows relationship `id` of part `source` to the resolved part name and its bytes; none
// when it is undefined, external, unresolvable, absent or unreadable. Only limits fail.
std::expected<std::optional<std::pair<std::string, archive::Buffer>>, error::ConvertError> rel_target_bytes(
    archive::Package& package, const Relationships& rels, std::string_view source, std::string_view id);

}  // namespace quirewell::package::relationships
