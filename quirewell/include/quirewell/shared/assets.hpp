#pragma once
// The pictures kept with one converted document: each named picture once, under a byte cap.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/model/asset.hpp"
#include "quirewell/model/inline.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/relationships.hpp"

namespace quirewell::shared::assets {

// One per conversion; the document's assets are the sink's, so an id indexes both.
class AssetSink {
 public:
  // The id of `name` when it was added before (the new bytes are ignored), else a new asset
  // with a copy of the bytes. Fails once the bytes kept would pass the retained-bytes cap; the
  // rejected amount still counts, so every later new name fails too.
  std::expected<model::asset::AssetId, error::ConvertError> add(std::string media_type, std::string name,
                                                                std::string_view bytes);
  // The id of an asset already added under `name`.
  std::optional<model::asset::AssetId> find(std::string_view name) const;

  const std::vector<model::asset::Asset>& assets() const { return assets_; }
  std::vector<model::asset::Asset> take_assets() && { return std::move(assets_); }
  std::uint64_t retained() const { return retained_; }

 private:
  std::vector<model::asset::Asset> assets_;
  std::map<std::string, model::asset::AssetId, std::less<>> by_name_;
  std::uint64_t retained_ = 0;
};

// The media type of a file name from its extension; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view name);

// The picture of relationship `id` of part `part_path`: a URL for an external target, the
// part kept as an asset (named by its resolved path) for an internal one, none for anything
// missing. Only resource limits fail.
std::expected<std::optional<model::inline_::ImageSource>, error::ConvertError> rel_image_source(
    package::archive::Package& package, const package::relationships::Relationships& rels, std::string_view part_path,
    AssetSink& sink, std::string_view id);

// The picture in the part that `reference` names relative to the part `source_part`, kept as an
// asset named by its resolved path; none when it cannot be resolved or read. Only resource
// limits fail.
std::expected<std::optional<model::inline_::ImageSource>, error::ConvertError> part_image_source(
    package::archive::Package& package, AssetSink& sink, std::string_view source_part, std::string_view reference);

}  // namespace quirewell::shared::assets
