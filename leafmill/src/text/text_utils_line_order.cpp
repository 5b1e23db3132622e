// The reading order of the items of one line.
#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <utility>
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

namespace {

// Sorts the items by a float key in the total order of floats, keeping equal keys in their order:
// the result of a stable sort on the key, but each item is moved twice rather than at every step
// of the merge, and a line already in order (the usual case) is not touched at all.
template <class Key>
void stable_sort_by_key(std::span<types::TextItem> items, Key key) {
  bool sorted = true;
  float previous = key(items[0]);
  for (std::size_t i = 1; i < items.size() && sorted; ++i) {
    const float current = key(items[i]);
    sorted = !std::is_lt(std::strong_order(current, previous));
    previous = current;
  }
  if (sorted) {
    return;
  }
  std::vector<std::pair<float, std::uint32_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    order.emplace_back(key(items[i]), static_cast<std::uint32_t>(i));
  }
  std::ranges::sort(order, [](const auto& a, const auto& b) {
    const auto by_key = std::strong_order(a.first, b.first);
    return std::is_lt(by_key) || (std::is_eq(by_key) && a.second < b.second);
  });
  std::vector<types::TextItem> moved;
  moved.reserve(items.size());
  for (const auto& entry : order) {
    moved.push_back(std::move(items[entry.second]));
  }
  std::ranges::move(moved, items.begin());
}

float left_edge(const types::TextItem& item) { return item.x; }
float negated_right_edge(const types::TextItem& item) { return -(item.x + item.width); }

}  // namespace

void sort_line_items(std::span<types::TextItem> items, bool page_rtl) {
  if (items.size() < 2) {
    return;
  }
  const bool has_rtl = std::ranges::any_of(items, [](const types::TextItem& item) { return has_rtl_char(item.text); });
  if (!has_rtl) {
    stable_sort_by_key(items, is_upside_down(items) ? negated_right_edge : left_edge);
    return;
  }
  std::vector<const types::TextItem*> refs;
  refs.reserve(items.size());
  for (const auto& item : items) {
    refs.push_back(&item);
  }
  const bool rtl = detail::line_reads_rtl(refs, page_rtl);
  stable_sort_by_key(items, left_edge);
  reorder_bidi_line(items, rtl);
}

}  // namespace leafmill::text_utils
