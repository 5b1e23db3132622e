// The RTF reader through the office library's entry, and the markdown of what it reads. Input
// that starts with the signature fails only on a resource limit; anything else is refused.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <variant>

#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytes_of(data, size);
  const auto document = quirewell::formats::parse(bytes, quirewell::Format::Rtf);
  if (!document) {
    const bool signed_file = bytes.size() >= 5 && bytes.starts_with("{\\rtf");
    fuzz::require(!signed_file || std::holds_alternative<quirewell::error::ConvertError::ResourceLimit>(document.error().value),
                  "an RTF file fails only on a resource limit");
    return 0;
  }
  (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
