#include "load_file.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace probe {

std::optional<leafmill::LoadedDocument> load_pdf_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fmt::print(stderr, "cannot open {}\n", path);
    return std::nullopt;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto valid = leafmill::validate_pdf_bytes(data); !valid) {
    fmt::print(stderr, "{}\n", valid.error().display());
    return std::nullopt;
  }
  auto loaded = leafmill::load_document_from_mem_with_repairs(data);
  if (!loaded) {
    fmt::print(stderr, "{}\n", loaded.error().display());
    return std::nullopt;
  }
  return std::move(*loaded);
}

}  // namespace probe
