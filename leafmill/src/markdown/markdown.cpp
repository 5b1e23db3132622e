/*
 * Decides whether a text item belongs to a chart's region, so callers can set it apart from body
 * text, and computes layout complexity with the chart regions and the library's table detectors.
 */
#include "leafmill/markdown.hpp"

#include <algorithm>
#include <cmath>

#include "markdown/classify.hpp"
#include "markdown/lexicon.hpp"
#include "markdown/table_stage.hpp"

namespace leafmill::markdown {

namespace {

// A bullet counts if classify accepts it or it is exactly one of these bare glyphs.
bool is_list_marker(std::string_view text) {
  static constexpr std::string_view MARKERS[] = {"-", "*", "\u2022", "\u25CF", "\u25CB", "\u25E6"};
  return classify::is_list_item(text) || std::find(std::begin(MARKERS), std::end(MARKERS), text) != std::end(MARKERS);
}

}  // namespace

bool item_is_in_chart_region(const types::TextItem& item, const std::vector<ChartBox>& boxes) {
  if (boxes.empty()) return false;
  const float left = std::min(item.x, item.x + item.width);
  const float right = std::max(item.x, item.x + item.width);
  const float w = std::max(right - left, 1.0f);
  const float cx = item.x + item.width / 2.0f;
  // Unrotated items use the larger of height and font size; every result is at least 1.
  const float size = std::max(item.rotation == 0.0f ? std::max(item.height, item.font_size) : item.font_size, 1.0f);
  // With size 10, text wider than 185 is long.
  const bool long_text = w > 18.5f * size;
  // Size 10 gives 18.5; size 2 gives 3.7, raised to 6.
  const float margin = std::clamp(1.85f * size, 6.0f, 20.0f);
  const auto text = lexicon::trim(item.text);
  for (const auto& box : boxes) {
    if (!(cx >= box.x0 - 20.0f && cx <= box.x1 + 20.0f)) continue;
    if (item.y >= box.y0 && item.y <= box.y1) return true;
    if (!(item.y >= box.y0 - 20.0f && item.y <= box.y1 + 20.0f)) continue;
    // Within the 20-unit band above or below a box, only items with text of their own are judged.
    if (text.empty() || is_list_marker(text)) continue;
    if (classify::is_caption_line(text) || !long_text) return true;
    // Vertical gap from the nearer box edge; the item lies outside the box here.
    const float d = item.y < box.y0 ? box.y0 - item.y : item.y - box.y1;
    const float overlap = std::min(right, box.x1) - std::max(left, box.x0);
    if (d <= margin && overlap >= 0.8f * w && w <= 0.75f * std::max(box.x1 - box.x0, 1.0f)) return true;
  }
  return false;
}

LayoutComplexity compute_layout_complexity_with_chart_regions(std::span<const types::TextItem> items,
                                                              std::span<const types::TextItem> column_items,
                                                              std::span<const types::PdfRect> rects,
                                                              std::span<const types::PdfLine> lines,
                                                              const ChartRegionsByPage& charts) {
  // Column items go in with an empty second part.
  return compute_layout_complexity(items, {column_items, {}}, rects, lines, charts, library_table_detectors());
}

}  // namespace leafmill::markdown
