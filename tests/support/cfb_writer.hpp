#pragma once
// Compound files written in memory, for the tests of the binary office readers: v3
// (512-byte sectors) or v4 (4096-byte sectors), small streams in the mini stream, the
// directory tree in the format's name order, and a hook to damage FAT entries.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class CfbWriter {
 public:
  explicit CfbWriter(int version = 3) : version_(version) {}

  // A stream at a "/"-joined path; storages on the way are created.
  CfbWriter& add_stream(std::string path, std::string data);
  CfbWriter& add_storage(std::string path);

  // Called with the FAT and the first sector of each stream stored in regular sectors
  // (by path), of the directory ("<directory>") and of the mini stream ("<mini stream>").
  using FatHook = std::function<void(std::vector<std::uint32_t>& fat, const std::map<std::string, std::uint32_t>& starts)>;
  CfbWriter& fat_hook(FatHook hook) {
    hook_ = std::move(hook);
    return *this;
  }

  std::string bytes() const;

 private:
  struct Item {
    std::string path;
    bool storage = false;
    std::string data;
  };
  int version_;
  std::vector<Item> items_;
  FatHook hook_;
};

}  // namespace testsupport
