// Compound File Binary reader over bytes in memory. Sector chains come from outside,
// so every walk keeps a visited bitmap and checks each sector number against the file.
#include "cfb/cfb.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "text/text.hpp"

namespace cfb {

namespace {

constexpr std::size_t HEADER_BYTES = 512;
constexpr std::size_t DIRECTORY_ENTRY_BYTES = 128;
constexpr std::uint32_t MINI_SECTOR_BYTES = 64;
// Streams smaller than this live in the mini stream.
constexpr std::uint64_t MINI_STREAM_CUTOFF = 4096;
// The header holds the first 109 FAT sector numbers itself; any further ones come from DIFAT
// sectors.
constexpr std::size_t HEADER_DIFAT_ENTRIES = 109;
// Numbers from here up are markers, not sectors. chain() reports any of them except END_OF_CHAIN
// as an early end.
constexpr std::uint32_t MAX_REGULAR_SECTOR = 0xFFFF'FFFA;
constexpr std::uint32_t END_OF_CHAIN = 0xFFFF'FFFE;
constexpr std::uint32_t FREE_SECTOR = 0xFFFF'FFFF;

// Little-endian reads. Callers keep at + width within b: header offsets stay under 512 and entry
// offsets under 128.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// The 32-bit entries of a sector; a sector cut short by the end of the file reads as free.
void append_u32s(std::vector<std::uint32_t>& out, std::string_view sector, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // A 512-byte sector gives 128 entries. If only 10 bytes of it lie in the file, entries 0 and 1
    // are read and the other 126 become FREE_SECTOR, so every sector still adds count entries.
    out.push_back(i * 4 + 4 <= sector.size() ? u32(sector, i * 4) : FREE_SECTOR);
  }
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  for (char32_t cp : text::code_points(utf8)) {
    if (cp >= 0x10000) {
      // A code point past U+FFFF becomes a surrogate pair: U+1F600 gives 0xD83D 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    // Only a high surrogate directly followed by a low one is joined into one code point.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      text::append_utf8(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

// The format's rule for comparing names: each UTF-16 unit upper-cased on its own.
std::u16string upper(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& unit : out) {
    const UChar32 mapped = u_toupper(unit);
    // A mapping past U+FFFF cannot fit in one unit, so that unit keeps its value and the name
    // keeps its length.
    if (mapped <= 0xFFFF) unit = static_cast<char16_t>(mapped);
  }
  return out;
}

}  // namespace

std::string_view File::sector(std::uint32_t number) const {
  // Sector n starts one sector in, since the header takes the first slot; with 512-byte sectors,
  // sector 0 starts at byte 512. Widening before +1 keeps 0xFFFFFFFF from wrapping to the header.
  const std::size_t offset = (static_cast<std::size_t>(number) + 1) * sector_bytes_;
  if (offset >= bytes_.size()) return {};
  // The last sector may come back short, and one past the end comes back empty.
  return bytes_.substr(offset, sector_bytes_);
}

// Follows a chain from `start` through `table` until its end or until `limit` sectors
// are collected. Sector numbers must be below `valid_count`; a sector met twice is a loop.
std::expected<std::vector<std::uint32_t>, std::string> File::chain(const std::vector<std::uint32_t>& table,
                                                                   std::uint32_t start, std::size_t limit) const {
  std::vector<std::uint32_t> sectors;
  std::vector<bool> visited(table.size(), false);
  std::uint32_t at = start;
  // limit stops even a valid chain: a chain of 5 with limit 3 gives its first 3. That way a read
  // takes only the sectors its byte count needs.
  while (sectors.size() < limit && at != END_OF_CHAIN) {
    // Markers are checked before the range test, so END_OF_CHAIN aside they read as an early end,
    // not as an outside sector.
    if (at >= MAX_REGULAR_SECTOR) return std::unexpected(std::string("sector chain ends early"));
    if (at >= table.size()) return std::unexpected(std::string("sector chain points outside the file"));
    if (visited[at]) return std::unexpected(std::string("sector chain loops"));
    visited[at] = true;
    sectors.push_back(at);
    at = table[at];
  }
  return sectors;
}

std::expected<File, std::string> File::open(std::string_view bytes) {
  if (bytes.size() < HEADER_BYTES || !bytes.starts_with(SIGNATURE)) {
    return std::unexpected(std::string("not a compound file"));
  }
  File file;
  file.bytes_ = bytes;
  const std::uint16_t major = u16(bytes, 0x1A);
  const std::uint16_t shift = u16(bytes, 0x1E);
  // Version 3 uses 512-byte sectors (shift 9) and version 4 uses 4096-byte ones (shift 12); other
  // pairs are refused.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) {
    return std::unexpected(std::string("unsupported version or sector size"));
  }
  file.sector_bytes_ = 1u << shift;
  // Counts sectors that begin after the header sector. With 2000 bytes and 512-byte sectors, 1999
  // / 512 = 3: sectors 0 to 2 start at 512, 1024 and 1536, and the last is cut short. A file no
  // longer than one sector has none.
  file.sector_count_ = bytes.size() > file.sector_bytes_ ? (bytes.size() - 1) / file.sector_bytes_ : 0;
  const std::size_t per_sector = file.sector_bytes_ / 4;

  // DIFAT: the locations of the FAT's own sectors.
  const std::uint32_t fat_sectors = u32(bytes, 0x2C);
  if (fat_sectors > file.sector_count_) return std::unexpected(std::string("FAT larger than the file"));
  std::vector<std::uint32_t> difat;
  // Takes the header's slots at 0x4C first, only as many as fat_sectors asks for.
  for (std::size_t i = 0; i < HEADER_DIFAT_ENTRIES && difat.size() < fat_sectors; ++i) difat.push_back(u32(bytes, 0x4C + i * 4));
  std::vector<bool> difat_seen(file.sector_count_, false);
  std::uint32_t next = u32(bytes, 0x44);
  // A DIFAT sector holds per_sector - 1 FAT sector numbers, and in its last slot the next DIFAT
  // sector. With 512-byte sectors that is 127 numbers and a link.
  while (difat.size() < fat_sectors) {
    // Markers fail here too, because the loop runs only while numbers are still missing.
    if (next >= file.sector_count_) return std::unexpected(std::string("broken DIFAT chain"));
    if (difat_seen[next]) return std::unexpected(std::string("DIFAT chain loops"));
    difat_seen[next] = true;
    const std::string_view sector = file.sector(next);
    std::vector<std::uint32_t> entries;
    append_u32s(entries, sector, per_sector);
    for (std::size_t i = 0; i + 1 < per_sector && difat.size() < fat_sectors; ++i) difat.push_back(entries[i]);
    next = entries[per_sector - 1];
  }
  for (std::uint32_t fat_sector : difat) {
    if (fat_sector >= file.sector_count_) return std::unexpected(std::string("FAT sector outside the file"));
    // FAT sectors are appended in DIFAT order, so entry k of fat_ is the sector that follows
    // sector k.
    append_u32s(file.fat_, file.sector(fat_sector), per_sector);
  }
  // Sectors past the end of the file cannot be part of any chain.
  if (file.fat_.size() > file.sector_count_) file.fat_.resize(file.sector_count_);

  // Directory.
  auto directory = file.chain(file.fat_, u32(bytes, 0x30), file.sector_count_);
  if (!directory) return std::unexpected("broken directory chain: " + directory.error());
  const bool v3 = major == 3;
  for (std::uint32_t number : *directory) {
    const std::string_view sector = file.sector(number);
    // Four 128-byte entries per 512-byte sector and 32 per 4096-byte one. A cut-short sector gives
    // only its whole entries.
    for (std::size_t at = 0; at + DIRECTORY_ENTRY_BYTES <= sector.size(); at += DIRECTORY_ENTRY_BYTES) {
      const std::string_view raw = sector.substr(at, DIRECTORY_ENTRY_BYTES);
      Entry entry;
      // The stored length counts bytes, so it is halved and capped at the field's 32 units; a zero
      // unit ends the name sooner.
      const std::size_t units = std::min<std::size_t>(u16(raw, 64) / 2, 32);
      for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(u16(raw, i * 2));
        if (unit == 0) break;
        entry.name += unit;
      }
      entry.name_utf8 = to_utf8(entry.name);
      const auto type = static_cast<unsigned char>(raw[66]);
      // Any other type byte reads as Empty, which children() skips.
      entry.type = (type == 1 || type == 2 || type == 5) ? static_cast<EntryType>(type) : EntryType::Empty;
      entry.left = u32(raw, 68);
      entry.right = u32(raw, 72);
      entry.child = u32(raw, 76);
      entry.start_sector = u32(raw, 116);
      entry.size = v3 ? u32(raw, 120) : u64(raw, 120);
      // An entry's id is its index here, and left, right and child hold such ids.
      file.entries_.push_back(std::move(entry));
    }
  }
  if (file.entries_.empty() || file.entries_[ROOT].type != EntryType::Root) {
    return std::unexpected(std::string("no root storage"));
  }

  // Mini FAT and mini stream: their damage only concerns the small streams.
  std::vector<std::uint32_t> mini_fat;
  // A broken mini FAT chain is kept as the error instead of failing open, so only reads of small
  // streams report it.
  if (auto sectors = file.chain(file.fat_, u32(bytes, 0x3C), file.sector_count_)) {
    for (std::uint32_t number : *sectors) append_u32s(mini_fat, file.sector(number), per_sector);
    file.mini_fat_ = std::move(mini_fat);
  } else {
    file.mini_fat_ = std::unexpected(sectors.error());
  }
  const Entry& root = file.entries_[ROOT];
  // The root's size is the mini stream's length: 10000 bytes over 512-byte sectors needs (10000 +
  // 511) / 512 = 20 sectors.
  const std::uint64_t mini_sectors_needed = (root.size + file.sector_bytes_ - 1) / file.sector_bytes_;
  file.mini_stream_ = file.chain(file.fat_, root.start_sector,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(mini_sectors_needed, file.sector_count_ + 1)));
  return file;
}

// Walks the storage's tree in order without recursion: it goes left as far as it can, pushing
// entries, then pops one, emits it and goes on from its right. visited starts with the storage
// itself and skips any entry met again, so a cyclic tree still ends. An out-of-range id such as
// NO_ENTRY, or an Empty entry, ends a branch.
std::vector<std::uint32_t> File::children(std::uint32_t storage) const {
  std::vector<std::uint32_t> out;
  if (storage >= entries_.size()) return out;
  std::vector<bool> visited(entries_.size(), false);
  visited[storage] = true;
  auto usable = [&](std::uint32_t id) { return id < entries_.size() && !visited[id] && entries_[id].type != EntryType::Empty; };
  std::vector<std::uint32_t> stack;
  std::uint32_t at = entries_[storage].child;
  while (true) {
    while (usable(at)) {
      visited[at] = true;
      stack.push_back(at);
      at = entries_[at].left;
    }
    if (stack.empty()) break;
    const std::uint32_t id = stack.back();
    stack.pop_back();
    out.push_back(id);
    at = entries_[id].right;
  }
  return out;
}

// Takes the path one name at a time from the root. "A//B" and a leading or trailing slash give an
// empty name and no result.
std::optional<std::uint32_t> File::find(std::string_view path) const {
  std::uint32_t at = ROOT;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (name.empty()) return std::nullopt;
    const EntryType type = entries_[at].type;
    if (type != EntryType::Root && type != EntryType::Storage) return std::nullopt;
    // Both sides are upper-cased unit by unit, so "workbook" matches a stored "Workbook". The
    // first match in tree order wins.
    const std::u16string wanted = upper(to_utf16(name));
    std::optional<std::uint32_t> found;
    for (std::uint32_t child : children(at)) {
      if (upper(entries_[child].name) == wanted) {
        found = child;
        break;
      }
    }
    if (!found) return std::nullopt;
    at = *found;
    if (slash == std::string_view::npos) return at;
    path.remove_prefix(slash + 1);
  }
}

bool File::has_stream(std::string_view path) const {
  const auto id = find(path);
  return id && entries_[*id].type == EntryType::Stream;
}

std::expected<std::string, std::string> File::read(std::uint32_t stream, std::uint64_t max_bytes) const {
  const Entry& entry = entries_.at(stream);
  const std::uint64_t want = std::min(entry.size, max_bytes);
  std::string out;
  // The stored size picks the kind of sector, not max_bytes. Under 4096 bytes the data sits in
  // 64-byte mini sectors inside the mini stream.
  if (entry.size < MINI_STREAM_CUTOFF) {
    // Mini FAT or mini stream damage found by open comes to light only here.
    if (!mini_fat_) return std::unexpected("mini FAT: " + mini_fat_.error());
    if (!mini_stream_) return std::unexpected("mini stream: " + mini_stream_.error());
    // 8 mini sectors fit in a 512-byte sector and 64 in a 4096-byte one.
    const std::size_t per_regular = sector_bytes_ / MINI_SECTOR_BYTES;
    std::vector<std::uint32_t> table = *mini_fat_;
    // Mini sectors beyond the mini stream cannot hold data.
    if (table.size() > mini_stream_->size() * per_regular) table.resize(mini_stream_->size() * per_regular);
    // Only the mini sectors the wanted bytes need: want 150 reads (150 + 63) / 64 = 3.
    auto sectors = chain(table, entry.start_sector, static_cast<std::size_t>((want + MINI_SECTOR_BYTES - 1) / MINI_SECTOR_BYTES));
    if (!sectors) return std::unexpected(sectors.error());
    for (std::uint32_t mini : *sectors) {
      // Mini sector m lies in the mini stream's sector m / per_regular, at byte (m % per_regular)
      // * 64. With 512-byte sectors, m = 19 is sector index 2 at offset 192. The trim above keeps
      // that index inside mini_stream_.
      const std::string_view regular = sector((*mini_stream_)[mini / per_regular]);
      const std::size_t offset = (mini % per_regular) * MINI_SECTOR_BYTES;
      if (offset < regular.size()) out.append(regular.substr(offset, MINI_SECTOR_BYTES));
    }
  } else {
    auto sectors = chain(fat_, entry.start_sector, static_cast<std::size_t>((want + sector_bytes_ - 1) / sector_bytes_));
    if (!sectors) return std::unexpected(sectors.error());
    out.reserve(sectors->size() * sector_bytes_);
    for (std::uint32_t number : *sectors) out.append(sector(number));
  }
  // Short sectors at the end of the file can leave out shorter than want, and that is reported,
  // not padded.
  if (out.size() < want) return std::unexpected(std::string("sector chain ends early"));
  // Trims the tail of the last sector: want 1000 from two 512-byte sectors keeps 1000 of 1024
  // bytes.
  out.resize(static_cast<std::size_t>(want));
  return out;
}

}  // namespace cfb
