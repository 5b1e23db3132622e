// Binary workbooks: the input is cut at "\n--\n" into the workbook part, one sheet, the shared
// strings and the styles, which go into a package with fixed relationships. What the reader
// returns renders.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "workbook_render.hpp"
#include "stored_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::bytes_of(data, size), 4, "\n--\n");
  const std::string open = fuzz::RELS_OPEN;
  // A workbook part starting with '<' would be read as XML: the binary reader gets a record first.
  const auto zip = fuzz::stored_zip({
      {"_rels/.rels", open + fuzz::package_rel("r1", "officeDocument", "xl/workbook.bin") + "</Relationships>"},
      {"xl/workbook.bin", std::string(1, '\x01') + std::string(1, '\0') + parts[0]},
      {"xl/_rels/workbook.bin.rels", open + fuzz::package_rel("rId1", "worksheet", "worksheets/sheet1.bin") + "</Relationships>"},
      {"xl/worksheets/sheet1.bin", parts[1]},
      {"xl/sharedStrings.bin", parts[2]},
      {"xl/styles.bin", parts[3]},
  });
  const auto document = quirewell::formats::parse(zip, quirewell::Format::Sheet);
  if (document) fuzz::render_workbook(*document);
  return 0;
}
