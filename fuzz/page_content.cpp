// The input as the content stream of one page whose resources hold a standard font, a
// composite font with a ToUnicode map and /W widths, an Indexed colour space and an ExtGState:
// comment removal, then the whole page interpreter with its post-passes.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../leafmill/src/extractor/content_stream.hpp"
#include "../leafmill/src/tounicode/entry.hpp"
#include "fuzz.hpp"
#include "leafmill/pdf.hpp"

namespace {

// Writes a one-page PDF around content, numbering objects by their place in objects (catalog 1,
// pages 2, page 3, content 4, fonts 5 to 7, CMap 8), so fixed references such as 4 0 R hold only
// while that order does.
std::string page_pdf(std::string_view content) {
  // The ToUnicode stream of font 6: a two-byte code space with three single-code mappings.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def 1 begincodespacerange <0000> "
      "<FFFF> endcodespacerange 3 beginbfchar <0001> <0041> <0002> <05D0> <0003> <FE8D> endbfchar endcmap end end";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> "
      "/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> /ExtGState << /GS1 << /CA 0.5 >> >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + std::string(content) + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Hand /Encoding /Identity-H /DescendantFonts [7 0 R] "
      "/ToUnicode 8 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Hand /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /W [1 [500 600 0]] /DW 1000 >>",
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Each offset is taken before its object is written, so it points at its "n 0 obj" line; the
    // first is 9, just past the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const auto xref = out.size();
  // The table covers objects 0 to n, with object 0 as the usual free entry.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const auto offset : offsets) {
    const auto number = std::to_string(offset);
    // Each entry is a ten-digit zero-padded offset, so offset 9 becomes 0000000009.
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill;
  namespace cs = leafmill::extractor::content_stream;
  const auto bytes = fuzz::bytes_of(data, size);
  // Inputs over 64 KiB return before the comment removal and the page are built.
  if (bytes.size() > 64 * 1024) return 0;
  const auto stripped = cs::remove_comments(bytes);
  fuzz::require(stripped.size() <= bytes.size(), "comment removal never grows the content");
  if (bytes.find('%') == std::string_view::npos) fuzz::require(stripped == bytes, "content without % is kept");

  // The page is built from the input as given, not from the stripped text.
  auto doc = pdf::Document::load(page_pdf(bytes));
  if (!doc) return 0;
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(*doc);
  extractor::fonts::FontStyleCache cache;
  // Two passes, first without and then with invisible text; each gets a fresh expansion budget,
  // while the font style cache carries over.
  for (const bool invisible : {false, true}) {
    cs::FormExpansionBudget budget;
    cs::ExtractionOptions options;
    options.include_invisible_text = invisible;
    options.apply_weight_bold = true;
    options.collect_run_coverage = 1;
    const auto& pages = doc->pages();
    if (pages.empty()) return 0;
    // Only the first page is read, passed as page number 1.
    auto result = cs::extract_page_text_items_with_options(*doc, pages[0], 1, tables, options, cache, budget);
    if (result) fuzz::require(result->rotation <= 2, "rotation is one of three values");
  }
  return 0;
}
