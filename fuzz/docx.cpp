// The Word reader over a package whose document, styles, numbering, footnotes and document
// relationships parts come from the input (split at NUL bytes, stored uncompressed), and the
// markdown of what it reads.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "stored_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::bytes_of(data, size), 5);
  const std::string package = fuzz::stored_zip({{"word/document.xml", parts[0]},
                                                {"word/styles.xml", parts[1]},
                                                {"word/numbering.xml", parts[2]},
                                                {"word/footnotes.xml", parts[3]},
                                                {"word/_rels/document.xml.rels", parts[4]},
                                                {"word/media/a.png", "PNG"},
                                                {"word/charts/chart1.xml", parts[0]}});
  const auto document = quirewell::formats::parse(package, quirewell::Format::Docx);
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
