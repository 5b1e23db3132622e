/*
 * Merges the raw text items of a page into one item per run of text on a line.
 * merge_text_items_with_clips first composes spacing accents into their base letters and drops the
 * consumed accents with their clips, then builds the line groups and each line's column starts.
 * Each line is handed to a LineMerger together with the column starts of up to two lines above and
 * below it; the merger starts a run at an item and joins the following items while size, style,
 * gap, clip, cell and column tests allow, adding a space where the gap exceeds a word-space
 * threshold. Each run is emitted as a copy of its first item with the joined text and a widened
 * box.
 */
#include "extractor/merge.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <string>

#include "leafmill/text_utils.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::extractor {
namespace {

namespace chars = text_utils::chars;
using clip_boundaries::ClipRect;

constexpr float INF = std::numeric_limits<float>::infinity();

// Spacing accents drawn as glyphs of their own, and the combining mark each composes as.
struct Accent {
  char32_t spacing;
  char32_t combining;
};
constexpr Accent ACCENTS[] = {
    {0x0060, 0x0300}, {0x00A8, 0x0308}, {0x00AF, 0x0304}, {0x00B4, 0x0301}, {0x00B8, 0x0327},
    {0x02C6, 0x0302}, {0x02C7, 0x030C}, {0x02D8, 0x0306}, {0x02D9, 0x0307}, {0x02DA, 0x030A},
    {0x02DB, 0x0328}, {0x02DC, 0x0303}, {0x02DD, 0x030B},
};

// The combining mark of a one-character spacing-accent text.
std::optional<char32_t> accent_mark(std::string_view text) {
  std::size_t length = 0;
  if (text.empty()) {
    return std::nullopt;
  }
  // The decoding must use up the whole text, so an accent followed by anything, even a space, is
  // not taken for an accent.
  const char32_t c = text::decode_one(text, length);
  if (length != text.size()) {
    return std::nullopt;
  }
  for (const auto& accent : ACCENTS) {
    if (accent.spacing == c) {
      return accent.combining;
    }
  }
  return std::nullopt;
}

float normalized_rotation(float rotation) {
  // fmod keeps the sign of its argument, so negatives are lifted: −90 gives 270 and 450 gives 90.
  float r = std::fmod(rotation, 360.0f);
  if (r < 0.0f) {
    r += 360.0f;
  }
  return r;
}

// Both the accent and its base must pass: upright text with a measured positive width and no
// right-to-left character.
bool accent_eligible(const types::TextItem& item) {
  return item.kind.is_text() && item.rotation == 0.0f && item.width_is_measured && item.width > 0.0f &&
         !chars::any_char(item.text, text_utils::is_rtl_char);
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// An ASCII letter, or an alphabetic character from U+00AA up.
bool is_letter(char32_t c) { return is_ascii_letter(c) || (c >= 0xAA && chars::is_alphabetic(c)); }
bool is_lower_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= 0xAA && chars::is_lower(c)); }
bool is_upper_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && chars::is_upper(c)); }
bool is_digit_or_numeric(char32_t c) { return is_ascii_digit(c) || chars::is_numeric(c); }

bool ends_in_white_space(std::string_view text) {
  const auto c = chars::last_char(text);
  return c && text::is_white_space(*c);
}

bool starts_with_white_space(std::string_view text) {
  const auto c = chars::first_char(text);
  return c && text::is_white_space(*c);
}

bool numeric_only(std::string_view text) {
  // The trimmed text must be non-empty, so an all-space text never counts as numeric.
  const auto t = text::trim(text);
  return !t.empty() && chars::all_chars(t, is_digit_or_numeric);
}

bool inside_clip(const types::TextItem& item, const ClipRect& clip) {
  // Only roughly upright items (within 45 degrees) with a finite measured box can be inside, with
  // 0.01 of slack on every side; an unmeasured or zero-width item never is, so its clip cannot
  // split a run.
  const float r = normalized_rotation(item.rotation);
  return (r <= 45.0f || r >= 315.0f) && item.width_is_measured && item.width > 0.0f && std::isfinite(item.width) &&
         std::isfinite(item.x) && std::isfinite(item.y) && item.x >= clip.min_x - 0.01f &&
         item.x + item.width <= clip.max_x + 0.01f && item.y >= clip.min_y - 0.01f && item.y <= clip.max_y + 0.01f;
}

bool is_presentation_form(char32_t c) { return (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE); }

// Presentation forms by their compatibility composition, U+FFFE glue removed.
std::string emitted_text(std::string text) {
  // Text without such characters comes back untouched and the normaliser is never loaded.
  if (!chars::any_char(text, [](char32_t c) { return is_presentation_form(c) || c == 0xFFFE; })) {
    return text;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::string out;
  out.reserve(text.size());
  chars::for_each_char(text, [&](char32_t c) {
    if (c == 0xFFFE) {
      return;
    }
    // When the NFKC instance is unavailable, or a character fails to normalise, the character is
    // kept as drawn.
    if (is_presentation_form(c) && nfkc != nullptr && U_SUCCESS(status)) {
      UErrorCode error = U_ZERO_ERROR;
      const auto normal = nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), error);
      if (U_SUCCESS(error)) {
        normal.toUTF8String(out);
        return;
      }
    }
    text::append_utf8(out, c);
  });
  return out;
}

// Step 2 of the merge: each accent joins the neighbour it overlaps more, the one before on a tie.
void compose_accents(std::vector<types::TextItem>& items, const std::vector<bool>& excluded,
                     std::vector<bool>& consumed) {
  // excluded may be shorter than items; missing entries count as not excluded.
  auto is_excluded = [&](std::size_t i) { return i < excluded.size() && excluded[i]; };
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (is_excluded(i) || !accent_mark(items[i].text)) {
      continue;
    }
    std::optional<std::pair<std::size_t, AccentFit>> winner;
    // An accent is never a base. The item before is tried first and the one after replaces it only
    // with strictly more overlap, which gives the tie rule; the item before offers its last glyph,
    // the one after its first.
    auto consider = [&](std::size_t c, bool from_end) {
      if (is_excluded(c) || accent_mark(items[c].text)) {
        return;
      }
      const auto fit = accent_overlap(items[i], items[c], from_end);
      if (fit && (!winner || fit->overlap > winner->second.overlap)) {
        winner = {c, *fit};
      }
    };
    if (i > 0) {
      consider(i - 1, true);
    }
    if (i + 1 < items.size()) {
      consider(i + 1, false);
    }
    if (!winner) {
      continue;
    }
    // The base's text is rewritten in place over the byte range of its end glyph; the accent is
    // only marked here and is removed by the caller.
    auto& text = items[winner->first].text;
    const auto& glyph = winner->second.glyph;
    std::string composed;
    text::append_utf8(composed, winner->second.composed);
    text.replace(glyph.start, glyph.end - glyph.start, composed);
    consumed[i] = true;
  }
}

// Where a line starts a column behind a gap too wide to join, where the line itself starts, the
// middle of the line's first cell (the text before that gap) and the line's baseline.
struct ColumnStart {
  float x = 0.0f;
  float line_left = 0.0f;
  float first_centre = 0.0f;
  float y = 0.0f;
};

// One run of a line under construction.
struct Run {
  std::size_t first = 0;  // position in the line of the item that gives size, style and fields
  std::size_t last = 0;
  std::string text;
  float left = 0.0f;
  float right = 0.0f;
  // The right edge by effective_merge_width, from which gaps are measured; right keeps the
  // measured edge for the emitted box.
  float effective_right = 0.0f;
  // The OR of pua_remapped over the run's items.
  bool decoder_flag = false;
};

// Merges one line into runs: a run starts at an item and grows while join accepts the next item in
// merge order; the first refused item starts the next run, so every item lands in exactly one run
// and runs keep merge order.
class LineMerger {
 public:
  LineMerger(const LineGroup& line, std::span<const types::TextItem> items,
             std::span<const std::optional<ClipRect>> clips, bool any_clip, const TableCellIds* table_cells,
             std::span<const ColumnStart> neighbour_columns)
      : line_(line),
        items_(items),
        clips_(clips),
        any_clip_(any_clip),
        table_cells_(table_cells),
        neighbour_columns_(neighbour_columns) {}

  void merge_into(std::vector<types::TextItem>& out) {
    std::size_t p = 0;
    while (p < line_.items.size()) {
      Run run = start(p);
      // The cached letter-spaced stretch belongs to one run and must be looked up anew for each
      // run.
      tracked_known_ = false;
      std::size_t q = p + 1;
      while (q < line_.items.size()) {
        if (!join(run, q)) {
          break;
        }
        ++q;
      }
      out.push_back(emit(std::move(run)));
      p = q;
    }
  }

 private:
  const types::TextItem& item(std::size_t k) const { return items_[line_.items[k]]; }
  std::string_view text(std::size_t k) const { return line_.text(k, items_); }
  const std::optional<ClipRect>& clip(std::size_t k) const {
    // Items past the end of clips have none; a static empty optional gives a lasting reference for
    // them.
    static const std::optional<ClipRect> none;
    const auto i = line_.items[k];
    return i < clips_.size() ? clips_[i] : none;
  }

  Run start(std::size_t p) const {
    const auto& it = item(p);
    Run run;
    run.first = p;
    run.last = p;
    run.text = std::string(text(p));
    run.left = it.x;
    run.right = it.x + it.width;
    run.effective_right = it.x + effective_merge_width(it);
    run.decoder_flag = it.pua_remapped;
    return run;
  }

  float gap(const Run& run, std::size_t q) const {
    // Left to right: from the run's effective right edge to the next item's x, negative when they
    // overlap.
    if (!line_.rtl_reordered) {
      return item(q).x - run.effective_right;
    }
    // Right-to-left reordered lines measure in visual positions; neighbours on the page, such as
    // positions 3 and 4, take visual_gaps[3].
    const auto u = line_.visual_positions[run.last];
    const auto v = line_.visual_positions[q];
    const auto& gaps = line_.visual_gaps;
    auto gap_at = [&](std::size_t k) -> std::optional<float> {
      return k < gaps.size() ? std::optional<float>(gaps[k]) : std::nullopt;
    };
    if ((u > v ? u - v : v - u) == 1) {
      return gaps[std::min(u, v)];
    }
    // Not neighbours on the page: the larger of the gaps on the facing sides.
    const auto run_side = v > u ? gap_at(u) : (u > 0 ? gap_at(u - 1) : std::nullopt);
    const auto next_side = v > u ? (v > 0 ? gap_at(v - 1) : std::nullopt) : gap_at(v);
    if (run_side && next_side) {
      return std::max(*run_side, *next_side);
    }
    // A missing side falls back on the other; with neither the gap is 0.
    return run_side ? *run_side : next_side ? *next_side : 0.0f;
  }

  // Small capitals continuing a word: the next item is 55 to 80 percent of the run's size (10
  // against 7 passes), within −0.2 to 0.15 font sizes of the run, holds upper-case letters only,
  // and follows either an upper-case last letter or a number with the ordinal TH, ST, ND or RD, as
  // "21" then "ST".
  bool small_capitals(const Run& run, const types::TextItem& next, float size, float g) const {
    if (!(size > 0.0f) || !(next.font_size < size) || !(next.font_size / size >= 0.55f) ||
        !(std::fabs(next.font_size - size) > 0.2f * size) || !(g >= -0.2f * size) || !(g <= 0.15f * size)) {
      return false;
    }
    bool upper = false;
    bool other = false;
    chars::for_each_char(next.text, [&](char32_t c) {
      if (is_upper_letter(c)) {
        upper = true;
      } else if (is_letter(c) || is_digit_or_numeric(c)) {
        other = true;
      }
    });
    if (!upper || other) {
      return false;
    }
    const auto run_text = text::trim_end(run.text);
    const auto last = chars::last_char(run_text);
    if (!last) {
      return false;
    }
    if (is_digit_or_numeric(*last)) {
      const auto suffix = text::trim(next.text);
      return suffix == "TH" || suffix == "ST" || suffix == "ND" || suffix == "RD";
    }
    std::optional<char32_t> last_letter;
    chars::for_each_char(run_text, [&](char32_t c) {
      if (is_letter(c)) {
        last_letter = c;
      }
    });
    return last_letter && is_upper_letter(*last_letter);
  }

  // The space floor of the letter-spaced stretch starting with the run, while the run's last
  // item lies inside it. Looked for only when a join gets as far as the space test, so runs
  // that end on size, style or clipping cost no scan.
  std::optional<float> tracked_floor(const Run& run) {
    if (!tracked_known_) {
      // Lines kept in stream order or reordered right to left never use a tracked floor.
      tracked_ = line_.preserve_stream_order || line_.rtl_reordered
                     ? std::nullopt
                     : tracked_run_space_floor(line_, items_, run.first);
      tracked_known_ = true;
    }
    // Past the stretch's end its floor no longer applies and the line's other rules take over.
    if (tracked_ && run.last < tracked_->end) {
      return tracked_->space_floor;
    }
    return std::nullopt;
  }

  // Whether the tags put the two items in two different table cells.
  bool in_different_cells(const types::TextItem& a, const types::TextItem& b) const {
    // Items without marked-content ids, with the same id, or with ids missing from the map are
    // never split by this test.
    if (table_cells_ == nullptr || !a.mcid || !b.mcid || *a.mcid == *b.mcid) {
      return false;
    }
    const auto ca = table_cells_->find(*a.mcid);
    const auto cb = table_cells_->find(*b.mcid);
    return ca != table_cells_->end() && cb != table_cells_->end() && ca->second != cb->second;
  }

  // Step 6.4 to 6.12 for the item at q; false when the run ends before it.
  bool join(Run& run, std::size_t q) {
    const auto& first = item(run.first);
    const auto& last = item(run.last);
    const auto& next = item(q);
    // Neighbouring cells of a tight table pass every spacing test below; their texts stay apart
    // so that the table can be rebuilt from its tags.
    if (in_different_cells(last, next)) {
      return false;
    }
    const float size = first.font_size;
    const float g = gap(run, q);
    const bool caps = small_capitals(run, next, size, g);
    // Sizes are compared with the run's first item: with 10 there, 12 joins and 12.5 does not,
    // unless the next item reads as small capitals.
    if (!caps && std::fabs(next.font_size - size) > 0.2f * size) {
      return false;
    }
    const float r1 = normalized_rotation(first.rotation);
    const float r2 = normalized_rotation(next.rotation);
    // Style flags must match the first item; bold is left for last because a weight change may
    // still add a space. An item more than 45 degrees off upright ends the run.
    if (next.italic != first.italic || next.underline != first.underline ||
        next.strikethrough != first.strikethrough || (r1 > 45.0f && r1 < 315.0f) || (r2 > 45.0f && r2 < 315.0f) ||
        next.width_is_measured != first.width_is_measured) {
      return false;
    }
    const bool preserve = line_.preserve_stream_order;
    // Gaps above half a font size end the run, above 1.2 after a bullet in a stream-ordered line
    // so that a bullet reaches its text; at size 10 a gap of 5 joins and 5.1 does not.
    const float factor = preserve && is_bullet_text(run.text) ? 1.2f : 0.5f;
    if (g > factor * size) {
      return false;
    }
    // Overlap beyond half a font size ends the run, except in stream order or for a zero-width
    // mark.
    if (g < -0.5f * size && !preserve && !is_zero_width_mark(next)) {
      return false;
    }
    // Items whose clips lie side by side, each fully inside its own clip, stay apart.
    if (any_clip_) {
      const auto& cl = clip(run.last);
      const auto& cn = clip(q);
      if (cl && cn) {
        const bool apart = cl->max_x + 0.01f < cn->min_x || cl->min_x > cn->max_x + 0.01f;
        if (apart && inside_clip(last, *cl) && inside_clip(next, *cn)) {
          return false;
        }
      }
    }
    const std::string_view next_text = text(q);
    // Two numeric texts more than 0.3 font sizes apart in y that overlap by more than half the
    // next item's width stay separate runs.
    if (!preserve && std::fabs(next.y - first.y) > 0.3f * size && g < -0.5f * effective_merge_width(next) &&
        numeric_only(run.text) && numeric_only(next_text)) {
      return false;
    }

    const auto c = chars::last_char(text::trim_end(run.text));
    const auto d = chars::first_char(text::trim_start(next_text));
    // Space threshold in font sizes: 0.08 by default, 0.25 before closing punctuation, 0.13
    // between two lower-case letters or two right-to-left characters; at size 10 "a" then "b" need
    // a gap above 1.3 to get a space.
    float space_factor = 0.08f;
    if (d && std::u32string_view(U"),.;]}").find(*d) != std::u32string_view::npos) {
      space_factor = 0.25f;
    } else if (c && d && ((is_lower_letter(*c) && is_lower_letter(*d)) ||
                          (text_utils::is_rtl_char(*c) && text_utils::is_rtl_char(*d)))) {
      space_factor = 0.13f;
    }
    float threshold = size * space_factor;
    // A letter-spaced stretch's own floor wins, then the line's glyph-run floor scaled by the
    // smaller font size, at least 1; an infinite floor means no space.
    if (const auto tracked = tracked_floor(run)) {
      threshold = *tracked;
    } else if (line_.word_gap_floor) {
      threshold = *line_.word_gap_floor * std::fmax(std::fmin(last.font_size, next.font_size), 1.0f);
    }
    // After a bullet in stream order a space goes before any non-blank text, even with no gap.
    const bool bullet = preserve && is_bullet_text(run.text) && !text::trim(next_text).empty();
    const bool wide = g > threshold;
    // A wide gap that lines up with a column of a nearby line ends the run instead of becoming a
    // space.
    if (wide && opens_neighbour_column(run, next, next_text, g)) {
      return false;
    }

    if (next.bold == first.bold) {
      // Small capitals never get a space, and none is added after white space already there.
      if (!caps && (bullet || wide) && !ends_in_white_space(run.text)) {
        run.text += ' ';
      }
      run.text += next_text;
      run.last = q;
      run.right = std::max(run.right, next.x + next.width);
      run.left = std::min(run.left, next.x);
      run.decoder_flag = run.decoder_flag || next.pua_remapped;
      const float right = next.x + effective_merge_width(next);
      // In stream order, or after a zero-width mark, the effective edge never moves left, so an
      // item drawn back over the run cannot shrink the next gap.
      run.effective_right = preserve || is_zero_width_mark(next) ? std::max(right, run.effective_right) : right;
      return true;
    }
    // A change of weight ends the run; the run may take a trailing space first.
    if (!caps && trailing_space_before_bold(run.text, next_text, bullet, wide) && !ends_in_white_space(run.text)) {
      run.text += ' ';
    }
    return false;
  }

  // A table cell that fills its column stands within a word space of the next cell, and the two
  // would read as one phrase. The gap is taken for a column gap when no space glyph was drawn
  // there, the run opens its line and a line just above or below has the same two columns: it
  // starts where the run does and starts a column of its own, behind a gap too wide to join,
  // where the next item starts. A cell centred in its column starts elsewhere than the one above
  // it but has the same middle; padded rows of such tables stand up to three lines of type apart.
  // Words of running text line up with such a column edge only by chance; code in monospace type
  // is left to the code rules.
  bool opens_neighbour_column(const Run& run, const types::TextItem& next, std::string_view next_text,
                              float g) const {
    const float size = item(run.first).font_size;
    const auto& first = item(run.first);
    // Only the line's first run is tested, only for gaps of at least 0.2 font sizes with no white
    // space on either side, and never between two monospace items.
    if (neighbour_columns_.empty() || line_.preserve_stream_order || line_.rtl_reordered || run.first != 0 ||
        !(g >= 0.2f * size) || ends_in_white_space(run.text) || starts_with_white_space(next_text) ||
        (first.monospace == types::MONOSPACE_TRUE && next.monospace == types::MONOSPACE_TRUE)) {
      return false;
    }
    // Dot leaders and the page numbers of an index line up from line to line by design: a cell
    // ends in a word (a letter with its accent), or a name in quotes.
    const auto c = chars::last_char(run.text);
    const auto d = chars::first_char(next_text);
    if (!c || !d || !chars::ends_word_or_name(*c) || !chars::is_word_char(*d)) {
      return false;
    }
    // Edges match within 0.1 font sizes but never more than 1: size 12 gives 1, size 8 gives 0.8.
    const float tolerance = std::min(1.0f, 0.1f * size);
    const float centre = 0.5f * (run.left + run.right);
    return std::ranges::any_of(neighbour_columns_, [&](const ColumnStart& column) {
      if (!(std::fabs(column.x - next.x) <= tolerance)) {
        return false;
      }
      // A column counts when its line lies within two font sizes and starts where the run does,
      // or, at any range the caller passed, when it starts elsewhere but its first cell has the
      // run's middle.
      const bool near = std::fabs(column.y - first.y) <= 2.0f * size;
      return (near && std::fabs(column.line_left - first.x) <= tolerance) ||
             (std::fabs(column.line_left - first.x) > tolerance && std::fabs(column.first_centre - centre) <= tolerance);
    });
  }

  // The space at a weight change. The general rule is a bullet or a wide gap with no white space
  // on either side; the cases below keep numbers and signs together.
  static bool trailing_space_before_bold(std::string_view run_text, std::string_view next_text, bool bullet,
                                         bool wide) {
    const bool w = ends_in_white_space(run_text) || starts_with_white_space(next_text);
    const auto c = chars::last_char(run_text);
    const auto d = chars::first_char(next_text);
    const bool general = !w && (bullet || wide);
    if (!c || !d) {
      return general;
    }
    // A digit before a digit, %, comma or period gets a space only after a bullet, so "12" then
    // bold "%" stays "12%".
    if (is_ascii_digit(*c) && (is_ascii_digit(*d) || *d == U'%' || *d == U',' || *d == U'.')) {
      return bullet && !w;
    }
    // A period or comma before a digit: a lone one only after a bullet, otherwise after a bullet
    // or on a wide gap not preceded by a digit, so "3." then "5" stays a number.
    if ((*c == U'.' || *c == U',') && is_ascii_digit(*d)) {
      const auto before = run_text.substr(0, run_text.size() - 1);
      if (text::trim(before).empty()) {
        return bullet && !w;
      }
      const auto previous = chars::last_char(before);
      return bullet ? !w : (wide && !(previous && is_ascii_digit(*previous)) && !w);
    }
    // A sign before a character from '0' up gets a space after a bullet, or on a wide gap when the
    // next is not a digit.
    if ((*c == U'+' || *c == U'-') && *d >= U'0') {
      return bullet ? !w : (wide && !is_ascii_digit(*d) && !w);
    }
    return general;
  }

  // The item copies the run's first item; a measured left-to-right run keeps its x and reaches the
  // effective right edge (x 100, edge 160: width 60), any other run takes the union of its items'
  // boxes. script_offset is reset.
  types::TextItem emit(Run&& run) const {
    const auto& first = item(run.first);
    types::TextItem out = first;
    out.text = emitted_text(std::move(run.text));
    out.pua_remapped = run.decoder_flag;
    out.script_offset = 0.0f;
    if (first.width_is_measured && !line_.rtl_reordered) {
      out.width = run.effective_right - first.x;
    } else {
      out.x = run.left;
      out.width = run.right - run.left;
    }
    return out;
  }

  const LineGroup& line_;
  std::span<const types::TextItem> items_;
  std::span<const std::optional<ClipRect>> clips_;
  bool any_clip_;
  const TableCellIds* table_cells_;
  std::span<const ColumnStart> neighbour_columns_;
  bool tracked_known_ = false;
  std::optional<TrackedRun> tracked_;
};

// Lines looked at above and below a line for the column edges they show.
constexpr std::size_t NEIGHBOUR_LINES = 2;

// The left edges of a line's items that stand behind a gap no join crosses: where the line's
// columns start. Lines kept in stream order or reordered right to left show none.
std::vector<ColumnStart> column_starts(const LineGroup& line, std::span<const types::TextItem> items) {
  std::vector<ColumnStart> starts;
  if (line.preserve_stream_order || line.rtl_reordered || line.items.size() < 2) {
    return starts;
  }
  float edge = -INF;
  const float left = items[line.items.front()].x;
  float right = -INF;
  std::optional<float> first_right;
  for (const auto i : line.items) {
    const auto& it = items[i];
    // A start is an item more than half its own font size past the furthest effective right edge
    // so far, as join's wide-gap limit; first_centre is fixed at the first start.
    if (edge > -INF && it.x - edge > 0.5f * it.font_size) {
      if (!first_right) {
        first_right = right;
      }
      // Items at 0 to 40 and at 60, size 10: gap 20 exceeds 5, giving the start {60, 0, 20, y}.
      starts.push_back({it.x, left, 0.5f * (left + *first_right), line.y});
    }
    right = std::max(right, it.x + it.width);
    edge = std::max(edge, it.x + effective_merge_width(it));
  }
  return starts;
}

}  // namespace

// Gives the first or last non-white character with its byte range; skipped counts white space
// before the first, or after the last. "ab " from the end gives "b" at bytes 1 to 2 with skipped
// 1; all-white text gives none.
std::optional<EndGlyph> end_glyph(std::string_view text, bool from_end) {
  std::size_t offset = 0;
  std::size_t white = 0;
  std::optional<EndGlyph> first;
  std::optional<EndGlyph> last;
  std::size_t white_since_last = 0;
  while (offset < text.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(text.substr(offset), length);
    if (text::is_white_space(c)) {
      ++white;
      ++white_since_last;
    } else {
      if (!first) {
        first = EndGlyph{offset, offset + length, c, white};
      }
      last = EndGlyph{offset, offset + length, c, 0};
      white_since_last = 0;
    }
    offset += length;
  }
  if (from_end && last) {
    last->skipped = white_since_last;
    return last;
  }
  return from_end ? std::nullopt : first;
}

std::optional<AccentFit> accent_overlap(const types::TextItem& accent, const types::TextItem& base, bool from_end) {
  const auto mark = accent_mark(accent.text);
  // Same page, both eligible, and baselines within 0.3 of the base's font size.
  if (!mark || base.page != accent.page || !accent_eligible(accent) || !accent_eligible(base) ||
      !(base.font_size > 0.0f) || std::fabs(accent.y - base.y) > 0.3f * base.font_size) {
    return std::nullopt;
  }
  const auto glyph = end_glyph(base.text, from_end);
  if (!glyph) {
    return std::nullopt;
  }
  std::size_t n = 0;
  std::size_t w = 0;
  chars::for_each_char(base.text, [&](char32_t c) {
    ++n;
    w += text::is_white_space(c) ? 1 : 0;
  });
  // Box estimate: each white-space character is one advance (the mean character width in
  // monospace, 0.28 font sizes otherwise) and the other characters share the rest, at least 0.6
  // font sizes each; "ab" of width 12 at size 10 gives 6 per glyph.
  const float advance = base.monospace == types::MONOSPACE_TRUE ? base.width / static_cast<float>(n)
                                                                : 0.28f * base.font_size;
  const float rest = base.width - advance * static_cast<float>(w);
  if (!(rest > 0.0f)) {
    return std::nullopt;
  }
  const float glyph_width = std::max(rest / static_cast<float>(n - w), 0.6f * base.font_size);
  float left = 0.0f;
  float right = 0.0f;
  if (from_end) {
    // The end glyph stands inside the edge by one advance per skipped white-space character.
    right = base.x + base.width - advance * static_cast<float>(glyph->skipped);
    left = right - glyph_width;
  } else {
    left = base.x + advance * static_cast<float>(glyph->skipped);
    right = left + glyph_width;
  }
  const float centre = accent.x + 0.5f * accent.width;
  const float slack = 0.25f * accent.width;
  // The accent's centre may lie up to a quarter of its width outside the glyph box.
  if (centre < left - slack || centre > right + slack) {
    return std::nullopt;
  }
  // Dotless i and j carry the accent in place of their dot.
  const char32_t letter = glyph->ch == 0x0131 ? U'i' : glyph->ch == 0x0237 ? U'j' : glyph->ch;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (nfc == nullptr || U_FAILURE(status) || letter > 0x10FFFF) {
    return std::nullopt;
  }
  // composePair is negative when the pair has no canonical composition; "e" with U+0301 gives "é".
  const UChar32 composed = nfc->composePair(static_cast<UChar32>(letter), static_cast<UChar32>(*mark));
  if (composed < 0) {
    return std::nullopt;
  }
  // The length of the accent's span inside the glyph box, 0 when its centre lies only within the
  // slack.
  const float overlap = std::max(std::min(accent.x + accent.width, right) - std::max(accent.x, left), 0.0f);
  return AccentFit{overlap, static_cast<char32_t>(composed), *glyph};
}

bool is_spaceless_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

std::optional<TrackedRun> tracked_run_space_floor(const LineGroup& line, std::span<const types::TextItem> items,
                                                  std::size_t start) {
  const auto& head = items[line.items[start]];
  const float f = head.font_size;
  // The stretch starts at a one-character head and needs a following item.
  if (!(f > 0.0f) || text::char_count(text::trim(head.text)) != 1 || start + 1 >= line.items.size()) {
    return std::nullopt;
  }
  std::vector<float> gaps;
  float edge = head.x + effective_merge_width(head);
  std::size_t end = start;
  // Items of one character each, same style and size within 20 percent, gaps within half a font
  // size; zero-width marks ride along without adding a gap, and at most MAX_TRACKED_RUN_ITEMS
  // items are scanned.
  const std::size_t scan_end = std::min(line.items.size(), start + 1 + MAX_TRACKED_RUN_ITEMS);
  for (std::size_t k = start + 1; k < scan_end; ++k) {
    const auto& it = items[line.items[k]];
    if (!(std::fabs(it.font_size - f) <= 0.2f * f)) {
      break;
    }
    if (it.bold != head.bold || it.italic != head.italic || it.underline != head.underline ||
        it.strikethrough != head.strikethrough) {
      break;
    }
    if (is_zero_width_mark(it)) {
      edge = std::max(edge, it.x + effective_merge_width(it));
      end = k;
      continue;
    }
    const float g = it.x - edge;
    if (text::char_count(text::trim(it.text)) != 1 || !(g >= -0.5f * f && g <= 0.5f * f)) {
      break;
    }
    // Gaps are kept in font sizes of the head.
    gaps.push_back(g / f);
    edge = it.x + effective_merge_width(it);
    end = k;
  }
  if (gaps.size() < 2) {
    return std::nullopt;
  }
  bool spaceless = false;
  bool word_chars = false;
  bool lower = false;
  for (std::size_t k = start; k <= end; ++k) {
    chars::for_each_char(items[line.items[k]].text, [&](char32_t c) {
      if (is_spaceless_cjk(c)) {
        spaceless = true;
      } else if (is_ascii_letter(c) || is_ascii_digit(c) || is_letter(c) || chars::is_numeric(c)) {
        word_chars = true;
      }
      if (is_letter(c) && !is_upper_letter(c) && !text_utils::is_cjk_char(c)) {
        lower = true;
      }
    });
  }
  // A lower-case letter rules the stretch out unless it is east Asian: spaceless characters and no
  // word characters.
  const bool east_asian = spaceless && !word_chars;
  if (lower && !east_asian) {
    return std::nullopt;
  }
  // strong_order gives a total order even with NaN gaps.
  std::ranges::stable_sort(gaps, [](float a, float b) { return std::is_lt(std::strong_order(a, b)); });
  const float median = gaps[gaps.size() / 2];
  // With 2 or 3 gaps the stretch must be even: median at least 0.09 and the widest at most 1.4
  // times the narrowest (0.01 at least); more gaps need a median above 0.075.
  if (gaps.size() < 4) {
    const bool uniform = median >= 0.09f && gaps.back() <= 1.4f * std::max(gaps.front(), 0.01f);
    if (!uniform) {
      return std::nullopt;
    }
  } else if (!(median > 0.075f)) {
    return std::nullopt;
  }
  // East Asian stretches never get spaces.
  if (east_asian) {
    return TrackedRun{end, INF};
  }
  // Word spaces show as the largest ratio between neighbouring sorted gaps; a jump of 1.4 or more
  // puts the floor midway. Gaps 0.1, 0.1, 0.12, 0.3 at size 10: ratio 2.5, floor 10 × 0.21 = 2.1.
  float best_ratio = 1.0f;
  float midpoint = 0.0f;
  for (std::size_t k = 0; k + 1 < gaps.size(); ++k) {
    const float g = std::max(gaps[k], 0.01f);
    const float h = std::max(gaps[k + 1], 0.01f);
    if (h / g > best_ratio) {
      best_ratio = h / g;
      midpoint = (g + h) * 0.5f;
    }
  }
  return TrackedRun{end, best_ratio >= 1.4f ? f * midpoint : INF};
}

std::vector<types::TextItem> merge_text_items_with_clips(std::vector<types::TextItem> items,
                                                         std::vector<std::optional<ClipRect>> clips,
                                                         bool keep_item_texts,
                                                         const std::vector<bool>& accent_excluded,
                                                         const TableCellIds* table_cells) {
  if (items.empty()) {
    return items;
  }
  std::vector<bool> consumed(items.size(), false);
  // Accents are composed before lines are built, so a consumed accent is gone from every later
  // step and its clip goes with it, keeping clips aligned with items.
  compose_accents(items, accent_excluded, consumed);
  if (std::ranges::find(consumed, true) != consumed.end()) {
    std::vector<types::TextItem> kept;
    std::vector<std::optional<ClipRect>> kept_clips;
    // clips may be shorter than items; the tail then has none.
    const std::size_t clip_count = std::min(clips.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (consumed[i]) {
        continue;
      }
      kept.push_back(std::move(items[i]));
      if (i < clip_count) {
        kept_clips.push_back(clips[i]);
      }
    }
    items = std::move(kept);
    clips = std::move(kept_clips);
  }
  // Clips beyond the item count are cut off.
  clips.resize(std::min(clips.size(), items.size()));
  const bool any_clip = std::ranges::any_of(clips, [](const auto& c) { return c.has_value(); });

  std::vector<types::TextItem> out;
  out.reserve(items.size());
  const auto groups = build_line_groups(items, keep_item_texts);
  // Every line's column starts are computed first, since each line looks at lines on both sides.
  std::vector<std::vector<ColumnStart>> starts(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    starts[i] = column_starts(groups[i], items);
  }
  std::vector<ColumnStart> neighbours;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    neighbours.clear();
    const auto& group = groups[i];
    const float size = group.items.empty() ? 0.0f : items[group.items.front()].font_size;
    // take adds a line's starts when it is on the same page and within three of this line's first
    // font size in y; false stops the scan at the first line too far.
    auto take = [&](std::size_t j) {
      const bool near = groups[j].page == group.page && std::fabs(groups[j].y - group.y) <= 3.0f * size;
      if (near) {
        neighbours.insert(neighbours.end(), starts[j].begin(), starts[j].end());
      }
      return near;
    };
    // Up to two lines before and two after, in group order, which is top to bottom per page.
    for (std::size_t j = i; j > 0 && i - j < NEIGHBOUR_LINES && take(j - 1); --j) {
    }
    for (std::size_t j = i + 1; j < groups.size() && j - i <= NEIGHBOUR_LINES && take(j); ++j) {
    }
    LineMerger(group, items, clips, any_clip, table_cells, neighbours).merge_into(out);
  }
  return out;
}

}  // namespace leafmill::extractor
