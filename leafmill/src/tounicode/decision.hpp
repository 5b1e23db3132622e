#pragma once
// Which reading of a composite font's codes gives real text: a cheap text score, the reading
// of one string with one map, and the page's memory of the reading that won for each font.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leafmill/tounicode.hpp"
#include "leafmill/types.hpp"
#include "entry.hpp"  // relative, for tools outside the library

namespace leafmill::tounicode {

struct TextScore {
  std::int32_t short_words = 0;
  std::int32_t common_words = 0;
  std::int32_t letters = 0;
  std::int32_t base = 0;
  bool operator==(const TextScore&) const = default;
};

TextScore text_score(std::string_view text);
std::int32_t score_text(std::string_view text);

// One string read with one map.
struct CidDecode {
  std::string text;  // emptied when too many codes are missing
  const ToUnicodeCMap* cmap = nullptr;
  std::size_t emitted = 0;
  std::uint32_t codes = 0;
  std::uint32_t gap_filled = 0;
  std::uint32_t missing = 0;

  static CidDecode make(const ToUnicodeCMap& cmap, std::string_view bytes);
  // The text again with multi-character right-to-left readings glued into one cluster each.
  static std::string joined(CidDecode decode, std::string_view bytes);
  CidDecodeStats stats() const { return {codes, gap_filled, missing}; }
};

// Bytes sampled before a font's reading is decided for the rest of the page.
inline constexpr std::uint64_t DECISION_SAMPLE_BYTES = 240;

struct CMapDecision {
  std::string primary_sample;
  std::string alternate_sample;
  std::uint64_t sampled_bytes = 0;
  std::uint8_t choice = 2;  // 0 primary, 1 alternate, 2 undecided
};

struct CMapDecisionCache {
  std::vector<std::pair<std::shared_ptr<const std::string>, CidDecodeStats>> coverage;
  std::map<std::uint32_t, CMapDecision> decisions;
  std::shared_ptr<const std::string> last_font_name;

  void record_coverage(std::string_view font_name, CidDecodeStats stats);
};

// A destination that is only the code read as a character, its mirror image, or its
// StandardEncoding character.
bool slot_identity_entry(std::uint8_t code, std::string_view text);

// What the composite reading needs of one shown-string call.
struct CompositeCall {
  std::string_view bytes;
  std::uint32_t decision_key = 0;
  bool two_byte = false;
  std::string_view stats_font_name;
  CMapDecisionCache& cache;
};

std::optional<std::string> decode_composite(const CMapEntry& entry, CompositeCall call);

}  // namespace leafmill::tounicode
