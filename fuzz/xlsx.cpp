// XML workbooks: the input is cut at "\n--\n" into the workbook part, one sheet, the shared
// strings, the styles and a VML drawing, which go into a package with fixed relationships.
// The reader fails only with its own errors, and what it returns renders.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "stored_zip.hpp"

namespace {
constexpr char RELS_NS[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rel(const char* id, const char* type, const char* target) {
  return std::string("<Relationship Id=\"") + id + "\" Type=\"" + TYPE + type + "\" Target=\"" + target + "\"/>";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::pieces(fuzz::bytes_of(data, size), 5);
  const std::string open = std::string("<Relationships xmlns=\"") + RELS_NS + "\">";
  const auto zip = fuzz::stored_zip({
      {"_rels/.rels", open + rel("r1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
      {"xl/workbook.xml", parts[0]},
      {"xl/_rels/workbook.xml.rels", open + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                         rel("rId2", "worksheet", "worksheets/sheet1.xml") + "</Relationships>"},
      {"xl/worksheets/sheet1.xml", parts[1]},
      {"xl/sharedStrings.xml", parts[2]},
      {"xl/styles.xml", parts[3]},
      {"xl/worksheets/_rels/sheet1.xml.rels", open + rel("v1", "vmlDrawing", "../drawings/d.vml") + "</Relationships>"},
      {"xl/drawings/d.vml", parts[4]},
  });
  const auto document = quirewell::formats::parse(zip, quirewell::Format::Sheet);
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
