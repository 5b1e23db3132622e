// PDF loading: validation, the repairs and the loaded document's readers, on the input
// as a file: the page list, each page's fonts and content, and the structure tree.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "leafmill/lib.hpp"
#include "pdf_input.hpp"
#include "leafmill/structure_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto loaded = fuzz::load_pdf(bytes);
  if (!loaded) return 0;
  auto& doc = loaded->document;
  for (const auto& page : doc.pages()) {
    (void)doc.page_fonts(page);
    (void)doc.page_content(page, 1 << 20);
  }
  (void)leafmill::structure_tree::build(doc);
  return 0;
}
