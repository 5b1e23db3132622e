// Legacy binary workbooks: the input is the workbook stream of the compound file. What the
// reader returns renders.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/sheet.hpp"
#include "workbook_render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quirewell::formats::sheet::xls::parse_stream(fuzz::bytes_of(data, size));
  if (document) fuzz::render_workbook(*document);
  return 0;
}
