#pragma once
// Whole streams of compound files, under the per-stream read cap.
#include <expected>
#include <string>
#include <string_view>

#include "cfb/cfb.hpp"
#include "quirewell/error.hpp"

namespace quirewell::shared::binary {

// The stream's bytes; `MissingPart` with `name` as passed when no stream has that
// name or path, `Malformed` naming it when its sector chain is broken.
std::expected<std::string, error::ConvertError> read_ole_stream(const cfb::File& file, std::string_view name);

// Whether the compound file is an encrypted Office Open XML package: a stream "EncryptionInfo"
// or "EncryptedPackage" at its root.
bool is_encrypted_package(const cfb::File& file);

}  // namespace quirewell::shared::binary
