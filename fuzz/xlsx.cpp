// XML workbooks: the input is cut at NUL bytes into the workbook part, one sheet, the shared
// strings, the styles and a VML drawing, which go into a package with fixed relationships.
// What the reader returns renders.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "workbook_render.hpp"
#include "stored_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::bytes_of(data, size), 5);
  const std::string open = fuzz::RELS_OPEN;
  const auto zip = fuzz::stored_zip({
      {"_rels/.rels", open + fuzz::package_rel("r1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
      {"xl/workbook.xml", parts[0]},
      {"xl/_rels/workbook.xml.rels", open + fuzz::package_rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                         fuzz::package_rel("rId2", "worksheet", "worksheets/sheet1.xml") + "</Relationships>"},
      {"xl/worksheets/sheet1.xml", parts[1]},
      {"xl/sharedStrings.xml", parts[2]},
      {"xl/styles.xml", parts[3]},
      {"xl/worksheets/_rels/sheet1.xml.rels", open + fuzz::package_rel("v1", "vmlDrawing", "../drawings/d.vml") + "</Relationships>"},
      {"xl/drawings/d.vml", parts[4]},
  });
  const auto document = quirewell::formats::parse(zip, quirewell::Format::Sheet);
  if (document) fuzz::render_workbook(*document);
  return 0;
}
