#include "markdown/furniture.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "extractor/page_workers.hpp"
#include "markdown/lexicon.hpp"
#include "text/text.hpp"

namespace leafmill::markdown::furniture {

namespace lx = lexicon;

// Lines a worker reading the lines' texts gets at least, and takes at a time.
constexpr std::size_t LINES_PER_WORKER = 2048;
constexpr std::size_t LINE_STRIDE = 256;
using types::TextLine;

namespace {

// A repeated text shorter than this (in characters) is too common to call furniture.
constexpr std::size_t MIN_KEY_CHARS = 10;
// Pages with at most this many distinct line heights are all edge.
constexpr std::size_t ALL_EDGE_POSITIONS = 10;
// Lines among the lowest or highest this many heights of a page are at its edge.
constexpr std::size_t EDGE_POSITIONS = 5;
constexpr float SAME_POSITION = 0.1f;
constexpr float STEADY_SHARE = 0.05f;
// Edge pages shorter than this keep every line.
constexpr std::size_t MIN_EDGE_PAGE_LINES = 9;
constexpr std::size_t MAX_BAND_CHARS = 90;
constexpr std::size_t MAX_FOLIO_CHARS = 20;

using extractor::layout::total_less;
bool total_equal(float a, float b) { return std::strong_order(a, b) == 0; }

std::string bare_text(const TextLine& line) { return line.text_with_formatting(false, false, false); }

float largest_size(const TextLine& line) {
  float size = 0.0f;
  for (const auto& item : line.items) size = std::fmax(size, item.font_size);
  return size;
}

// Drops numeric characters, then white space, from the front of `s`.
std::string_view cut_front(std::string_view s) {
  std::size_t offset = 0;
  while (offset < s.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(s.substr(offset), length);
    if (!lx::is_numeric(c)) break;
    offset += length;
  }
  return lx::trim_start(s.substr(offset));
}

// Drops numeric characters, then white space, from the end of `s`.
std::string_view cut_back(std::string_view s) {
  std::size_t offset = 0;
  std::size_t end = 0;  // past the last character that is not numeric
  while (offset < s.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(s.substr(offset), length);
    offset += length;
    if (!lx::is_numeric(c)) end = offset;
  }
  return lx::trim_end(s.substr(0, end));
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The page and the page count of a counter word "3/14", or nothing.
std::optional<std::pair<std::string_view, std::string_view>> counter_parts(std::string_view word) {
  const auto slash = word.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto page = word.substr(0, slash);
  const auto pages = word.substr(slash + 1);
  if (!all_ascii_digits(page) || !all_ascii_digits(pages)) return std::nullopt;
  return std::pair{page, pages};
}

// The words of a page counter that ends a line after other words: "3/14" (a browser's print
// footer) or "3 of 14". Cutting only the trailing number would leave "3/" or "3 of", which
// differs from page to page, so the footer would never be seen to repeat.
std::size_t trailing_counter_words(std::span<const std::string_view> words) {
  const auto n = words.size();
  if (n >= 2 && counter_parts(words[n - 1])) return 1;
  if (n >= 4 && all_ascii_digits(words[n - 3]) && all_ascii_digits(words[n - 1]) &&
      (words[n - 2] == "of" || words[n - 2] == "Of" || words[n - 2] == "OF")) {
    return 3;
  }
  return 0;
}

}  // namespace

std::string normalize_for_comparison(std::string_view text) {
  auto words = lx::words(text);
  words.resize(words.size() - trailing_counter_words(words));
  std::string joined;
  for (const auto word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return std::string(cut_back(cut_front(joined)));
}

bool is_decorative_separator(std::string_view text) {
  const auto first = text_utils::chars::first_char(text);
  if (!first) return false;
  return text_utils::chars::all_chars(text, [&](char32_t c) { return c == *first; });
}

bool is_structural_line(std::string_view text) {
  const auto s = lx::trim_start(text);
  if (s.starts_with("#")) return true;
  if (s.starts_with("- ") || s.starts_with("* ")) return true;
  if (s.starts_with("\u2022 ")) return true;
  const auto first = text_utils::chars::first_char(s);
  if (first && lx::is_numeric(*first) &&
      (s.find(". ") != std::string_view::npos || s.find(") ") != std::string_view::npos)) {
    return true;
  }
  return starts_with_paren_marker(s);
}

bool starts_with_paren_marker(std::string_view text) {
  if (!text.starts_with('(')) return false;
  std::size_t offset = 1;
  std::size_t count = 0;
  bool marker_chars = true;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    if (!lx::is_alphabetic(c) && !lx::is_numeric(c)) break;
    marker_chars = marker_chars && (lx::is_numeric(c) || lx::is_lower(c));
    ++count;
    offset += length;
  }
  return count >= 1 && count <= 3 && marker_chars && offset < text.size() && text[offset] == ')';
}

CoalescedBand coalesced_band(std::span<const TextLine> lines, std::span<const std::size_t> indices) {
  CoalescedBand band;
  band.line_indices.assign(indices.begin(), indices.end());
  std::sort(band.line_indices.begin(), band.line_indices.end());
  for (const auto index : band.line_indices) {
    if (index != band.line_indices.front()) band.text += ' ';
    band.text += bare_text(lines[index]);
  }
  band.key = normalize_for_comparison(band.text);
  return band;
}

bool has_stable_position(float reference_extent, std::string_view key, const PositionsByKey& positions) {
  const auto found = positions.find(std::string(key));
  if (found == positions.end() || found->second.size() < 2) return true;
  const auto& values = found->second;
  const float n = static_cast<float>(values.size());
  float sum = 0.0f;
  for (const float v : values) sum += v;
  const float mean = sum / n;
  float squares = 0.0f;
  for (const float v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / n) / reference_extent < STEADY_SHARE;
}

bool band_has_large_line(std::span<const std::size_t> run, std::span<const TextLine> lines, float reference_size) {
  for (const auto index : run) {
    if (largest_size(lines[index]) > 1.2f * reference_size) return true;
  }
  return false;
}

bool is_single_lowercase_letter(std::string_view word) {
  if (text::char_count(word) != 1) return false;
  const auto c = text_utils::chars::first_char(word);
  return c && lx::is_lower(*c);
}

// ---- repeated lines

namespace {

struct PositionKey {
  std::uint32_t page = 0;
  std::int64_t key = 0;
  auto operator<=>(const PositionKey&) const = default;
};

struct PositionGroup {
  PositionKey key;
  std::vector<std::size_t> lines;
};

// Per page: the line heights, sorted and distinct.
using PagePositions = std::map<std::uint32_t, std::vector<float>>;

bool at_edge_position(const PagePositions& positions, const TextLine& line) {
  const auto& page = positions.at(line.page);
  if (page.size() <= ALL_EDGE_POSITIONS) return true;
  const float y = line.y;
  // The first height within 0.1 of y: the differences grow with the sorted heights, so the
  // candidates are the heights past the last one at least 0.1 below y; NaN heights sort to the
  // ends and never match.
  const auto first = std::partition_point(page.begin(), page.end(), [&](float p) {
    if (std::isnan(p)) return std::signbit(p);
    return p - y <= -SAME_POSITION;
  });
  if (first == page.end() || !(std::fabs(*first - y) < SAME_POSITION)) return false;
  const auto i = static_cast<std::size_t>(first - page.begin());
  return i < EDGE_POSITIONS || i >= page.size() - EDGE_POSITIONS;
}

struct KeyPages {
  std::unordered_map<std::string, std::set<std::uint32_t>> pages;
  PositionsByKey positions;

  void add(const std::string& key, std::uint32_t page, float y) {
    pages[key].insert(page);
    positions[key].push_back(y);
  }
  std::unordered_set<std::string> furniture(std::size_t min_pages, float span) const {
    std::unordered_set<std::string> out;
    for (const auto& [key, on_pages] : pages) {
      if (on_pages.size() >= min_pages && !is_structural_line(key) && has_stable_position(span, key, positions)) {
        out.insert(key);
      }
    }
    return out;
  }
};

bool usable_key(const std::string& key) { return text::char_count(key) >= MIN_KEY_CHARS && !is_decorative_separator(key); }

// `fewest` and `most` bound the document's page count.
std::vector<TextLine> strip_print_stamps(std::vector<TextLine> lines, std::uint32_t fewest, std::uint32_t most);

// The lines whose `marked` entry is zero, in their order.
std::vector<TextLine> without_marked(std::vector<TextLine> lines, const std::vector<char>& marked) {
  std::vector<TextLine> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!marked[i]) kept.push_back(std::move(lines[i]));
  }
  return kept;
}

}  // namespace

std::vector<TextLine> strip_repeated_lines(std::vector<TextLine> lines, std::uint32_t page_count, unsigned threads) {
  if (lines.empty()) return lines;
  lines = strip_print_stamps(std::move(lines), page_count, page_count);

  PagePositions positions;
  std::map<std::uint32_t, std::pair<float, float>> extents;
  std::vector<PositionGroup> groups;
  std::map<PositionKey, std::size_t> group_of;
  std::vector<PositionKey> line_keys(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    positions[line.page].push_back(line.y);
    auto [extent, fresh] = extents.try_emplace(line.page, line.y, line.y);
    if (!fresh) {
      extent->second.first = std::fmin(extent->second.first, line.y);
      extent->second.second = std::fmax(extent->second.second, line.y);
    }
    const PositionKey key{line.page, lx::round_i32(line.y * 10.0f)};
    line_keys[i] = key;
    auto [slot, added] = group_of.try_emplace(key, groups.size());
    if (added) groups.push_back({key, {}});
    groups[slot->second].lines.push_back(i);
  }
  for (auto& [page, ys] : positions) {
    std::sort(ys.begin(), ys.end(), total_less);
    ys.erase(std::unique(ys.begin(), ys.end(), total_equal), ys.end());
  }
  float span_sum = 0.0f;
  for (const auto& [page, extent] : extents) span_sum += extent.second - extent.first;
  const float span = std::fmax(span_sum / static_cast<float>(extents.size()), 1.0f);

  std::vector<char> edge(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) edge[i] = at_edge_position(positions, lines[i]);

  // What the passes below read of each line's text, read once and on the workers: whether the
  // line is structural, and for a line at an edge position its comparison key.
  std::vector<char> structural_line(lines.size());
  std::vector<std::string> edge_key(lines.size());
  const auto read_line = [&](std::size_t i) {
    const auto text = bare_text(lines[i]);
    structural_line[i] = is_structural_line(lx::trim(text)) ? 1 : 0;
    if (edge[i] && !structural_line[i]) edge_key[i] = normalize_for_comparison(text);
  };
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, lines.size() / LINES_PER_WORKER));
  extractor::for_each_index(lines.size(), workers, LINE_STRIDE, read_line);

  std::set<PositionKey> structural;
  for (const auto& group : groups) {
    const bool any =
        std::any_of(group.lines.begin(), group.lines.end(), [&](std::size_t i) { return structural_line[i] != 0; });
    if (!any) continue;
    for (const std::int64_t d : {-1, 0, 1}) structural.insert({group.key.page, group.key.key + d});
  }

  KeyPages line_candidates;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!edge[i] || structural_line[i]) continue;
    const auto& key = edge_key[i];
    if (!usable_key(key)) continue;
    line_candidates.add(key, lines[i].page, lines[i].y);
  }

  // Bands: the lines of one position group read together.
  std::vector<std::optional<CoalescedBand>> bands(groups.size());
  KeyPages band_candidates;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    if (group.lines.size() < 2 || !edge[group.lines.front()]) continue;
    bands[g] = coalesced_band(lines, group.lines);
    if (is_structural_line(lx::trim(bands[g]->text)) || !usable_key(bands[g]->key)) continue;
    band_candidates.add(bands[g]->key, group.key.page, lines[group.lines.front()].y);
  }

  const std::size_t min_pages = std::max<std::size_t>(30ull * page_count / 100ull, 3);
  const auto furniture = line_candidates.furniture(min_pages, span);
  const auto band_furniture = band_candidates.furniture(min_pages, span);
  if (furniture.empty() && band_furniture.empty()) return lines;

  std::vector<char> marked(lines.size());
  std::unordered_map<std::string, std::uint32_t> first_page;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!edge[i] || structural.contains(line_keys[i])) continue;
    // A structural line has no key read: its text's key is worked out here.
    const auto key = structural_line[i] ? normalize_for_comparison(bare_text(lines[i])) : edge_key[i];
    if (!furniture.contains(key)) continue;
    const auto recorded = first_page.try_emplace(key, lines[i].page).first->second;
    if (lines[i].page > recorded) marked[i] = 1;
  }

  std::unordered_map<std::string, std::uint32_t> first_band_page;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!bands[g] || !band_furniture.contains(bands[g]->key)) continue;
    auto [slot, added] = first_band_page.try_emplace(bands[g]->key, groups[g].key.page);
    if (!added) slot->second = std::min(slot->second, groups[g].key.page);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!bands[g] || structural.contains(groups[g].key)) continue;
    if (is_structural_line(lx::trim(bands[g]->text)) || !band_furniture.contains(bands[g]->key)) continue;
    if (groups[g].key.page > first_band_page.at(bands[g]->key)) {
      for (const auto i : groups[g].lines) marked[i] = 1;
    }
  }

  // A visual line goes whole: its other parts follow a removed part.
  for (const auto& group : groups) {
    if (structural.contains(group.key) || !edge[group.lines.front()]) continue;
    if (std::any_of(group.lines.begin(), group.lines.end(), [&](std::size_t i) { return marked[i] != 0; })) {
      for (const auto i : group.lines) marked[i] = 1;
    }
  }

  if (std::find(marked.begin(), marked.end(), 1) == marked.end()) return lines;
  std::vector<TextLine> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!marked[i]) kept.push_back(std::move(lines[i]));
  }
  return kept;
}

// ---- edge furniture

namespace {

// The median of (size, characters) pairs, each size weighted by its characters; `sizes` not empty.
float weighted_median_size(std::vector<std::pair<float, std::size_t>> sizes) {
  std::size_t total = 0;
  for (const auto& entry : sizes) total += entry.second;
  std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::size_t accumulated = 0;
  for (const auto& [size, count] : sizes) {
    accumulated += count;
    if (2 * accumulated >= total) return size;
  }
  return sizes.back().first;
}

// The character-weighted median font size of the page's items; 12 without items.
float page_body_size(std::span<const TextLine> lines, std::span<const std::size_t> page) {
  std::vector<std::pair<float, std::size_t>> sizes;
  for (const auto i : page) {
    for (const auto& item : lines[i].items) sizes.emplace_back(item.font_size, text::char_count(item.text));
  }
  return sizes.empty() ? 12.0f : weighted_median_size(std::move(sizes));
}

float gap_threshold(std::span<const TextLine> lines, std::span<const std::size_t> page) {
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < page.size(); ++i) {
    const float gap = lines[page[i]].y - lines[page[i + 1]].y;
    if (gap > 1.0f) gaps.push_back(gap);
  }
  if (gaps.empty()) return 21.6f;
  std::sort(gaps.begin(), gaps.end(), total_less);
  return 1.8f * gaps[gaps.size() / 2];
}

// Runs of items separated by more than twice the line's font size (at least 6).
std::size_t segment_count(const TextLine& line) {
  std::vector<std::pair<float, float>> spans;
  for (const auto& item : line.items) spans.emplace_back(item.x, item.x + item.width);
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  const float limit = 2.0f * std::max(largest_size(line), 6.0f);
  std::size_t count = 1;
  float right = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].first - right > limit) ++count;
    right = i == 0 ? spans[i].second : std::fmax(right, spans[i].second);
  }
  return count;
}

// TeX sets its footnote asterisk and double bar as U+2217 and U+2016.
bool starts_with_footnote_mark(std::string_view text) {
  for (const std::string_view mark : {"*", "\u00A7", "\u00B6", "\u2020", "\u2021", "\u2217", "\u2016"}) {
    if (text.starts_with(mark)) return true;
  }
  return false;
}

// The lines of the edge band of `order` (lines from the edge inwards), or none.
std::vector<std::size_t> edge_band(std::span<const TextLine> lines, const std::vector<std::size_t>& order,
                                   float threshold, float body_size) {
  if (order.size() < 2) return {};
  const auto y = [&](std::size_t k) { return lines[order[k]].y; };
  std::vector<std::size_t> band;
  if (std::fabs(y(0) - y(1)) >= threshold) {
    band = {order[0]};
  } else if (order.size() > 2 && std::fabs(y(1) - y(2)) >= threshold) {
    band = {order[0], order[1]};
  } else {
    return {};
  }

  std::string joined;
  for (const auto i : band) {
    if (i != band.front()) joined += ' ';
    joined += bare_text(lines[i]);
  }
  const auto text = lx::trim(joined);
  const auto chars = text::char_count(text);
  if (text.empty() || chars > MAX_BAND_CHARS) return {};

  std::size_t most_segments = 0;
  for (const auto i : band) most_segments = std::max(most_segments, segment_count(lines[i]));
  if (most_segments > 2) return {};

  if (!lx::has_alphabetic(text)) {
    // A folio: one short run of figures, not set large.
    if (most_segments == 1 && chars <= MAX_FOLIO_CHARS && !band_has_large_line(band, lines, body_size)) return band;
    return {};
  }
  for (const auto i : band) {
    if (largest_size(lines[i]) >= 0.98f * body_size) return {};
  }
  if (is_structural_line(text) || starts_with_paren_marker(text) || starts_with_footnote_mark(text)) return {};
  // A footnote's raised mark may stand on a line of its own above the note's text, which then
  // comes first from the bottom edge.
  for (const auto i : band) {
    if (starts_with_footnote_mark(lx::trim(bare_text(lines[i])))) return {};
  }
  const auto first = text_utils::chars::first_char(text);
  if (first && lx::is_numeric(*first)) return {};
  const auto words = lx::words(text);
  if (!words.empty() && is_single_lowercase_letter(words.front())) return {};
  return band;
}

// Digits, then `sep`, from `s` at `at`: the position past them, or npos.
std::size_t digits_then(std::string_view s, std::size_t at, std::size_t most, std::string_view seps) {
  std::size_t end = at;
  while (end < s.size() && end - at < most && s[end] >= '0' && s[end] <= '9') ++end;
  if (end == at) return std::string_view::npos;
  if (seps.empty()) return end;
  if (end >= s.size() || seps.find(s[end]) == std::string_view::npos) return std::string_view::npos;
  return end + 1;
}

// A browser's print header opens with the date and time of printing: "12/14/26, 9:55 AM".
bool opens_with_print_time(std::string_view text) {
  std::size_t at = 0;
  for (const std::size_t most : {4, 2}) {
    at = digits_then(text, at, most, "/.-");
    if (at == std::string_view::npos) return false;
  }
  at = digits_then(text, at, 4, "");
  if (at == std::string_view::npos) return false;
  if (at < text.size() && text[at] == ',') ++at;
  if (at >= text.size() || text[at] != ' ') return false;
  at = digits_then(text, at + 1, 2, ":");
  if (at == std::string_view::npos) return false;
  const auto minutes = digits_then(text, at, 2, "");
  return minutes != std::string_view::npos && minutes - at == 2 &&
         (minutes == text.size() || text[minutes] == ' ' || text[minutes] == ':');
}

// A browser's print footer ends with the page's own counter, "page/pages", the page count lying
// within [fewest, most].
bool ends_with_own_counter(std::string_view text, std::uint32_t page, std::uint32_t fewest, std::uint32_t most) {
  const auto words = lx::words(text);
  if (words.empty()) return false;
  const auto parts = counter_parts(words.back());
  if (!parts || parts->first.size() > 5 || parts->second.size() > 5) return false;
  const auto number = [](std::string_view digits) {
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  const auto pages = number(parts->second);
  return number(parts->first) == page && pages >= std::max(page, fewest) && pages <= most;
}

// The stamps of one page among its units (lines or items; `order` their indices, two or more):
// the units on the topmost baseline when their text, left to right, opens with the time of
// printing, and those on the lowest when it ends with the page's own counter, each set no larger
// than `body` or with the other stamp on the page. With `two_baselines` a page whose units all
// share one baseline has none. Marks them in `marked`; true when it marked any.
template <class Y, class X, class Size, class Text>
bool mark_page_stamps(std::uint32_t page, std::span<const std::size_t> order, float body, std::uint32_t fewest,
                      std::uint32_t most, bool two_baselines, Y y_of, X x_of, Size size_of, Text text_of,
                      std::vector<char>& marked) {
  float top = y_of(order.front());
  float bottom = top;
  for (const auto i : order) {
    top = std::fmax(top, y_of(i));
    bottom = std::fmin(bottom, y_of(i));
  }
  if (two_baselines && top - bottom < SAME_POSITION) return false;
  struct Edge {
    std::vector<std::size_t> band;
    bool small = false;
    bool stamp = false;
  };
  std::array<Edge, 2> edges;  // top, bottom
  for (const bool at_top : {true, false}) {
    auto& edge = edges[at_top ? 0 : 1];
    const float y = at_top ? top : bottom;
    for (const auto i : order) {
      if (std::fabs(y_of(i) - y) < SAME_POSITION) edge.band.push_back(i);
    }
    std::stable_sort(edge.band.begin(), edge.band.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(x_of(a), x_of(b)); });
    edge.small = std::all_of(edge.band.begin(), edge.band.end(), [&](std::size_t i) { return size_of(i) <= body; });
    std::string joined;
    for (const auto i : edge.band) {
      const std::string fragment(text_of(i));
      if (!joined.empty() && !joined.ends_with(' ') && !fragment.starts_with(' ')) joined += ' ';
      joined += fragment;
    }
    const auto text = lx::trim(joined);
    edge.stamp = at_top ? opens_with_print_time(text) : ends_with_own_counter(text, page, fewest, most);
  }
  // A stamp set larger than the text still goes when the other edge holds its partner: in a
  // document of code the text can be smaller than the browser's stamps.
  bool any = false;
  for (std::size_t e = 0; e < 2; ++e) {
    if (!edges[e].stamp || !(edges[e].small || edges[1 - e].stamp)) continue;
    for (const auto i : edges[e].band) marked[i] = any = true;
  }
  return any;
}

// The outermost visual line at the top of every page when it opens with the time of printing, and
// at the bottom when it ends with the page's own counter, in type no larger than the document's
// text or with the other stamp on the page: a browser's print header and footer. They go on every
// page, the first one and the pages of short documents included, where neither repetition nor a
// gap can tell them apart.
std::vector<TextLine> strip_print_stamps(std::vector<TextLine> lines, std::uint32_t fewest, std::uint32_t most) {
  const auto has_text = [](const TextLine& line) {
    return std::any_of(line.items.begin(), line.items.end(), [](const auto& item) { return item.kind.is_text(); });
  };
  // The character-weighted median size of the document's text runs: a page of code may be set
  // smaller than the stamps, and link annotations (their URI as text, no size) are no type.
  std::vector<std::pair<float, std::size_t>> sizes;
  std::size_t total = 0;
  for (const auto& line : lines) {
    for (const auto& item : line.items) {
      if (!item.kind.is_text()) continue;
      sizes.emplace_back(item.font_size, text::char_count(item.text));
      total += sizes.back().second;
    }
  }
  if (total == 0) return lines;
  const float body = weighted_median_size(std::move(sizes));

  std::map<std::uint32_t, std::vector<std::size_t>> pages;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (has_text(lines[i])) pages[lines[i].page].push_back(i);
  }
  std::vector<char> marked(lines.size());
  bool any = false;
  for (const auto& [page, order] : pages) {
    if (order.size() < 2) continue;
    any |= mark_page_stamps(
        page, order, body, fewest, most, false, [&](std::size_t i) { return lines[i].y; },
        [&](std::size_t i) { return lines[i].items.front().x; }, [&](std::size_t i) { return largest_size(lines[i]); },
        [&](std::size_t i) { return bare_text(lines[i]); }, marked);
  }
  return any ? without_marked(std::move(lines), marked) : std::move(lines);
}

}  // namespace

std::vector<char> print_stamp_items(std::span<const types::TextItem> items, std::uint32_t fewest,
                                    std::uint32_t most) {
  std::vector<std::pair<float, std::size_t>> sizes;
  std::map<std::uint32_t, std::vector<std::size_t>> pages;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (!item.kind.is_text() || lx::trim(item.text).empty()) continue;
    sizes.emplace_back(item.font_size, text::char_count(item.text));
    pages[item.page].push_back(i);
  }
  if (sizes.empty()) return {};
  const float body = weighted_median_size(std::move(sizes));
  std::vector<char> marked(items.size());
  bool any = false;
  for (const auto& [page, order] : pages) {
    if (order.size() < 2) continue;
    // A page of one text line has no header or footer apart from it.
    any |= mark_page_stamps(
        page, order, body, fewest, most, true, [&](std::size_t i) { return items[i].y; },
        [&](std::size_t i) { return items[i].x; }, [&](std::size_t i) { return items[i].font_size; },
        [&](std::size_t i) { return std::string_view(items[i].text); }, marked);
  }
  if (!any) return {};
  return marked;
}

std::vector<TextLine> strip_edge_furniture(std::vector<TextLine> lines) {
  std::uint32_t last_page = 0;
  for (const auto& line : lines) last_page = std::max(last_page, line.page);
  // Only documents of one or two pages come here.
  lines = strip_print_stamps(std::move(lines), last_page, 2);
  std::map<std::uint32_t, std::vector<std::size_t>> pages;
  for (std::size_t i = 0; i < lines.size(); ++i) pages[lines[i].page].push_back(i);
  std::vector<char> marked(lines.size());
  bool any = false;
  for (auto& [page, order] : pages) {
    if (order.size() < MIN_EDGE_PAGE_LINES) continue;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(lines[b].y, lines[a].y); });
    const float body = page_body_size(lines, order);
    const float threshold = gap_threshold(lines, order);
    for (const auto i : edge_band(lines, order, threshold, body)) marked[i] = any = true;
    std::vector<std::size_t> reversed(order.rbegin(), order.rend());
    for (const auto i : edge_band(lines, reversed, threshold, body)) marked[i] = any = true;
  }
  return any ? without_marked(std::move(lines), marked) : std::move(lines);
}

}  // namespace leafmill::markdown::furniture
