// Property modifiers and the formatted disk pages that hold the character and paragraph runs.
#include <algorithm>
#include <limits>
#include <set>

#include "formats/doc/doc.hpp"

namespace quirewell::formats::doc {

namespace sprm {

namespace {
// This code's operand carries a 16-bit length, while the other variable-size codes use an 8-bit
// one.
constexpr std::uint16_t TABLE_DEFINITION = 0xD608;
// Table definitions that declare more cells than this are ignored.
constexpr std::size_t MAX_TABLE_CELLS = 63;
}  // namespace

// The top three bits of the code give the operand size. Values 0 and 1 take 1 byte, 2, 4 and 5
// take 2, 3 takes 4 and 7 takes 3. Value 6 is variable: the length at `at` plus one. For example,
// 0x2416 >> 13 is 1, giving one byte, and 0xD608 >> 13 is 6, giving a variable size.
std::optional<std::size_t> operand_size(std::uint16_t code, std::string_view grpprl, std::size_t at) {
  std::size_t size = 0;
  switch (code >> 13) {
    case 0: case 1: size = 1; break;
    case 2: case 4: case 5: size = 2; break;
    case 3: size = 4; break;
    case 7: size = 3; break;
    default:
      if (code == TABLE_DEFINITION) {
        if (at + 2 > grpprl.size()) return std::nullopt;
        size = static_cast<std::size_t>(u16_at(grpprl, at)) + 1;
      } else {
        if (at + 1 > grpprl.size()) return std::nullopt;
        size = static_cast<std::size_t>(u8_at(grpprl, at)) + 1;
      }
  }
  // Every size is checked against the remaining bytes, so walk stops instead of slicing past the
  // end.
  if (at > grpprl.size() || size > grpprl.size() - at) return std::nullopt;
  return size;
}

// Only codes 0x0835 to 0x0837 change slots 0 to 2, and slot 3 is never touched. Operands 0 and 1
// set the slot, 0x80 copies the base value and 0x81 inverts it. Other operand values are ignored.
// For example, a base bold of 1 with operand 0x81 gives bold 0.
CharState apply_chpx(std::string_view grpprl, CharState state, const CharState& base) {
  walk(grpprl, [&](std::uint16_t code, std::string_view operand) {
    if (code < 0x0835 || code > 0x0837) return;
    const std::size_t slot = code - 0x0835;
    const auto v = u8_at(operand, 0);
    if (v <= 1) {
      state[slot] = v;
    } else if (v == 0x80) {
      state[slot] = base[slot];
    } else if (v == 0x81) {
      state[slot] = base[slot] ? 0 : 1;
    }
  });
  return state;
}

namespace {

// The cell count is at byte 2, followed by count + 1 signed 16-bit edges, then one 20-byte
// descriptor per cell. Only the first 16 bits of each descriptor are read, as merge flags. For
// example, 2 cells put the edges at 3, 5 and 7 and the descriptors at 9 and 29.
void table_definition(std::string_view operand, PapDelta& pap) {
  const std::size_t cells = u8_at(operand, 2);
  if (operand.size() < 3 || cells > MAX_TABLE_CELLS) return;
  if (3 + 2 * (cells + 1) > operand.size()) return;
  Tap tap;
  for (std::size_t k = 0; k <= cells; ++k) tap.edges.push_back(static_cast<std::int16_t>(u16_at(operand, 3 + 2 * k)));
  tap.cells.resize(cells);
  const std::size_t tc_start = 3 + 2 * (cells + 1);
  for (std::size_t k = 0; k < cells; ++k) {
    const std::size_t at = tc_start + 20 * k;
    // A descriptor that does not fit leaves that cell with default properties.
    if (at + 2 > operand.size()) continue;
    const auto tcgrf = u16_at(operand, at);
    auto& cell = tap.cells[k];
    // Bits 0-1 hold the horizontal merge: 1 is first, 2 or 3 is continued. Bits 5-6 hold the
    // vertical merge: 1 is continued, 3 is first.
    cell.hmerge_first = (tcgrf & 3) == 1;
    cell.hmerge_cont = (tcgrf & 3) > 1;
    cell.vmerge_cont = ((tcgrf >> 5) & 3) == 1;
    cell.vmerge_first = ((tcgrf >> 5) & 3) == 3;
  }
  // A header flag set before the definition is carried over to the new tap.
  tap.header = pap.tap && pap.tap->header;
  pap.tap = std::move(tap);
}

}  // namespace

// Boolean codes store 0 or 1, so fields not touched stay UNSET and PapDelta::merge can tell them
// apart.
void apply_pap_sprms(std::string_view grpprl, std::string_view data, PapDelta& pap) {
  walk(grpprl, [&](std::uint16_t code, std::string_view operand) {
    const auto first = u8_at(operand, 0);
    switch (code) {
      case 0x2416: pap.in_table = first != 0; break;
      case 0x2417: pap.ttp = first != 0; break;
      case 0x244B: pap.inner_cell = first != 0; break;
      case 0x244C: pap.inner_ttp = first != 0; break;
      case 0x260A:
        pap.ilvl_set = true;
        pap.ilvl = first;
        break;
      case 0x2640:
        // Outline values 0 to 8 mark a heading with level value + 1. Any higher value marks body
        // text.
        if (first < 9) {
          pap.outline = 1;
          pap.outline_level = static_cast<std::uint8_t>(first + 1);
        } else {
          pap.outline = 0;
          pap.outline_level = 0;
        }
        break;
      case 0x3404:
        if (pap.tap) {
          pap.tap->header = first != 0;
        } else if (first != 0) {
          // A header flag with no definition yet creates an empty tap that holds only the flag,
          // and table_definition keeps that flag later.
          pap.tap = Tap{{}, {}, true};
        }
        break;
      case 0x460B:
        pap.ilfo_set = true;
        pap.ilfo = u16_at(operand, 0);
        break;
      // The operand is an offset into `data`. At that offset a 16-bit length and that many
      // property bytes are applied to the same delta. The nested call gets empty data, so this
      // indirection goes only one level deep.
      case 0x6646: {
        const std::uint64_t at = u32_at(operand, 0);
        if (at > data.size() || data.size() - at < 2) break;
        const std::uint64_t len = u16_at(data, at);
        if (data.size() - at - 2 < len) break;
        apply_pap_sprms(data.substr(at + 2, len), {}, pap);
        break;
      }
      case 0x6649:
        pap.depth_set = true;
        pap.depth = static_cast<std::int32_t>(u32_at(operand, 0));
        break;
      // Adds to the depth, clamped to the 32-bit range. It sets the depth outright when none was
      // set before.
      case 0x664A: {
        const auto delta = static_cast<std::int32_t>(u32_at(operand, 0));
        if (pap.depth_set) {
          const std::int64_t sum = static_cast<std::int64_t>(pap.depth) + delta;
          pap.depth = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                                         std::numeric_limits<std::int32_t>::max()));
        } else {
          pap.depth = delta;
        }
        pap.depth_set = true;
        break;
      }
      case TABLE_DEFINITION: table_definition(operand, pap); break;
      // Changes the vertical merge of one cell of the current tap. It is ignored when there is no
      // tap or the cell index is out of range.
      case 0xD62B: {
        if (operand.size() < 3 || !pap.tap) break;
        const auto itc = u8_at(operand, 1);
        const auto value = u8_at(operand, 2);
        if (itc >= pap.tap->cells.size()) break;
        pap.tap->cells[itc].vmerge_cont = value == 1;
        pap.tap->cells[itc].vmerge_first = value == 3;
        break;
      }
      default: break;
    }
  });
}

// A field set in `over` wins and its set flag is ORed with the base's. The tap is taken whole, and
// outline and its level move as a pair.
PapDelta PapDelta::merge(const PapDelta& base, const PapDelta& over) {
  PapDelta out;
  out.tap = over.tap ? over.tap : base.tap;
  out.depth = over.depth_set ? over.depth : base.depth;
  out.depth_set = base.depth_set || over.depth_set;
  out.ilfo = over.ilfo_set ? over.ilfo : base.ilfo;
  out.ilfo_set = base.ilfo_set || over.ilfo_set;
  out.ilvl = over.ilvl_set ? over.ilvl : base.ilvl;
  out.ilvl_set = base.ilvl_set || over.ilvl_set;
  if (over.outline != UNSET) {
    out.outline = over.outline;
    out.outline_level = over.outline_level;
  } else {
    out.outline = base.outline;
    out.outline_level = base.outline_level;
  }
  auto tri = [](std::uint8_t b, std::uint8_t o) { return o != UNSET ? o : b; };
  out.in_table = tri(base.in_table, over.in_table);
  out.ttp = tri(base.ttp, over.ttp);
  out.inner_cell = tri(base.inner_cell, over.inner_cell);
  out.inner_ttp = tri(base.inner_ttp, over.inner_ttp);
  return out;
}

}  // namespace sprm

// A stable sort keeps runs with equal starts in their input order, so at() picks the last one
// given.
Runs::Runs(std::vector<Run> runs) : runs_(std::move(runs)) {
  std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.pos_start < b.pos_start; });
}

// Only the last run starting at or before pos is checked. For runs [0,10) and [5,7), pos 8 gives
// null, even though the first run covers it.
const Run* Runs::at(std::uint32_t pos) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), pos, [](std::uint32_t p, const Run& r) { return p < r.pos_start; });
  if (it == runs_.begin()) return nullptr;
  --it;
  return pos < it->pos_end ? &*it : nullptr;
}

namespace {

constexpr std::size_t PAGE = 512;

// The last byte of a 512-byte page is the run count. It is followed by count + 1 32-bit positions,
// then one offset byte per run. Paragraph pages use 13-byte entries, of which only the first byte
// is read. Twice the offset byte locates the properties, and an offset of zero leaves the run
// empty.
void read_page(std::string_view page, bool paragraphs, std::string_view data, std::vector<Run>& out) {
  const std::size_t crun = u8_at(page, 511);
  for (std::size_t j = 0; j < crun && j < 127; ++j) {
    const std::size_t b_at = 4 * (crun + 1) + (paragraphs ? 13 * j : j);
    if (b_at > 511) continue;
    Run run;
    run.pos_start = u32_at(page, 4 * j);
    run.pos_end = u32_at(page, 4 * j + 4);
    const std::size_t b = u8_at(page, b_at);
    if (b != 0) {
      const std::size_t at = 2 * b;
      const std::size_t cb = u8_at(page, at);
      if (!paragraphs) {
        if (at <= 511 && 511 - at >= cb) run.chpx = std::string(page.substr(at + 1, cb));
      } else {
        std::string_view grpprl;
        if (cb != 0) {
          // A nonzero count byte gives 2*cb-1 bytes. A zero byte means the next byte holds the
          // count and the properties take 2*cb2 bytes. The first two bytes are the style index.
          if (cb >= 2 && at + 1 + 2 * cb - 1 <= PAGE) grpprl = page.substr(at + 1, 2 * cb - 1);
        } else {
          const std::size_t cb2 = u8_at(page, at + 1);
          if (cb2 != 0 && at + 2 + 2 * cb2 <= PAGE) grpprl = page.substr(at + 2, 2 * cb2);
        }
        if (grpprl.size() >= 2) {
          run.istd = u16_at(grpprl, 0);
          sprm::apply_pap_sprms(grpprl.substr(2), data, run.pap);
        }
      }
    }
    out.push_back(std::move(run));
  }
}

}  // namespace

// fib_offset locates an offset and length in the table stream. That range holds n + 1 positions
// followed by n 32-bit page numbers, with n = (lcb - 4) / 8. For example, lcb 28 gives n 3 and
// page numbers at 16, 20 and 24.
std::vector<Run> parse_fkps(std::string_view word, std::string_view table, std::size_t fib_offset, bool paragraphs,
                            std::string_view data, std::uint64_t* pages_read) {
  std::vector<Run> runs;
  if (fib_offset > word.size() || word.size() - fib_offset < 8) return runs;
  const std::uint64_t start = u32_at(word, fib_offset);
  const std::uint64_t lcb = u32_at(word, fib_offset + 4);
  if (lcb < 8 || start > table.size() || table.size() - start < lcb) return runs;
  const std::string_view plc = table.substr(start, lcb);
  const std::uint64_t n = (lcb - 4) / 8;
  // A page named again is read once, where it last occurs: its runs are the same, and the
  // last runs with a given start are the ones that apply.
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t at = 4 * (n + 1) + 4 * i;
    if (at + 4 > lcb) continue;
    // The low 22 bits of the page number, times 512, give the page's byte offset. Pages that do
    // not fit in the stream are skipped.
    const std::uint64_t offset = static_cast<std::uint64_t>(u32_at(plc, at) & 0x3F'FFFF) * PAGE;
    if (offset > word.size() || word.size() - offset < PAGE) continue;
    offsets.push_back(offset);
  }
  std::set<std::uint64_t> later;
  std::vector<bool> keep(offsets.size());
  // Walking backwards marks only the last occurrence of each offset as kept.
  for (std::size_t i = offsets.size(); i-- > 0;) keep[i] = later.insert(offsets[i]).second;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (!keep[i]) continue;
    if (pages_read) ++*pages_read;
    read_page(word.substr(offsets[i], PAGE), paragraphs, data, runs);
  }
  return runs;
}

}  // namespace quirewell::formats::doc
