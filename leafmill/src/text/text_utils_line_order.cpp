// The reading order of the items of one line.
#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <vector>

#include "leafmill/text_utils.hpp"
#include "text/text.hpp"
#include "text_utils_chars.hpp"

namespace leafmill::text_utils {
namespace {

using chars::is_letter;

bool has_rtl_char(std::string_view text) { return chars::any_char(text, is_rtl_char); }

// The first (or last) letter of a text, if it has one.
std::optional<char32_t> edge_letter(std::string_view text, bool last) {
  std::optional<char32_t> found;
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    offset += length;
    if (is_letter(c)) {
      found = c;
      if (!last) {
        break;
      }
    }
  }
  return found;
}

bool is_upside_down(std::span<const types::TextItem> items) {
  bool any_text = false;
  for (const auto& item : items) {
    if (!item.kind.is_text()) {
      continue;
    }
    any_text = true;
    float rotation = std::fmod(item.rotation, 360.0f);
    if (rotation < 0.0f) {
      rotation += 360.0f;
    }
    if (!(rotation >= 135.0f && rotation <= 225.0f)) {
      return false;
    }
  }
  return any_text;
}

}  // namespace

namespace detail {

bool line_reads_rtl(std::span<const types::TextItem* const> items, bool page_rtl) {
  DirectionLetters letters;
  for (const auto* item : items) {
    letters.add(item->text);
  }
  if (letters.rtl > letters.other) {
    return true;
  }
  if (!page_rtl) {
    return false;
  }
  // A line evenly split on a right-to-left page reads right to left when a right-to-left letter
  // stands at either outer end.
  const types::TextItem* leftmost = nullptr;
  const types::TextItem* rightmost = nullptr;
  for (const auto* item : items) {
    if (!edge_letter(item->text, false)) {
      continue;
    }
    if (leftmost == nullptr || std::is_lt(std::strong_order(item->x, leftmost->x))) {
      leftmost = item;
    }
    if (rightmost == nullptr ||
        std::is_gteq(std::strong_order(item->x + item->width, rightmost->x + rightmost->width))) {
      rightmost = item;
    }
  }
  if (leftmost == nullptr) {
    return true;
  }
  const auto first = edge_letter(leftmost->text, false);
  const auto last = edge_letter(rightmost->text, true);
  return is_rtl_char(*first) || (last && is_rtl_char(*last));
}

}  // namespace detail

void sort_line_items(std::span<types::TextItem> items, bool page_rtl) {
  if (items.size() < 2) {
    return;
  }
  const bool has_rtl = std::ranges::any_of(items, [](const types::TextItem& item) { return has_rtl_char(item.text); });
  if (!has_rtl) {
    if (is_upside_down(items)) {
      std::ranges::stable_sort(items, [](const types::TextItem& a, const types::TextItem& b) {
        return std::is_lt(std::strong_order(-(a.x + a.width), -(b.x + b.width)));
      });
    } else {
      std::ranges::stable_sort(
          items, [](const types::TextItem& a, const types::TextItem& b) { return std::is_lt(std::strong_order(a.x, b.x)); });
    }
    return;
  }
  std::vector<const types::TextItem*> refs;
  refs.reserve(items.size());
  for (const auto& item : items) {
    refs.push_back(&item);
  }
  const bool rtl = detail::line_reads_rtl(refs, page_rtl);
  std::ranges::stable_sort(
      items, [](const types::TextItem& a, const types::TextItem& b) { return std::is_lt(std::strong_order(a.x, b.x)); });
  reorder_bidi_line(items, rtl);
}

}  // namespace leafmill::text_utils
