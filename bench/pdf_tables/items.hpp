// Text runs for the table benchmarks: one line of 8-pt text on page 1.
#pragma once

#include <string>
#include <utility>

#include "leafmill/types.hpp"

inline leafmill::types::TextItem bench_run(std::string text, float x, float y, float width) {
  leafmill::types::TextItem item;
  item.text = std::move(text);
  item.x = x;
  item.y = y;
  item.width = width;
  item.height = 8.0f;
  item.font_size = 8.0f;
  item.page = 1;
  return item;
}
