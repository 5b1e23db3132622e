// Word 97-2003 documents: the input holds the "WordDocument", table and "Data" streams,
// separated by "\x01\x02\x03\x04". What the reader returns renders.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/doc.hpp"
#include "quirewell/render/markdown.hpp"
#include "stored_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto streams = fuzz::split_parts(fuzz::bytes_of(data, size), 3, "\x01\x02\x03\x04");
  const auto document = quirewell::formats::doc::parse_streams(streams[0], streams[1], streams[2]);
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
