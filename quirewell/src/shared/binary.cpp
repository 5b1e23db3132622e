/*
 * Reads a named stream out of a compound file under the per-entry size cap, and tells encrypted
 * packages apart by the presence of either encryption stream.
 */
#include "quirewell/shared/binary.hpp"

#include <fmt/format.h>

#include "package/constants.hpp"
#include "quirewell/limits.hpp"

namespace quirewell::shared::binary {

namespace c = package::constants;
using error::ConvertError;

std::expected<std::string, ConvertError> read_ole_stream(const cfb::File& file, std::string_view name) {
  const auto id = file.find(name);
  // A name that is absent or that names a non-stream entry is reported as a missing part.
  if (!id || file.entry(*id).type != cfb::EntryType::Stream) {
    return std::unexpected(ConvertError{ConvertError::MissingPart{std::string(name)}});
  }
  // Asking for one byte past the limit lets an oversized stream show up as too large instead of
  // being cut silently at exactly the limit.
  auto bytes = file.read(*id, limits::MAX_ENTRY_BYTES.value + 1);
  if (!bytes) return std::unexpected(ConvertError::malformed_part(std::string(name), fmt::format(fmt::runtime(c::UNREADABLE_STREAM), bytes.error())));
  if (limits::MAX_ENTRY_BYTES.exceeded_by(bytes->size())) {
    return std::unexpected(limits::MAX_ENTRY_BYTES.make_error(fmt::format(limits::STREAM_READ_DETAIL, name)));
  }
  return std::move(*bytes);
}

bool is_encrypted_package(const cfb::File& file) {
  return file.has_stream(c::ENCRYPTION_INFO) || file.has_stream(c::ENCRYPTED_PACKAGE);
}

}  // namespace quirewell::shared::binary
