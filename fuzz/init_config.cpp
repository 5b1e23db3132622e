// The JSON and TOML edits of `init` on arbitrary existing file contents: the input
// becomes every tool's configuration file in a temporary home, init runs, and a
// second run must find every file set up already (the edit is stable).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/files.hpp"
#include "fuzz.hpp"
#include "init/init.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& home() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tw-fuzz-init-XXXXXX").string();
    fuzz::require(::mkdtemp(pattern.data()) != nullptr, "a temporary home");
    ::setenv("HOME", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(home(), ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

std::vector<std::string> contents() {
  std::vector<std::string> out;
  for (const auto& t : init::targets()) out.push_back(files::read_all(home() / t.config_file).value_or(""));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& dir = home();
  std::error_code ec;
  fs::remove_all(dir, ec);
  for (const auto& t : init::targets()) {
    const fs::path file = dir / t.config_file;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  init::InitOptions options;
  options.home = dir;
  options.executable = "/opt/tw tools/bin/tidewrack-local";
  init::run(options);
  const auto first = contents();
  init::run(options);
  fuzz::require(contents() == first, "a second init changes nothing");
  return 0;
}
