#pragma once
// Embedded files kept with a converted document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quirewell::model::asset {

// The zero-based position of an asset in the document's assets.
struct AssetId {
  std::size_t index = 0;
  bool operator==(const AssetId&) const = default;
};

struct Asset {
  AssetId id;
  std::string name;        // such as "pictures/3.png"
  std::string media_type;  // such as "image/png"
  std::vector<std::uint8_t> bytes;
};

}  // namespace quirewell::model::asset
