#pragma once
// A fresh folder under the system's temp folder, removed with everything in it
// when the object goes.
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  // Throws std::runtime_error when no folder can be made.
  explicit TempDir(std::string_view prefix = "tw-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, making its folders; throws when that fails.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace testsupport
