/*
 * Measures a document's lines and repairs them before markdown is written. The body size comes
 * from a histogram of first-item font sizes and may be raised by correct_body_size; heading tiers,
 * the paragraph threshold and every level and merge test after that take the body size as a
 * parameter. effective_heading_level turns a line's structure role, or its size against the body
 * and tiers, into a level. The merges take and return whole line vectors in order: merge_drop_caps
 * joins an oversized initial letter to its paragraph, merge_heading_lines rejoins wrapped headings
 * and bold sentences, and merge_bold_runs collapses short runs that bold_runs finds.
 */
#include "markdown/preprocess.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>

#include "markdown/heading.hpp"
#include "markdown/lexicon.hpp"

namespace leafmill::markdown::preprocess {

namespace lx = lexicon;
using Kind = structure_tree::StructRole::Kind;

// Lines are counted by their first item's size in truncated tenths, so 10.96 pt becomes key 109.
// The most frequent key wins, and a tie goes to the smaller key. Sizes under 9 pt are not counted,
// and neither is NaN, which fails the test. With nothing counted the body size keeps the struct's
// default of 12. An override replaces the answer, but the histogram is still returned.
BodyMeasure measure_body_size(std::span<const types::TextLine> lines, std::optional<float> override_size) {
  BodyMeasure measure;
  for (const auto& line : lines) {
    if (line.items.empty()) continue;
    const float s = line.items.front().font_size;
    if (!(s >= 9.0f)) continue;
    ++measure.histogram.counts[lx::trunc_i32(s * 10.0f)];
    ++measure.histogram.total;
  }
  std::optional<std::int32_t> best;
  std::size_t most = 0;
  for (const auto& [key, count] : measure.histogram.counts) {
    if (!best || count > most || (count == most && key < *best)) {
      best = key;
      most = count;
    }
  }
  if (best) measure.body_size = static_cast<float>(*best) / 10.0f;
  if (override_size) measure.body_size = *override_size;
  return measure;
}

// Only lines with three letters and a dominant size count. A line is "big" at 1.2 times the body
// or more, keyed by its size in rounded tenths. A big line is prose when it has six or more words,
// or 30 or more characters with at least half its words not starting with a capital.
float correct_body_size(std::span<const types::TextLine> lines, float body_size) {
  std::unordered_map<std::int32_t, std::size_t> big;
  std::unordered_map<std::int32_t, std::size_t> prose;
  std::size_t text_lines = 0;
  std::size_t big_total = 0;
  for (const auto& line : lines) {
    const auto t = lx::plain_text(line);
    // Only whether there are three letters matters: stop counting there.
    std::size_t letters = 0;
    for (std::size_t offset = 0; offset < t.size() && letters < 3;) {
      std::size_t length = 0;
      const char32_t c = text::decode_one(std::string_view(t).substr(offset), length);
      offset += length;
      letters += lx::is_alphabetic(c) ? 1 : 0;
    }
    const auto d = heading::dominant_font_size(line.items);
    if (letters < 3 || !d) continue;
    ++text_lines;
    if (!(*d / body_size >= 1.2f)) continue;
    const std::int32_t key = lx::round_i32(*d * 10.0f);
    ++big[key];
    ++big_total;
    const auto ws = lx::words(t);
    std::size_t lw = 0;
    for (const auto w : ws) {
      std::optional<char32_t> first;
      text_utils::chars::for_each_char(w, [&](char32_t c) {
        if (!first && lx::is_alphabetic(c)) first = c;
      });
      if (first && !lx::is_upper(*first)) ++lw;
    }
    // A word with no letter adds to ws.size() but not to lw, so it counts against the capital
    // test.
    if (ws.size() >= 6 || (text::char_count(t) >= 30 && 2 * lw >= ws.size())) ++prose[key];
  }
  // Take 20 text lines, 9 of them big at 14.0 pt and 5 of those prose: 27 >= 20 passes here, and
  // 10 >= 9 below returns 14.0. Passing this check needs at least eight text lines, a third of
  // them big, so `big` is non-empty and `best` gets set below.
  if (text_lines < 8 || 3 * big_total < text_lines) return body_size;
  std::optional<std::int32_t> best;
  std::size_t most = 0;
  for (const auto& [key, count] : big) {
    if (!best || count > most || (count == most && key < *best)) {
      best = key;
      most = count;
    }
  }
  const auto p = prose.find(*best);
  const std::size_t prose_count = p == prose.end() ? 0 : p->second;
  // The most common big size, ties going to the smaller key, replaces the body only when at least
  // half of its lines are prose.
  return 2 * prose_count >= most ? static_cast<float>(*best) / 10.0f : body_size;
}

namespace {

// Sizes largest first, each kept only when 0.5 pt or more from every size kept before.
std::vector<float> thin_out(std::vector<float> sizes) {
  std::stable_sort(sizes.begin(), sizes.end(), [](float a, float b) { return std::is_gt(std::strong_order(a, b)); });
  // Sizes 24, 17.8, 18 and 14 give 24, 18, 14. Largest first matters because matching_tier turns a
  // position into a level, so index 0 is level 1.
  std::vector<float> kept;
  for (const float s : sizes) {
    const bool near = std::any_of(kept.begin(), kept.end(), [&](float k) { return std::fabs(k - s) < 0.5f; });
    if (!near) kept.push_back(s);
  }
  return kept;
}

}  // namespace

// Candidates are first-item sizes at least 1.2 times the body whose text is empty or holds a
// letter, so lines of large digits alone add no tier. When none qualify, the sizes from
// heading::bold_line_sizes are thinned the same way.
std::vector<float> compute_heading_tiers(std::span<const types::TextLine> lines, float body_size) {
  std::vector<float> candidates;
  for (const auto& line : lines) {
    if (line.items.empty()) continue;
    const float size = line.items.front().font_size;
    if (!(size / body_size >= 1.2f)) continue;
    const auto t = lx::plain_text(line);
    if (t.empty() || lx::has_alphabetic(t)) candidates.push_back(size);
  }
  auto tiers = thin_out(std::move(candidates));
  if (tiers.empty()) tiers = thin_out(heading::bold_line_sizes(lines, body_size));
  return tiers;
}

// Gaps are taken between neighbouring lines on the same page. A gap is kept only when the next
// line has the smaller y and lies less than ten body sizes away. With fewer than five gaps the
// threshold is 1.8 body sizes. Otherwise it is the larger of 1.3 times the median gap and 1.5 body
// sizes: body 10 and median 12 give 15.6.
float compute_paragraph_threshold(std::span<const types::TextLine> lines, float body_size) {
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].page != lines[i + 1].page) continue;
    const float gap = lines[i].y - lines[i + 1].y;
    if (gap > 0.0f && gap < 10.0f * body_size) gaps.push_back(gap);
  }
  if (gaps.size() < 5) return 1.8f * body_size;
  std::sort(gaps.begin(), gaps.end());
  // Index size/2 picks the upper of the two middle gaps when the count is even.
  return std::max(1.3f * gaps[gaps.size() / 2], 1.5f * body_size);
}

namespace {


// The level is the 1-based position of the first tier within 0.5 pt: tiers 24, 18, 14 and size
// 18.3 give 2.
std::optional<std::size_t> matching_tier(std::span<const float> tiers, float size) {
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (std::fabs(size - tiers[i]) < 0.5f) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> structure_heading_level(const structure_tree::StructRole& role) {
  switch (role.kind) {
    case Kind::H:
    case Kind::H1: return 1;
    case Kind::H2: return 2;
    case Kind::H3: return 3;
    case Kind::H4: return 4;
    case Kind::H5: return 5;
    case Kind::H6: return 6;
    default: return std::nullopt;
  }
}

// A heading role in the structure tree comes first. The first item whose mcid is in the page's
// role map with an H to H6 role decides. Otherwise r, the first item's size over the body,
// decides.
std::optional<std::size_t> effective_heading_level(const types::TextLine& line, std::span<const float> tiers,
                                                   const classify::StructRoles* roles, float body_size) {
  if (roles && !roles->empty()) {
    if (const auto page = roles->find(line.page); page != roles->end()) {
      for (const auto& item : line.items) {
        if (!item.mcid) continue;
        const auto found = page->second.find(*item.mcid);
        if (found == page->second.end()) continue;
        if (const auto level = structure_heading_level(found->second)) return level;
      }
    }
  }
  const float size = line.items.empty() ? body_size : line.items.front().font_size;
  const float r = size / body_size;
  const bool bold = !line.items.empty() && lx::bold_count(line).majority();
  // Bold lines just above body size, 1.05 to under 1.2 times, become headings only on a tier
  // match.
  if (!tiers.empty() && bold && r >= 1.05f && r < 1.2f) {
    if (const auto level = matching_tier(tiers, size)) return level;
  }
  if (!(r >= 1.2f)) return std::nullopt;
  // With no tiers and body 10, sizes 21, 16, 13 and 12.2 give levels 1, 2, 3 and 4.
  if (tiers.empty()) return r >= 2.0f ? 1 : r >= 1.5f ? 2 : r >= 1.25f ? 3 : 4;
  if (const auto level = matching_tier(tiers, size)) return level;
  // A large size off every tier ranks below the tiers, capped at 4: tiers 24 and 18 with size 16
  // (r 1.6) give level 3.
  if (r >= 1.5f) return std::min<std::size_t>(tiers.size(), 3) + 1;
  return std::nullopt;
}

// A drop cap is non-empty text under three bytes that starts upper case, at 2.5 times the body or
// more; a lone "W" at 30 pt qualifies with body 10. It is glued to the first line already output
// on its page that starts lower case right after a line starting otherwise. A drop cap with no
// such target, or first on its page, is left out of the output.
std::vector<types::TextLine> merge_drop_caps(std::vector<types::TextLine> lines, float body_size) {
  std::vector<types::TextLine> out;
  out.reserve(lines.size());
  // Per line of `out`: its plain text starts lower case / is non-empty and does not.
  std::vector<bool> lower_start;
  std::vector<bool> other_start;
  std::size_t page_start = 0;  // first index in `out` of the last line's page
  const auto record = [&](std::size_t i) {
    const auto t = lx::plain_text(out[i]);
    lower_start[i] = lx::starts_lowercase(t);
    other_start[i] = !t.empty() && !lower_start[i];
  };
  for (auto& line : lines) {
    const auto t = lx::plain_text(line);
    const float size = line.items.empty() ? 0.0f : line.items.front().font_size;
    const bool drop_cap = !t.empty() && t.size() < 3 && lx::starts_uppercase(t) && size >= 2.5f * body_size;
    if (!drop_cap) {
      // A line on a new page moves page_start, which keeps the target search on the drop cap's own
      // page.
      if (out.empty() || out.back().page != line.page) page_start = out.size();
      out.push_back(std::move(line));
      // The line's text is `t`, already built.
      const bool lower = lx::starts_lowercase(t);
      lower_start.push_back(lower);
      other_start.push_back(!t.empty() && !lower);
      continue;
    }
    if (out.empty() || out.back().page != line.page) continue;  // nothing before it on its page
    std::optional<std::size_t> target;
    for (std::size_t i = page_start; i < out.size() && !target; ++i) {
      if (lower_start[i] && (i == 0 || other_start[i - 1])) target = i;
    }
    if (!target || out[*target].items.empty()) continue;
    auto& first = out[*target].items.front();
    std::size_t length = 0;
    // Only the first code point of the drop cap is used. It goes before the target's trimmed first
    // item, so "W" and "hen" make "When".
    const char32_t cap = text::decode_one(t, length);
    std::string joined = text::encode_utf8(cap);
    joined += lx::trim(first.text);
    first.text = std::move(joined);
    for (const auto& item : line.items) first.pua_remapped = first.pua_remapped || item.pua_remapped;
    // The target now starts with a capital, so re-flagging it stops a later drop cap on the page
    // from choosing it, and the line after it becomes a possible target.
    record(*target);
  }
  return out;
}

namespace {

// The first moved item loses its leading white space and gains one space, so the joined words stay
// apart. The other items move unchanged.
void append_line(types::TextLine& into, types::TextLine&& from) {
  bool first = true;
  for (auto& item : from.items) {
    if (first) {
      item.text = " " + std::string(lx::trim_start(item.text));
      first = false;
    }
    into.items.push_back(std::move(item));
  }
}

bool ends_sentence(std::string_view text) {
  const auto t = lx::trim_end(text);
  return !t.empty() && std::string_view(":;.!?").find(t.back()) != std::string_view::npos;
}

}  // namespace

// Each line is tested against the last output line, which may already be a merge, so a heading
// wrapped over three lines becomes one. The gap p.y - c.y must be positive, which needs c to have
// the smaller y on the same page.
std::vector<types::TextLine> merge_heading_lines(std::vector<types::TextLine> lines, std::span<const float> tiers,
                                                 const classify::StructRoles* roles, float body_size) {
  std::vector<types::TextLine> out;
  out.reserve(lines.size());
  for (auto& c : lines) {
    if (out.empty()) {
      out.push_back(std::move(c));
      continue;
    }
    auto& p = out.back();
    const auto level_c = effective_heading_level(c, tiers, roles, body_size);
    // For a merged line this is computed on all its items, but its size still comes from its first
    // item.
    const auto level_p = effective_heading_level(p, tiers, roles, body_size);
    const float fs = c.items.empty() ? body_size : c.items.front().font_size;
    const float gap = p.y - c.y;
    // The texts are built only for the few pairs the geometry lets through.
    const auto words = [&](const std::string& p_text, const std::string& c_text) {
      return lx::word_count(p_text) + lx::word_count(c_text);
    };
    bool merge = false;
    if (level_c) {
      if (level_p == level_c && p.page == c.page && gap > 0.0f && gap < 2.0f * fs) {
        merge = words(lx::plain_text(p), lx::plain_text(c)) < 21;
      }
    } else if (!level_p && p.page == c.page && lx::all_bold(p) && lx::all_bold(c) && gap > 0.0f && gap < 1.6f * fs) {
      const auto p_text = lx::plain_text(p);
      const auto c_text = lx::plain_text(c);
      merge = lx::starts_lowercase(c_text) && !ends_sentence(p_text) && words(p_text, c_text) < 21;
    }
    if (merge) {
      append_line(p, std::move(c));
    } else {
      out.push_back(std::move(c));
    }
  }
  return out;
}

namespace {

// The first item's size must be from 0.95 up to under 1.2 body sizes, 9.5 to under 12 for body 10.
// Every item must be bold and within 0.5 pt of that size.
bool starts_bold_run(const types::TextLine& line, float body_size) {
  if (line.items.empty()) return false;
  const float f = line.items.front().font_size;
  if (!(f >= 0.95f * body_size && f < 1.2f * body_size)) return false;
  for (const auto& item : line.items) {
    if (!item.bold || !(std::fabs(item.font_size - f) < 0.5f)) return false;
  }
  return true;
}

}  // namespace

// A single pass over the lines. A qualifying line opens a run, which grows while the next line
// qualifies, is on the same page, lies lower by no more than the threshold and starts within 40 of
// the previous line's x. Single lines are runs too, and runs never share a line.
std::vector<BoldRun> bold_runs(std::span<const types::TextLine> lines, float body_size, float threshold) {
  std::vector<BoldRun> runs;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!starts_bold_run(lines[i], body_size)) {
      ++i;
      continue;
    }
    BoldRun run{i, i};
    while (run.last + 1 < lines.size()) {
      const auto& r = lines[run.last];
      const auto& n = lines[run.last + 1];
      const float gap = r.y - n.y;
      // starts_bold_run has already turned away empty lines, so n.items.front() has an item here.
      if (!starts_bold_run(n, body_size) || n.page != r.page || !(gap > 0.0f && gap <= threshold) ||
          !(std::fabs(n.items.front().x - r.items.front().x) <= 40.0f)) {
        break;
      }
      ++run.last;
    }
    runs.push_back(run);
    i = run.last + 1;
  }
  return runs;
}

// Only runs of two or three lines with at most 15 words between them can merge. Their left and
// right bounds come from every item's x and x + width.
std::vector<types::TextLine> merge_bold_runs(std::vector<types::TextLine> lines, float body_size, float threshold) {
  const auto runs = bold_runs(lines, body_size, threshold);
  // Index range of each page in the input.
  std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> pages;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each page records its first index and one past its last. A page's lines need not be
    // contiguous, so the scan below checks the page again.
    auto [it, fresh] = pages.try_emplace(lines[i].page, i, i + 1);
    if (!fresh) it->second.second = i + 1;
  }
  std::vector<bool> merged_run(lines.size(), false);
  std::vector<std::size_t> merged_firsts;
  for (const auto& run : runs) {
    const std::size_t count = run.last - run.first + 1;
    if (count < 2 || count > 3) continue;
    std::size_t n_words = 0;
    float left = std::numeric_limits<float>::max();
    float right = std::numeric_limits<float>::lowest();
    for (std::size_t i = run.first; i <= run.last; ++i) {
      n_words += lx::word_count(lx::plain_text(lines[i]));
      for (const auto& item : lines[i].items) {
        left = std::min(left, item.x);
        right = std::max(right, item.x + item.width);
      }
    }
    if (n_words > 15) continue;
    const auto overlaps = [&](const types::TextLine& line) {
      float lo = std::numeric_limits<float>::max();
      float hi = std::numeric_limits<float>::lowest();
      for (const auto& item : line.items) {
        lo = std::min(lo, item.x);
        hi = std::max(hi, item.x + item.width);
      }
      return lo < right && hi > left;
    };
    const auto& first = lines[run.first];
    const auto& last = lines[run.last];
    const auto [begin, end] = pages.at(first.page);
    bool above = false;
    bool below = false;
    // A line is a neighbour above when it is higher than the run's first line by no more than the
    // threshold and overlaps the run's horizontal span. Below works the same from the last line.
    // The run's own lines have up and down of zero or less, so they never count.
    for (std::size_t j = begin; j < end; ++j) {
      const auto& other = lines[j];
      if (other.items.empty() || other.page != first.page) continue;
      const float up = other.y - first.y;
      const float down = last.y - other.y;
      above = above || (up > 0.0f && up <= threshold && overlaps(other));
      below = below || (down > 0.0f && down <= threshold && overlaps(other));
    }
    const bool numbered = classify::starts_with_section_number(lx::plain_text(first));
    // This reduces to a merge when the first line starts with a section number, or when there is
    // no neighbour above or below.
    if ((above && numbered) || (!above && (numbered || !below))) {
      for (std::size_t i = run.first + 1; i <= run.last; ++i) merged_run[i] = true;
      merged_firsts.push_back(run.first);
    }
  }
  // With no run to merge, the input comes back as it came in.
  if (merged_firsts.empty()) return lines;
  std::vector<types::TextLine> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (merged_run[i]) {
      auto& into = out.back();
      // The later lines' items go onto the first line's item list with no space added, unlike
      // append_line.
      for (auto& item : lines[i].items) into.items.push_back(std::move(item));
      continue;
    }
    out.push_back(std::move(lines[i]));
  }
  return out;
}

bool bold_run_merge_disabled() {
  const char* value = std::getenv("LM_NO_MERGE");
  return value != nullptr && text::is_valid_utf8(value);
}

}  // namespace leafmill::markdown::preprocess
