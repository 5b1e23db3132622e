#pragma once
// Picture records of the binary office formats unwrapped into plain image bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quirewell::shared::officeart {

struct Blip {
  std::string bytes;
  std::string_view media_type;  // such as "image/png"
  std::string_view extension;   // such as "png"
};

// JPEG and PNG pictures, and EMF and WMF metafiles (inflated when compressed, output capped at
// the declared size and 128 MiB); none for other picture kinds and malformed records.
std::optional<Blip> decode_blip(std::uint16_t ver_instance, std::uint16_t record_type, std::string_view payload);

}  // namespace quirewell::shared::officeart
