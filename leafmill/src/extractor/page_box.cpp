/*
 * Finds the visible rectangle of a page from its MediaBox and CropBox. Each box is read from the
 * page dictionary or, failing that, from its ancestors through Parent links, up to MAX_BOX_PARENTS
 * dictionaries. Corners are put in order, and a box that is not finite or has no area counts as
 * missing. visible_page_box then cuts the media box with the crop box, with fallbacks when they do
 * not overlap or one is absent.
 */
#include "extractor/page_box.hpp"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "objects/objects.hpp"

namespace leafmill::extractor::page_box {
namespace {

// The box one dictionary's entry gives; none when the entry is missing or unusable.
std::optional<PageBox> own_box(pdf::Document& doc, const pdf::Object& dict, std::string_view entry) {
  const auto value = objects::get(dict, entry);
  if (!value) return std::nullopt;
  const auto array = objects::resolved_array(doc, *value);
  if (!array) return std::nullopt;
  std::vector<float> numbers;
  try {
    pdf::Object a = *array;
    const int count = a.getArrayNItems();
    // Only the first four numeric entries count and other entries are skipped, so [0 0 x 612 792]
    // still gives 0 0 612 792.
    for (int i = 0; i < count && numbers.size() < 4; ++i) {
      const auto item = doc.resolve(a.getArrayItem(i));
      if (!item) continue;
      if (const auto number = objects::number(*item)) numbers.push_back(static_cast<float>(*number));
    }
  } catch (const QPDFExc&) {
    return std::nullopt;
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
  if (numbers.size() < 4) return std::nullopt;
  // Corners may come in any order: [612 792 0 0] gives x0 0, y0 0, x1 612, y1 792.
  const PageBox box{std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3]),
                    std::max(numbers[0], numbers[2]), std::max(numbers[1], numbers[3])};
  const bool finite = std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) && std::isfinite(box.y1);
  if (!finite || !(box.x1 > box.x0) || !(box.y1 > box.y0)) return std::nullopt;
  return box;
}

std::optional<PageBox> intersection(const PageBox& a, const PageBox& b) {
  const PageBox cut{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  // Boxes that only share an edge have zero width or height here and give no intersection.
  if (cut.x1 - cut.x0 > 0.0f && cut.y1 - cut.y0 > 0.0f) return cut;
  return std::nullopt;
}

}  // namespace

std::optional<PageBox> find_inherited_box(pdf::Document& doc, pdf::ObjectId page, std::string_view entry) {
  auto node = doc.object(page);
  for (int examined = 1; node; ++examined) {
    const auto dict = objects::resolved_dict(doc, *node);
    if (!dict) return std::nullopt;
    if (auto box = own_box(doc, *dict, entry)) return box;
    if (examined >= MAX_BOX_PARENTS) return std::nullopt;
    const auto parent = objects::get(*dict, "Parent");
    if (!parent) return std::nullopt;
    try {
      // Only an indirect Parent is followed; a direct object there ends the search.
      if (!parent->isIndirect()) return std::nullopt;
    } catch (const std::logic_error&) {
      return std::nullopt;
    }
    node = doc.resolve(*parent);
  }
  return std::nullopt;
}

std::optional<PageBox> visible_page_box(pdf::Document& doc, pdf::ObjectId page) {
  const auto media = find_inherited_box(doc, page, "MediaBox");
  const auto crop = find_inherited_box(doc, page, "CropBox");
  // When media and crop boxes do not overlap, the media box stands.
  if (media && crop) return intersection(*media, *crop).value_or(*media);
  if (media) return media;
  if (crop) {
    // A crop box with no media box is cut with the default page size.
    const PageBox letter{0.0f, 0.0f, DEFAULT_PAGE_WIDTH, DEFAULT_PAGE_HEIGHT};
    return intersection(*crop, letter).value_or(letter);
  }
  return std::nullopt;
}

}  // namespace leafmill::extractor::page_box
