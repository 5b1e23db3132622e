// Every page's font maps, styles and widths on the input as a PDF file; then the input's
// first bytes decoded and measured as a string shown with each font of each page.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../leafmill/src/extractor/shown_text.hpp"
#include "../leafmill/src/tounicode/entry.hpp"
#include "fuzz.hpp"
#include "pdf_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill;
  using namespace leafmill::extractor::fonts;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto loaded = fuzz::load_pdf(bytes);
  if (!loaded) return 0;
  auto& doc = loaded->document;
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  FontStyleCache cache;
  const auto shown = bytes.substr(0, 48);
  for (const auto& page : doc.pages()) {
    const auto fonts = tounicode::page_fonts_by_name(doc, page);
    const auto maps = build_font_maps(doc, fonts, tables, cache);
    (void)build_type3_scales(doc, fonts);
    (void)build_type3_y_flips(doc, fonts);
    tounicode::CMapDecisionCache decisions;
    for (const auto& [name, font] : fonts) {
      const auto style = font_style(doc, font, cache);
      fuzz::require(!style.weight || (*style.weight >= 100 && *style.weight <= 900), "weights stay in 100..900");
      std::optional<std::string_view> base;
      if (auto b = maps.base_fonts.find(name); b != maps.base_fonts.end()) base = b->second;
      (void)extract_text_from_bytes(shown, name, base, tables, maps, decisions);
      if (auto w = maps.widths.find(name); w != maps.widths.end()) {
        (void)compute_string_width_ts(shown, w->second, 12.0f, 0.5f, 1.0f);
      }
    }
  }
  return 0;
}
