// The compact binary CMap reader on arbitrary bytes: as a CID-to-Unicode map directly, and
// as a ToUnicode base and an encoding CMap through a CMap folder that holds the input under
// two names (so usecmap chains naming those files are followed too).
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz.hpp"
#include "leafmill/tounicode.hpp"

namespace {

// The folder of the two files, in memory where the system offers it (the harness writes
// them for every input), removed when the process ends.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    path = base / ("leafmill-fuzz-bcmap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    ::setenv("LEAFMILL_BCMAPS_DIR", path.c_str(), 1);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& folder() {
  static const Folder dir;
  return dir.path;
}

void put(const std::string& name, std::string_view bytes) {
  std::ofstream out(folder() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill::tounicode;
  const auto bytes = fuzz::bytes_of(data, size);
  if (auto map = parse_binary_cmap(std::span<const std::uint8_t>(data, size))) {
    for (std::uint32_t code = 0; code < 0x10000; code += 0x3F1) (void)map->destination(static_cast<std::uint16_t>(code));
  }
  put("Fuzz-UCS2.bcmap", bytes);
  put("Fuzz-H.bcmap", bytes);
  if (auto map = load_builtin_cmap_by_name("Fuzz-UCS2")) fuzz::require(map->code_bytes == 2, "loaded maps are two-byte");
  if (auto enc = load_builtin_encoding_cmap("Fuzz-H")) fuzz::require(enc->code_bytes >= 1, "code width at least 1");
  (void)bytes_to_unicode_string(std::span<const std::uint8_t>(data, std::min<std::size_t>(size, 16)));
  return 0;
}
