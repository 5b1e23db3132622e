/*
 * AssetSink keeps the bytes of each embedded asset under its name, hands out one id per distinct
 * name and caps the total bytes it holds. media_type_for picks a media type from a name's
 * extension. rel_image_source turns a relationship id into an image source: an external target
 * becomes a URL, and an internal one goes through part_image_source. part_image_source resolves
 * the path, reuses an asset already stored under that path, and otherwise reads the part and adds
 * it to the sink.
 */
#include "quirewell/shared/assets.hpp"

#include <array>
#include <utility>
#include <variant>

#include "quirewell/limits.hpp"
#include "quirewell/package/path.hpp"

namespace quirewell::shared::assets {

using model::asset::AssetId;

std::expected<AssetId, error::ConvertError> AssetSink::add(std::string media_type, std::string name, std::string_view bytes) {
  // A name already held returns its id without touching the byte total, so repeated adds of one
  // name cost nothing.
  if (auto found = find(name)) return *found;
  // The new bytes are counted before the check, so the limit bounds everything held plus this
  // asset.
  retained_ += bytes.size();
  const auto& limit = limits::MAX_ASSET_TOTAL_BYTES;
  if (limit.exceeded_by(retained_)) return std::unexpected(limit.make_error(limits::ASSET_BYTES_DETAIL));
  // Ids are the index into assets_, so they run densely from 0 in the order assets were added.
  const AssetId id{assets_.size()};
  by_name_.emplace(name, id);
  assets_.push_back({id, std::move(name), std::move(media_type), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  return id;
}

std::optional<AssetId> AssetSink::find(std::string_view name) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return std::nullopt;
  return found->second;
}

std::string_view media_type_for(std::string_view name) {
  // The empty-extension entry is never matched by the loop, because known.empty() is skipped; it
  // only serves as the fallback at the end.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> TYPES = {{
      {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"bmp", "image/bmp"},   {"tif", "image/tiff"},    {"tiff", "image/tiff"}, {"webp", "image/webp"},
      {"svg", "image/svg+xml"}, {"emf", "image/emf"},   {"wmf", "image/wmf"},   {"", "application/octet-stream"},
  }};
  const std::size_t dot = name.rfind('.');
  // A name ending in a dot or with no dot falls through to application/octet-stream; for example,
  // "Pic.PNG" lowercases to "png" and gives image/png.
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [known, type] : TYPES) {
      if (!known.empty() && known == extension) return type;
    }
  }
  return TYPES.back().second;
}

std::expected<std::optional<model::inline_::ImageSource>, error::ConvertError> rel_image_source(
    package::archive::Package& package, const package::relationships::Relationships& rels, std::string_view part_path,
    AssetSink& sink, std::string_view id) {
  using Source = model::inline_::ImageSource;
  const auto* rel = rels.get(id);
  // An unknown relationship id yields no image rather than an error.
  if (rel == nullptr) return std::nullopt;
  if (rel->external) {
    if (rel->target.empty()) return std::nullopt;
    return Source{Source::Url{rel->target}};
  }
  return part_image_source(package, sink, part_path, rel->target);
}

std::expected<std::optional<model::inline_::ImageSource>, error::ConvertError> part_image_source(
    package::archive::Package& package, AssetSink& sink, std::string_view source_part, std::string_view reference) {
  using Source = model::inline_::ImageSource;
  auto resolved = package::path::resolve(source_part, reference);
  if (!resolved) return std::nullopt;
  // A picture referenced many times is read once: the sink already knows it by its path.
  if (auto known = sink.find(resolved->path)) return Source{Source::Asset{*known}};
  // Only resource-limit failures propagate; any other read failure just means no image.
  auto part = package.part(resolved->path);
  if (!part) {
    if (std::holds_alternative<error::ConvertError::ResourceLimit>(part.error().value)) return std::unexpected(part.error());
    return std::nullopt;
  }
  if (!*part) return std::nullopt;
  // The asset is stored under its resolved path, which is the key the find above checks on the
  // next reference.
  auto added = sink.add(std::string(media_type_for(resolved->path)), resolved->path, ***part);
  if (!added) return std::unexpected(added.error());
  return Source{Source::Asset{*added}};
}

}  // namespace quirewell::shared::assets
