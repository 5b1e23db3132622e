/*
 * Builds a positioned PDF text run for benchmarks, setting height and font size both to `size`.
 */
#pragma once
// Text runs for the PDF library's benchmarks.
#include <cstdint>
#include <string>
#include <utility>

#include "leafmill/types.hpp"

// Defaults: 8-point text on page 1.
inline leafmill::types::TextItem bench_run(std::string text, float x, float y, float width, float size = 8.0f,
                                           std::uint32_t page = 1) {
  leafmill::types::TextItem item;
  item.text = std::move(text);
  item.x = x;
  item.y = y;
  item.width = width;
  item.height = size;
  item.font_size = size;
  item.page = page;
  return item;
}
