// Page-number detection: candidates by their own text and position, then four passes over the
// whole document that turn candidates down (a word or a symbol set right next to them) or
// confirm them (explicit "page n of m" forms, running lines repeated across pages, the facing
// number of a spread, the same offset from the page number on both neighbouring pages).
#include "extractor/layout/folio.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "extractor/layout/geometry.hpp"
#include "leafmill/text_utils.hpp"
#include "text/text_utils_chars.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::layout {
namespace {

using types::TextItem;

// Items whose y lies within 3 points of a row's first item join that row.
constexpr float ROW_TOLERANCE = 3.0f;
// A horizontal gap larger than 1.5× the largest font size seen so far in the segment starts a new
// segment.
constexpr float SEGMENT_GAP_FACTOR = 1.5f;
// A running-line label needs at least 8 letters and digits before it is recorded as a template.
constexpr std::size_t TEMPLATE_MIN_ALNUM = 8;
// All occurrences of a template must lie within 3 points of one another in y.
constexpr float TEMPLATE_Y_SPREAD = 3.0f;
// Y matching uses the open window y ± 3.
constexpr float WINDOW = 3.0f;
// In the spread pass, candidates whose font size is at or above 1/40 of the page width are
// ignored.
constexpr float SPREAD_FONT_DIVISOR = 40.0f;
// side_of gives no side unless the page is at least 26× the item's font size wide.
constexpr float NEIGHBOUR_FONT_DIVISOR = 26.0f;
// Neighbouring-page matches must differ in font size by less than 1 point.
constexpr float FONT_SIZE_TOLERANCE = 1.0f;
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

using text_utils::chars::is_alphabetic;
using text_utils::chars::is_numeric;

// An empty string keeps only_numeric true. `alnum` counts code points that are numeric or
// alphabetic.
struct TextClass {
  bool numeric = false;     // holds a numeric character
  bool alphabetic = false;  // holds an alphabetic character
  bool other = false;       // holds a character that is neither numeric nor white space
  bool only_numeric = true;
  std::size_t alnum = 0;
};

TextClass classify(std::string_view s) {
  TextClass c;
  text_utils::chars::for_each_char(s, [&](char32_t cp) {
    const bool num = is_numeric(cp);
    const bool alpha = is_alphabetic(cp);
    c.numeric = c.numeric || num;
    c.alphabetic = c.alphabetic || alpha;
    c.other = c.other || (!num && !text::is_white_space(cp));
    c.only_numeric = c.only_numeric && num;
    c.alnum += num || alpha ? 1 : 0;
  });
  return c;
}

// Form fields count as text here, both for candidates and for the rows built around them.
bool is_text_like(const TextItem& item) { return item.kind.is_text() || item.kind.is_form_field(); }

bool less_total(float a, float b) { return total_less(a, b); }

// Returns 4 × page count, saturating at the uint32 maximum, but never below 100. For example, 10
// pages give 100 and 300 pages give 1200.
std::uint32_t value_limit(std::uint32_t page_count) {
  const std::uint64_t four_n = std::min<std::uint64_t>(std::uint64_t{4} * page_count, U32_MAX);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(four_n, 100));
}

std::string unicode_lower(const std::string& s) {
  std::string out;
  // Lower-cases with the root locale, so the template key does not depend on the process locale.
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Whitespace-separated words joined with single spaces.
std::string normalise_spaces(std::string_view s) {
  // A space is only written before a following non-space character and only once output exists.
  // Leading and trailing white space therefore disappear; "  a \t b " becomes "a b".
  std::string out;
  std::size_t offset = 0;
  bool pending_space = false;
  while (offset < s.size()) {
    std::size_t length = 0;
    const char32_t cp = text::decode_one(s.substr(offset), length);
    if (text::is_white_space(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out.push_back(' ');
        pending_space = false;
      }
      out.append(s.substr(offset, length));
    }
    offset += length;
  }
  return out;
}

// Holds the horizontal extent of a page's non-blank items. While `any` is false, the bounds stay
// infinite.
struct PageExtent {
  float left = std::numeric_limits<float>::infinity();
  float right = -std::numeric_limits<float>::infinity();
  bool any = false;
};

using PageExtents = std::unordered_map<std::uint32_t, PageExtent>;

// Items of every kind count here, not only text-like ones.
PageExtents page_extents(std::span<const TextItem> items) {
  PageExtents extents;
  for (const auto& item : items) {
    if (text::trim(item.text).empty()) {
      continue;
    }
    auto& e = extents[item.page];
    e.any = true;
    e.left = std::fmin(e.left, item.x);
    e.right = std::fmax(e.right, right_edge(item));
  }
  return extents;
}

// Records a candidate at the first or last position of its segment, with its parsed value.
struct EdgeCandidate {
  std::size_t index;
  std::uint32_t value;
};

struct TemplateOccurrence {
  std::uint32_t page;
  float y;
  std::vector<EdgeCandidate> edges;
};

using Templates = std::unordered_map<std::string, std::vector<TemplateOccurrence>>;

// Holds spans only, so items and values must outlive the pass. values is indexed in parallel with
// items, and is_candidate bounds-checks it.
class ContextPass {
 public:
  ContextPass(std::span<const TextItem> items, std::span<const std::optional<std::uint32_t>> values,
              std::uint32_t page_count)
      : items_(items), values_(values), page_count_(page_count), limit_(value_limit(page_count)) {
    masks_.rejected.assign(items.size(), 0);
    masks_.confirmed.assign(items.size(), 0);
  }

  // Order matters. Phase 1 fills the masks and templates, and phase 2 reads the templates. The
  // extents must exist before phases 3 and 4 sort candidates into quarters. Phase 4 runs last, so
  // numbers confirmed by phase 3 already count as accepted there.
  FolioMasks run() && {
    if (items_.empty()) {
      return std::move(masks_);
    }
    Templates templates = judge_segments();
    mark_repeated_folio_candidates(templates);
    extents_ = page_extents(items_);
    mark_spread_partners();
    mark_adjacent_page_folio_pairs();
    return std::move(masks_);
  }

 private:
  bool is_candidate(std::size_t i) const { return i < values_.size() && values_[i].has_value(); }
  std::string_view trimmed(std::size_t i) const { return text::trim(items_[i].text); }

  // Phase 1: rows and segments of each page, the flags of each segment, explicit forms,
  // attached candidates and the running-line templates.
  Templates judge_segments() {
    // Only non-blank text-like items take part in rows and segments.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_page;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (is_text_like(items_[i]) && !trimmed(i).empty()) {
        by_page[items_[i].page].push_back(i);
      }
    }
    Templates templates;
    std::vector<std::size_t> row;
    std::vector<std::size_t> segment;
    for (auto& [page, indices] : by_page) {
      // Items are ordered by y, largest first, then by x. strong_order gives NaN a fixed place, so
      // the comparator stays consistent.
      std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        const auto by_y = std::strong_order(items_[b].y, items_[a].y);
        if (by_y != 0) {
          return std::is_lt(by_y);
        }
        return less_total(items_[a].x, items_[b].x);
      });
      std::size_t start = 0;
      // Rows form greedily, each measured from its first item, so a slow drift in y can start a
      // new row.
      while (start < indices.size()) {
        const float row_y = items_[indices[start]].y;
        std::size_t end = start + 1;
        while (end < indices.size() && std::fabs(items_[indices[end]].y - row_y) < ROW_TOLERANCE) {
          ++end;
        }
        row.assign(indices.begin() + static_cast<std::ptrdiff_t>(start), indices.begin() + static_cast<std::ptrdiff_t>(end));
        // The row is sorted again by x, because items within the tolerance may have come in by y.
        std::stable_sort(row.begin(), row.end(),
                         [&](std::size_t a, std::size_t b) { return less_total(items_[a].x, items_[b].x); });
        // A segment is extended while each next item starts within 1.5× the largest font size
        // (including the next item's own) of the furthest right edge. Example: with font 10 and
        // right edge 100, an item at x = 116 has a gap of 16 > 15 and starts a new segment.
        std::size_t s = 0;
        while (s < row.size()) {
          float right = right_edge(items_[row[s]]);
          float largest = items_[row[s]].font_size;
          std::size_t e = s + 1;
          for (; e < row.size(); ++e) {
            const auto& next = items_[row[e]];
            largest = std::max(largest, next.font_size);
            if (next.x - right > SEGMENT_GAP_FACTOR * largest) {
              break;
            }
            right = std::max(right, right_edge(next));
          }
          segment.assign(row.begin() + static_cast<std::ptrdiff_t>(s), row.begin() + static_cast<std::ptrdiff_t>(e));
          judge_segment(segment, templates);
          s = e;
        }
        start = end;
      }
    }
    return templates;
  }

  void judge_segment(const std::vector<std::size_t>& seg, Templates& templates) {
    // Without a candidate nothing below can mark an item.
    if (std::ranges::none_of(seg, [&](std::size_t i) { return is_candidate(i); })) {
      return;
    }
    bool has_word = false;
    bool has_numeric_symbol = false;
    bool has_bare_number = false;
    bool any_candidate = false;
    // numeric_items counts candidates as well as other items.
    std::size_t numeric_items = 0;
    for (const std::size_t i : seg) {
      const TextClass c = classify(trimmed(i));
      if (c.numeric && !c.alphabetic) {
        ++numeric_items;
      }
      if (is_candidate(i)) {
        any_candidate = true;
        continue;
      }
      // The disqualifying flags come only from non-candidate items: a word, a number with a symbol
      // beside it, or a bare number.
      has_word = has_word || c.alphabetic;
      has_numeric_symbol = has_numeric_symbol || (c.numeric && !c.alphabetic && c.other);
      has_bare_number = has_bare_number || c.only_numeric;
    }
    // A bare non-candidate number together with at least three numeric items reads as a row of
    // table figures.
    const bool numeric_row = has_bare_number && numeric_items >= 3;
    const bool disqualified = has_word || numeric_row || has_numeric_symbol;

    // The form "- n -" confirms all three items, whether or not the segment is disqualified.
    if (seg.size() == 3 && trimmed(seg[0]) == "-" && is_candidate(seg[1]) && trimmed(seg[2]) == "-") {
      for (const std::size_t i : seg) {
        masks_.confirmed[i] = 1;
      }
    }
    if (!disqualified || !any_candidate) {
      return;
    }

    // `joined` is the whole segment and `label` is only its non-candidate text.
    std::string joined;
    std::string label;
    for (const std::size_t i : seg) {
      if (!joined.empty()) {
        joined.push_back(' ');
      }
      joined.append(trimmed(i));
      if (!is_candidate(i)) {
        if (!label.empty()) {
          label.push_back(' ');
        }
        label.append(trimmed(i));
      }
    }
    const bool explicit_form = text_utils::is_explicit_page_number_expression(joined);

    std::vector<EdgeCandidate> edges;
    for (std::size_t k = 0; k < seg.size(); ++k) {
      if (is_candidate(seg[k]) && (k == 0 || k + 1 == seg.size())) {
        edges.push_back({seg[k], *values_[seg[k]]});
      }
    }
    // Every edge candidate must lie outside the folio band. An empty edge list is guarded
    // separately.
    const bool edges_in_margin = std::ranges::all_of(edges, [&](const EdgeCandidate& e) {
      const float y = items_[e.index].y;
      return y < FOLIO_BAND_LOW || y > FOLIO_BAND_HIGH;
    });
    // The template key is the segment's text with each candidate replaced by a placeholder,
    // lower-cased. The same running line on different pages, with different numbers, therefore
    // shares a key.
    if (!edges.empty() && edges_in_margin && !label.empty() && classify(label).alnum >= TEMPLATE_MIN_ALNUM) {
      std::string key;
      for (const std::size_t i : seg) {
        if (!key.empty()) {
          key.push_back(' ');
        }
        key.append(is_candidate(i) ? std::string("{number}") : normalise_spaces(items_[i].text));
      }
      templates[unicode_lower(key)].push_back({items_[seg[0]].page, items_[seg[0]].y, std::move(edges)});
    }

    // A neighbour is attached text when it is not a candidate and holds any character that is
    // neither numeric nor white space; letters count.
    auto attached_text = [&](std::size_t i) { return !is_candidate(i) && classify(items_[i].text).other; };
    for (std::size_t k = 0; k < seg.size(); ++k) {
      const std::size_t i = seg[k];
      if (!is_candidate(i)) {
        continue;
      }
      const bool attached = (k > 0 && attached_text(seg[k - 1])) || numeric_row ||
                            (k + 1 < seg.size() && attached_text(seg[k + 1]));
      // This assignment overwrites the mask. A candidate is rejected when text is attached
      // directly before or after it, when it sits in a numeric row, or when its value exceeds the
      // limit in a segment with a word.
      masks_.rejected[i] = attached || (*values_[i] > limit_ && has_word);
      const std::string_view previous = k > 0 ? trimmed(seg[k - 1]) : std::string_view();
      const std::string_view next = k + 1 < seg.size() ? trimmed(seg[k + 1]) : std::string_view();
      // In an explicit form, a number is confirmed when it follows "page", precedes "of", or sits
      // between two dashes.
      if (explicit_form && ((k > 0 && text::equals_ascii_ci(previous, "page")) ||
                            (k + 1 < seg.size() && text::equals_ascii_ci(next, "of")) ||
                            (k > 0 && k + 1 < seg.size() && previous == "-" && next == "-"))) {
        masks_.confirmed[i] = 1;
      }
    }

    // For "page n of m" with an all-digit m, all four items are confirmed, the words as well, so
    // all four are removed together.
    if (seg.size() >= 4 && explicit_form && text::equals_ascii_ci(trimmed(seg[0]), "page") && is_candidate(seg[1]) &&
        text::equals_ascii_ci(trimmed(seg[2]), "of") && !trimmed(seg[3]).empty() &&
        std::ranges::all_of(trimmed(seg[3]), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      for (std::size_t k = 0; k < 4; ++k) {
        masks_.confirmed[seg[k]] = 1;
      }
    }
  }

  // Phase 2: a line repeated at one height on enough different pages, whose numbers step with
  // the pages, is a running header or footer; its numbers are folios.
  void mark_repeated_folio_candidates(const Templates& templates) {
    // A template must appear on at least 4 pages and at least 30% of them, rounded up; 50 pages
    // need 15.
    const std::uint64_t threshold = std::max<std::uint64_t>(4, (std::uint64_t{3} * page_count_ + 9) / 10);
    std::vector<std::uint32_t> pages;
    struct Entry {
      std::uint32_t page;
      std::uint32_t value;
      std::size_t index;
    };
    std::vector<Entry> slot;
    for (const auto& [key, occurrences] : templates) {
      const std::size_t n = occurrences.size();
      if (n < threshold) {
        continue;
      }
      pages.clear();
      for (const auto& o : occurrences) {
        pages.push_back(o.page);
      }
      std::ranges::sort(pages);
      // A key that occurs twice on one page is not a running line.
      if (std::ranges::adjacent_find(pages) != pages.end()) {
        continue;
      }
      float lowest = occurrences[0].y;
      float highest = occurrences[0].y;
      for (const auto& o : occurrences) {
        lowest = std::min(lowest, o.y);
        highest = std::max(highest, o.y);
      }
      if (!(highest - lowest < TEMPLATE_Y_SPREAD)) {
        continue;
      }
      // Every occurrence must have the same number of edge candidates. Each edge position is then
      // checked on its own.
      const std::size_t m = occurrences[0].edges.size();
      if (!std::ranges::all_of(occurrences, [&](const TemplateOccurrence& o) { return o.edges.size() == m; })) {
        continue;
      }
      for (std::size_t s = 0; s < m; ++s) {
        slot.clear();
        for (const auto& o : occurrences) {
          slot.push_back({o.page, o.edges[s].value, o.edges[s].index});
        }
        std::ranges::stable_sort(slot, {}, &Entry::page);
        std::vector<std::uint32_t> distinct;
        for (const auto& e : slot) {
          distinct.push_back(e.value);
        }
        std::ranges::sort(distinct);
        // `d` counts the distinct values in this slot.
        const auto d = static_cast<std::uint64_t>(std::distance(distinct.begin(), std::ranges::unique(distinct).begin()));
        std::uint64_t steps = 0;
        // A step counts when the value grows by the page difference or by twice it. A falling
        // value gives 0, which never matches, because the pages are distinct and sorted.
        for (std::size_t k = 1; k < slot.size(); ++k) {
          const std::uint64_t page_step = std::uint64_t{slot[k].page} - slot[k - 1].page;
          const std::uint64_t value_step =
              slot[k].value < slot[k - 1].value ? 0 : std::uint64_t{slot[k].value} - slot[k - 1].value;
          if (value_step == page_step || value_step == 2 * page_step) {
            ++steps;
          }
        }
        const auto count = static_cast<std::int64_t>(n);
        const bool within_limit = std::ranges::all_of(slot, [&](const Entry& e) { return e.value <= limit_; });
        // At least 80% of values must be distinct, steps must satisfy 5·steps ≥ 4n − 4, and every
        // value must be within the limit. Example: n = 10 needs 8 of the 9 steps.
        if (5 * d >= 4 * n && 5 * static_cast<std::int64_t>(steps) >= 4 * count - 4 && within_limit) {
          for (const auto& e : slot) {
            masks_.confirmed[e.index] = 1;
          }
        }
      }
    }
  }

  // LEFT and RIGHT fit in one bit, which the list keys rely on.
  enum Side : std::uint8_t { LEFT = 0, RIGHT = 1, NO_SIDE = 2 };

  std::unordered_map<std::uint32_t, std::vector<std::size_t>> candidates_by_page() const {
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_page;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (is_candidate(i)) {
        by_page[items_[i].page].push_back(i);
      }
    }
    return by_page;
  }

  // Phase 3: two pages printed on one sheet. A rejected number in one outer quarter is
  // confirmed by an accepted number one apart in the other outer quarter at the same height.
  void mark_spread_partners() {
    // Per page, `lists` maps (value, side) to the y positions of accepted candidates in that outer
    // quarter.
    std::unordered_map<std::uint64_t, std::vector<float>> lists;
    auto list_key = [](std::uint32_t value, Side side) { return (std::uint64_t{value} << 1) | side; };
    for (const auto& [page, candidates] : candidates_by_page()) {
      const auto extent = extents_.find(page);
      if (extent == extents_.end() || !extent->second.any) {
        continue;
      }
      const float left = extent->second.left;
      const float right = extent->second.right;
      const float width = right - left;
      // A page whose width is zero or NaN is skipped.
      if (!(width > 0.0f)) {
        continue;
      }
      const float left_limit = left + 0.25f * width;
      const float right_limit = right - 0.25f * width;
      const float font_limit = width / SPREAD_FONT_DIVISOR;
      lists.clear();
      for (const std::size_t i : candidates) {
        // A candidate is accepted when it is not rejected, or when it is confirmed despite being
        // rejected.
        if (masks_.rejected[i] && !masks_.confirmed[i]) {
          continue;
        }
        const auto& item = items_[i];
        if (item.font_size >= font_limit) {
          continue;
        }
        const float centre = centre_x(item);
        // Candidates in the middle half of the page take no part in this pass.
        if (centre <= left_limit) {
          lists[list_key(*values_[i], LEFT)].push_back(item.y);
        } else if (centre >= right_limit) {
          lists[list_key(*values_[i], RIGHT)].push_back(item.y);
        }
      }
      if (lists.empty()) {
        continue;
      }
      for (auto& [key, ys] : lists) {
        std::ranges::sort(ys, less_total);
      }
      // The second loop only looks at numbers that are rejected and not yet confirmed.
      for (const std::size_t i : candidates) {
        if (!masks_.rejected[i] || masks_.confirmed[i]) {
          continue;
        }
        const auto& item = items_[i];
        if (item.font_size >= font_limit) {
          continue;
        }
        const float centre = centre_x(item);
        Side look;
        if (centre <= left_limit) {
          look = RIGHT;
        } else if (centre >= right_limit) {
          look = LEFT;
        } else {
          continue;
        }
        const std::uint32_t v = *values_[i];
        auto matches = [&](std::uint32_t value) {
          const auto found = lists.find(list_key(value, look));
          return found != lists.end() && has_y_within(found->second, item.y);
        };
        // The partner is one below or one above, and the bounds checks keep v ± 1 from wrapping.
        // Example: a rejected 12 in the left quarter at y 30 is confirmed by an accepted 13 in the
        // right quarter at y 31.5.
        if ((v >= 1 && matches(v - 1)) || (v < U32_MAX && matches(v + 1))) {
          masks_.confirmed[i] = 1;
        }
      }
    }
  }

  // A y' of the sorted list with y - 3 < y' < y + 3.
  static bool has_y_within(const std::vector<float>& ys, float y) {
    const float low = y - WINDOW;
    const float high = y + WINDOW;
    // partition_point skips every y at or below `low`, and the loop stops at `high`, so both ends
    // of the window are open.
    auto it = std::ranges::partition_point(ys, [&](float v) { return !std::is_gt(std::strong_order(v, low)); });
    for (; it != ys.end() && *it < high; ++it) {
      if (*it > low) {
        return true;
      }
    }
    return false;
  }

  Side side_of(const TextItem& item) const {
    const auto extent = extents_.find(item.page);
    if (extent == extents_.end() || !extent->second.any) {
      return NO_SIDE;
    }
    const float left = extent->second.left;
    const float right = extent->second.right;
    const float width = right - left;
    // A page too narrow for the item's size has no sides. Example: font 20 needs a width of 520,
    // so a 500-wide page gives NO_SIDE.
    if (width < NEIGHBOUR_FONT_DIVISOR * item.font_size) {
      return NO_SIDE;
    }
    const float centre = centre_x(item);
    if (centre <= left + 0.25f * width) {
      return LEFT;
    }
    if (centre >= right - 0.25f * width) {
      return RIGHT;
    }
    return NO_SIDE;
  }

  struct Placed {
    float y;
    float font_size;
    std::uint32_t page;
    std::size_t run_end;  // the first later entry of another page (B lists)
  };

  struct PageSideOffset {
    std::uint32_t page;
    Side side;
    std::int64_t offset;
    bool operator==(const PageSideOffset&) const = default;
  };
  struct PageSideOffsetHash {
    std::size_t operator()(const PageSideOffset& k) const noexcept {
      std::uint64_t h = std::hash<std::int64_t>{}(k.offset);
      h ^= (std::uint64_t{k.page} << 2 | k.side) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      return static_cast<std::size_t>(h);
    }
  };

  // First entry of a y-sorted list with y > low.
  static std::vector<Placed>::const_iterator window_start(const std::vector<Placed>& list, float low) {
    // Relies on the list being sorted by y, as sort_by_y leaves it.
    return std::ranges::partition_point(list, [&](const Placed& p) { return !std::is_gt(std::strong_order(p.y, low)); });
  }

  static void sort_by_y(std::vector<Placed>& list) {
    std::ranges::stable_sort(list, less_total, &Placed::y);
  }

  // Phase 4: a rejected number whose page offset (value - page) a neighbouring page repeats on
  // the facing side at the same height and size, and a third page as well, is a folio.
  void mark_adjacent_page_folio_pairs() {
    // The lists are built from the confirmations as they stand when this phase starts.
    const ItemMask snapshot = masks_.confirmed;
    // a_lists is keyed by page, side and offset. b_lists uses the same key with page 0, so it
    // pools every page.
    std::unordered_map<PageSideOffset, std::vector<Placed>, PageSideOffsetHash> a_lists;
    std::unordered_map<PageSideOffset, std::vector<Placed>, PageSideOffsetHash> b_lists;  // page field 0
    std::vector<Side> sides(items_.size(), NO_SIDE);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      // Values above the limit are skipped entirely. Their side stays NO_SIDE, so this phase can
      // never confirm them.
      if (!is_candidate(i) || *values_[i] > limit_) {
        continue;
      }
      sides[i] = side_of(items_[i]);
      // Sides are kept for rejected candidates too, because the second loop needs them, but only
      // accepted candidates enter the lists.
      if (sides[i] == NO_SIDE || (masks_.rejected[i] && !snapshot[i])) {
        continue;
      }
      const auto& item = items_[i];
      // The offset is the value minus the page index; for example, 15 on page 12 gives 3.
      const std::int64_t d = std::int64_t{*values_[i]} - std::int64_t{item.page};
      const Placed placed{item.y, item.font_size, item.page, 0};
      a_lists[{item.page, sides[i], d}].push_back(placed);
      b_lists[{0, sides[i], d}].push_back(placed);
    }
    if (b_lists.empty()) {
      return;
    }
    for (auto& [key, list] : a_lists) {
      sort_by_y(list);
    }
    // Entries are y-sorted. run_end is the index just past the run of consecutive entries from the
    // same page. Example: pages 5, 5, 7, 5 give run ends 2, 2, 3, 4.
    for (auto& [key, list] : b_lists) {
      sort_by_y(list);
      std::size_t next = list.size();
      for (std::size_t k = list.size(); k-- > 0;) {
        if (k + 1 < list.size() && list[k + 1].page != list[k].page) {
          next = k + 1;
        }
        list[k].run_end = next;
      }
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (sides[i] == NO_SIDE || !masks_.rejected[i] || masks_.confirmed[i]) {
        continue;
      }
      const auto& c = items_[i];
      const Side opposite = sides[i] == LEFT ? RIGHT : LEFT;
      const std::int64_t d = std::int64_t{*values_[i]} - std::int64_t{c.page};
      // The pooled list must hold this offset on the facing side on some page before the
      // neighbouring pages are checked.
      const auto b = b_lists.find({0, opposite, d});
      if (b == b_lists.end()) {
        continue;
      }
      const float low = c.y - WINDOW;
      const float high = c.y + WINDOW;
      auto matches = [&](const Placed& p) {
        return p.y > low && p.y < high && std::fabs(p.font_size - c.font_size) < FONT_SIZE_TOLERANCE;
      };
      auto neighbour_on = [&](std::uint32_t page) {
        const auto a = a_lists.find({page, opposite, d});
        if (a == a_lists.end()) {
          return false;
        }
        for (auto it = window_start(a->second, low); it != a->second.end() && it->y < high; ++it) {
          if (matches(*it)) {
            return true;
          }
        }
        return false;
      };
      std::optional<std::uint32_t> neighbour;
      // The previous page is tried before the next one.
      if (c.page >= 1 && neighbour_on(c.page - 1)) {
        neighbour = c.page - 1;
      } else if (c.page < U32_MAX && neighbour_on(c.page + 1)) {
        neighbour = c.page + 1;
      }
      if (!neighbour) {
        continue;
      }
      // The third page can be any other page with a match in the y window. Runs belonging to the
      // candidate's page or the neighbour's page are skipped whole.
      const auto& list = b->second;
      std::size_t k = static_cast<std::size_t>(window_start(list, low) - list.begin());
      while (k < list.size() && list[k].y < high) {
        if (list[k].page == c.page || list[k].page == *neighbour) {
          k = list[k].run_end;  // the rest of this page's run
          continue;
        }
        if (matches(list[k])) {
          masks_.confirmed[i] = 1;
          break;
        }
        ++k;
      }
    }
  }

  std::span<const TextItem> items_;
  std::span<const std::optional<std::uint32_t>> values_;
  std::uint32_t page_count_;
  std::uint32_t limit_;
  PageExtents extents_;
  FolioMasks masks_;
};

// Items of one page looked at around a candidate for its line neighbours: a page with more
// on the candidate's height is judged from these only.
constexpr std::size_t LINE_NEIGHBOUR_SCAN = 256;

// Candidates that are part of running text rather than a folio alone near the edge: a
// superscript (smaller than the text it is set against and raised above its baseline, as a
// footnote marker is: IN_TEXT_SUPERSCRIPT, never a folio), or a number with words right beside
// it on both sides of its line (IN_TEXT_LINE: unless an explicit "page n of m" confirms it).
constexpr std::uint8_t IN_TEXT_LINE = 1;
constexpr std::uint8_t IN_TEXT_SUPERSCRIPT = 2;

// Each page's items are sorted by y. Around each candidate, neighbours are examined in y order in
// both directions, up to LINE_NEIGHBOUR_SCAN each way.
std::vector<std::uint8_t> in_text_numbers(std::span<const TextItem> items,
                                          std::span<const std::optional<std::uint32_t>> values) {
  std::vector<std::uint8_t> out(items.size(), 0);
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_page;
  bool any = false;
  // When there is no candidate at all, every entry is 0 and no page is sorted.
  for (std::size_t i = 0; i < items.size(); ++i) any = any || values[i].has_value();
  if (!any) return out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (is_text_like(items[i]) && !text::trim(items[i].text).empty()) by_page[items[i].page].push_back(i);
  for (auto& [page, list] : by_page) {
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return less_total(items[a].y, items[b].y); });
    for (std::size_t k = 0; k < list.size(); ++k) {
      const std::size_t c = list[k];
      if (!values[c]) continue;
      const TextItem& number = items[c];
      const float size = std::fabs(number.font_size);
      // Candidates with a zero or NaN font size are never marked.
      if (!(size > 0.0f)) continue;
      bool word_left = false, word_right = false, superscript = false;
      const auto look = [&](std::size_t n) {
        const TextItem& other = items[n];
        const float other_size = std::fabs(other.font_size);
        const float reach = std::max(size, other_size);
        const float gap_after = number.x - right_edge(other);  // other ends just before the number
        const float gap_before = other.x - right_edge(number);  // other starts just after it
        // A neighbour is beside the number when it ends (or starts) between half a font size of
        // overlap and 0.6× the larger size away. Example: sizes 10 and 10, neighbour ending at 95
        // and number at 100 gives a gap of 5 < 6.
        const bool left = gap_after > -0.5f * size && gap_after < 0.6f * reach;
        const bool right = gap_before > -0.5f * size && gap_before < 0.6f * reach;
        if (!left && !right) return;
        // A superscript needs a neighbour at least 15% larger, and the number must stand higher in
        // y by 15% to 100% of that neighbour's size. Example: number 9 beside 12 with a rise of 4
        // qualifies.
        const bool larger = other_size >= 1.15f * size;
        const float rise = number.y - other.y;
        if (larger && rise > 0.15f * other_size && rise < other_size) superscript = true;
        // Only a neighbour on nearly the same y (within 30% of the larger size) that holds a
        // letter counts as a word beside the number.
        if (std::fabs(rise) < 0.3f * reach && classify(other.text).alphabetic) {
          word_left = word_left || left;
          word_right = word_right || right;
        }
      };
      // Neighbours within a line height, nearest first in both directions, bounded.
      std::size_t scanned = 0;
      for (std::size_t j = k; j-- > 0 && scanned < LINE_NEIGHBOUR_SCAN; ++scanned) {
        // Earlier items stop the scan once they are more than 2× the number's size plus their own
        // size below it. Later items stop once they are more than 2× the number's size above it.
        if (number.y - items[list[j]].y > 2.0f * size + std::fabs(items[list[j]].font_size)) break;
        look(list[j]);
      }
      scanned = 0;
      for (std::size_t j = k + 1; j < list.size() && scanned < LINE_NEIGHBOUR_SCAN; ++j, ++scanned) {
        if (items[list[j]].y - number.y > 2.0f * size) break;
        look(list[j]);
      }
      // The superscript mark wins over the line mark. Words on only one side leave 0.
      out[c] = superscript ? IN_TEXT_SUPERSCRIPT : word_left && word_right ? IN_TEXT_LINE : 0;
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> page_number_value(const TextItem& item) {
  if (!is_text_like(item)) {
    return std::nullopt;
  }
  const std::string_view digits = text::trim(item.text);
  // At most four ASCII digits are allowed, so the value is at most 9999 and cannot overflow;
  // "0042" gives 42.
  if (digits.empty() || digits.size() > 4 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Numbers inside the folio band are never candidates.
  if (!(item.y < FOLIO_BAND_LOW || item.y > FOLIO_BAND_HIGH)) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

FolioMasks page_number_context_masks(std::span<const TextItem> items,
                                     std::span<const std::optional<std::uint32_t>> values, std::uint32_t page_count) {
  return ContextPass(items, values, page_count).run();
}

ItemMask page_number_removal_mask(std::span<const TextItem> items, std::uint32_t page_count) {
  std::vector<std::optional<std::uint32_t>> values;
  values.reserve(items.size());
  for (const auto& item : items) {
    values.push_back(page_number_value(item));
  }
  const auto in_text = in_text_numbers(items, values);
  const FolioMasks masks = page_number_context_masks(items, values, page_count);
  ItemMask remove(items.size(), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (in_text[i] == IN_TEXT_SUPERSCRIPT) continue;
    // Superscripts are never removed, even when confirmed. A confirmed item is removed. An
    // unconfirmed candidate is removed unless it was rejected or sits inside a line of words.
    remove[i] = masks.confirmed[i] || (values[i] && !masks.rejected[i] && in_text[i] != IN_TEXT_LINE);
  }
  return remove;
}

FolioFilterOutput page_number_removal(std::span<const TextItem> items, std::uint32_t page_count) {
  FolioFilterOutput out;
  out.mask = page_number_removal_mask(items, page_count);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // removed_pages collects each page that lost at least one item.
    if (out.mask[i]) out.removed_pages.insert(items[i].page);
  }
  return out;
}

FolioFilterOutput filter_markdown_page_numbers_with_removed_pages(std::vector<TextItem> items, std::uint32_t page_count) {
  FolioFilterOutput out;
  out.mask = page_number_removal_mask(items, page_count);
  // The kept items close up in place, so the list is not held twice.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (out.mask[i]) {
      out.removed_pages.insert(items[i].page);
    } else {
      // The check skips moving an item onto itself.
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
  }
  items.resize(kept);
  out.items = std::move(items);
  return out;
}

}  // namespace leafmill::extractor::layout
