// List definitions and overrides of binary Word documents, and the numbering of list
// paragraphs in document order.
#include <algorithm>
#include <limits>

#include "formats/doc/doc.hpp"
#include "quirewell/model/list.hpp"
#include "text/text.hpp"

namespace quirewell::formats::doc {

namespace lists {

namespace {

using model::list::MarkerKind;

// Maps the number-format byte to a marker kind. Only 1 to 4 and 23 have their own kinds, 255 gives
// KIND_NONE, and every other value, including 0, falls back to Decimal.
std::uint8_t kind_for(std::uint8_t nfc) {
  switch (nfc) {
    case 1: return static_cast<std::uint8_t>(MarkerKind::UpperRoman);
    case 2: return static_cast<std::uint8_t>(MarkerKind::LowerRoman);
    case 3: return static_cast<std::uint8_t>(MarkerKind::UpperAlpha);
    case 4: return static_cast<std::uint8_t>(MarkerKind::LowerAlpha);
    case 23: return static_cast<std::uint8_t>(MarkerKind::Bullet);
    case 255: return KIND_NONE;
    default: return static_cast<std::uint8_t>(MarkerKind::Decimal);
  }
}

using Levels = std::array<LevelDef, LEVELS>;

// All nine levels are copies of default_level(). Both fallback lists and lists whose level records
// were not all read start from this array.
Levels default_levels() {
  Levels levels;
  levels.fill(default_level());
  return levels;
}

}  // namespace

// The default is a bullet level. Every other field keeps LevelDef's own defaults, so its pieces
// are empty and Counters::next gives it no marker text.
LevelDef default_level() {
  LevelDef level;
  level.kind = static_cast<std::uint8_t>(MarkerKind::Bullet);
  return level;
}

// Reads one level record at `at`. The record has 28 fixed bytes, then two property groups whose
// sizes are the bytes at 24 and 25, then a 16-bit count and that many UTF-16 units. It returns the
// level and the offset just past the record. For example, group sizes 6 and 4 and a count of 3
// give next = at + 30 + 10 + 6 = at + 46.
std::optional<std::pair<LevelDef, std::size_t>> parse_lvl(std::string_view table, std::size_t end, std::size_t at) {
  end = std::min(end, table.size());
  if (at > end || end - at < 28) return std::nullopt;
  const auto lvl = table.substr(at, end - at);
  LevelDef level;
  level.start = u32_at(lvl, 0);
  const auto nfc = u8_at(lvl, 4);
  level.kind = kind_for(nfc);
  const auto flags = u8_at(lvl, 5);
  level.legal = flags & 0x04;
  level.no_restart = flags & 0x08;
  std::vector<std::size_t> placeholders;
  // Up to nine 1-based positions into the marker text mark placeholders. The list stops at the
  // first zero byte.
  for (std::size_t k = 0; k < 9; ++k) {
    const auto pos = u8_at(lvl, 6 + k);
    if (pos == 0) break;
    placeholders.push_back(pos);
  }
  const std::size_t grpprls = static_cast<std::size_t>(u8_at(lvl, 24)) + u8_at(lvl, 25);
  level.restart_limit = u8_at(lvl, 26);
  const std::size_t cch_at = 28 + grpprls;
  if (cch_at + 2 > lvl.size()) return std::nullopt;
  const std::size_t cch = u16_at(lvl, cch_at);
  const std::size_t next = at + 30 + grpprls + 2 * cch;
  // For bullet (23) and none (255) formats the text is not read, so `pieces` stays empty.
  if (nfc == 23 || nfc == 255) return std::pair{std::move(level), next};
  for (std::size_t k = 0; k < cch; ++k) {
    const std::size_t unit_at = cch_at + 2 + 2 * k;
    if (unit_at + 2 > lvl.size()) return std::nullopt;
    const std::uint32_t unit = u16_at(lvl, unit_at);
    // A unit is a level reference only if its 1-based position is listed and its value is below 9.
    // For example, units 0, '.', 1 with placeholders {1, 3} give the pieces level 0, literal ".",
    // level 1.
    if (unit < 9 && std::find(placeholders.begin(), placeholders.end(), k + 1) != placeholders.end()) {
      level.pieces.push_back({{}, static_cast<std::uint8_t>(unit)});
      continue;
    }
    // Surrogates, C0 controls, DEL and C1 controls are dropped from literals. Consecutive literal
    // units share one piece, and a new literal piece starts only after a level piece.
    if ((unit >= 0xD800 && unit <= 0xDFFF) || unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) continue;
    if (level.pieces.empty() || level.pieces.back().level) level.pieces.push_back({});
    ::text::append_utf8(level.pieces.back().literal, static_cast<char32_t>(unit));
  }
  return std::pair{std::move(level), next};
}

// The key's high 16 bits are all ones and its low 16 bits are the complement of ilfo. Each ilfo
// therefore gets its own counter state in Counters, for example ilfo 1 gives 0xFFFFFFFE.
ListDef fallback(std::uint16_t ilfo) {
  ListDef def;
  def.levels = default_levels();
  def.key = ~static_cast<std::uint32_t>(ilfo) | 0xFFFF'0000u;
  return def;
}

// Works in two passes. The first pass reads the definitions: a count and 28-byte records at
// fc_lst, then their level records one after another from fc_lst + lcb_lst, all keyed by lsid. The
// second pass reads the overrides and stores one ListDef per 1-based ilfo.
Lists parse(std::string_view word, std::string_view table) {
  std::map<std::uint32_t, Levels> defs;
  const std::uint64_t fc_lst = u32_at(word, 0x2E2), lcb_lst = u32_at(word, 0x2E6);
  if (lcb_lst != 0 && fc_lst <= table.size() && table.size() - fc_lst >= 2) {
    const std::uint64_t count = u16_at(table, fc_lst);
    if (count != 0 && table.size() - fc_lst - 2 >= 28 * count) {
      // Clamping to one past the table size makes parse_lvl fail on an out-of-range start instead
      // of reading from a wrapped offset.
      std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(fc_lst + lcb_lst, table.size() + 1));
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t lstf = fc_lst + 2 + 28 * i;
        const auto lsid = u32_at(table, lstf);
        const bool simple = u8_at(table, lstf + 26) & 1;
        Levels levels = default_levels();
        bool complete = true;
        for (std::size_t k = 0; k < (simple ? 1 : LEVELS); ++k) {
          auto level = parse_lvl(table, table.size(), at);
          if (!level) {
            complete = false;
            break;
          }
          levels[k] = std::move(level->first);
          at = level->second;
        }
        // The level records lie back to back, so once one fails the start of every later one is
        // unknown. Parsing stops there and keeps the definitions already read.
        if (!complete) break;
        // A simple list has a single level record, which is copied to all nine levels.
        if (simple) levels.fill(levels[0]);
        defs[lsid] = std::move(levels);
      }
    }
  }

  Lists lists;
  const std::uint64_t fc_lfo = u32_at(word, 0x2EA), lcb_lfo = u32_at(word, 0x2EE);
  // At least four bytes are needed for the 32-bit count.
  if (fc_lfo > table.size() || table.size() - fc_lfo < lcb_lfo || lcb_lfo <= 3) return lists;
  const auto lfo = table.substr(fc_lfo, lcb_lfo);
  const std::uint64_t count = u32_at(lfo, 0);
  if (count == 0 || (lfo.size() - 4) / 16 < count) return lists;
  // The override entries for all records follow the 16-byte record array, in record order. A
  // single cursor walks them across records.
  std::size_t at = 4 + 16 * count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto ilfo = static_cast<std::uint16_t>(i + 1);
    const std::size_t record = 4 + 16 * i;
    const auto lsid = u32_at(lfo, record);
    const std::size_t levels_here = u8_at(lfo, record + 12);
    ListDef def;
    if (auto found = defs.find(lsid); found != defs.end()) {
      def.levels = found->second;
      def.key = lsid;
    } else {
      def = fallback(ilfo);
    }
    // Four bytes come before each record's override entries and are skipped.
    at += 4;
    for (std::size_t k = 0; k < levels_here; ++k) {
      // When the override data is truncated, this record stops taking overrides but its list is
      // still stored.
      if (at > lfo.size() || lfo.size() - at < 8) break;
      const auto start_at = u32_at(lfo, at);
      const auto bits = u8_at(lfo, at + 4);
      at += 8;
      const std::size_t ilvl = bits & 0x0F;
      const bool f_start = bits & 0x10;
      // Bit 0x20 means a full level record follows and replaces the level. Combined with 0x10,
      // that record's own start becomes the override. Bit 0x10 alone overrides only the start,
      // with the 32-bit value of the entry.
      if (bits & 0x20) {
        auto level = parse_lvl(lfo, lfo.size(), at);
        if (!level) break;
        at = level->second;
        // An out-of-range ilvl still consumes the record's bytes, so the entries after it stay
        // aligned.
        if (ilvl < LEVELS) {
          def.levels[ilvl] = std::move(level->first);
          if (f_start) def.overrides[ilvl] = def.levels[ilvl].start;
        }
      } else if (ilvl < LEVELS && f_start) {
        def.overrides[ilvl] = start_at;
        def.levels[ilvl].start = start_at;
      }
    }
    lists[ilfo] = std::move(def);
  }
  return lists;
}

}  // namespace lists

// Returns the number for a paragraph at this list and level, and its marker text when that differs
// from the plain label. Counter state is keyed by list.key, so every ilfo that points at the same
// lsid shares its counts. A start override is used only the first time each (ilfo, level) pair is
// numbered.
std::pair<std::uint64_t, std::optional<std::string>> Counters::next(std::uint16_t ilfo, const lists::ListDef& list,
                                                                    std::uint8_t ilvl) {
  using model::list::MarkerKind;
  const std::size_t l = std::min<std::size_t>(ilvl, 8);
  const bool first = numbered_.insert({ilfo, static_cast<std::uint8_t>(l)}).second;
  auto& state = states_[list.key];
  std::uint64_t n;
  if (list.overrides[l] && first) {
    n = *list.overrides[l];
  } else if (state.set[l]) {
    // The count saturates at the largest 64-bit value instead of wrapping to zero.
    n = state.counts[l] == std::numeric_limits<std::uint64_t>::max() ? state.counts[l] : state.counts[l] + 1;
  } else {
    n = list.levels[l].start;
  }
  state.counts[l] = n;
  state.set[l] = true;
  // Numbering level l unsets the deeper levels, so they start again from their start values. The
  // exception is a no_restart level whose restart_limit is at most l. For example, numbering level
  // 0 unsets levels 1 to 8, except a no_restart level with restart_limit 0.
  if (ilvl < 8) {
    for (std::size_t j = l + 1; j < lists::LEVELS; ++j) {
      const auto& level = list.levels[j];
      if (level.no_restart && level.restart_limit <= l) continue;
      state.set[j] = false;
    }
  }
  const auto& level = list.levels[l];
  if (level.kind == lists::KIND_NONE || level.pieces.empty()) return {n, std::nullopt};
  std::string text;
  for (const auto& piece : level.pieces) {
    if (!piece.level) {
      text += piece.literal;
      continue;
    }
    const std::size_t k = std::min<std::size_t>(*piece.level, 8);
    // A referenced level that is unset uses its start value. Legal numbering, and a referenced
    // level of kind none, render as decimal.
    const std::uint64_t value = state.set[k] ? state.counts[k] : list.levels[k].start;
    auto kind = MarkerKind::Decimal;
    if (!level.legal && list.levels[k].kind != lists::KIND_NONE) kind = static_cast<MarkerKind>(list.levels[k].kind);
    text += model::list::ordinal(kind, value);
  }
  // Text equal to model::list::label for this kind and number is dropped, so a value comes back
  // only when the marker text differs.
  if (text == model::list::label(static_cast<MarkerKind>(level.kind), n)) return {n, std::nullopt};
  return {n, text};
}

}  // namespace quirewell::formats::doc
