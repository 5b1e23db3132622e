// The byte-level repairs of a PDF that failed to load: header search, the slash-less
// structure types and the repair candidates (end-of-file completion, appended startxref,
// rebuilt classic cross-reference tables), and the text-string decoder.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "leafmill/lib.hpp"
#include "leafmill/text_utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)leafmill::pdf_header_offset(bytes);
  (void)leafmill::repair_slashless_struct_types(bytes);
  (void)leafmill::repair_candidates(bytes);
  (void)leafmill::text_utils::decode_text_string(bytes);
  return 0;
}
