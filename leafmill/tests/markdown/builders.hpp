#pragma once
// One-item lines for the markdown writer's tests.
#include <string>

#include "item_json.hpp"
#include "text/text.hpp"

namespace markdown_test {

struct Look {
  float size = 10.0f;
  bool bold = false;
  std::uint32_t page = 1;
  float x = 72.0f;
  const char* font = "Helvetica";
};

// A line holding `text` as one item, half the size wide per character.
inline leafmill::types::TextLine one(const std::string& text, float y, Look look = {}) {
  const float width = static_cast<float>(text::char_count(text)) * look.size * 0.5f;
  return leafmill_test::line(
      {leafmill_test::item(text).box(look.x, y, width, look.size).size(look.size).bold(look.bold).font(look.font)}, y,
      look.page);
}

}  // namespace markdown_test
