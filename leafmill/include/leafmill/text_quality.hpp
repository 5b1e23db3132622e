#pragma once
// Checks that recognise garbled extracted text: punctuation soups, Latin-1 soups from wrongly
// decoded CIDs, "$" standing for spaces, letter statistics of substitution ciphers, and the
// per-page analysis that gathers them.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::text_quality {

// Unicode Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

bool is_garbage_text(std::string_view text);
bool is_cid_garbage(std::string_view text);
bool has_dollar_as_space_pattern(std::string_view text);

// Norm of the English letter-frequency profile.
inline constexpr double ENGLISH_PROFILE_NORM = 25.621668563932367;

struct CipherGarbleStats {
  std::array<std::uint32_t, 26> letter_counts{};
  std::uint64_t letters = 0;
  std::uint64_t vowels = 0;
  std::uint64_t latin_ext_letters = 0;
  std::uint64_t other_letters = 0;
  std::uint64_t letter_pairs = 0;
  std::uint64_t case_flips = 0;

  void add_text(std::string_view text);
  // How closely the sorted letter frequencies follow English's, whichever letter carries which.
  double english_shape_cosine() const;
  bool looks_garbled() const;
};

struct PageTextQualityEvidence {
  std::uint64_t visible_chars = 0;
  std::uint64_t replacement_chars = 0;
  std::uint64_t replacement_items = 0;
  std::uint64_t longest_replacement_run = 0;
  CipherGarbleStats stats;
};

using ReasonMap = std::map<std::uint32_t, std::vector<std::string>>;

struct TextQualityReport {
  std::vector<std::uint32_t> pages;
  ReasonMap reasons;
  bool has_issues = false;
};

// `threads` bounds the page workers that gather the pages' evidence.
TextQualityReport analyze_text_quality(std::span<const types::TextItem> items, unsigned threads = 1);

}  // namespace leafmill::text_quality

namespace leafmill {

// Why a page needs OCR; a page may carry several, in this order.
inline constexpr std::string_view REASON_INVISIBLE_TEXT_LAYER = "invisible_text_layer";
inline constexpr std::string_view REASON_SUSPECTED_GARBLED_TEXT = "suspected_garbled_text";
inline constexpr std::string_view REASON_VECTOR_TEXT = "vector_text";
inline constexpr std::string_view REASON_SCANNED = "scanned";
inline constexpr std::string_view REASON_NO_TEXT = "no_text";

using OcrReasonMap = text_quality::ReasonMap;

// Adds `reason` to the page's list unless the list holds it already.
void add_ocr_reason(OcrReasonMap& map, std::uint32_t page, std::string_view reason);
void merge_ocr_reasons(OcrReasonMap& target, OcrReasonMap source);

}  // namespace leafmill
