/*
 * Builds a table whose column boundaries come from the left edges of drawn rectangles and whose
 * rows come from text baselines. Left edges within 2 of each other merge, and wide gaps are filled
 * at the median spacing. Items that begin with several whole numbers are split so each number
 * lands on its own boundary. Each piece goes to a row by baseline and to the last boundary it
 * reaches, and the result is kept only if some row fills at least 5 cells.
 */
#include "tables/rect_guided.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "extractor/layout/geometry.hpp"
#include "tables/cell_text.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables {

namespace {

using extractor::layout::total_less;

constexpr float BOUNDARY_MERGE = 2.0f;
constexpr float ROW_TOLERANCE = 5.0f;
constexpr float COLUMN_SLACK = 4.0f;
constexpr std::size_t MIN_FILLED_CELLS = 5;

struct Piece {
  types::TextItem item;
  std::size_t position = 0;
};

bool all_digits(std::string_view word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// Index of the last boundary at most `x`, if any.
std::optional<std::size_t> last_at_most(const std::vector<float>& boundaries, float x) {
  std::optional<std::size_t> found;
  for (std::size_t c = 0; c < boundaries.size(); ++c) {
    if (boundaries[c] <= x) found = c;
  }
  return found;
}

// The boundaries with wide gaps filled at the median spacing; none when the list would grow too
// long or a gap is not finite.
std::optional<std::vector<float>> filled_boundaries(const std::vector<float>& b) {
  std::vector<float> gaps;
  for (std::size_t i = 1; i < b.size(); ++i) gaps.push_back(b[i] - b[i - 1]);
  std::vector<float> sorted = gaps;
  std::stable_sort(sorted.begin(), sorted.end(), total_less);
  // Takes the sorted gap at index (n-1)/2 for n boundaries: boundaries 0, 10, 20, 50 give gaps 10,
  // 10, 30 and a median of 10.
  const float median = sorted[(b.size() - 1) / 2];
  std::vector<float> out = {b[0]};
  for (std::size_t i = 1; i < b.size(); ++i) {
    const float gap = b[i] - b[i - 1];
    if (!std::isfinite(gap)) {
      return std::nullopt;
    }
    // A gap over 1.5 medians is cut into round(gap/median) equal steps. With median 10, the gap
    // from 20 to 50 gives k = 3 and adds 30 and 40.
    if (gap > 1.5f * median) {
      const float k = std::round(gap / median);
      // The negated comparison also rejects an infinite k, which arises when the median gap is
      // zero, before k is cast.
      if (!(k < static_cast<float>(MAX_RECT_GUIDED_BOUNDARIES)) ||
          out.size() + static_cast<std::size_t>(k) > MAX_RECT_GUIDED_BOUNDARIES) {
        return std::nullopt;
      }
      const auto steps = static_cast<std::size_t>(k);
      for (std::size_t j = 1; j < steps; ++j) out.push_back(b[i - 1] + static_cast<float>(j) * (gap / k));
    }
    out.push_back(b[i]);
    if (out.size() > MAX_RECT_GUIDED_BOUNDARIES) {
      return std::nullopt;
    }
  }
  return out;
}

// The pieces of one item: leading whole numbers that one run carries across several columns are
// split onto consecutive boundaries.
void split_item(const types::TextItem& item, std::size_t position, const std::vector<float>& b,
                std::vector<Piece>& pieces) {
  const auto words = text_utils::chars::split_words(item.text);
  std::size_t numeric = 0;
  while (numeric < words.size() && all_digits(words[numeric])) ++numeric;
  if (words.size() < 2 || numeric == 0) {
    pieces.push_back({item, position});
    return;
  }
  const float share = item.width / static_cast<float>(words.size());
  // The numbers take consecutive boundaries starting at the one that the item's left edge plus 2
  // reaches, or the first boundary. A number past the last boundary falls back to the boundary its
  // estimated centre reaches, or to the centre itself.
  const std::size_t c = last_at_most(b, item.x + 2.0f).value_or(0);
  for (std::size_t j = 0; j < numeric; ++j) {
    Piece piece{item, position};
    piece.item.text = std::string(words[j]);
    piece.item.width = share;
    if (c + j < b.size()) {
      piece.item.x = b[c + j];
    } else {
      const float centre = item.x + share * static_cast<float>(j) + 0.5f * share;
      const auto at = last_at_most(b, centre + 2.0f);
      piece.item.x = at ? b[*at] : centre;
    }
    pieces.push_back(std::move(piece));
  }
  // The words after the numbers stay together as one piece, placed at the last number's x.
  if (numeric < words.size()) {
    Piece rest{item, position};
    std::string text;
    for (std::size_t j = numeric; j < words.size(); ++j) {
      if (!text.empty()) text += ' ';
      text += words[j];
    }
    rest.item.text = std::move(text);
    rest.item.x = pieces.back().item.x;
    rest.item.width = share;
    pieces.push_back(std::move(rest));
  }
}

}  // namespace

std::optional<Table> try_build_rect_guided_table(std::span<const types::TextItem> items,
                                                 std::span<const detect_rects::Rect> rects) {
  std::vector<float> lefts;
  for (const auto& r : rects) lefts.push_back(r.x);
  std::stable_sort(lefts.begin(), lefts.end(), total_less);
  std::vector<float> kept;
  // Sorted left edges within 2 of the last kept one merge into it: 100, 101.5 and 103 keep 100 and
  // 103.
  for (const float x : lefts) {
    if (kept.empty() || x - kept.back() > BOUNDARY_MERGE) kept.push_back(x);
  }
  if (kept.size() < 5) {
    return std::nullopt;
  }
  const auto filled = filled_boundaries(kept);
  if (!filled) {
    return std::nullopt;
  }
  const std::vector<float>& b = *filled;
  std::vector<Piece> pieces;
  for (std::size_t p = 0; p < items.size(); ++p) split_item(items[p], p, b, pieces);

  std::vector<float> keys;
  for (const auto& piece : pieces) keys.push_back(types::baseline(piece.item));
  // Baselines are sorted top-down, and a new row starts when a key is more than 5 from the
  // previous row's key.
  std::stable_sort(keys.begin(), keys.end(), [](float a, float c) { return total_less(c, a); });
  std::vector<float> rows;
  for (const float key : keys) {
    if (rows.empty() || std::fabs(rows.back() - key) > ROW_TOLERANCE) rows.push_back(key);
  }
  const std::size_t columns = b.size();
  std::vector<std::vector<std::string>> cells(rows.size(), std::vector<std::string>(columns));
  std::vector<std::vector<const types::TextItem*>> slots(rows.size(), std::vector<const types::TextItem*>(columns));
  // Pieces more than 1.5 average spacings right of the last boundary are dropped: boundaries 0 to
  // 400 over 5 columns give spacing 100 and a cut-off at 550.
  const float right = b.back() + 1.5f * (b.back() - b.front()) / static_cast<float>(columns - 1);
  std::vector<std::size_t> indices;
  for (const auto& piece : pieces) {
    if (piece.item.x > right) {
      continue;
    }
    const float key = types::baseline(piece.item);
    // A piece joins the first row within 5 of its baseline and the last column whose boundary,
    // less 4, it reaches.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](float r) { return std::fabs(r - key) <= ROW_TOLERANCE; });
    std::optional<std::size_t> column;
    for (std::size_t c = 0; c < columns; ++c) {
      if (piece.item.x >= b[c] - COLUMN_SLACK) column = c;
    }
    if (row == rows.end() || !column) {
      continue;
    }
    const auto r = static_cast<std::size_t>(row - rows.begin());
    const std::string_view text = text::trim(piece.item.text);
    if (!text.empty()) cell_text::push_cell_item(cells[r][*column], slots[r][*column], piece.item, text);
    // The index is recorded even when the piece's trimmed text is empty.
    indices.push_back(piece.position);
  }
  std::size_t fullest = 0;
  for (auto& row : cells) {
    std::size_t filled_cells = 0;
    for (auto& cell : row) {
      // Text from the first ~~~ onward is cut away, along with trailing space, before the cell is
      // counted.
      if (const auto cut = cell.find("~~~"); cut != std::string::npos) {
        cell = std::string(text::trim_end(std::string_view(cell).substr(0, cut)));
      }
      filled_cells += cell.empty() ? 0 : 1;
    }
    fullest = std::max(fullest, filled_cells);
  }
  if (fullest < MIN_FILLED_CELLS) {
    return std::nullopt;
  }
  // Split pieces share their item's index, so the indices are sorted and deduplicated.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return Table(b, std::move(rows), std::move(cells), std::move(indices));
}

}  // namespace leafmill::tables
