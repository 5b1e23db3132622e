#pragma once
// Replacing a small file whole so that a reader never sees half of it: a temp
// file in the same folder is written, flushed to disk and renamed over the old.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// Writes `bytes` as the new content of `path`. A symbolic link at `path` is
// followed and its final target replaced, so the link stays. The new file gets
// `mode` when given (from its creation on: never readable by others in
// between); otherwise the old file's mode, or 0666 less the umask for a new
// file. The folder must exist. The error is the operating system's text.
std::expected<void, std::string> replace_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                    std::optional<mode_t> mode = std::nullopt);

// The whole content of a file (following links); none when it cannot be read.
std::optional<std::string> read_all(const std::filesystem::path& path);

}  // namespace files
