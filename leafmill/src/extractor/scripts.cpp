/*
 * Finds small raised or lowered items beside a larger base item on the same page, and either folds
 * them into that base as superscript or subscript digits or joins them into one item that keeps
 * its vertical shift. merge_subscript_items puts the items into line order, and every index used
 * later refers to that order. detect_script_runs works one page at a time: it sorts the candidates
 * by y, picks those whose text looks like a script, groups them left to right with
 * group_candidates, and gives each small enough group a base through BaseIndex and find_base.
 * apply_script_runs follows chains of bases to a root y, rewrites the items and drops the members
 * it has used up.
 */
#include "extractor/scripts.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "extractor/line_groups.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::extractor::scripts {
namespace {

namespace chars = text_utils::chars;

// The largest y difference two neighbouring members of a group may have; it is also the width of
// the y buckets that group_candidates looks groups up by.
constexpr float GROUP_Y_TOLERANCE = 0.75f;

// strong_order gives every float, NaN included, a place in one order, so the sorts and
// partition_point searches below stay well defined when a y or x is NaN.
bool total_less(float a, float b) { return std::is_lt(std::strong_order(a, b)); }

// An item without a positive width is taken as half an em per character: "12" at size 10 with
// width 0 counts as 10 wide.
float effective_width(const types::TextItem& item) {
  if (item.width > 0.0f) {
    return item.width;
  }
  return 0.5f * item.font_size * static_cast<float>(text::char_count(item.text));
}

float right_end(const types::TextItem& item) { return item.x + effective_width(item); }

bool is_alphanumeric(char32_t c) { return chars::is_alphabetic(c) || chars::is_numeric(c); }

// Accepts text with no white space anywhere, made only of letters, digits and the listed symbols,
// with at most 8 such characters and at most 4 letters: "(12)" and "x2" pass, while "hello" (5
// letters) and "a b" fail.
bool is_script_text(std::string_view text) {
  if (text.empty() || text::trim(text) != text) {
    return false;
  }
  constexpr std::u32string_view SYMBOLS =
      U"#'()*+,-./:;[]{}\u00A7\u00A9\u00AE\u00B6\u2013\u2016\u2020\u2021\u2032\u2033\u204E\u2122\u2212\u2217\u22C6";
  std::size_t count = 0;
  std::size_t letters = 0;
  bool rejected = false;
  chars::for_each_char(text, [&](char32_t c) {
    if (text::is_white_space(c)) {
      rejected = true;
    } else if (chars::is_alphabetic(c)) {
      ++count;
      ++letters;
    } else if (chars::is_numeric(c) || SYMBOLS.find(c) != std::u32string_view::npos) {
      ++count;
    } else {
      rejected = true;
    }
  });
  return !rejected && count <= 8 && letters <= 4;
}

// Candidates play both parts: the script-looking ones may become scripts, and any candidate may
// serve as a base.
bool is_candidate(const types::TextItem& item) {
  return (item.kind.is_text() || item.kind.is_link()) && item.font_size > 0.0f && !text::trim(item.text).empty();
}

// floor(y / 0.75), saturated.
std::int64_t y_bucket(float y) {
  const double b = std::floor(static_cast<double>(y) / GROUP_Y_TOLERANCE);
  constexpr double LIMIT = 9.0e18;
  return b >= LIMIT ? static_cast<std::int64_t>(LIMIT) : b <= -LIMIT ? -static_cast<std::int64_t>(LIMIT)
                                                                      : static_cast<std::int64_t>(b);
}

// Same line within 0.75, sizes within a fifth of the larger, and s starting no more than one size
// left of last's right end and no more than 0.35 of the size right of it. Example: last at x 100,
// width 6, size 6, and s at x 107, size 6: the gap is 1, within 2.1, so s joins.
bool accepts(const types::TextItem& last, const types::TextItem& s) {
  const float fmax = std::max(last.font_size, s.font_size);
  const float gap = s.x - right_end(last);
  return std::fabs(last.y - s.y) <= GROUP_Y_TOLERANCE && gap >= -fmax &&
         std::fabs(last.font_size - s.font_size) <= 0.2f * fmax && gap <= 0.35f * fmax;
}

// A group whose last member is `last` can take no candidate at `x` or further right: a member
// joins only within 0.35 of the larger size, and the larger size is at most 1.25 times the last
// member's (sizes differ by at most a fifth), so past half its size beyond its right end the
// group is finished. The slack keeps rounding on the side of looking.
bool finished_before(const types::TextItem& last, float x) {
  const float right = right_end(last);
  const float slack = (std::fabs(x) + std::fabs(right)) * 1e-5f + 1e-3f;
  return x > right + 0.5f * last.font_size + slack;
}

// A stable sort that leaves a list already in order untouched (most lists here are: items come
// line by line and left to right).
template <class Less>
void sort_stably(std::vector<std::size_t>& list, Less less) {
  if (!std::ranges::is_sorted(list, less)) std::ranges::stable_sort(list, less);
}

// The groups of one page's script candidates (sorted by x, then y): each candidate joins the
// newest group whose last member accepts it. Groups are found through their last member's y, and
// groups left behind by the candidates' x leave the look-up, so neither a page of many small
// glyphs nor a long line of them is scanned group by group.
std::vector<std::vector<std::size_t>> group_candidates(const std::vector<types::TextItem>& items,
                                                       const std::vector<std::size_t>& sorted) {
  std::vector<std::vector<std::size_t>> groups;
  // Maps a y bucket to the groups whose current last member lies in it; a group is listed once,
  // under its last member's bucket.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_last_y;
  std::vector<std::size_t> candidates;
  for (const auto s : sorted) {
    const auto& item = items[s];
    candidates.clear();
    if (!std::isnan(item.y)) {
      const std::int64_t bucket = y_bucket(item.y);
      // A y difference of up to 0.75 moves the bucket by at most one; sweeping two buckets each
      // way keeps a near-boundary rounding case inside the look-up.
      for (std::int64_t d = -2; d <= 2; ++d) {
        const auto found = by_last_y.find(bucket + d);
        if (found == by_last_y.end()) continue;
        auto& listed = found->second;
        // Candidates arrive in ascending x, so a group finished for this x is finished for every
        // later candidate and can leave the list for good.
        std::erase_if(listed, [&](std::size_t g) { return finished_before(items[groups[g].back()], item.x); });
        candidates.insert(candidates.end(), listed.begin(), listed.end());
      }
    }
    // Highest index first: the newest group gets the first chance to take the candidate.
    std::ranges::sort(candidates, std::greater<>());
    std::optional<std::size_t> chosen;
    for (const auto g : candidates) {
      if (accepts(items[groups[g].back()], item)) {
        chosen = g;
        break;
      }
    }
    if (chosen) {
      const auto& last = items[groups[*chosen].back()];
      // A group is listed under its old last member's bucket until now; it is moved here so that
      // it is found only by its new last member's y. Groups with a NaN y were never listed.
      if (!std::isnan(last.y)) {
        auto& old_list = by_last_y[y_bucket(last.y)];
        std::erase(old_list, *chosen);
      }
      groups[*chosen].push_back(s);
    } else {
      groups.push_back({s});
      chosen = groups.size() - 1;
    }
    if (!std::isnan(item.y)) {
      by_last_y[y_bucket(item.y)].push_back(*chosen);
    }
  }
  return groups;
}

std::size_t char_total(const std::vector<types::TextItem>& items, const std::vector<std::size_t>& members) {
  std::size_t total = 0;
  for (const auto m : members) {
    total += text::char_count(items[m].text);
  }
  return total;
}

// base is an index into the items; before is true when the base stands left of the run; score is
// the gap, or 0 when the two overlap.
struct BaseChoice {
  std::size_t base;
  bool before;
  float score;
};

// A page's candidates in y order, with their positions in that order sorted by left end and by
// right end. A base touches its run (its gap lies within a size), so when many candidates share
// the run's band of y, as on a long line of small numbers, the base search looks at those near
// the run's ends instead.
struct BaseIndex {
  const std::vector<types::TextItem>& items;
  const std::vector<std::size_t>& by_y;
  std::vector<std::size_t> by_left;   // positions in by_y
  std::vector<std::size_t> by_right;  // positions in by_y
  std::vector<float> lefts;
  std::vector<float> rights;

  // by_left and by_right hold positions in by_y and are sorted by left and by right end. lefts and
  // rights hold the matching keys, so range can binary-search them.
  BaseIndex(const std::vector<types::TextItem>& all, const std::vector<std::size_t>& ordered)
      : items(all), by_y(ordered) {
    for (std::size_t k = 0; k < by_y.size(); ++k) {
      const auto& b = items[by_y[k]];
      // A base with a left or right end that is not a number never has a gap that fits.
      if (std::isnan(b.x) || std::isnan(right_end(b))) continue;
      by_left.push_back(k);
      by_right.push_back(k);
    }
    std::ranges::sort(by_left, [&](std::size_t a, std::size_t b) { return items[by_y[a]].x < items[by_y[b]].x; });
    std::ranges::sort(by_right,
                      [&](std::size_t a, std::size_t b) { return right_end(items[by_y[a]]) < right_end(items[by_y[b]]); });
    for (const auto k : by_left) lefts.push_back(items[by_y[k]].x);
    for (const auto k : by_right) rights.push_back(right_end(items[by_y[k]]));
  }

  // The half-open span of positions whose keys fall within [lo, hi]; keys must be in ascending
  // order.
  static std::pair<std::size_t, std::size_t> range(const std::vector<float>& keys, float lo, float hi) {
    const auto a = std::lower_bound(keys.begin(), keys.end(), lo);
    const auto b = std::upper_bound(a, keys.end(), hi);
    return {static_cast<std::size_t>(a - keys.begin()), static_cast<std::size_t>(b - keys.begin())};
  }

  // Positions in by_y, ascending, of the candidates the base search must look at: every one in
  // [first, last) of the y band, or only those of the band near the run's ends when fewer.
  std::vector<std::size_t> near(std::size_t first, std::size_t last, float run_start, float run_end,
                                float script_size) const {
    std::vector<std::size_t> found;
    // The base's size is at most 2.5 times the script's; its gap lies within half of that.
    const float reach = 0.5f * 2.5f * script_size * 1.001f;
    // Widens the search window a little, so that float rounding in the gap test never drops a base
    // that the full scan would keep.
    const float slack = (std::fabs(run_start) + std::fabs(run_end) + reach) * 1e-5f + 1e-3f;
    if (std::isfinite(reach) && std::isfinite(run_start) && std::isfinite(run_end)) {
      const auto after = range(lefts, run_end - reach - slack, run_end + reach + slack);
      const auto before = range(rights, run_start - reach - slack, run_start + reach + slack);
      // The end search is used only when it yields fewer positions than the whole band; otherwise
      // scanning the band costs less.
      if ((after.second - after.first) + (before.second - before.first) < last - first) {
        for (auto k = after.first; k < after.second; ++k)
          if (by_left[k] >= first && by_left[k] < last) found.push_back(by_left[k]);
        for (auto k = before.first; k < before.second; ++k)
          if (by_right[k] >= first && by_right[k] < last) found.push_back(by_right[k]);
        // Sorted and without duplicates, the positions come in the same order as a scan of the
        // whole band, so ties in find_base settle the same way on both paths.
        std::ranges::sort(found);
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
      }
    }
    found.resize(last - first);
    std::iota(found.begin(), found.end(), first);
    return found;
  }
};

// The script size is the largest size among members with a letter or digit, unless the largest
// size overall is more than a fifth above it, in which case the overall largest is used. Example:
// "2" at 6 and "*" at 7 give 7 − 6 = 1 ≤ 1.4, so 6. Bases are searched among candidates whose y
// lies within window of the first member's y.
std::optional<BaseChoice> find_base(const BaseIndex& index, float window, const std::vector<std::size_t>& members) {
  const auto& items = index.items;
  const auto& by_y = index.by_y;
  const auto& first = items[members.front()];
  const float run_end = right_end(items[members.back()]);
  const float run_centre = (first.x + run_end) / 2.0f;
  float alnum_size = 0.0f;
  float all_size = 0.0f;
  for (const auto m : members) {
    const auto& it = items[m];
    all_size = std::max(all_size, it.font_size);
    if (chars::any_char(it.text, is_alphanumeric)) {
      alnum_size = std::max(alnum_size, it.font_size);
    }
  }
  const float script_size = alnum_size > 0.0f && all_size - alnum_size <= 0.2f * all_size ? alnum_size : all_size;

  const float low = first.y - window;
  const float high = first.y + window;
  const auto band_first = std::partition_point(by_y.begin(), by_y.end(),
                                               [&](std::size_t c) { return total_less(items[c].y, low); });
  // NaN y values sort to an end of by_y, and this test is false for them, so they stay out of the
  // band.
  const auto band_last =
      std::partition_point(band_first, by_y.end(), [&](std::size_t c) { return items[c].y <= high; });
  std::optional<BaseChoice> best;
  for (const auto k : index.near(static_cast<std::size_t>(band_first - by_y.begin()),
                                 static_cast<std::size_t>(band_last - by_y.begin()), first.x, run_end, script_size)) {
    const auto c = by_y[k];
    if (std::ranges::find(members, c) != members.end()) {
      continue;
    }
    const auto& b = items[c];
    const float fs = b.font_size;
    const float ratio = script_size / fs;
    const float dy = first.y - b.y;
    // The script must be 0.4 to 0.75 of the base's size. Its y may lie 0.45 of the base size below
    // to 0.6 above the base's y, but must be shifted by at least a tenth of that size. Example:
    // script size 6 at y 105 against base size 10 at y 100: the ratio is 0.6 and dy is 5, within
    // [−4.5, 6] and at least 1, so it passes.
    if (!(ratio >= 0.4f && ratio <= 0.75f) || !(dy >= -0.45f * fs && dy <= 0.6f * fs) || !(std::fabs(dy) >= 0.1f * fs)) {
      continue;
    }
    const float centre = b.x + effective_width(b) / 2.0f;
    bool before = true;
    float gap = 0.0f;
    // The base's side is chosen by comparing its centre with the run's centre. The edge of the
    // base that faces the run must not be white space.
    if (centre > run_centre) {
      const auto first_char = chars::first_char(b.text);
      if (!first_char || text::is_white_space(*first_char)) {
        continue;
      }
      gap = b.x - run_end;
      before = false;
    } else {
      const auto last_char = chars::last_char(b.text);
      if (!last_char || text::is_white_space(*last_char)) {
        continue;
      }
      gap = first.x - right_end(b);
    }
    if (!(gap >= -0.5f * fs && gap <= 0.25f * fs)) {
      continue;
    }
    // The smallest positive gap wins. Scores within 0.01 of each other prefer a base before the
    // run; otherwise the candidate found first is kept. Example: base x at 14, width 6, and run
    // from 20: the gap is 0 and the score is 0.
    const float score = gap > 0.0f ? gap : 0.0f;
    if (!best || score < best->score - 0.01f ||
        (std::fabs(score - best->score) <= 0.01f && before && !best->before)) {
      best = BaseChoice{c, before, score};
    }
  }
  return best;
}

// Decides whether digits may be folded: a base on the left must end in a letter or in one of the
// listed closing marks, and a base on the right must begin with a letter ("H" + "2", "235" + "U").
bool base_edge_fits(std::string_view text, bool base_before) {
  if (base_before) {
    const auto c = chars::last_char(text);
    return c && (chars::is_alphabetic(*c) ||
                 std::u32string_view(U"!\"'),.:;?]}\u2019\u201D").find(*c) != std::u32string_view::npos);
  }
  const auto c = chars::first_char(text);
  return c && chars::is_alphabetic(*c);
}

std::string script_digits(std::string_view text, bool superscript) {
  static constexpr char32_t SUPERSCRIPT[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074,
                                             0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
  std::string out;
  chars::for_each_char(text, [&](char32_t c) {
    // Only ASCII digits change: slot d of SUPERSCRIPT is used for superscripts, and U+2080 + d for
    // subscripts. Every other character is copied unchanged.
    if (c >= U'0' && c <= U'9') {
      text::append_utf8(out, superscript ? SUPERSCRIPT[c - U'0'] : static_cast<char32_t>(0x2080 + (c - U'0')));
    } else {
      text::append_utf8(out, c);
    }
  });
  return out;
}

}  // namespace

// Pages come out in ascending number (std::map). A base may lie at most 0.6 of the page's largest
// candidate size above or below a run. The BaseIndex covers all candidates, so a script can itself
// become another run's base.
std::vector<ScriptRun> detect_script_runs(const std::vector<types::TextItem>& items) {
  std::map<std::uint32_t, std::vector<std::size_t>> pages;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (is_candidate(items[i])) {
      pages[items[i].page].push_back(i);
    }
  }
  std::vector<ScriptRun> runs;
  for (auto& [page, by_y] : pages) {
    sort_stably(by_y, [&](std::size_t a, std::size_t b) { return total_less(items[a].y, items[b].y); });
    float largest = 0.0f;
    for (const auto c : by_y) {
      largest = std::max(largest, items[c].font_size);
    }
    const float window = 0.6f * largest;
    std::vector<std::size_t> scripts;
    for (const auto c : by_y) {
      if (is_script_text(items[c].text)) {
        scripts.push_back(c);
      }
    }
    // Groups are formed left to right, and items with equal x go in y order.
    sort_stably(scripts, [&](std::size_t a, std::size_t b) {
      const auto order = std::strong_order(items[a].x, items[b].x);
      return order != 0 ? std::is_lt(order) : total_less(items[a].y, items[b].y);
    });
    const BaseIndex index(items, by_y);
    for (auto& members : group_candidates(items, scripts)) {
      // Groups longer than MAX_SCRIPT_CHARS are not scripts and are dropped without a base search.
      if (char_total(items, members) > MAX_SCRIPT_CHARS) {
        continue;
      }
      const auto base = find_base(index, window, members);
      if (base) {
        runs.push_back(ScriptRun{std::move(members), base->base, base->before});
      }
    }
  }
  return runs;
}

std::vector<types::TextItem> apply_script_runs(std::vector<types::TextItem> items, const std::vector<ScriptRun>& runs) {
  // The run each member index belongs to. A member belongs to one group, so emplace never meets a
  // second run for it.
  std::unordered_map<std::size_t, std::size_t> run_of;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (const auto m : runs[r].members) {
      run_of.emplace(m, r);
    }
  }
  std::vector<float> root_y(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::size_t base = runs[r].base;
    // A base that is itself a member of another run leads on to that run's base. The walk stops
    // after MAX_BASE_LINKS steps, which also ends any cycle.
    for (std::size_t link = 0; link < MAX_BASE_LINKS; ++link) {
      const auto found = run_of.find(base);
      if (found == run_of.end()) {
        break;
      }
      base = runs[found->second].base;
    }
    root_y[r] = items[base].y;
  }
  std::vector<bool> consumed(items.size(), false);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    auto& base = items[run.base];
    const auto& first_member = items[run.members.front()];
    const float run_end = right_end(items[run.members.back()]);
    std::string joined;
    bool flag = false;
    bool compatible = true;
    for (const auto m : run.members) {
      joined += items[m].text;
      flag = flag || items[m].pua_remapped;
      compatible = compatible && items[m].strikethrough == base.strikethrough && (!items[m].underline || base.underline);
    }
    // Only runs of fewer than 5 ASCII digits are folded; any other text becomes a script item of
    // its own.
    const bool digits = text::char_count(joined) < 5 &&
                        std::ranges::all_of(joined, [](char c) { return c >= '0' && c <= '9'; });
    // Folding also requires the same strikethrough, no underline unless the base is underlined, a
    // base edge that fits, and a base that is not itself a script member.
    if (digits && compatible && base_edge_fits(base.text, run.base_before) && !run_of.contains(run.base)) {
      // Superscript when the run sits more than a tenth of the base size above the base's y;
      // otherwise subscript.
      const bool superscript = first_member.y > base.y + 0.1f * base.font_size;
      const std::string converted = script_digits(joined, superscript);
      const float base_end = right_end(base);
      base.pua_remapped = base.pua_remapped || flag;
      if (run.base_before) {
        base.text += converted;
        // The base grows to the farther right end. Example: base x at 14, width 6, and run ending
        // at 23: the width becomes 9.
        base.width = std::max(run_end, base_end) - base.x;
      } else {
        const float x = std::min(base.x, first_member.x);
        base.text = converted + base.text;
        base.width = std::max(run_end, base_end) - x;
        base.x = x;
      }
      for (const auto m : run.members) {
        consumed[m] = true;
      }
      continue;
    }
    // Otherwise the first member carries the joined text and spans up to the last member's right
    // end. script_offset is its y minus the root base's y, so nested scripts are measured from the
    // same base.
    auto& first = items[run.members.front()];
    first.text = std::move(joined);
    first.pua_remapped = flag;
    first.width = run_end - first.x;
    first.script_offset = first.y - root_y[r];
    for (std::size_t k = 1; k < run.members.size(); ++k) {
      consumed[run.members[k]] = true;
    }
  }
  // The items keep their line order; members that were folded or joined are left out.
  std::vector<types::TextItem> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!consumed[i]) {
      out.push_back(std::move(items[i]));
    }
  }
  return out;
}

std::vector<types::TextItem> merge_subscript_items(std::vector<types::TextItem> items) {
  if (items.size() < 2) {
    return items;
  }
  // The items are moved into line order, and each line is sorted stably by x; the run indices
  // refer to this order.
  auto lines = group_indices_into_lines(items);
  std::vector<types::TextItem> ordered;
  ordered.reserve(items.size());
  for (auto& line : lines) {
    sort_stably(line, [&](std::size_t a, std::size_t b) { return total_less(items[a].x, items[b].x); });
    for (const auto i : line) {
      ordered.push_back(std::move(items[i]));
    }
  }
  const auto runs = detect_script_runs(ordered);
  return apply_script_runs(std::move(ordered), runs);
}

}  // namespace leafmill::extractor::scripts
