/*
 * Splits a list of text items into lines and puts each line's items in reading order.
 * `group_indices_into_lines` gathers items whose y values lie close together on the same page,
 * using a hash of 5-unit y buckets so each item checks only nearby lines. `build_line_groups` then
 * orders each line in one of three ways. A line containing a right-to-left character goes through
 * the bidi ordering, with a word-gap floor taken from the line's own gaps. A left-to-right line
 * whose overlapping items look like one marked-content phrase keeps its stream order. Every other
 * line is sorted by x, with zero-width marks kept beside their base glyph. The finished groups are
 * sorted by page, then by descending y.
 */
#include "extractor/line_groups.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "leafmill/bidi.hpp"
#include "leafmill/text_utils.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::extractor {
namespace {

namespace chars = text_utils::chars;

// Line scale used for images, and for items that have neither a positive height nor a positive
// font size.
constexpr float IMAGE_LINE_SIZE = 25.0f / 3.0f;
// Width of a y bucket, and also the largest distance an item may be from a line's first y and
// still join it.
constexpr float LINE_BUCKET = 5.0f;

// `std::strong_order` gives floats a total order (NaN and signed zeros included), so the sorts
// that use this comparison stay well-defined.
bool total_less(float a, float b) { return std::is_lt(std::strong_order(a, b)); }

// The tolerance scale of an item's line.
float line_size(const types::TextItem& item) {
  if (item.kind.is_image()) {
    return IMAGE_LINE_SIZE;
  }
  // Unrotated items are measured by their height, rotated ones by their font size, since the
  // height of a rotated item does not run along the line.
  const float size = item.rotation == 0.0f ? item.height : item.font_size;
  if (size > 0.0f) {
    return size;
  }
  return item.font_size > 0.0f ? item.font_size : IMAGE_LINE_SIZE;
}

// floor(y / 5) as a bucket number, saturated at the ends of the integer range.
std::int64_t bucket_of(float y) {
  // Example: y = 12.3 gives floor(2.46) = 2, and y = -0.1 gives -1. Callers never pass NaN;
  // infinite values are clamped to ±9e18, which still fits in int64.
  const double b = std::floor(static_cast<double>(y) / LINE_BUCKET);
  constexpr double LIMIT = 9.0e18;
  return b >= LIMIT ? static_cast<std::int64_t>(LIMIT) : b <= -LIMIT ? -static_cast<std::int64_t>(LIMIT)
                                                                      : static_cast<std::int64_t>(b);
}

// Key of the bucket index: a line counts only for items on its own page.
struct BucketKey {
  std::uint32_t page;
  std::int64_t bucket;
  bool operator==(const BucketKey&) const = default;
};

struct BucketHash {
  std::size_t operator()(const BucketKey& key) const noexcept {
    return std::hash<std::int64_t>{}(key.bucket) * 31u + key.page;
  }
};

// An open line: `samples` holds distinct (y, size) pairs from its members, `indices` holds item
// positions in arrival order, and `y` is the first item's y, which never changes and sets the
// line's bucket.
struct FragmentLine {
  struct Sample {
    float y;
    float size;
  };
  std::vector<Sample> samples;
  std::vector<std::size_t> indices;
  std::uint32_t page;
  float y;
};

// Tolerance is min(0.6 × larger size, smaller size, 5). Example: sizes 10 and 12 give min(7.2, 10,
// 5) = 5; sizes 2 and 10 give min(6, 2, 5) = 2, so tiny glyphs must sit nearly on a sample.
bool matches(const FragmentLine& line, float y, float size) {
  for (const auto& sample : line.samples) {
    const float tolerance =
        std::fmin(std::fmin(std::fmax(size, sample.size) * 0.6f, std::fmin(size, sample.size)), 5.0f);
    if (std::fabs(y - sample.y) < tolerance) {
      return true;
    }
  }
  return false;
}

// A y within 0.05 of an existing sample widens that sample's size instead of adding a new one. New
// samples stop at MAX_LINE_SAMPLES, but the index is always recorded.
void take(FragmentLine& line, std::size_t index, float y, float size) {
  auto same = std::ranges::find_if(line.samples, [&](const auto& s) { return std::fabs(s.y - y) < 0.05f; });
  if (same != line.samples.end()) {
    same->size = std::fmax(same->size, size);
  } else if (line.samples.size() < MAX_LINE_SAMPLES) {
    line.samples.push_back({y, size});
  }
  line.indices.push_back(index);
}

using chars::all_chars;
using chars::any_char;
using chars::for_each_char;
using chars::is_combining;

std::size_t trimmed_chars(std::string_view text) { return text::char_count(text::trim(text)); }

// Punctuation found inside numbers, including the Arabic decimal and thousands separators.
bool is_separator(char32_t c) {
  return c == U',' || c == U'.' || c == U'/' || c == U':' || c == 0x066B || c == 0x066C;
}

// True for a numeric fragment, or for non-empty text made only of separators.
bool numeric_or_separator(std::string_view text) {
  const auto t = text::trim(text);
  return numeric_fragment(text) || (!t.empty() && all_chars(t, is_separator));
}

// Characters counted as markup; lines made mostly of them are not kept in stream order.
bool is_markup(char32_t c) { return std::u32string_view(U"*+<=>[]^_{|}\u02C6").find(c) != std::u32string_view::npos; }

bool starts_lower(std::string_view text) {
  const auto first = chars::first_char(text::trim_start(text));
  return first && chars::is_alphabetic(*first) && chars::is_lower(*first);
}

// The order of a line's items by x, as positions into the line (stable, total order).
std::vector<std::size_t> x_order(std::span<const std::size_t> line, std::span<const types::TextItem> items) {
  std::vector<std::size_t> order(line.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return total_less(items[line[a]].x, items[line[b]].x); });
  return order;
}

// Decides the line's direction, lays the items out visually by x, and measures each gap from the
// previous right edge. A zero-width mark never moves that edge leftward. The bidi pass then
// returns pairs of visual position and text. With `keep_item_texts` the per-item text stays unset;
// otherwise `texts` holds the text the bidi pass produced for each item.
void order_rtl_line(LineGroup& group, std::span<const types::TextItem> items, bool page_rtl, bool keep_item_texts) {
  std::vector<const types::TextItem*> refs;
  for (const auto i : group.items) {
    refs.push_back(&items[i]);
  }
  const bool rtl = text_utils::detail::line_reads_rtl(refs, page_rtl);
  std::vector<std::size_t> visual = group.items;
  sort_along_x_keeping_marks(visual, items);

  std::vector<float> gaps;
  if (!visual.empty()) {
    float edge = items[visual[0]].x + effective_merge_width(items[visual[0]]);
    for (std::size_t k = 1; k < visual.size(); ++k) {
      const auto& item = items[visual[k]];
      gaps.push_back(item.x - edge);
      const float right = item.x + effective_merge_width(item);
      edge = is_zero_width_mark(item) ? std::max(right, edge) : right;
    }
  }
  const auto floor = glyph_run_word_gap_floor(visual, gaps, items);
  const auto order = bidi::logical_line_order(
      visual, rtl, floor,
      [&](std::size_t i) { return keep_item_texts ? bidi::logical_to_visual(items[i].text, rtl) : items[i].text; },
      [&](std::size_t i) { return items[i].x; }, [&](std::size_t i) { return items[i].width; },
      [&](std::size_t i) { return items[i].font_size; });

  group.items.clear();
  group.texts.clear();
  group.visual_positions.clear();
  for (const auto& [position, dealt] : order) {
    group.items.push_back(visual[position]);
    group.texts.push_back(keep_item_texts ? std::nullopt : std::optional<std::string>(dealt));
    group.visual_positions.push_back(position);
  }
  group.visual_gaps = std::move(gaps);
  group.word_gap_floor = floor;
  group.rtl_reordered = true;
}

}  // namespace

// Items are handled in input order, and each joins the earliest-created matching line. An item
// with a NaN y always starts its own line and is never indexed, so nothing joins it. The result
// lists lines in creation order, with each line's indices in input order.
std::vector<std::vector<std::size_t>> group_indices_into_lines(std::span<const types::TextItem> items) {
  std::vector<FragmentLine> lines;
  // Open lines by page and floor(y / 5): a line within 5 of an item's y sits in the item's
  // bucket or a neighbouring one, so an item looks at a handful of lines, not all of them.
  std::unordered_multimap<BucketKey, std::size_t, BucketHash> index;
  index.reserve(items.size());
  std::vector<std::size_t> candidates;
  for (std::size_t n = 0; n < items.size(); ++n) {
    const auto& item = items[n];
    const float size = line_size(item);
    const float y = item.y;
    std::optional<std::size_t> taker;
    if (!std::isnan(y)) {
      candidates.clear();
      const std::int64_t bucket = bucket_of(y);
      for (std::int64_t d = -1; d <= 1; ++d) {
        // Skips a neighbour bucket whose number would overflow int64.
        if ((d < 0 && bucket == std::numeric_limits<std::int64_t>::min()) ||
            (d > 0 && bucket == std::numeric_limits<std::int64_t>::max())) {
          continue;
        }
        const auto [first, last] = index.equal_range(BucketKey{item.page, bucket + d});
        for (auto it = first; it != last; ++it) {
          candidates.push_back(it->second);
        }
      }
      // The hash map's order is arbitrary; sorting makes the earliest-created line win, as a plain
      // scan of all lines would.
      std::ranges::sort(candidates);
      for (const auto l : candidates) {
        const auto& line = lines[l];
        // Being within 5 of the line's first y keeps floor(y / 5) within one bucket of the line's
        // key, so the three buckets searched cover every line that could pass.
        if (std::fabs(y - line.y) < LINE_BUCKET && matches(line, y, size)) {
          taker = l;
          break;
        }
      }
    }
    if (taker) {
      take(lines[*taker], n, y, size);
      continue;
    }
    lines.push_back(FragmentLine{{{y, size}}, {n}, item.page, y});
    if (!std::isnan(y)) {
      index.emplace(BucketKey{item.page, bucket_of(y)}, lines.size() - 1);
    }
  }
  std::vector<std::vector<std::size_t>> result;
  result.reserve(lines.size());
  for (auto& line : lines) {
    result.push_back(std::move(line.indices));
  }
  return result;
}

// Text with spaces whose measured width averages over 0.85 em per character is capped at 0.6 em
// per character. Example: 10 characters, font 10, width 100 gives 10 > 8.5, so the width becomes
// min(100, 60) = 60. CJK text, unmeasured widths and zero or negative sizes keep the raw width.
float effective_merge_width(const types::TextItem& item) {
  if (!item.width_is_measured || !(item.width > 0.0f) || !(item.font_size > 0.0f) ||
      item.text.find(' ') == std::string::npos || any_char(item.text, text_utils::is_cjk_char)) {
    return item.width;
  }
  const auto n = static_cast<float>(text::char_count(item.text));
  if (item.width / n > 0.85f * item.font_size) {
    return std::min(item.width, n * item.font_size * 0.6f);
  }
  return item.width;
}

// A text item of one or two trimmed characters counts as a mark if its measured width is at most 1
// % of its font size or all its characters are combining.
bool is_zero_width_mark(const types::TextItem& item) {
  if (!item.kind.is_text()) {
    return false;
  }
  const auto t = text::trim(item.text);
  const auto n = text::char_count(t);
  if (n < 1 || n > 2) {
    return false;
  }
  return (item.width_is_measured && std::fabs(item.width) <= 0.01f * std::fabs(item.font_size)) ||
         all_chars(t, is_combining);
}

// A mark that starts inside the current base's x span (min/max handles negative widths) copies the
// base's key. The stable sort then keeps it right after its base even if its own x is smaller. A
// mark outside the span gets its own x and becomes the new base.
void sort_along_x_keeping_marks(std::vector<std::size_t>& line, std::span<const types::TextItem> items) {
  if (line.size() < 2) {
    return;
  }
  std::vector<float> keys(line.size());
  keys[0] = items[line[0]].x;
  std::size_t anchor = 0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const auto& item = items[line[i]];
    const auto& base = items[line[anchor]];
    const float a = base.x;
    const float end = base.x + base.width;
    if (is_zero_width_mark(item) && item.x >= std::min(a, end) && item.x < std::max(a, end)) {
      keys[i] = keys[anchor];
    } else {
      keys[i] = item.x;
      anchor = i;
    }
  }
  // Most lines arrive in x order already; a stable sort would leave them as they are.
  if (std::ranges::is_sorted(keys, total_less)) {
    return;
  }
  std::vector<std::size_t> order(line.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return total_less(keys[a], keys[b]); });
  std::vector<std::size_t> sorted;
  sorted.reserve(line.size());
  for (const auto k : order) {
    sorted.push_back(line[k]);
  }
  line = std::move(sorted);
}

// True only when all of these hold: two or more items carry text, at least one has an mcid, and
// every font size is within 25 % of the first text item's size. Markup must be no more than a
// quarter of the visible characters. Sorted by x, the items must form one chain with gaps of at
// most 2.5 of the largest size and a total span of at most 36 of it. Finally, some stream-order
// pair must step back left while overlapping, and that pair must match one of the phrase patterns
// below.
bool should_preserve_overlapping_stream_order(std::span<const std::size_t> line,
                                              std::span<const types::TextItem> items) {
  auto item = [&](std::size_t k) -> const types::TextItem& { return items[line[k]]; };
  auto has_text = [&](std::size_t k) { return !text::trim(item(k).text).empty(); };
  std::optional<std::size_t> first_text;
  bool any_mcid = false;
  std::size_t with_text = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (has_text(k)) {
      ++with_text;
      if (!first_text) {
        first_text = k;
      }
    }
    any_mcid = any_mcid || item(k).mcid.has_value();
  }
  if (!first_text || !any_mcid || with_text < 2) {
    return false;
  }
  const float f = item(*first_text).font_size;
  std::size_t visible = 0;
  std::size_t markup = 0;
  float largest = 0.0f;
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (!(std::fabs(item(k).font_size - f) <= 0.25f * f)) {
      return false;
    }
    largest = k == 0 ? item(k).font_size : std::max(largest, item(k).font_size);
    for_each_char(item(k).text, [&](char32_t c) {
      if (!text::is_white_space(c)) {
        ++visible;
        markup += is_markup(c) ? 1 : 0;
      }
    });
  }
  if (visible > 0 && 4 * markup > visible) {
    return false;
  }
  // One chain of close items, not two phrases side by side.
  const auto by_x = x_order(line, items);
  const float start = item(by_x[0]).x;
  float right = start + effective_merge_width(item(by_x[0]));
  for (std::size_t k = 1; k < by_x.size(); ++k) {
    const auto& next = item(by_x[k]);
    if (!(next.x <= right + 2.5f * largest)) {
      return false;
    }
    right = std::max(right, next.x + effective_merge_width(next));
  }
  if (!(right - start <= 36.0f * largest)) {
    return false;
  }
  std::optional<std::size_t> bullet;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto& a = item(i);
    const auto& b = item(i + 1);
    const float m = std::max(a.font_size, b.font_size);
    // The next item in stream order starts more than a quarter em left of the current one yet
    // reaches more than a quarter em past its start.
    if (!(b.x < a.x - 0.25f * m && b.x + effective_merge_width(b) > a.x + 0.25f * m)) {
      continue;
    }
    bool letters_before = false;
    if (starts_lower(b.text)) {
      // Looks back over the current item and up to three before it for a run of 1–4 letters near
      // where the lower-case item begins.
      for (std::size_t back = 0; back <= 3 && back <= i; ++back) {
        const auto& c = item(i - back);
        const auto t = text::trim(c.text);
        const auto n = text::char_count(t);
        if (n >= 1 && n <= 4 && all_chars(t, chars::is_alphabetic) && c.x >= b.x - 0.5f * m &&
            c.x <= b.x + 4.0f * m) {
          letters_before = true;
          break;
        }
      }
    }
    const bool shape = has_phrase_continuation_shape(b.text);
    bullet.reset();
    for (std::size_t k = 0; k < line.size(); ++k) {
      // The first bullet anywhere in the line that lies no more than 3 em left of where the
      // overlapping item begins.
      if (is_bullet_text(item(k).text) && b.x <= item(k).x + 3.0f * m) {
        bullet = k;
        break;
      }
    }
    bool after_bullet = false;
    if (bullet && *bullet < i) {
      // The text item nearest to this pair, searching back toward the bullet, must be 8 characters
      // or fewer.
      for (std::size_t k = i; k > *bullet; --k) {
        if (has_text(k)) {
          after_bullet = trimmed_chars(item(k).text) <= 8 && shape;
          break;
        }
      }
    }
    if (after_bullet || (letters_before && shape)) {
      return true;
    }
  }
  return false;
}

// Applies only to lines of 4 or more items in which at least 70 % are single characters. Each gap
// is divided by the smaller font size, with a floor of 1. Pairs involving a mark are skipped, and
// so are pairs of numeric pieces where at least one is a number, so digits and separators inside a
// number never count as word gaps.
std::optional<float> glyph_run_word_gap_floor(std::span<const std::size_t> visual_line, std::span<const float> gaps,
                                              std::span<const types::TextItem> items) {
  const std::size_t n = visual_line.size();
  const auto single = static_cast<std::size_t>(
      std::ranges::count_if(visual_line, [&](std::size_t i) { return trimmed_chars(items[i].text) == 1; }));
  if (n < 4 || 10 * single < 7 * n) {
    return std::nullopt;
  }
  std::vector<float> values;
  for (std::size_t k = 0; k + 1 < n && k < gaps.size(); ++k) {
    const auto& a = items[visual_line[k]];
    const auto& b = items[visual_line[k + 1]];
    if (is_zero_width_mark(a) || is_zero_width_mark(b)) {
      continue;
    }
    if (numeric_or_separator(a.text) && numeric_or_separator(b.text) &&
        (numeric_fragment(a.text) || numeric_fragment(b.text))) {
      continue;
    }
    values.push_back(gaps[k] / std::fmax(std::fmin(a.font_size, b.font_size), 1.0f));
  }
  if (values.empty()) {
    return std::nullopt;
  }
  std::ranges::stable_sort(values, total_less);
  const std::size_t m = values.size();
  std::vector<float> prefix(m + 1, 0.0f);
  for (std::size_t k = 0; k < m; ++k) {
    prefix[k + 1] = prefix[k] + values[k];
  }
  std::optional<std::pair<float, float>> best;
  float best_score = 0.0f;
  // Splits the sorted gaps into a lower and an upper group where k·(m−k)·spread² is largest; on a
  // tie the first split is kept. Example: 0.05, 0.06, 0.4, 0.45 splits at k = 2 with means 0.055
  // and 0.425, so the floor is 0.24.
  for (std::size_t k = 1; k < m; ++k) {
    const float lower = prefix[k] / static_cast<float>(k);
    const float upper = (prefix[m] - prefix[k]) / static_cast<float>(m - k);
    const float spread = upper - lower;
    const float score = static_cast<float>(k) * static_cast<float>(m - k) * spread * spread;
    if (!best || score > best_score) {
      best = {lower, upper};
      best_score = score;
    }
  }
  if (best && best->second >= 0.2f && best->second - best->first >= 0.12f) {
    return (best->first + best->second) * 0.5f;
  }
  // With no clear split, an upper quartile of at most 0.13 em means the glyphs are packed tight.
  // Infinity then tells the caller the line has no word gaps at all.
  if (values[(3 * m) / 4] <= 0.13f) {
    return std::numeric_limits<float>::infinity();
  }
  return std::nullopt;
}

// Non-empty text with at least one digit and nothing but digits and separators, such as "1,234.5";
// a lone "," fails.
bool numeric_fragment(std::string_view text) {
  const auto t = text::trim(text);
  bool digit = false;
  const bool shape = all_chars(t, [&](char32_t c) {
    if (chars::is_numeric(c)) {
      digit = true;
      return true;
    }
    return is_separator(c);
  });
  return !t.empty() && digit && shape;
}

bool is_bullet_text(std::string_view text) {
  const auto t = text::trim(text);
  // The bullet and circle characters accepted as list bullets.
  return t == "\u2022" || t == "\u25CB" || t == "\u25CF" || t == "\u25E6";
}

// True when a space or hyphen appears among the first 24 characters after leading whitespace is
// trimmed.
bool has_phrase_continuation_shape(std::string_view text) {
  std::size_t seen = 0;
  bool found = false;
  for_each_char(text::trim_start(text), [&](char32_t c) {
    if (seen < 24 && (text::is_white_space(c) || c == U'-')) {
      found = true;
    }
    ++seen;
  });
  return found;
}

std::vector<LineGroup> build_line_groups(std::span<const types::TextItem> items, bool keep_item_texts) {
  auto lines = group_indices_into_lines(items);
  // The letters of each page decide right-to-left lines only: counted when the first one comes.
  std::unordered_map<std::uint32_t, text_utils::DirectionLetters> page_letters;
  bool letters_counted = false;
  std::vector<LineGroup> groups;
  groups.reserve(lines.size());
  for (auto& line : lines) {
    LineGroup group;
    // Page and y come from the line's first item, the same y that placed the line in the bucket
    // index.
    group.page = items[line.front()].page;
    group.y = items[line.front()].y;
    group.items = std::move(line);
    const bool has_rtl = std::ranges::any_of(
        group.items, [&](std::size_t i) { return any_char(items[i].text, text_utils::is_rtl_char); });
    if (has_rtl) {
      // Letter counts for all items on all pages are made once, on the first right-to-left line,
      // so input without right-to-left text never pays for the count.
      if (!letters_counted) {
        for (const auto& item : items) {
          page_letters[item.page].add(item.text);
        }
        letters_counted = true;
      }
      order_rtl_line(group, items, page_letters[group.page].is_rtl(), keep_item_texts);
    } else {
      // Stream order means the input order kept by `group_indices_into_lines`. Lines of fewer than
      // three items are always sorted by x.
      if (group.items.size() >= 3 && should_preserve_overlapping_stream_order(group.items, items)) {
        group.preserve_stream_order = true;
      } else {
        sort_along_x_keeping_marks(group.items, items);
      }
      group.texts.assign(group.items.size(), std::nullopt);
    }
    groups.push_back(std::move(group));
  }
  // The sort is stable, so lines on the same page with equal y keep their creation order; larger y
  // comes first.
  std::ranges::stable_sort(groups, [](const LineGroup& a, const LineGroup& b) {
    if (a.page != b.page) {
      return a.page < b.page;
    }
    return total_less(b.y, a.y);
  });
  return groups;
}

}  // namespace leafmill::extractor
