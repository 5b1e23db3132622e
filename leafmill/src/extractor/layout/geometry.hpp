#pragma once
// Item geometry shared by the layout passes: estimated widths, edges and the vertical key of an
// item's line.
#include <cmath>
#include <compare>

#include "leafmill/types.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::layout {

// The width when measured (above 0), else half the font size per character.
inline float effective_width(const types::TextItem& item) {
  if (item.width > 0.0f) {
    return item.width;
  }
  return static_cast<float>(text::char_count(item.text)) * item.font_size * 0.5f;
}
inline float right_edge(const types::TextItem& item) { return item.x + effective_width(item); }
inline float centre_x(const types::TextItem& item) { return item.x + effective_width(item) * 0.5f; }

// The vertical key of a line is `types::baseline`.

// Orders floats by the IEEE total order (NaN after +inf, -0 before +0).
inline bool total_less(float a, float b) { return std::is_lt(std::strong_order(a, b)); }

}  // namespace leafmill::extractor::layout
