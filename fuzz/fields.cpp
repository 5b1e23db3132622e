// Field instructions and link references: the tokenizer, the hyperlink result, and the
// reference classification, on the input's first line as instruction and the rest as a
// reference text.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz.hpp"
#include "quirewell/shared/fields.hpp"
#include "quirewell/shared/uri.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(fuzz::bytes_of(data, size));
  const std::string_view instruction = input.line();
  (void)quirewell::shared::fields::tokenize(instruction);
  std::vector<quirewell::model::inline_::Inline> result;
  result.emplace_back(quirewell::model::inline_::Text{"shown"});
  const auto out = quirewell::shared::fields::field_result(instruction, std::move(result));
  fuzz::require(out.size() == 1, "a field gives its result or one link around it");
  const std::string reference(input.rest());
  const auto target = quirewell::shared::fields::classify(reference);
  if (!reference.starts_with('#')) {
    fuzz::require(target.text() == reference, "a reference is kept as written");
  }
  (void)quirewell::shared::uri::classify_rel_target(input.byte() & 1, reference);
  return 0;
}
