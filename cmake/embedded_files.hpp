#pragma once
// Files built into a program by tw_embed_files (cmake/Embed.cmake): a name-sorted table of
// {name, bytes}. The bytes live in the program image; look-ups borrow them, nothing is copied.
#include <algorithm>
#include <span>
#include <string_view>

namespace embed {

struct File {
  std::string_view name;
  std::string_view bytes;
};

// The entry named exactly `name`, or nullptr.
inline const File* find(std::span<const File> files, std::string_view name) {
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const File& file, std::string_view key) { return file.name < key; });
  return it != files.end() && it->name == name ? &*it : nullptr;
}

}  // namespace embed
