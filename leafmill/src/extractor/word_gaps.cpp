/*
 * Decides where spaces belong inside PDF text whose glyphs are pushed apart by character spacing,
 * word spacing or TJ offsets, rather than by space characters. Gap units come from the font's
 * space width and are measured in thousandths of the font size. Those units drive three checks:
 * whether a short string gets inner spaces, whether a TJ array is evenly tracked lettering, and
 * when a deferred rewrite or a pending space is applied once the next text position is known. It
 * also composes spacing accents with their base letters and derives a join threshold from the gaps
 * between neighbouring items.
 */
#include "word_gaps.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "text/text_utils_chars.hpp"
#include "leafmill/text_utils.hpp"
#include "merge.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::word_gaps {

namespace {

namespace chars = text_utils::chars;
using content_decode::Operand;

bool is_alphanumeric(char32_t c) { return chars::is_alphabetic(c) || chars::is_numeric(c); }

// Fonts flagged two_byte read two bytes per character code; all others read one.
std::size_t code_width(const fonts::FontWidthInfo* width_info) { return width_info && width_info->two_byte ? 2 : 1; }

// A single 0x20, or 0x00 0x20 in a two-byte font, counts as a space code; only those codes add
// word spacing below.
bool is_space_code(std::string_view code) {
  return (code.size() == 1 && code[0] == ' ') || (code.size() == 2 && code[0] == '\0' && code[1] == ' ');
}

bool holds_visible(std::string_view text) {
  return chars::any_char(text, [](char32_t c) { return !::text::is_white_space(c); });
}

}  // namespace

// The result is in thousandths of the font size, never below 80, and 120 without width info; for
// example space_width 250 and scale 0.001 give 0.4 × 250 × 0.001 × 1000 = 100.
float tracking_unit(const fonts::FontWidthInfo* width_info) {
  if (!width_info) return 120.0f;
  return std::max(0.4f * static_cast<float>(width_info->space_width) * width_info->scale * 1000.0f, 80.0f);
}

// Uses gap_space_width when the font has one and otherwise falls back to the tracking unit.
float word_gap_unit(const fonts::FontWidthInfo* width_info) {
  if (!width_info || !width_info->gap_space_width) return tracking_unit(width_info);
  return std::max(0.4f * static_cast<float>(*width_info->gap_space_width) * width_info->scale * 1000.0f, 80.0f);
}

// No space goes where either side is missing, white space, spaceless CJK or right-to-left, or
// where the right character is closing punctuation or a closing quote that attaches to the word
// before it.
bool junction_takes_space(std::optional<char32_t> left, std::optional<char32_t> right) {
  if (!left || !right) return false;
  for (const char32_t c : {*left, *right}) {
    if (::text::is_white_space(c) || is_spaceless_cjk(c) || text_utils::is_rtl_char(c)) return false;
  }
  switch (*right) {
    case U'!': case U'%': case U')': case U',': case U'.': case U':': case U';': case U'?': case U']': case U'}':
    case U'\u00BB': case U'\u2019': case U'\u201D':
      return false;
    default:
      return true;
  }
}

// True only for one or two codes whose widths are all listed and all zero, i.e. marks that take no
// advance; an odd byte count in a two-byte font, an empty string or an empty width table gives
// false.
bool is_dependent_sign(std::string_view bytes, const fonts::FontWidthInfo* width_info) {
  if (!width_info) return false;
  const std::size_t k = code_width(width_info);
  if (k == 2 && bytes.size() % 2 != 0) return false;
  const std::size_t codes = (bytes.size() + k - 1) / k;
  if (codes < 1 || codes > 2) return false;
  if (width_info->widths.empty()) return false;
  for (std::size_t i = 0; i < bytes.size(); i += k) {
    std::uint16_t code = static_cast<unsigned char>(bytes[i]);
    if (k == 2) code = static_cast<std::uint16_t>(code << 8 | static_cast<unsigned char>(bytes[i + 1]));
    const auto it = width_info->widths.find(code);
    if (it == width_info->widths.end() || it->second != 0) return false;
  }
  return true;
}

// The TJ number is scaled to text space as size × v / 1000; for size 10 and v 50 the shift is 0.5,
// which takes back a spacing of 0.6 because 0.42 ≤ 0.5 ≤ 0.6 + 1.2.
bool offset_takes_spacing_back(const Operand& element, float spacing, float size) {
  const auto v = element.number();
  if (!v || !(*v > 0.0f) || !(spacing > 0.0f)) return false;
  const float shift = size * *v / 1000.0f;
  return 0.7f * spacing <= shift && shift <= spacing + 0.12f * std::fabs(size);
}

// Uppercase letters, digits, CJK, white space and this punctuation set are what letter-spaced
// display text is allowed to contain.
bool is_tracked_display_glyph(char32_t c) {
  if (chars::is_upper(c) || chars::is_numeric(c) || is_spaceless_cjk(c) || ::text::is_white_space(c)) return true;
  switch (c) {
    case U'!': case U'"': case U'&': case U'\'': case U',': case U'-': case U'.': case U'/': case U':': case U';':
    case U'?': case U'\u2010': case U'\u2013': case U'\u2014': case U'\u2019': case U'\u201C': case U'\u201D':
    case U'\u2022': case U'\u2026': case U'\u00B7':
      return true;
    default:
      return false;
  }
}

// Only strings of two or three codes qualify, and only if some inner gap is wider than `unit`;
// size 10 with char_spacing 1.5 gives 150 thousandths, which beats a unit of 100.
std::optional<std::pair<std::string, WordGapCandidate>> word_gap_candidate(
    std::string_view bytes, std::string_view text, const fonts::FontWidthInfo* width_info, float size,
    float char_spacing, float word_spacing, float unit, const FontDecoder& decode) {
  if (!(size > 0.0f)) return std::nullopt;
  const std::size_t k = code_width(width_info);
  if (bytes.size() % k != 0) return std::nullopt;
  const std::size_t count = bytes.size() / k;
  if (count < 2 || count > 3) return std::nullopt;
  auto code = [&](std::size_t i) { return bytes.substr(i * k, k); };
  auto thousandths = [&](float spacing) { return spacing / size * 1000.0f; };
  bool wide = false;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const float raw = char_spacing + (is_space_code(code(i)) ? word_spacing : 0.0f);
    wide = wide || thousandths(raw) > unit;
  }
  if (!wide) return std::nullopt;
  std::vector<std::string> pieces;
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    auto glyph = decode(code(i));
    if (!glyph) return std::nullopt;
    joined += *glyph;
    pieces.push_back(std::move(*glyph));
  }
  // The decoded pieces must rebuild the item's text exactly, so that the spaced text can replace
  // it one for one.
  if (joined != text) return std::nullopt;
  std::string spaced;
  bool added = false;
  for (std::size_t i = 0; i < count; ++i) {
    spaced += pieces[i];
    if (i + 1 == count) break;
    // Here word spacing counts only when the space code decoded to a visible glyph.
    const float spacing =
        char_spacing + (is_space_code(code(i)) && holds_visible(pieces[i]) ? word_spacing : 0.0f);
    if (thousandths(spacing) > unit && junction_takes_space(chars::last_char(pieces[i]), chars::first_char(pieces[i + 1]))) {
      spaced += ' ';
      added = true;
    }
  }
  if (!added) return std::nullopt;
  // The spacing after the last code is returned separately, because no junction inside the string
  // shows it.
  const float trailing = char_spacing + (is_space_code(code(count - 1)) ? word_spacing : 0.0f);
  return std::pair{std::move(spaced), WordGapCandidate{trailing}};
}

// Returns the typical gap, in thousandths, between single-code strings of a TJ array that spaces
// its letters evenly, or nothing when the array does not look like such tracking.
std::optional<float> tj_tracking(std::span<const Operand> elements, const fonts::FontWidthInfo* width_info,
                                 const FontDecoder& decode, float unit) {
  const std::size_t k = code_width(width_info);
  // Only dependent signs fold away below: any other string longer or shorter than one code stays
  // in the array and rules the tracking out, so most arrays of running text end here.
  for (const auto& element : elements) {
    const auto* s = element.get<content_decode::String>();
    if (s && !s->bytes.empty() && s->bytes.size() != k && !is_dependent_sign(s->bytes, width_info)) return std::nullopt;
  }
  struct Entry {
    bool is_number = false;
    float number = 0.0f;
    std::string_view bytes;
    bool dependent = false;
  };
  std::vector<Entry> entries;
  for (const auto& element : elements) {
    if (auto v = element.number()) {
      entries.push_back({true, *v, {}, false});
    } else if (const auto* s = element.get<content_decode::String>(); s && !s->bytes.empty()) {
      entries.push_back({false, 0.0f, s->bytes, is_dependent_sign(s->bytes, width_info)});
    }
  }
  std::vector<Entry> output;
  // A zero-width sign between two numbers, with ordinary strings beyond them, is dropped and its
  // numbers merge: [A, -200, sign, -100, B] becomes [A, -300, B], one gap of 300.
  for (std::size_t m = 0; m < entries.size(); ++m) {
    const auto& e = entries[m];
    const bool foldable = !e.is_number && e.dependent && m > 0 && entries[m - 1].is_number &&
                          m + 1 < entries.size() && entries[m + 1].is_number &&
                          (m < 2 || (!entries[m - 2].is_number && !entries[m - 2].dependent)) &&
                          (m + 2 == entries.size() || (!entries[m + 2].is_number && !entries[m + 2].dependent)) &&
                          !output.empty() && output.back().is_number;
    if (foldable) {
      output.back().number += entries[m + 1].number;
      ++m;
      continue;
    }
    output.push_back(e);
  }
  std::vector<float> gaps;
  bool seen_string = false;
  std::size_t numbers = 0;
  float sum = 0.0f;
  // Each gap is the negated single number between consecutive strings, and adjacent strings give a
  // gap of 0. More than one number after a string rejects the array, while numbers before the
  // first string are ignored.
  for (const auto& e : output) {
    if (e.is_number) {
      ++numbers;
      sum += e.number;
      if (seen_string && numbers > 1) return std::nullopt;
      continue;
    }
    // Every string left after folding must be exactly one code.
    if (e.bytes.size() != k) return std::nullopt;
    if (seen_string) gaps.push_back(-sum);
    seen_string = true;
    numbers = 0;
    sum = 0.0f;
  }
  // At least three strings, i.e. two gaps, are needed.
  if (gaps.size() < 2) return std::nullopt;
  for (const float gap : gaps) {
    if (gap < 0.0f) return std::nullopt;
  }
  // Two medians are taken so that wide word gaps do not pull the result up: for gaps [100, 110,
  // 120, 500] and unit 100, m1 is 110, 500 is dropped as above 210, and m2 is 110.
  std::vector<float> sorted = gaps;
  std::stable_sort(sorted.begin(), sorted.end());
  const float m1 = sorted[(sorted.size() - 1) / 2];
  std::vector<float> kept;
  for (const float gap : sorted) {
    if (gap <= unit + m1) kept.push_back(gap);
  }
  const float m2 = kept[(kept.size() - 1) / 2];
  // With unit 100 the accepted range is 50 to 300.
  if (m2 < 0.5f * unit || m2 > std::min(3.0f * unit, 450.0f)) return std::nullopt;
  std::string all;
  for (const auto& e : output) {
    if (e.is_number) continue;
    auto glyph = decode(e.bytes);
    if (!glyph) return std::nullopt;
    all += *glyph;
  }
  std::size_t alphanumeric = 0;
  std::size_t other = 0;
  chars::for_each_char(all, [&](char32_t c) {
    if (::text::is_white_space(c)) return;
    (is_alphanumeric(c) ? alphanumeric : other) += 1;
  });
  // The decoded text must hold at least as many letters and digits as other visible characters.
  if (alphanumeric < other) return std::nullopt;
  // Wide tracking, from min(1.25 × unit, 140) up, is accepted only for display-style glyphs.
  if (m2 >= std::min(1.25f * unit, 140.0f) && !chars::all_chars(all, is_tracked_display_glyph)) return std::nullopt;
  return m2;
}

// Applies the deferred spaced text only while the run's item is still the last one and the next
// text position, mapped through the CTM, lies on the run's line.
void PendingWordGaps::resolve(std::vector<types::TextItem>& items, const Matrix& ctm, float tx, float ty) const {
  const float dx = direction_x;
  const float dy = direction_y;
  const float length2 = dx * dx + dy * dy;
  if (items.empty() || item_index != items.size() - 1 || !(length2 > 0.0f)) return;
  const auto [a, b, c, d, e, f] = ctm;
  const float px = a * tx + c * ty + e;
  const float py = b * tx + d * ty + f;
  const float delta_x = px - origin_x;
  const float delta_y = py - origin_y;
  // The cross product of direction and displacement, divided by the squared direction length,
  // measures how far the next position lies off the line; more than 0.2 of the font size means a
  // different line.
  if (std::fabs(dy * delta_x - dx * delta_y) / length2 > 0.2f * std::fabs(font_size)) return;
  if (!(expected_gap > 0.0f)) return;
  // The negated projection of the displacement on the direction is how far the position moved
  // back, and the same 70% to +12% band as offset_takes_spacing_back applies.
  const float back = -(dx * delta_x + dy * delta_y) / length2;
  if (0.7f * expected_gap <= back && back <= expected_gap + 0.12f * std::fabs(font_size)) {
    items[item_index].text = text;
  }
}

// Maps a spacing accent to its combining mark so that compose_letter_and_mark can compose it with
// a letter.
std::optional<char32_t> combining_form_of_spacing_accent(char32_t c) {
  switch (c) {
    case 0x00B4: return 0x0301;  // acute
    case 0x0060: return 0x0300;  // grave
    case 0x02C6: return 0x0302;  // circumflex
    case 0x02DC: return 0x0303;  // tilde
    case 0x00A8: return 0x0308;  // dieresis
    case 0x02DD: return 0x030B;  // double acute
    case 0x02D8: return 0x0306;  // breve
    case 0x02C7: return 0x030C;  // caron
    case 0x00B8: return 0x0327;  // cedilla
    case 0x02DB: return 0x0328;  // ogonek
    case 0x02DA: return 0x030A;  // ring
    case 0x00AF: return 0x0304;  // macron
    case 0x02D9: return 0x0307;  // dot above
    default: return std::nullopt;
  }
}

// NFC turns "e" plus U+0301 into "é"; if the normalizer is unavailable or fails, the letter is
// returned followed by the uncomposed mark.
std::string compose_letter_and_mark(std::string_view letter, char32_t mark) {
  // TeX sets accents over a dotless i or j: the accent takes the place of the dot.
  if (letter == "\u0131") letter = "i";
  if (letter == "\u0237") letter = "j";
  icu::UnicodeString joined = icu::UnicodeString::fromUTF8(icu::StringPiece(letter.data(), static_cast<std::int32_t>(letter.size())));
  joined.append(static_cast<UChar32>(mark));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_SUCCESS(status)) {
    const icu::UnicodeString composed = nfc->normalize(joined, status);
    if (U_SUCCESS(status)) return composed.toUTF8String(out);
  }
  return joined.toUTF8String(out);
}

}  // namespace leafmill::extractor::word_gaps

namespace leafmill::extractor::content_stream {

namespace {

// The rotation is normalised into [0, 360) first, so -30 becomes 330 and counts as horizontal.
bool horizontal(float rotation) {
  float r = std::fmod(rotation, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r <= 45.0f || r >= 315.0f;
}

}  // namespace

bool takes_word_space(char32_t c) {
  const bool alphanumeric = text_utils::chars::is_alphabetic(c) || text_utils::chars::is_numeric(c);
  return alphanumeric && !text_utils::is_rtl_char(c);
}

// Records a blank run that follows the last item on its line and may stand for a word space. A
// blank that continues the previous pending space, within 0.2 size in y and 0.1 size in x, only
// extends its end.
std::optional<PendingSpace> PendingSpace::note(const std::optional<PendingSpace>& previous,
                                               const std::vector<types::TextItem>& items,
                                               const geometry::RunGeometry& blank, std::uint32_t page) {
  if (items.empty()) return std::nullopt;
  const std::size_t last = items.size() - 1;
  if (previous && previous->item_index == last && horizontal(blank.rotation) &&
      std::fabs(blank.y - previous->y) <= 0.2f * previous->size &&
      std::fabs(blank.x - previous->end_x) <= 0.1f * previous->size) {
    PendingSpace kept = *previous;
    kept.end_x = std::max(previous->end_x, blank.x + blank.width);
    return kept;
  }
  const auto& item = items[last];
  if (item.page != page || !item.kind.is_text() || !horizontal(item.rotation)) return std::nullopt;
  const auto last_char = text_utils::chars::last_char(item.text);
  // A new pending space needs a horizontal text item on this page ending in a left-to-right letter
  // or digit with a nonzero size. For size 10 the blank must be under 2 wide and start between -1
  // and 5 from the item's end.
  if (!last_char || !takes_word_space(*last_char) || item.font_size == 0.0f) return std::nullopt;
  const float s = std::fabs(item.font_size);
  if (!horizontal(blank.rotation) || !(blank.width > 0.0f) || !(blank.width < 0.2f * s) ||
      std::fabs(blank.y - item.y) > 0.2f * s) {
    return std::nullopt;
  }
  const float gap = blank.x - (item.x + item.width);
  if (gap < -0.1f * s || gap > 0.5f * s) return std::nullopt;
  return PendingSpace{last, blank.x + blank.width, blank.y, s};
}

// Appends one space to the last item when the next run starts with a letter or digit at a similar
// size and on the same line, no further than 0.3 size past the blank.
void PendingSpace::resolve(std::optional<PendingSpace> pending, std::vector<types::TextItem>& items,
                           const geometry::RunGeometry& run, std::string_view text, float size) {
  if (!pending || items.empty() || pending->item_index != items.size() - 1 || !horizontal(run.rotation) ||
      text.empty()) {
    return;
  }
  const auto first = text_utils::chars::first_char(text);
  if (!first || !takes_word_space(*first)) return;
  const float ratio = std::fabs(size) / pending->size;
  // 1.1764705 is 1 / 0.85, so sizes may differ by the same factor either way.
  if (!(ratio >= 0.85f && ratio <= 1.1764705f)) return;
  if (std::fabs(run.y - pending->y) > 0.2f * pending->size) return;
  const float gap = run.x - pending->end_x;
  if (gap < -0.1f * pending->size || gap > 0.3f * pending->size) return;
  auto& target = items[pending->item_index].text;
  const auto last = text_utils::chars::last_char(target);
  if (!last || !::text::is_white_space(*last)) target += ' ';
}

}  // namespace leafmill::extractor::content_stream

namespace leafmill::text_utils {

// Gaps are measured between consecutive items in units of the earlier item's font size, whichever
// way they are ordered, skipping CJK junctions and gaps outside 0 to 3.
float compute_canva_join_threshold(std::span<const types::TextItem> items) {
  std::vector<float> gaps;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const auto& previous = items[i - 1];
    const auto& current = items[i];
    const auto left = chars::last_char(::text::trim(previous.text));
    const auto right = chars::first_char(::text::trim(current.text));
    if ((left && is_cjk_char(*left)) || (right && is_cjk_char(*right))) continue;
    if (!(previous.width > 0.0f) || !(previous.font_size > 0.0f)) continue;
    const float gap = previous.x <= current.x ? (current.x - (previous.x + previous.width)) / previous.font_size
                                              : (previous.x - (current.x + current.width)) / previous.font_size;
    if (gap >= 0.0f && gap <= 3.0f) gaps.push_back(gap);
  }
  // Fewer than eight gaps, or any gap under 0.4, falls back to 0.1; otherwise the upper median
  // times 1.55 is clamped to [0.5, 2], so a median of 0.6 gives 0.93.
  if (gaps.size() < 8 || *std::min_element(gaps.begin(), gaps.end()) < 0.4f) return 0.1f;
  std::stable_sort(gaps.begin(), gaps.end());
  return std::clamp(gaps[gaps.size() / 2] * 1.55f, 0.5f, 2.0f);
}

}  // namespace leafmill::text_utils
