// Row split tests of the image-guided reading order.
#include "extractor/reading_order.hpp"

#include <string>

#include "extractor/layout/geometry.hpp"
#include "leafmill/text_utils.hpp"
#include "text/text_utils_chars.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::reading_order {

// Minimum width in points of the gap between neighbours before a row may be split there.
constexpr float MIN_SPLIT_GAP = 8.0f;

// Joins the trimmed texts with single spaces, then counts letters, CJK characters and words as
// runs of non-space characters. For example, "Hello big world" has 13 letters and 3 words and so
// is prose.
bool side_is_prose(std::span<const types::TextItem* const> items) {
  std::string joined;
  for (const auto* item : items) {
    if (!joined.empty()) {
      joined.push_back(' ');
    }
    joined.append(text::trim(item->text));
  }
  std::size_t letters = 0;
  std::size_t cjk = 0;
  std::size_t words = 0;
  bool in_word = false;
  text_utils::chars::for_each_char(joined, [&](char32_t c) {
    if (text::is_white_space(c)) {
      in_word = false;
      return;
    }
    words += in_word ? 0 : 1;
    in_word = true;
    letters += text_utils::chars::is_alphabetic(c) ? 1 : 0;
    cjk += text_utils::is_cjk_char(c) ? 1 : 0;
  });
  return letters > 9 && (words > 2 || cjk > 9);
}

std::optional<RowSplit> aligned_row_split(float lower_x, float upper_x, std::span<const types::TextItem* const> row,
                                          std::size_t pair) {
  if (pair + 1 >= row.size()) {
    return std::nullopt;
  }
  const float left_edge = layout::right_edge(*row[pair]);
  const float gap = row[pair + 1]->x - left_edge;
  // The negated comparison also rejects a NaN gap.
  if (!(gap >= MIN_SPLIT_GAP)) {
    return std::nullopt;
  }
  const float split = (left_edge + row[pair + 1]->x) / 2.0f;
  if (split < lower_x || split > upper_x) {
    return std::nullopt;
  }
  std::vector<const types::TextItem*> left;
  std::vector<const types::TextItem*> right;
  for (const auto* item : row) {
    (layout::centre_x(*item) < split ? left : right).push_back(item);
  }
  if (!side_is_prose(left) || !side_is_prose(right)) {
    return std::nullopt;
  }
  return RowSplit{split, gap};
}

}  // namespace leafmill::extractor::reading_order
