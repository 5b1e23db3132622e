#pragma once
// A ZIP package held whole in memory: parts by exact name, decompressed once into a
// per-conversion cache under the decompression limits.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quirewell/error.hpp"
#include "quirewell/package/xml.hpp"

namespace quirewell::package::archive {

// A part's bytes; buffers outlive the package for as long as someone holds them.
using Buffer = std::shared_ptr<const std::string>;

class Package {
 public:
  // Reads the archive's directory from `bytes`, which must outlive the package.
  static std::expected<Package, error::ConvertError> open(std::string_view bytes);

  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  // The part's bytes, none when the archive has no such entry. Leading "/" are dropped.
  std::expected<std::optional<Buffer>, error::ConvertError> part(std::string_view name);
  // Like `part`, but every failure except a resource limit gives none.
  std::expected<std::optional<Buffer>, error::ConvertError> optional_part(std::string_view name);
  // The part parsed as XML; none when absent, unreadable or not XML. Only limits fail.
  std::expected<std::optional<xml::Element>, error::ConvertError> optional_xml_part(std::string_view name);
  // The part parsed as XML; an absent part is `MissingPart` naming it as passed.
  std::expected<xml::Element, error::ConvertError> required_xml_part(std::string_view name);

  // Whether the archive's directory lists exactly this entry name (no cache, no read).
  bool has_entry(std::string_view name) const;

 private:
  struct Archive;
  explicit Package(std::unique_ptr<Archive> archive);
  std::expected<Buffer, error::ConvertError> hand_out(const std::string& key, Buffer buffer);

  std::unique_ptr<Archive> archive_;
  std::unordered_map<std::string, Buffer> cache_;
  std::uint64_t decompressed_total_ = 0;
  std::uint64_t handed_out_total_ = 0;
};

// For readers that expected a package: success unless the bytes are a compound file,
// which is `Encrypted` when it holds an encrypted package, else a legacy-format error.
std::expected<void, error::ConvertError> probe_ole(std::string_view bytes);

}  // namespace quirewell::package::archive
