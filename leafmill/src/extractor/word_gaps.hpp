#pragma once
// Word breaks that producers wrote as pen movements instead of spaces: gaps inside TJ arrays,
// wide character spacing between the glyphs of a short string, blank strings shown between
// words, letter-spaced (tracked) arrays, and the page-wide join threshold of glyph-by-glyph text.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content_decode.hpp"
#include "font_metrics.hpp"
#include "leafmill/types.hpp"
#include "run_geometry.hpp"

namespace leafmill::extractor::word_gaps {

// Decodes some bytes of a string in the current font; none when they give no text.
using FontDecoder = std::function<std::optional<std::string>(std::string_view bytes)>;

// The word-gap threshold of a font in thousandths of a text-space unit.
float tracking_unit(const fonts::FontWidthInfo* width_info);
// The offset in thousandths beyond which a TJ number is a word gap: the tracking unit, measured
// against the font's better-known space width when it has one.
float word_gap_unit(const fonts::FontWidthInfo* width_info);

bool junction_takes_space(std::optional<char32_t> left, std::optional<char32_t> right);
bool is_dependent_sign(std::string_view bytes, const fonts::FontWidthInfo* width_info);
bool offset_takes_spacing_back(const content_decode::Operand& element, float spacing, float size);
bool is_tracked_display_glyph(char32_t c);

struct WordGapCandidate {
  float trailing_spacing = 0.0f;
};

std::optional<std::pair<std::string, WordGapCandidate>> word_gap_candidate(
    std::string_view bytes, std::string_view text, const fonts::FontWidthInfo* width_info, float size,
    float char_spacing, float word_spacing, float unit, const FontDecoder& decode);

// The typical gap (thousandths) of a letter-spaced TJ array; none when it is not one.
std::optional<float> tj_tracking(std::span<const content_decode::Operand> elements,
                                 const fonts::FontWidthInfo* width_info, const FontDecoder& decode, float unit);

// The combining form of a spacing accent that TeX sets as its own glyph over a letter
// (U+00B4 acute to U+0301, and the grave, circumflex, tilde, dieresis, double acute, breve,
// caron, cedilla, ogonek, ring, macron and dot accents); none for any other character.
std::optional<char32_t> combining_form_of_spacing_accent(char32_t c);

// `letter` (one character, UTF-8) with the combining `mark`, canonically composed where
// Unicode has the composed form ("e" + U+0301 gives "é"), else the letter followed by the mark.
std::string compose_letter_and_mark(std::string_view letter, char32_t mark);

// A spaced reading of the last shown string, waiting for the next string to confirm it.
struct PendingWordGaps {
  std::string text;
  std::size_t item_index = 0;
  float origin_x = 0.0f;
  float origin_y = 0.0f;
  float direction_x = 0.0f;
  float direction_y = 0.0f;
  float expected_gap = 0.0f;
  float font_size = 0.0f;

  // (tx, ty): where the next string starts, before the CTM.
  void resolve(std::vector<types::TextItem>& items, const Matrix& ctm, float tx, float ty) const;
};

}  // namespace leafmill::extractor::word_gaps

namespace leafmill::extractor::content_stream {

bool takes_word_space(char32_t c);

// A blank run too narrow to show as a gap, remembered after the item it followed.
struct PendingSpace {
  std::size_t item_index = 0;
  float end_x = 0.0f;
  float y = 0.0f;
  float size = 0.0f;

  static std::optional<PendingSpace> note(const std::optional<PendingSpace>& previous,
                                          const std::vector<types::TextItem>& items,
                                          const geometry::RunGeometry& blank, std::uint32_t page);
  static void resolve(std::optional<PendingSpace> pending, std::vector<types::TextItem>& items,
                      const geometry::RunGeometry& run, std::string_view text, float size);
};

}  // namespace leafmill::extractor::content_stream

namespace leafmill::text_utils {

// The join threshold (in font sizes) of a page whose text came glyph by glyph.
float compute_canva_join_threshold(std::span<const types::TextItem> items);

}  // namespace leafmill::text_utils
