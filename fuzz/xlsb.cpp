// Binary workbooks: the input is cut at "\n--\n" into the workbook part, one sheet, the shared
// strings and the styles, which go into a package with fixed relationships. What the reader
// returns renders.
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
  const auto parts = fuzz::pieces(fuzz::bytes_of(data, size), 4);
  const std::string open = std::string("<Relationships xmlns=\"") + RELS_NS + "\">";
  // A workbook part starting with '<' would be read as XML: the binary reader gets a record first.
  const auto zip = fuzz::stored_zip({
      {"_rels/.rels", open + rel("r1", "officeDocument", "xl/workbook.bin") + "</Relationships>"},
      {"xl/workbook.bin", std::string(1, '\x01') + std::string(1, '\0') + parts[0]},
      {"xl/_rels/workbook.bin.rels", open + rel("rId1", "worksheet", "worksheets/sheet1.bin") + "</Relationships>"},
      {"xl/worksheets/sheet1.bin", parts[1]},
      {"xl/sharedStrings.bin", parts[2]},
      {"xl/styles.bin", parts[3]},
  });
  const auto document = quirewell::formats::parse(zip, quirewell::Format::Sheet);
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
