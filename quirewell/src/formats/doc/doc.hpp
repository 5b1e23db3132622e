#pragma once
// Internals of the Word 97-2003 binary reader: the piece table and text stream, property
// modifiers and formatted disk pages, the stylesheet, list definitions and numbering, and the
// assembly of blocks. Positions into the text stream are "text indexes".
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/formats/doc/lists.hpp"
#include "quirewell/model.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/model/table.hpp"
#include "quirewell/shared/grid.hpp"

namespace quirewell::formats::doc {

// Little-endian reads that give 0 past the end.
std::uint8_t u8_at(std::string_view b, std::uint64_t at);
std::uint16_t u16_at(std::string_view b, std::uint64_t at);
std::uint32_t u32_at(std::string_view b, std::uint64_t at);

struct Piece {
  bool has_prc = false;
  std::uint64_t prc_index = 0;
  std::uint64_t cp_start = 0;
  std::uint64_t cp_end = 0;
  std::uint64_t offset = 0;  // byte offset of the text in "WordDocument"
  bool compressed = false;   // 8-bit text
};

using PrcList = std::vector<std::string>;

std::expected<std::vector<Piece>, error::ConvertError> parse_plc_pcd(std::string_view plc, PrcList& prcs);

struct Plc {
  std::vector<std::uint32_t> cps;
  std::uint32_t count = 0;
};
Plc parse_plc(std::string_view word, std::string_view table, std::size_t fib_offset, std::uint32_t item_size);

// Every decoded character of all stories, one entry per character in each list.
struct TextStream {
  std::vector<std::uint32_t> chars;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> cps;
  std::vector<std::uint32_t> pieces;
  std::size_t size() const { return chars.size(); }
  // The first text index whose cp is at least `cp`.
  std::size_t lower_bound(std::uint64_t cp) const;
};

namespace sprm {

// Bytes of the operand of `code` at `at` (the position after the code), or none when it does
// not fit in `grpprl`.
std::optional<std::size_t> operand_size(std::uint16_t code, std::string_view grpprl, std::size_t at);

// Walks a grpprl, calling visit(code, operand) until an operand does not fit.
template <class Visit>
void walk(std::string_view grpprl, Visit&& visit) {
  std::size_t at = 0;
  while (at + 2 <= grpprl.size()) {
    const auto code = u16_at(grpprl, at);
    const auto size = operand_size(code, grpprl, at + 2);
    if (!size) return;
    visit(code, grpprl.substr(at + 2, *size));
    at += 2 + *size;
  }
}

// bold, italic, strike, (unused) code.
using CharState = std::array<std::uint8_t, 4>;

struct Tap {
  std::vector<std::int16_t> edges;
  std::vector<shared::grid::CellProp> cells;
  bool header = false;
};

inline constexpr std::uint8_t UNSET = 2;

struct PapDelta {
  std::optional<Tap> tap;
  bool depth_set = false;
  std::int32_t depth = 0;
  bool ilfo_set = false;
  std::uint16_t ilfo = 0;
  bool ilvl_set = false;
  std::uint8_t ilvl = 0;
  std::uint8_t outline = UNSET;  // 1 heading, 0 body text
  std::uint8_t outline_level = 0;
  std::uint8_t in_table = UNSET;
  std::uint8_t ttp = UNSET;
  std::uint8_t inner_cell = UNSET;
  std::uint8_t inner_ttp = UNSET;

  static PapDelta merge(const PapDelta& base, const PapDelta& over);
};

CharState apply_chpx(std::string_view grpprl, CharState state, const CharState& base);
void apply_pap_sprms(std::string_view grpprl, std::string_view data, PapDelta& pap);

}  // namespace sprm

using EffectivePap = sprm::PapDelta;

struct Run {
  std::string chpx;
  sprm::PapDelta pap;
  std::uint16_t istd = 0;
  std::uint32_t pos_start = 0;
  std::uint32_t pos_end = 0;
};

// Property runs ordered by start; the last run starting at or before a position applies
// while the position is below its end.
class Runs {
 public:
  Runs() = default;
  explicit Runs(std::vector<Run> runs);
  const Run* at(std::uint32_t pos) const;
  std::size_t size() const { return runs_.size(); }

 private:
  std::vector<Run> runs_;
};

// Runs of the character (0x00FA) or paragraph (0x0102) property pages. `pages_read`, when
// given, counts the pages decoded.
std::vector<Run> parse_fkps(std::string_view word, std::string_view table, std::size_t fib_offset, bool paragraphs,
                            std::string_view data, std::uint64_t* pages_read = nullptr);

namespace stsh {

inline constexpr std::uint16_t NO_BASE = 4095;

struct Std {
  std::string papx;
  std::string chpx;
  std::uint16_t sti = 0;
  std::uint16_t istd_base = NO_BASE;
  bool is_para = false;
  std::uint8_t role = 2;  // 0 quote, 1 code, 2 none
};

using Stylesheet = std::map<std::uint16_t, Std>;

struct ResolvedStyle {
  sprm::PapDelta pap;
  sprm::CharState chars{};
  bool heading = false;
  std::uint8_t heading_level = 0;
  std::uint8_t role = 2;
};

Stylesheet parse(std::string_view word, std::string_view table);
std::map<std::uint16_t, ResolvedStyle> resolve(const Stylesheet& sheet);

}  // namespace stsh

namespace lists {

inline constexpr std::size_t LEVELS = 9;

LevelDef default_level();
std::optional<std::pair<LevelDef, std::size_t>> parse_lvl(std::string_view table, std::size_t end, std::size_t at);

struct ListDef {
  std::array<std::optional<std::uint64_t>, LEVELS> overrides;
  std::array<LevelDef, LEVELS> levels;
  std::uint32_t key = 0;
};

using Lists = std::map<std::uint16_t, ListDef>;

Lists parse(std::string_view word, std::string_view table);
ListDef fallback(std::uint16_t ilfo);

}  // namespace lists

class Counters {
 public:
  std::pair<std::uint64_t, std::optional<std::string>> next(std::uint16_t ilfo, const lists::ListDef& list,
                                                            std::uint8_t ilvl);

 private:
  struct State {
    std::array<std::uint64_t, lists::LEVELS> counts{};
    std::array<bool, lists::LEVELS> set{};
  };
  std::map<std::uint32_t, State> states_;
  std::set<std::pair<std::uint16_t, std::uint8_t>> numbered_;
};

struct Assembler {
  const TextStream& text;
  const std::vector<Piece>& pieces;
  const PrcList& prcs;
  const Runs& chars;
  const Runs& paras;
  const std::map<std::uint16_t, stsh::ResolvedStyle>& styles;
  const lists::Lists& lists;
  const std::map<std::size_t, std::string>& note_refs;
  std::string_view data;
  Counters& counters;
  shared::assets::AssetSink& assets;
  // Pictures already looked up, by "Data" offset: the asset, or none when there is no image.
  std::map<std::uint32_t, std::optional<model::asset::AssetId>> pictures{};
  model::table::ExpansionBudget budget{};

  std::expected<std::vector<model::block::Block>, error::ConvertError> build_blocks(std::size_t first,
                                                                                     std::size_t end);
  sprm::CharState char_style(std::uint32_t pos, std::size_t index) const;
  const stsh::ResolvedStyle& style(std::uint16_t istd) const;
  const std::string* piece_prc(std::size_t index) const;
  // The image of the picture character at `pos`, or none when it has none.
  std::expected<std::optional<model::asset::AssetId>, error::ConvertError> picture(std::uint32_t pos);
};

}  // namespace quirewell::formats::doc
