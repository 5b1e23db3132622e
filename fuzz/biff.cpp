// Legacy binary workbooks: the input is the workbook stream of the compound file. The reader
// fails only with its own errors, and what it returns renders.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/sheet.hpp"
#include "quirewell/render/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quirewell::formats::sheet::xls::parse_stream(fuzz::bytes_of(data, size));
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
