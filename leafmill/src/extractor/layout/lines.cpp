// Single-column line grouping. An item is compared with the last line only: a baseline close
// enough and a gap small enough join it. A wide gap joins too unless both sides read as prose
// and the item starts like a new sentence fragment (lower case, or leaving a bold heading).
#include "extractor/layout/lines.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "extractor/layout/geometry.hpp"
#include "leafmill/text_utils.hpp"
#include "text/text_utils_chars.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::layout {
namespace {

using types::TextItem;
using types::TextLine;

constexpr std::size_t ORDER_CHECK_MIN_ITEMS = 5;
constexpr float JUMP = 50.0f;
constexpr float SAME_LINE = 3.0f;
constexpr float STACKED_LINE = 0.5f;
constexpr float MIN_GAP_LIMIT = 30.0f;

// Alphabetic and Lowercase hold below U+00AA for the ASCII letters only.
using text_utils::chars::is_alphabetic;
using text_utils::chars::is_lower;

struct WordsAndLetters {
  std::size_t words = 0;
  std::size_t letters = 0;
};

WordsAndLetters count(std::string_view s) {
  WordsAndLetters out;
  bool in_word = false;
  text_utils::chars::for_each_char(s, [&](char32_t c) {
    if (text::is_white_space(c)) {
      in_word = false;
      return;
    }
    out.words += in_word ? 0 : 1;
    in_word = true;
    out.letters += is_alphabetic(c) ? 1 : 0;
  });
  return out;
}

// Items given in an order that jumps up and down the page (more than 40 % of large jumps
// upward) are put top down first.
void sort_when_scrambled(std::vector<TextItem>& items) {
  if (items.size() < ORDER_CHECK_MIN_ITEMS) {
    return;
  }
  std::size_t up = 0;
  std::size_t down = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const float change = items[i].y - items[i - 1].y;
    up += change > JUMP ? 1 : 0;
    down += change < -JUMP ? 1 : 0;
  }
  const std::size_t total = up + down;
  if (total >= 3 && static_cast<float>(up) / static_cast<float>(total) > 0.4f) {
    std::ranges::stable_sort(items, [](const TextItem& a, const TextItem& b) {
      const auto by_baseline = std::strong_order(baseline(b), baseline(a));
      if (by_baseline != 0) {
        return std::is_lt(by_baseline);
      }
      return total_less(a.x, b.x);
    });
  }
}

// Whether an item beyond the gap limit starts a line of its own.
bool wide_gap_opens_line(const TextLine& line, const TextItem& item) {
  const std::string_view t = text::trim(item.text);
  if (t.empty()) {
    return false;
  }
  std::size_t length = 0;
  const char32_t first = text::decode_one(t, length);
  if (!is_alphabetic(first)) {
    return false;
  }
  const WordsAndLetters own = count(t);
  const bool item_test = own.words >= 3 && own.letters > 9;
  std::string joined;
  bool all_bold = true;
  for (const auto& member : line.items) {
    if (!joined.empty()) {
      joined.push_back(' ');
    }
    joined.append(text::trim(member.text));
    all_bold = all_bold && member.bold;
  }
  const WordsAndLetters before = count(joined);
  const bool line_test = !joined.empty() && before.words >= 2 && before.letters > 7;
  const bool lower = is_lower(first);
  if (!all_bold) {
    return item_test && line_test && lower;
  }
  return item_test && line_test && (lower || !item.bold);
}

bool opens_line(const TextLine& line, const TextItem& item) {
  if (line.page != item.page) {
    return true;
  }
  const float d = std::fabs(line.y - baseline(item));
  if (!(d < SAME_LINE)) {
    return true;
  }
  const TextItem& first = line.items.front();
  const TextItem& last = line.items.back();
  if (d > STACKED_LINE && (std::fabs(item.x - first.x) < 5.0f || item.x < last.x - 10.0f)) {
    return true;
  }
  const float gap = item.x - (last.x + last.width);
  const float limit = std::max(3.0f * std::max(item.font_size, last.font_size), MIN_GAP_LIMIT);
  if (gap <= limit) {
    return false;
  }
  return wide_gap_opens_line(line, item);
}

}  // namespace

std::vector<TextLine> group_single_column(std::vector<TextItem> items, bool rtl, float join_threshold) {
  std::vector<TextLine> lines;
  if (items.empty()) {
    return lines;
  }
  sort_when_scrambled(items);
  for (auto& item : items) {
    if (lines.empty() || opens_line(lines.back(), item)) {
      TextLine line;
      line.y = baseline(item);
      line.page = item.page;
      line.join_threshold = join_threshold;
      line.items.push_back(std::move(item));
      lines.push_back(std::move(line));
    } else {
      lines.back().items.push_back(std::move(item));
    }
  }
  for (auto& line : lines) {
    text_utils::sort_line_items(line.items, rtl);
  }
  return lines;
}

}  // namespace leafmill::extractor::layout
