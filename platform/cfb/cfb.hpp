#pragma once
// Compound File Binary files read from bytes held in memory: the small file system of
// storages and streams inside the binary office formats. Nothing is copied until a
// stream is read; damage to one stream's sector chain leaves the others readable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfb {

inline constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

enum class EntryType : std::uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 };

struct Entry {
  std::u16string name;  // as stored, UTF-16
  std::string name_utf8;
  EntryType type = EntryType::Empty;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t child = 0;
  std::uint32_t start_sector = 0;
  std::uint64_t size = 0;  // v3 files use the low 32 bits
};

inline constexpr std::uint32_t NO_ENTRY = 0xFFFF'FFFF;

class File {
 public:
  // Fails, with a description, for bytes that are not a readable compound file:
  // bad header, unsupported sector size, or a broken DIFAT, FAT or directory chain.
  static std::expected<File, std::string> open(std::string_view bytes);

  const Entry& entry(std::uint32_t id) const { return entries_[id]; }
  static constexpr std::uint32_t ROOT = 0;

  // The children of a storage in the order of its directory tree (an in-order walk);
  // an entry met twice is skipped.
  std::vector<std::uint32_t> children(std::uint32_t storage) const;
  // An entry by "/"-joined path below the root, names compared with the format's
  // upper-casing rule; none for an empty or unknown path.
  std::optional<std::uint32_t> find(std::string_view path) const;
  // Whether `path` names a stream.
  bool has_stream(std::string_view path) const;
  // Reads a stream from its start, at most `max_bytes` bytes; fails with a description
  // when its sector chain is broken.
  std::expected<std::string, std::string> read(std::uint32_t stream, std::uint64_t max_bytes) const;

 private:
  File() = default;
  std::string_view sector(std::uint32_t number) const;
  std::expected<std::vector<std::uint32_t>, std::string> chain(const std::vector<std::uint32_t>& table,
                                                                std::uint32_t start, std::size_t limit) const;

  std::string_view bytes_;
  std::uint32_t sector_bytes_ = 512;
  std::size_t sector_count_ = 0;  // sectors that start inside the file
  std::vector<std::uint32_t> fat_;
  std::vector<Entry> entries_;
  // The mini FAT and the mini stream's sectors, or why they cannot be read.
  std::expected<std::vector<std::uint32_t>, std::string> mini_fat_;
  std::expected<std::vector<std::uint32_t>, std::string> mini_stream_;
};

}  // namespace cfb
