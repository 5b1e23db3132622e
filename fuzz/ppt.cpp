// The binary presentation reader and the markdown of what it reads. An input that starts with
// the compound-file signature is read as a whole file; any other is taken apart into the
// "Current User" and "Pictures" streams (each preceded by a 2-byte length) and the
// "PowerPoint Document" stream (the rest), written into a compound file.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "compound_file.hpp"
#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

std::string_view take(fuzz::Input& input) {
  const std::size_t length = input.byte() | (static_cast<std::size_t>(input.byte()) << 8);
  std::string_view rest = input.rest();
  const std::string_view part = rest.substr(0, length);
  fuzz::Input after(rest.substr(part.size()));
  input = after;
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::bytes_of(data, size);
  std::string file;
  if (bytes.starts_with("\xD0\xCF\x11\xE0")) {
    file = std::string(bytes);
  } else {
    fuzz::Input input(bytes);
    const std::string current_user(take(input));
    const std::string pictures(take(input));
    file = fuzz::compound_file({{"Current User", current_user}, {"Pictures", pictures}, {"PowerPoint Document", std::string(input.rest())}});
  }
  const auto document = quirewell::formats::parse(file, quirewell::Format::Ppt);
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
