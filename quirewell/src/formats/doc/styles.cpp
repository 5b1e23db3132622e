// The stylesheet of binary Word documents and the resolution of style inheritance.
#include <string>

#include "formats/doc/doc.hpp"
#include "quirewell/shared/blockstyle.hpp"
#include "text/text.hpp"

namespace quirewell::formats::doc::stsh {

namespace {

// Surrogate pairs are joined. A lone surrogate becomes U+FFFD, and a trailing odd byte is ignored.
std::string utf16_to_utf8(std::string_view units) {
  std::string out;
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    std::uint32_t c = u16_at(units, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < units.size()) {
      const std::uint32_t low = u16_at(units, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    ::text::append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

// Reads the low 12 bits of the first word as sti. The second word holds the kind in its low 4 bits
// and the base index above them. The name is at base_size as a 16-bit count and units, and the
// property groups follow. A name that maps to a block role sets role to 0 for Quote and to 1 for
// any other role.
std::optional<Std> read_std(std::string_view std_bytes, std::size_t base_size) {
  Std style;
  style.sti = u16_at(std_bytes, 0) & 0xFFF;
  const auto stk = u16_at(std_bytes, 2) & 0xF;
  style.istd_base = u16_at(std_bytes, 2) >> 4;
  const std::size_t cupx = std_bytes.size() < 6 ? 0 : (u16_at(std_bytes, 4) & 0xF);
  style.is_para = stk == 1;
  const std::size_t cch = u16_at(std_bytes, base_size);
  if (base_size + 2 + 2 * cch <= std_bytes.size()) {
    const auto name = utf16_to_utf8(std_bytes.substr(base_size + 2, 2 * cch));
    if (auto role = shared::blockstyle::from_style_name(name)) style.role = *role == shared::blockstyle::BlockRole::Quote ? 0 : 1;
  }
  // Four bytes are the name's count and the 16-bit unit after the name.
  std::size_t at = base_size + 4 + 2 * cch;
  std::vector<std::string> upx;
  for (std::size_t k = 0; k < cupx; ++k) {
    // Each group starts at an even offset from the start of the entry. A group that does not fit
    // rejects the whole style.
    at += at & 1;
    if (at + 2 > std_bytes.size()) return std::nullopt;
    const std::size_t cb = u16_at(std_bytes, at);
    if (std_bytes.size() - at - 2 < cb) return std::nullopt;
    upx.emplace_back(std_bytes.substr(at + 2, cb));
    at += 2 + cb;
  }
  // Paragraph styles hold paragraph properties first and character properties second. Other styles
  // hold character properties only.
  if (style.is_para) {
    if (!upx.empty()) style.papx = upx[0];
    if (upx.size() >= 2) style.chpx = upx[1];
  } else if (!upx.empty()) {
    style.chpx = upx[0];
  }
  return style;
}

}  // namespace

// The stylesheet's offset and length sit at 0xA2 and 0xA6. Its header gives its own size, the
// entry count at 2 and the fixed entry size at 4, raised to at least 10. Each entry is a 16-bit
// length plus bytes, and istd is the entry's index, so empty entries still use up an index.
Stylesheet parse(std::string_view word, std::string_view table) {
  Stylesheet sheet;
  if (word.size() < 170) return sheet;
  const std::uint64_t fc = u32_at(word, 0xA2), lcb = u32_at(word, 0xA6);
  if (lcb <= 5 || fc > table.size() || table.size() - fc < lcb) return sheet;
  const auto stsh = table.substr(fc, lcb);
  const std::size_t cb_stshi = u16_at(stsh, 0);
  const std::size_t cstd = u16_at(stsh, 2);
  const std::size_t base_size = std::max<std::size_t>(u16_at(stsh, 4), 10);
  std::size_t at = 2 + cb_stshi;
  for (std::size_t istd = 0; istd < cstd && at + 2 <= stsh.size(); ++istd) {
    const std::size_t cb = u16_at(stsh, at);
    at += 2;
    if (cb == 0) continue;
    // A truncated entry ends the parse, because the position of the entries after it is unknown.
    if (cb > stsh.size() - at) break;
    const auto std_bytes = stsh.substr(at, cb);
    at += cb;
    if (cb <= 3 || cb < base_size + 2) continue;
    if (auto style = read_std(std_bytes, base_size)) sheet[static_cast<std::uint16_t>(istd)] = std::move(*style);
  }
  return sheet;
}

// For each style, follows istd_base until it reaches a resolved ancestor, a missing style,
// NO_BASE, itself, or a repeat. It then applies the chain from the root down. For example, style 5
// based on 2, which has NO_BASE, applies 2 and then 5 and stores both results.
std::map<std::uint16_t, ResolvedStyle> resolve(const Stylesheet& sheet) {
  std::map<std::uint16_t, ResolvedStyle> memo;
  for (const auto& [istd, ignored] : sheet) {
    if (memo.contains(istd)) continue;
    std::vector<std::uint16_t> chain;
    std::set<std::uint16_t> visited;
    ResolvedStyle state;
    std::uint16_t at = istd;
    while (true) {
      if (auto found = memo.find(at); found != memo.end()) {
        state = found->second;
        break;
      }
      if (visited.contains(at)) break;
      auto style = sheet.find(at);
      if (style == sheet.end()) break;
      chain.push_back(at);
      visited.insert(at);
      const auto base = style->second.istd_base;
      if (base == NO_BASE || base == at) break;
      at = base;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const auto& member = sheet.at(*it);
      if (member.is_para && member.papx.size() >= 2) {
        sprm::PapDelta own;
        // The first two bytes of papx are the style index and are skipped.
        sprm::apply_pap_sprms(std::string_view(member.papx).substr(2), {}, own);
        state.pap = sprm::PapDelta::merge(state.pap, own);
      }
      // The inherited state serves as the base, so a toggle operand inverts the inherited value.
      state.chars = sprm::apply_chpx(member.chpx, state.chars, state.chars);
      // sti 1 to 9 marks a heading with that level. Descendants inherit it unless they set their
      // own.
      if (member.sti >= 1 && member.sti <= 9) {
        state.heading = true;
        state.heading_level = static_cast<std::uint8_t>(member.sti);
      }
      if (member.role != 2) state.role = member.role;
      memo[*it] = state;
    }
  }
  return memo;
}

}  // namespace quirewell::formats::doc::stsh
