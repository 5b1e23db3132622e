#pragma once
// Whether the text a page shows can be turned back into characters, judged from its fonts
// alone: the font table of a page, a light decoder per font (its ToUnicode map, or a simple
// standard font's bytes as Latin-1), the rule that accepts a decoded string, and the tests that
// find a usable cmap in the embedded program of a composite font without a ToUnicode map.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "leafmill/pdf.hpp"
#include "leafmill/tounicode.hpp"

namespace leafmill::detector {

// Decoded bytes of a /ToUnicode stream; a longer map gives the font no decoder at all.
inline constexpr std::size_t TO_UNICODE_DECODE_CAP = std::size_t{8} << 20;
// Decoded bytes of an embedded font program; a longer program has no usable cmap.
inline constexpr std::size_t FONT_PROGRAM_DECODE_CAP = std::size_t{64} << 20;

// Work one page analysis and one classification run may cost: bytes produced by stream
// decodes (also those dropped at a cap) and raw bytes scanned. Past either limit nothing more
// is decoded or scanned.
inline constexpr std::uint64_t ANALYSIS_WORK_BUDGET = std::uint64_t{256} << 20;
inline constexpr std::uint64_t RUN_WORK_BUDGET = std::uint64_t{2} << 30;

struct ObjectIdHash {
  std::size_t operator()(const pdf::ObjectId& id) const noexcept {
    return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 16) ^
                                      static_cast<std::uint64_t>(static_cast<std::uint16_t>(id.getGen())));
  }
};

struct FontInfo {
  pdf::Object font_dict;
  std::optional<std::string> subtype;
  std::optional<std::string> encoding;  // none for a missing or /Differences encoding
  bool has_to_unicode = false;
};

// Font object id → its record; the first record stored for an id stays.
using FontTable = std::unordered_map<pdf::ObjectId, FontInfo, ObjectIdHash>;

struct FontDecoder {
  struct Mapped {
    tounicode::ToUnicodeCMap cmap;
    bool is_type0 = false;
  };
  struct SingleByte {};
  std::variant<Mapped, SingleByte> value;
};
using SharedFontDecoder = std::shared_ptr<const FontDecoder>;

// A byte allowance shared by the steps of one analysis and the analyses of one run.
class WorkBudget {
 public:
  explicit WorkBudget(std::uint64_t left) : left_(left) {}
  std::uint64_t left() const noexcept { return left_; }
  bool spent() const noexcept { return left_ == 0; }
  // Counts `bytes` of work; false when they did not fit (the budget is then spent).
  bool charge(std::uint64_t bytes) noexcept {
    if (bytes > left_) {
      left_ = 0;
      return false;
    }
    left_ -= bytes;
    return true;
  }

 private:
  std::uint64_t left_;
};

// What a classification run keeps across its page analyses: the document does not change
// during a run, so a font's decoder and its fallback verdict are worked out once.
struct AnalysisContext {
  WorkBudget run_budget{RUN_WORK_BUDGET};
  std::unordered_map<pdf::ObjectId, SharedFontDecoder, ObjectIdHash> decoders;  // null: no decoder
  std::unordered_map<pdf::ObjectId, bool, ObjectIdHash> fallbacks;
};

// Adds a record per font that the /Font entry of `resources` names by reference.
void collect_fonts_from_resource_dict(pdf::Document& doc, const pdf::Object& resources, FontTable& table);

// The decoder of a font dictionary; null when the font has none.
SharedFontDecoder font_decoder(pdf::Document& doc, const pdf::Object& font);

// The text of a shown string, or none when too many of its codes fail to decode.
std::optional<std::string> decode_shown_string(const FontDecoder& decoder, std::string_view bytes);

// A composite font without a ToUnicode map can still be decoded from its descendant or its
// embedded program. `budget` (when given) is charged with the program's decoded bytes.
bool identity_h_font_has_fallback(const pdf::Object& type0_font, pdf::Document& doc, WorkBudget* budget = nullptr);
// The embedded program has a cmap subtable that maps at least one code.
bool embedded_font_has_cmap(pdf::Document& doc, pdf::ObjectId font_file, WorkBudget* budget = nullptr);
// The same test on the bytes of a raw cmap table.
bool cmap_table_maps_codes(std::string_view table);

std::optional<pdf::ObjectId> reference_id(const pdf::Object& obj);
// `given` when present, else the descriptor's /FontFile3 reference.
std::optional<pdf::ObjectId> font_file3_fallback(std::optional<pdf::ObjectId> given, const pdf::Object& descriptor);
bool has_mac_glyph_order_map(std::string bytes);

}  // namespace leafmill::detector
