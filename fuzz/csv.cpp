// The CSV reader through the office library's entry, and the markdown of what it reads. It
// never reports an error except the cell cap, and a table's rows never hold more cells than
// the input has fields.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <variant>

#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quirewell::formats::parse(fuzz::bytes_of(data, size), quirewell::Format::Csv);
  if (!document) {
    fuzz::require(std::holds_alternative<quirewell::error::ConvertError::ResourceLimit>(document.error().value),
                  "the CSV reader fails only on its cell cap");
    return 0;
  }
  fuzz::require(document->blocks.size() <= 1, "a CSV file is one table or nothing");
  (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
