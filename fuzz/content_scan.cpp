// The page content scan on arbitrary content: masking, the operand readers and the scanner,
// over a small fixed document whose resources hold a colour space, an image, a form and a
// tiling pattern, so that the input can draw them.
// fuzz-link: leafmill
#include "../leafmill/src/detector/content_scan.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "../leafmill/src/detector/content_mask.hpp"
#include "fuzz.hpp"

namespace {

// A one-page PDF whose resources let the input reach every branch that follows drawn objects. Fm1
// shows text in render mode 7 (clip only) and then draws Fm2, whose own resources name Fm1 again,
// so following forms meets the cycle Fm1, Fm2, Fm1. P0 is a tiling pattern that draws Im1, and P1
// is a shading pattern.
constexpr const char* DOCUMENT =
    "%PDF-1.7\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R >> endobj\n"
    "4 0 obj << /ColorSpace << /Cs1 [/ICCBased 5 0 R] /Cs2 [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>"
    " /XObject << /Im1 6 0 R /Fm1 7 0 R /Fm2 8 0 R >> /Pattern << /P0 9 0 R /P1 10 0 R >> >> endobj\n"
    "5 0 obj << /N 3 /Length 1 >> stream\nx\nendstream endobj\n"
    "6 0 obj << /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray"
    " /Length 1 >> stream\nx\nendstream endobj\n"
    "7 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 10 10] /Length 52 >> stream\n"
    "q BT /F1 12 Tf 7 Tr 5 5 Td (x) Tj ET /Fm2 Do /Im1 Do\nendstream endobj\n"
    "8 0 obj << /Type /XObject /Subtype /Form /Resources << /XObject << /Fm1 7 0 R >> >> /Length 22 >> stream\n"
    "0 0 10 10 re f /Fm1 Do\nendstream endobj\n"
    "9 0 obj << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10"
    " /Resources << /XObject << /Im1 6 0 R >> >> /Length 24 >> stream\n"
    "10 0 0 10 0 0 cm /Im1 Do\nendstream endobj\n"
    "10 0 obj << /PatternType 2 /Shading << /ShadingType 2 >> >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

// Loaded once for the whole run. The pointer refers to the static, so it stays valid across
// inputs; it is null only if the fixture fails to load.
leafmill::pdf::Document* document() {
  static auto doc = leafmill::pdf::Document::load(DOCUMENT);
  return doc ? &*doc : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace scan = leafmill::detector::content_scan;
  namespace mask = leafmill::detector::content_mask;
  const auto bytes = fuzz::bytes_of(data, size);
  auto* doc = document();
  fuzz::require(doc != nullptr, "the fixed document loads");

  // Resolves only names shorter than three bytes, to their length: "ab" gives 2 and "abc" gives
  // nothing, so the input exercises both outcomes.
  const auto masked = mask::mask_strings_comments_and_inline_images(bytes, [](std::string_view name) {
    return name.size() < 3 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(name.size())) : std::nullopt;
  });
  // Masking works in place on a copy: bytes may turn into spaces but never move, so offsets still
  // line up with the input.
  fuzz::require(masked.size() == bytes.size(), "the masked copy has the data's length");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    fuzz::require(masked[i] == bytes[i] || masked[i] == ' ', "masking only blanks bytes");
  }

  // at(0) is the fixture's only page.
  const auto resources = doc->page_resource_dicts(doc->pages().at(0));
  // Each input is scanned twice, with forms and patterns followed and without. The sets, names and
  // state are built fresh on each pass, so counts never carry over.
  for (bool follow : {true, false}) {
    leafmill::detector::ByteSet chars;
    scan::FontNames names;
    scan::ContentScanState state(*doc);
    state.follow_xobjects = follow;
    state.evaluate_patterns = follow;
    (void)scan::scan_content_stream(bytes, chars, names, state, resources);
    fuzz::require(state.invisible_shows <= state.text_shows, "invisible shows are shows");
    fuzz::require(state.pending_clip_shows <= state.invisible_shows, "pending clip shows are invisible");
    // The nested-entry count may pass its constant by up to 1000, but the saved stack may not pass
    // its own.
    fuzz::require(state.saved.size() <= scan::MAX_SAVED_STATES, "the saved stack is bounded");
    fuzz::require(state.nested_entries <= scan::MAX_NESTED_ENTRIES + 1000, "nested entries are bounded");
    // Even through the Fm1/Fm2 cycle, every form entered must have been left once the scan
    // returns.
    fuzz::require(state.form_chain.empty(), "every form is left");
  }
  return 0;
}
