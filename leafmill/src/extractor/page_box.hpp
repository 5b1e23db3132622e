#pragma once
// Page boxes: a box entry looked up on the page and its ancestors, and the visible part of a page.
#include <optional>
#include <string_view>

#include "leafmill/pdf.hpp"

namespace leafmill::extractor::page_box {

// At most this many dictionaries (the page and its ancestors) are examined for a box.
inline constexpr int MAX_BOX_PARENTS = 32;
// The page a CropBox alone is cut to: US Letter.
inline constexpr float DEFAULT_PAGE_WIDTH = 612.0f;
inline constexpr float DEFAULT_PAGE_HEIGHT = 792.0f;

// A box in default user space; x0 < x1, y0 < y1, all finite.
struct PageBox {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  bool operator==(const PageBox&) const = default;
};

// `entry` ("MediaBox" or "CropBox") of the page, or of the nearest ancestor on its /Parent chain
// whose entry gives a valid box; corners are put in order.
std::optional<PageBox> find_inherited_box(pdf::Document& doc, pdf::ObjectId page, std::string_view entry);

// The part of the page a viewer shows: MediaBox cut by CropBox; none without either box.
std::optional<PageBox> visible_page_box(pdf::Document& doc, pdf::ObjectId page);

}  // namespace leafmill::extractor::page_box
