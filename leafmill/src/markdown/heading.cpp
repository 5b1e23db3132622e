/*
 * Finds heading lines across a whole document and gives each a level. Every line first runs a
 * chain of rejecting tests in candidate_of, and the survivors are grouped by visual style:
 * heaviest font, left edge in 24-pt buckets, and bold majority. A group yields headings in one of
 * two ways. Its numbered members can pair with a parent or child number elsewhere (sequence_set),
 * or the whole group can pass the style, text and placement tests in classify_heading_sequences.
 * Numbered headings take their numbering depth as level; the others take unnumbered_level, which
 * works from the size ratio and the tiers.
 */
#include "markdown/heading.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "extractor/layout/geometry.hpp"
#include "markdown/analysis.hpp"
#include "markdown/classify.hpp"
#include "markdown/lexicon.hpp"

namespace leafmill::markdown::heading {

namespace lx = lexicon;

std::optional<float> dominant_font_size(std::span<const types::TextItem> items) {
  if (items.empty()) return std::nullopt;
  std::map<std::int32_t, std::size_t> totals;
  for (const auto& item : items) {
    // Sizes are keyed in rounded tenths, so 11.96 and 12.04 both land on 120. Each item weighs its
    // trimmed character count, at least 1. Example: "Hello" at 12 pt (5) against "Hi there" at 10
    // pt (8) gives 10.0.
    const std::size_t weight = std::max<std::size_t>(text::char_count(lx::trim(item.text)), 1);
    totals[lx::round_i32(item.font_size * 10.0f)] += weight;
  }
  auto best = totals.begin();
  for (auto it = totals.begin(); it != totals.end(); ++it) {
    if (it->second >= best->second) best = it;  // ascending keys: an equal total moves to the larger key
  }
  return static_cast<float>(best->first) / 10.0f;
}

// Every dot-separated chunk must be one to three ASCII digits, so a value stays at most 999.
// "1..2", a trailing dot and "1234" all fail on an empty or long chunk.
std::optional<std::vector<std::uint32_t>> parse_numbering(std::string_view word) {
  std::vector<std::uint32_t> parts;
  while (true) {
    const auto dot = word.find('.');
    const auto chunk = word.substr(0, dot);
    if (chunk.empty() || chunk.size() > 3) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : chunk) {
      if (!lx::is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    word.remove_prefix(dot + 1);
  }
}

std::optional<Numbering> section_numbering(std::string_view text) {
  const auto ws = lx::words(text);
  if (ws.empty()) return std::nullopt;
  auto word = ws.front();
  const auto closing = [](char c) { return c == '.' || c == ')' || c == ':'; };
  // The first word must end in '.', ')' or ':'. All such trailing characters are stripped, so
  // "2.3.)" becomes "2.3" with depth 2. A Roman numeral gives depth 1 with its value as the one
  // part.
  if (!closing(word.back())) return std::nullopt;
  while (!word.empty() && closing(word.back())) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  if (auto parts = parse_numbering(word)) {
    const std::size_t depth = parts->size();
    return Numbering{depth, false, std::move(*parts)};
  }
  if (const auto value = analysis::roman_value(word)) return Numbering{1, true, {*value}};
  return std::nullopt;
}

bool has_additional_decimal_numbering(std::string_view text) {
  const auto ws = lx::words(text);
  // Starts at the second word, after the leading number. Each word's edges are stripped down to
  // dots and digits, and its non-empty dot-separated chunks are counted. Example: "(3.4)" becomes
  // "3.4", two digit chunks, so true. "v2" becomes "2", one chunk, so false.
  for (std::size_t i = 1; i < ws.size(); ++i) {
    auto w = ws[i];
    const auto keep = [](char c) { return c == '.' || lx::is_ascii_digit(c); };
    while (!w.empty() && !keep(w.front())) w.remove_prefix(1);
    while (!w.empty() && !keep(w.back())) w.remove_suffix(1);
    std::size_t chunks = 0;
    bool digits_only = true;
    while (!w.empty()) {
      const auto dot = w.find('.');
      const auto chunk = w.substr(0, dot);
      if (!chunk.empty()) {
        ++chunks;
        for (const char c : chunk) digits_only = digits_only && lx::is_ascii_digit(c);
      }
      if (dot == std::string_view::npos) break;
      w.remove_prefix(dot + 1);
    }
    if (chunks >= 2 && digits_only) return true;
  }
  return false;
}

bool title_like(std::string_view text) {
  std::size_t n = 0;
  std::size_t c = 0;
  // Only words with a letter count, each judged by its first letter. "Results and Discussion":
  // n=3, c=2, 3 ≤ 4, so true. "The end of it": n=4, c=1, false. With no letters at all, max(n,1)
  // gives 1 ≤ 0, false.
  for (const auto w : lx::words(text)) {
    std::optional<char32_t> first;
    text_utils::chars::for_each_char(w, [&](char32_t ch) {
      if (!first && lx::is_alphabetic(ch)) first = ch;
    });
    if (!first) continue;
    ++n;
    if (lx::is_upper(*first)) ++c;
  }
  return std::max<std::size_t>(n, 1) <= 2 * c;
}

bool has_displaced_baseline_peer(std::span<const types::TextLine> lines, std::size_t index) {
  const auto& line = lines[index];
  std::vector<const types::TextItem*> sorted;
  for (const auto& item : line.items) sorted.push_back(&item);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return extractor::layout::total_less(a->x, b->x); });
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    // The gap runs from one item's right edge, with a negative width taken as 0, to the next
    // item's left. Sorting by x first makes it measure neighbours.
    if (sorted[i + 1]->x - (sorted[i]->x + std::max(sorted[i]->width, 0.0f)) >= 24.0f) return true;
  }
  if (line.items.empty()) return false;
  const float x = line.items.front().x;
  const auto displaced = [&](const types::TextLine& other) {
    // A peer lies within 2 pt of this line's y and starts at least 24 pt to either side of it.
    return !other.items.empty() && std::fabs(other.y - line.y) <= 2.0f && std::fabs(other.items.front().x - x) >= 24.0f;
  };
  // Lines come in page order: the page's other lines sit right before and after this one.
  for (std::size_t j = index; j > 0 && lines[j - 1].page == line.page; --j) {
    if (displaced(lines[j - 1])) return true;
  }
  for (std::size_t j = index + 1; j < lines.size() && lines[j].page == line.page; ++j) {
    if (displaced(lines[j])) return true;
  }
  return false;
}

namespace {

// One heading candidate: the heaviest font of its line, the first item's x divided by 24 and
// rounded (x=72 gives 3), the bold majority, any section number, and the line's index, dominant
// size and plain text.
struct Candidate {
  std::string font;
  std::int32_t x_bucket = 0;
  bool bold = false;
  std::optional<Numbering> numbering;
  std::size_t line_index = 0;
  float font_size = 0.0f;
  std::string text;
};

// The grouping key. The defaulted comparison orders it for the std::map of groups.
struct VisualStyle {
  std::string font;
  std::int32_t x_bucket = 0;
  bool bold = false;
  auto operator<=>(const VisualStyle&) const = default;
};

// The name with most characters; ties to the name that sorts first.
std::optional<std::string> heaviest(const std::map<std::string, std::size_t>& totals) {
  std::optional<std::string> best;
  std::size_t most = 0;
  for (const auto& [name, total] : totals) {
    // The first entry always takes the place. After that, only a strictly larger total replaces
    // it.
    if (!best || total > most) {
      best = name;
      most = total;
    }
  }
  return best;
}

std::optional<Candidate> candidate_of(const types::TextLine& line, const std::string& text, std::size_t index,
                                     float body_size) {
  if (line.items.empty()) return std::nullopt;
  const auto size = dominant_font_size(line.items);
  // The negated comparison also rejects a NaN size. With body 10, lines under 7.2 are dropped.
  if (!size || !(*size >= 0.72f * body_size)) return std::nullopt;
  // Every test below only rejects, so the cheap ones go first: most lines are body text that
  // fails on length or its last character.
  const std::size_t n_chars = text::char_count(text);
  if (n_chars < 4 || n_chars > 140) return std::nullopt;
  // text is non-empty here because it has at least four characters.
  const char last = text.back();
  if (last == ',' || last == '.' || last == ';') return std::nullopt;
  const std::size_t n_words = lx::word_count(text);
  if (n_words < 1 || n_words > 12) return std::nullopt;
  if (!lx::has_alphabetic(text)) return std::nullopt;
  auto numbering = section_numbering(text);
  // A numbered line that also carries another decimal number such as "2.1" is rejected.
  if (numbering && has_additional_decimal_numbering(text)) return std::nullopt;
  const bool bold = lx::bold_count(line).majority();
  if (classify::starts_with_bullet_marker(text) || classify::is_caption_line(text) ||
      analysis::is_toc_entry_line(text) || analysis::is_heading_fragment(text)) {
    return std::nullopt;
  }
  if (!numbering && classify::is_list_item(text)) return std::nullopt;
  // An unnumbered line must be mostly bold or have at least half of its words capitalised.
  if (!numbering && !bold && !title_like(text)) return std::nullopt;
  std::map<std::string, std::size_t> fonts;
  for (const auto& item : line.items) {
    fonts[item.font] += std::max<std::size_t>(text::char_count(lx::trim(item.text)), 1);
  }
  // items is non-empty, so fonts has an entry and heaviest returns a name.
  return Candidate{*heaviest(fonts), lx::round_i32(line.items.front().x / 24.0f), bold, std::move(numbering),
                   index, *size, text};
}

// Gives the 1-based index of the first tier within 0.5 pt. Tiers [18, 14, 12] with size 14.2 give
// 2.
std::optional<std::size_t> first_tier(std::span<const float> tiers, float size) {
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (std::fabs(size - tiers[i]) < 0.5f) return i + 1;
  }
  return std::nullopt;
}

std::size_t unnumbered_level(const Candidate& member, std::span<const float> tiers, float body_size) {
  const float r = member.font_size / body_size;
  const std::size_t n = tiers.size();
  if (n > 0 && r >= 1.05f && r < 1.2f && member.bold) {
    if (const auto level = first_tier(tiers, member.font_size)) return *level;
  }
  // Below 1.2 times body, the level sits one under the tier count, capped: 3 tiers give 4, and no
  // tiers give 2.
  if (r < 1.2f) return std::min<std::size_t>(std::max<std::size_t>(n, 1), 5) + 1;
  // With no tiers, the ratio alone decides: 2.0 and up gives 1, 1.5 and up gives 2, 1.25 and up
  // gives 3, otherwise 4.
  if (n == 0) return r >= 2.0f ? 1 : r >= 1.5f ? 2 : r >= 1.25f ? 3 : 4;
  if (const auto level = first_tier(tiers, member.font_size)) return *level;
  // With no matching tier, the cap depends on size. Body 10, size 16, tiers [18, 14]: r=1.6 and
  // neither tier lies within 0.5, so min(2,3)+1 = 3.
  return r < 1.5f ? std::min<std::size_t>(std::max<std::size_t>(n, 1), 5) + 1 : std::min<std::size_t>(n, 3) + 1;
}

bool is_pair(const types::TextLine& a, std::size_t ia, const types::TextLine& b, std::size_t ib) {
  const std::size_t apart = ia > ib ? ia - ib : ib - ia;
  // Lines fewer than three indices apart on one page never pair. A line therefore never pairs with
  // itself.
  return !(a.page == b.page && apart < 3);
}

using PartsKey = std::pair<bool, std::vector<std::uint32_t>>;

// Members that pair with a parent or a child: at most four lines lie under 3 indices from one
// line, so among any five candidates one pairs, and five decide.
std::set<std::size_t> sequence_set(std::span<const types::TextLine> lines, const std::vector<const Candidate*>& numbered) {
  constexpr std::size_t ENOUGH = 5;
  std::map<PartsKey, std::vector<const Candidate*>> by_parts;
  // "2.3.1" is listed under [2] and [2, 3]. The roman flag is part of the key, so Roman and
  // decimal numbers never mix.
  std::map<PartsKey, std::vector<const Candidate*>> by_prefix;  // members below each proper prefix
  for (const auto* m : numbered) {
    const auto& parts = m->numbering->parts;
    by_parts[{m->numbering->roman, parts}].push_back(m);
    for (std::size_t k = 1; k < parts.size(); ++k) {
      by_prefix[{m->numbering->roman, std::vector<std::uint32_t>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(k))}]
          .push_back(m);
    }
  }
  const auto pairs_with_any = [&](const Candidate* m, const std::vector<const Candidate*>& others) {
    for (std::size_t i = 0; i < others.size() && i < ENOUGH; ++i) {
      if (is_pair(lines[m->line_index], m->line_index, lines[others[i]->line_index], others[i]->line_index)) return true;
    }
    return false;
  };
  std::set<std::size_t> out;
  for (const auto* m : numbered) {
    const auto& parts = m->numbering->parts;
    bool joined = false;
    // Children are the members whose numbering extends this one, such as "2.1" under "2".
    if (const auto kids = by_prefix.find({m->numbering->roman, parts}); kids != by_prefix.end()) {
      joined = pairs_with_any(m, kids->second);
    }
    // Parents are the members whose whole numbering is a proper prefix of this one. A lone "3."
    // with neither stays out.
    for (std::size_t k = 1; !joined && k < parts.size(); ++k) {
      const auto parents = by_parts.find(
          {m->numbering->roman, std::vector<std::uint32_t>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(k))});
      if (parents != by_parts.end()) joined = pairs_with_any(m, parents->second);
    }
    if (joined) out.insert(m->line_index);
  }
  return out;
}

}  // namespace

// Builds each line's plain text once, then hands over to the overload below.
LevelMap classify_heading_sequences(std::span<const types::TextLine> lines, std::span<const float> tiers,
                                    const LineSet& excluded, float body_size) {
  std::vector<std::string> plain;
  plain.reserve(lines.size());
  for (const auto& line : lines) plain.push_back(lx::plain_text(line));
  return classify_heading_sequences(lines, plain, tiers, excluded, body_size);
}

LevelMap classify_heading_sequences(std::span<const types::TextLine> lines, std::span<const std::string> plain,
                                    std::span<const float> tiers, const LineSet& excluded, float body_size) {
  LevelMap result;
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Excluded lines cannot be candidates, yet they still feed the body font and x-bucket totals
    // below. They are left out only of non_empty.
    if (excluded.contains(i)) continue;
    if (auto c = candidate_of(lines[i], plain[i], i, body_size)) candidates.push_back(std::move(*c));
  }
  if (candidates.empty()) return result;

  std::map<std::string, std::size_t> body_fonts;
  std::map<std::int32_t, std::size_t> buckets;
  std::size_t non_empty = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    for (const auto& item : line.items) {
      // Body statistics count characters of non-bold items per font. X buckets count characters of
      // lines that are not mostly bold.
      if (!item.bold) body_fonts[item.font] += text::char_count(lx::trim(item.text));
    }
    if (!line.items.empty() && !lx::bold_count(line).majority()) {
      buckets[lx::round_i32(line.items.front().x / 24.0f)] += text::char_count(plain[i]);
    }
    if (!excluded.contains(i) && !line.items.empty()) ++non_empty;
  }
  const auto body_font = heaviest(body_fonts);
  std::optional<std::int32_t> body_bucket;
  std::size_t most = 0;
  for (const auto& [bucket, total] : buckets) {
    // The bucket with the most characters wins. On a tie the smaller bucket, which comes first,
    // stays.
    if (!body_bucket || total > most) {
      body_bucket = bucket;
      most = total;
    }
  }
  // True when candidates exceed 20 % of the non-empty lines: 25 candidates among 100 lines gives
  // 2500 > 2000.
  const bool too_many = candidates.size() * 100 > non_empty * 20;
  // Groups larger than a fifth of the non-empty lines, and never smaller than 4, are skipped: 100
  // lines allow 20.
  const std::size_t largest_group = std::max<std::size_t>(non_empty / 5, 4);

  std::map<VisualStyle, std::vector<const Candidate*>> groups;
  for (const auto& c : candidates) groups[{c.font, c.x_bucket, c.bold}].push_back(&c);

  for (const auto& [style, members] : groups) {
    if (members.size() < 2 || members.size() > largest_group) continue;
    // A weak group is not bold, comes from a document with too many candidates, or uses the body
    // font. Only its sequence members can become headings.
    const bool weak = !style.bold || too_many || (body_font && *body_font == style.font);
    std::vector<const Candidate*> numbered;
    for (const auto* m : members) {
      if (!m->numbering) continue;
      // A numbered member enters the sequence test only if it is at least 1.05 times body, or bold
      // in a font other than the body font.
      if (m->font_size >= 1.05f * body_size || (m->bold && (!body_font || m->font != *body_font))) numbered.push_back(m);
    }
    const auto sequence = sequence_set(lines, numbered);
    float smallest = members.front()->font_size;
    float largest = smallest;
    for (const auto* m : members) {
      smallest = std::min(smallest, m->font_size);
      largest = std::max(largest, m->font_size);
    }
    // The text tests apply only when the sizes spread less than 0.4 pt. Wider groups skip them.
    const bool narrow = largest - smallest < 0.4f;
    bool texts_pass = false;
    if (narrow) {
      std::set<std::string> distinct;
      texts_pass = true;
      for (const auto* m : members) {
        distinct.insert(lx::lower(m->text));
        const auto ws = lx::words(m->text);
        const bool tail = !ws.empty() && lx::contains(lx::GROUP_TAIL_WORDS, text::ascii_lower(ws.back()));
        const bool letter_number = ws.size() == 2 && text::char_count(ws[0]) == 1 &&
                                   lx::is_alphabetic(*text_utils::chars::first_char(ws[0])) &&
                                   std::all_of(ws[1].begin(), ws[1].end(), lx::is_ascii_digit);
        // A member fails on a trailing hyphen, a last word from GROUP_TAIL_WORDS, a
        // letter-and-number pair such as "A 12", or a displaced peer. The group also needs two
        // distinct lowercased texts.
        if (m->text.ends_with('-') || tail || letter_number || has_displaced_baseline_peer(lines, m->line_index)) {
          texts_pass = false;
        }
      }
      texts_pass = texts_pass && distinct.size() >= 2;
    }
    bool all_members = false;
    if (!weak && (!narrow || texts_pass)) {
      // The group must start at least 4 buckets, about 96 pt, from the body text's bucket.
      all_members = body_bucket.has_value() &&
                    std::abs(static_cast<std::int64_t>(members.front()->x_bucket) - *body_bucket) >= 4;
      for (std::size_t i = 0; all_members && i < members.size(); ++i) {
        const auto* m = members[i];
        // Candidates were pushed in ascending line order, so members are ascending too. Each
        // member must share the first member's page, be under 0.95 times body, and lie at least 4
        // lines after the previous one.
        all_members = lines[m->line_index].page == lines[members.front()->line_index].page &&
                      m->font_size < 0.95f * body_size &&
                      (i == 0 || m->line_index - members[i - 1]->line_index >= 4);
      }
    }
    for (const auto* m : members) {
      // Each candidate falls in exactly one group, so a line gets at most one level.
      if (!all_members && !sequence.contains(m->line_index)) continue;
      // Numbered depth is clamped to 1–6: "2.3.1" gives 3.
      result[m->line_index] = m->numbering ? std::min<std::size_t>(std::max<std::size_t>(m->numbering->depth, 1), 6)
                                           : unnumbered_level(*m, tiers, body_size);
    }
  }
  return result;
}

std::vector<float> bold_line_sizes(std::span<const types::TextLine> lines, float body_size) {
  std::vector<float> sizes;
  for (const auto& line : lines) {
    // Only the first item's bold flag and size are read. A NaN ratio fails the test below and is
    // skipped.
    if (line.items.empty() || !line.items.front().bold) continue;
    const float size = line.items.front().font_size;
    if (!(size / body_size >= 1.05f)) continue;
    if (!lx::has_alphabetic(lx::plain_text(line))) continue;
    sizes.push_back(size);
  }
  return sizes;
}

}  // namespace leafmill::markdown::heading
