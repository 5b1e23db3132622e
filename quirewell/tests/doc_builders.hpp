#pragma once
// Word 97-2003 binary documents built in memory for the reader's tests: a FIB with the fields
// the reader uses, UTF-16 or 8-bit text, and table-stream structures placed by FIB field.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/cfb_writer.hpp"

namespace quirewell_test::doc {

inline void put16(std::string& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
inline std::string le16(std::uint32_t v) {
  std::string b;
  put16(b, 0, v);
  return b;
}
inline std::string le32(std::uint32_t v) {
  std::string b;
  put32(b, 0, v);
  return b;
}
inline std::string utf16(std::u16string_view text) {
  std::string out;
  for (auto u : text) out += le16(u);
  return out;
}

// FIB field offsets.
inline constexpr std::size_t FIB_CCP_TEXT = 0x4C, FIB_CCP_FTN = 0x50, FIB_STSH = 0xA2, FIB_FND_REF = 0xAA,
                             FIB_FND_TXT = 0xB2, FIB_CHPX = 0xFA, FIB_PAPX = 0x102, FIB_CLX = 0x1A2,
                             FIB_LST = 0x2E2, FIB_LFO = 0x2EA;
inline constexpr std::size_t TEXT_AT = 1024;

struct DocBuilder {
  std::string word = std::string(TEXT_AT, '\0');
  std::string table = std::string(4, '\0');  // nothing starts at table offset 0
  std::string data;
  std::string table_name = "0Table";
  bool with_data = false;

  DocBuilder() { put16(word, 0, 0xA5EC); }

  // Appends `bytes` to the table stream and points the FIB pair at it.
  void place(std::size_t fib_offset, const std::string& bytes) {
    put32(word, fib_offset, static_cast<std::uint32_t>(table.size()));
    put32(word, fib_offset + 4, static_cast<std::uint32_t>(bytes.size()));
    table += bytes;
  }
  // Main text (and footnote text after it) as one UTF-16 piece at TEXT_AT.
  void text(std::u16string_view main, std::u16string_view footnotes = {}) {
    word.resize(TEXT_AT);
    word += utf16(main);
    word += utf16(footnotes);
    put32(word, FIB_CCP_TEXT, static_cast<std::uint32_t>(main.size()));
    put32(word, FIB_CCP_FTN, static_cast<std::uint32_t>(footnotes.size()));
    const auto total = static_cast<std::uint32_t>(main.size() + footnotes.size());
    std::string plc = le32(0) + le32(total) + pcd(TEXT_AT, false, 0);
    place(FIB_CLX, "\x02" + le32(static_cast<std::uint32_t>(plc.size())) + plc);
  }
  static std::string pcd(std::uint32_t offset, bool compressed, std::uint16_t prm) {
    return le16(0) + le32(compressed ? (offset * 2) | 0x4000'0000u : offset) + le16(prm);
  }
  // A byte offset in "WordDocument" of text index `i` of the main text.
  static std::uint32_t pos(std::size_t i) { return static_cast<std::uint32_t>(TEXT_AT + 2 * i); }

  struct CharRun {
    std::uint32_t start, end;
    std::string chpx;  // empty: no properties
  };
  struct ParaRun {
    std::uint32_t start, end;
    std::uint16_t istd;
    std::string sprms;
  };
  // One formatted disk page per call, appended to "WordDocument" at a 512-byte boundary.
  std::uint32_t page(const std::vector<CharRun>& runs) {
    std::vector<Entry> entries;
    for (const auto& r : runs) entries.push_back({r.start, r.end, r.chpx, static_cast<std::uint8_t>(r.chpx.size())});
    return fkp(entries, 1);
  }
  std::uint32_t page(const std::vector<ParaRun>& runs) {
    std::vector<Entry> entries;
    for (const auto& r : runs) {
      std::string grpprl = le16(r.istd) + r.sprms;
      if (grpprl.size() % 2 == 0) grpprl += '\0';  // cb counts words of grpprl plus its length byte
      entries.push_back({r.start, r.end, grpprl, static_cast<std::uint8_t>((grpprl.size() + 1) / 2)});
    }
    return fkp(entries, 13);
  }
  struct Entry {
    std::uint32_t start, end;
    std::string bytes;  // empty: the offset byte stays 0
    std::uint8_t cb;
  };
  // A page of `entries` whose offset bytes are `stride` bytes apart.
  std::uint32_t fkp(const std::vector<Entry>& entries, std::size_t stride) {
    std::string page(512, '\0');
    const std::size_t crun = entries.size();
    std::size_t free = 510;
    for (std::size_t j = 0; j < crun; ++j) {
      put32(page, 4 * j, entries[j].start);
      put32(page, 4 * j + 4, entries[j].end);
      if (entries[j].bytes.empty()) continue;
      free -= (entries[j].bytes.size() + 1 + 1) & ~std::size_t{1};
      page[free] = static_cast<char>(entries[j].cb);
      page.replace(free + 1, entries[j].bytes.size(), entries[j].bytes);
      page[4 * (crun + 1) + stride * j] = static_cast<char>(free / 2);
    }
    page[511] = static_cast<char>(crun);
    return append_page(page);
  }
  std::uint32_t append_page(const std::string& page) {
    word.resize((word.size() + 511) / 512 * 512, '\0');
    const auto number = static_cast<std::uint32_t>(word.size() / 512);
    word += page;
    return number;
  }
  // A PlcBte naming `pages` (the covered range is not read by the reader).
  void bte(std::size_t fib_offset, const std::vector<std::uint32_t>& pages) {
    std::string plc;
    for (std::size_t i = 0; i <= pages.size(); ++i) plc += le32(static_cast<std::uint32_t>(i));
    for (auto p : pages) plc += le32(p);
    place(fib_offset, plc);
  }

  std::string bytes() const {
    testsupport::CfbWriter writer;
    writer.add_stream("WordDocument", word);
    if (!table_name.empty()) writer.add_stream(table_name, table);
    if (with_data) writer.add_stream("Data", data);
    return writer.bytes();
  }
};

// One style of a stylesheet: sti, kind (1 paragraph, 2 character), base, name and UPXs.
struct StyleSpec {
  std::uint16_t sti = 0x0FFE;
  std::uint16_t kind = 1;
  std::uint16_t base = 4095;
  std::u16string name = u"Style";
  std::string papx_sprms;  // paragraph styles
  std::string chpx;
};

inline std::string stylesheet(const std::vector<std::pair<std::uint16_t, StyleSpec>>& styles) {
  std::uint16_t count = 0;
  for (const auto& [istd, spec] : styles) count = std::max<std::uint16_t>(count, istd + 1);
  std::string out = le16(6) + le16(count) + le16(10) + le16(0);  // STSHI: cbStshi 6
  std::vector<std::string> slots(count);
  for (const auto& [istd, spec] : styles) {
    std::string std = le16(spec.sti) + le16(spec.kind | (spec.base << 4)) + le16(spec.kind == 1 ? 2 : 1);
    std.resize(10, '\0');
    std += le16(static_cast<std::uint16_t>(spec.name.size())) + utf16(spec.name) + le16(0);
    auto upx = [&](const std::string& bytes) {
      if (std.size() % 2) std += '\0';
      std += le16(static_cast<std::uint16_t>(bytes.size())) + bytes;
    };
    if (spec.kind == 1) upx(le16(istd) + spec.papx_sprms);
    upx(spec.chpx);
    slots[istd] = std;
  }
  for (const auto& slot : slots) out += le16(static_cast<std::uint16_t>(slot.size())) + slot;
  return out;
}

// One LVL: nfc, start, flags, placeholder positions and number text.
inline std::string lvl(std::uint8_t nfc, std::uint32_t start, std::u16string_view text,
                       std::vector<std::uint8_t> placeholders = {}, std::uint8_t flags = 0, std::uint8_t restart_limit = 0) {
  std::string out = le32(start);
  out += static_cast<char>(nfc);
  out += static_cast<char>(flags);
  std::string nums(9, '\0');
  for (std::size_t k = 0; k < placeholders.size() && k < 9; ++k) nums[k] = static_cast<char>(placeholders[k]);
  out += nums;
  out.resize(24, '\0');
  out += std::string(2, '\0');  // no grpprls
  out += static_cast<char>(restart_limit);
  out += '\0';
  out += le16(static_cast<std::uint16_t>(text.size())) + utf16(text);
  return out;
}

struct ListSpec {
  std::uint32_t lsid;
  bool simple = false;
  std::vector<std::string> levels;  // LVLs, 1 or 9
};
struct OverrideSpec {
  std::uint32_t lsid;
  std::vector<std::string> lfolvls;  // 8-byte records, each followed by an LVL when formatting
};

inline void lists(DocBuilder& b, const std::vector<ListSpec>& lists, const std::vector<OverrideSpec>& overrides) {
  std::string lst = le16(static_cast<std::uint16_t>(lists.size()));
  for (const auto& list : lists) {
    std::string lstf = le32(list.lsid);
    lstf.resize(26, '\0');
    lstf += static_cast<char>(list.simple ? 1 : 0);
    lstf += '\0';
    lst += lstf;
  }
  b.place(FIB_LST, lst);
  for (const auto& list : lists)
    for (const auto& level : list.levels) b.table += level;
  std::string lfo = le32(static_cast<std::uint32_t>(overrides.size()));
  for (const auto& o : overrides) {
    std::string rec = le32(o.lsid);
    rec.resize(12, '\0');
    rec += static_cast<char>(o.lfolvls.size());
    rec.resize(16, '\0');
    lfo += rec;
  }
  for (const auto& o : overrides) {
    lfo += le32(0);
    for (const auto& l : o.lfolvls) lfo += l;
  }
  b.place(FIB_LFO, lfo);
}

}  // namespace quirewell_test::doc
