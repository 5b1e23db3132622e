// The office library's PDF entry over arbitrary bytes: the library's conversion, then the
// second look at flagged pages, which also runs here for the first pages of every input
// (and one page past any document's end) whether or not the library flags them.
// fuzz-link: quirewell leafmill
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz.hpp"
#include "quirewell/pdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf = quirewell::formats::pdf;
  using quirewell::error::ConvertError;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto markdown = pdf::to_markdown(bytes);
  if (markdown) {
    fuzz::require(markdown->ends_with('\n'), "markdown ends with a line feed");
  } else if (const auto* ocr = std::get_if<ConvertError::NeedsOcr>(&markdown.error().value)) {
    fuzz::require(!ocr->pages.empty(), "a document needing OCR names its pages");
  }

  const std::vector<std::uint32_t> flagged = {3, 1, 2, 1'000'000};
  const auto still = pdf::recheck_flagged_pages(bytes, flagged);
  if (still) {
    // A subsequence of the flagged list, in its order.
    auto next = flagged.begin();
    for (const auto page : *still) {
      next = std::find(next, flagged.end(), page);
      fuzz::require(next != flagged.end(), "only flagged pages stay flagged, in their order");
      if (next != flagged.end()) ++next;
    }
    fuzz::require(!still->empty() && still->back() == 1'000'000, "a page past the end stays flagged");
  }
  return 0;
}
