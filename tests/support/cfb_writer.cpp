/*
 * Turns a list of stream and storage paths into one in-memory container image for tests:
 * add_stream and add_storage only record items, and bytes() does all the work, so nothing is
 * checked until then. bytes() builds the directory tree from the paths, lays out sectors (big
 * streams, mini stream, mini FAT, directory), sizes and writes the FAT and DIFAT, and puts the
 * header in front. The optional hook sees the FAT and the start sectors by name before the FAT is
 * padded and written, so a test can change chains. Version 4 uses 4096-byte sectors; every other
 * version uses 512.
 */
#include "support/cfb_writer.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

namespace {

// Special FAT values mark a chain's end, a free sector, and sectors that hold FAT or DIFAT;
// NO_STREAM marks an absent sibling or child link in the directory.
constexpr std::uint32_t END_OF_CHAIN = 0xFFFF'FFFE;
constexpr std::uint32_t FREE = 0xFFFF'FFFF;
constexpr std::uint32_t FAT_SECTOR = 0xFFFF'FFFD;
constexpr std::uint32_t DIFAT_SECTOR = 0xFFFF'FFFC;
constexpr std::uint32_t NO_STREAM = 0xFFFF'FFFF;
// Streams shorter than MINI_CUTOFF bytes are stored in 64-byte mini sectors inside the mini
// stream.
constexpr std::size_t MINI_CUTOFF = 4096;
constexpr std::size_t MINI_SECTOR = 64;

// Little-endian writers that overwrite bytes already in b, so the caller must size b first; put16
// keeps only the low 16 bits of v.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// kids holds the indices in entries of the direct children, data points at the item's bytes in
// items_, and path is the full slash-separated path, used as the key in starts.
struct DirEntry {
  std::string name;
  int type = 0;  // 1 storage, 2 stream, 5 root
  std::uint32_t left = NO_STREAM, right = NO_STREAM, child = NO_STREAM;
  std::uint32_t start = END_OF_CHAIN;
  std::uint64_t size = 0;
  std::vector<std::uint32_t> kids;
  const std::string* data = nullptr;
  std::string path;
};

std::string upper(const std::string& s) {
  std::string out = s;
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// A balanced tree over children sorted in the format's order, so its in-order walk is that order.
std::uint32_t build_tree(std::vector<DirEntry>& entries, const std::vector<std::uint32_t>& sorted, std::size_t lo, std::size_t hi) {
  // Taking the middle of [lo, hi) keeps the tree balanced: for sorted a..e, c is the root, b (with
  // a) is on its left, and e (with d) is on its right.
  if (lo >= hi) return NO_STREAM;
  const std::size_t mid = (lo + hi) / 2;
  const std::uint32_t id = sorted[mid];
  entries[id].left = build_tree(entries, sorted, lo, mid);
  entries[id].right = build_tree(entries, sorted, mid + 1, hi);
  return id;
}

}  // namespace

CfbWriter& CfbWriter::add_stream(std::string path, std::string data) {
  items_.push_back(Item{std::move(path), false, std::move(data)});
  return *this;
}

CfbWriter& CfbWriter::add_storage(std::string path) {
  items_.push_back(Item{std::move(path), true, {}});
  return *this;
}

std::string CfbWriter::bytes() const {
  // ss is the sector size; each FAT sector holds ss / 4 four-byte entries.
  const std::size_t ss = version_ == 4 ? 4096 : 512;
  const std::size_t per_fat = ss / 4;

  // Directory entries: the root first, storages created along each path.
  std::vector<DirEntry> entries(1);
  entries[0].name = "Root Entry";
  entries[0].type = 5;
  std::map<std::string, std::uint32_t> by_path{{"", 0}};
  // Walks the path one component at a time; each missing prefix becomes a storage (type 1) under
  // its parent, and only the last component gets the requested type and data. An existing prefix
  // is reused, so a repeated path keeps its first entry and ignores later data. For example,
  // "A/B/c" registers "A", "A/B" and "A/B/c".
  auto ensure = [&](const std::string& path, int type, const std::string* data) {
    std::uint32_t parent = 0;
    std::size_t begin = 0;
    while (true) {
      const std::size_t slash = path.find('/', begin);
      const std::string prefix = path.substr(0, slash);
      const bool last = slash == std::string::npos;
      auto found = by_path.find(prefix);
      if (found == by_path.end()) {
        DirEntry entry;
        entry.name = path.substr(begin, last ? std::string::npos : slash - begin);
        entry.type = last ? type : 1;
        entry.path = prefix;
        if (last && data != nullptr) {
          entry.data = data;
          entry.size = data->size();
        }
        entries.push_back(entry);
        const auto id = static_cast<std::uint32_t>(entries.size() - 1);
        entries[parent].kids.push_back(id);
        found = by_path.emplace(prefix, id).first;
      }
      parent = found->second;
      if (last) return;
      begin = slash + 1;
    }
  };
  for (const Item& item : items_) ensure(item.path, item.storage ? 1 : 2, item.storage ? nullptr : &item.data);
  // Siblings are ordered by name length first, then by upper-cased name, so "zz" sorts before
  // "abc"; stable_sort keeps insertion order for names that are equal once upper-cased.
  for (DirEntry& entry : entries) {
    std::vector<std::uint32_t> sorted = entry.kids;
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::string& x = entries[a].name;
      const std::string& y = entries[b].name;
      if (x.size() != y.size()) return x.size() < y.size();
      return upper(x) < upper(y);
    });
    entry.child = build_tree(entries, sorted, 0, sorted.size());
  }

  // Sector layout: big streams, mini stream, mini FAT, directory, then FAT and DIFAT.
  std::vector<std::uint32_t> fat;
  std::map<std::string, std::uint32_t> starts;
  std::string body;
  // Appends bytes as consecutive sectors chained in fat, pads body to a sector boundary and
  // returns the first sector; empty input takes no sector and returns END_OF_CHAIN. With 512-byte
  // sectors, 1300 bytes take 3 sectors: first+1, first+2, END_OF_CHAIN.
  auto place = [&](const std::string& bytes) -> std::uint32_t {
    if (bytes.empty()) return END_OF_CHAIN;
    const auto first = static_cast<std::uint32_t>(fat.size());
    const std::size_t count = (bytes.size() + ss - 1) / ss;
    for (std::size_t i = 0; i < count; ++i) fat.push_back(i + 1 == count ? END_OF_CHAIN : first + static_cast<std::uint32_t>(i) + 1);
    body += bytes;
    body.resize(fat.size() * ss, '\0');
    return first;
  };
  std::string mini_stream;
  std::vector<std::uint32_t> mini_fat;
  for (DirEntry& entry : entries) {
    if (entry.type != 2) continue;
    // Empty streams take neither branch and keep start END_OF_CHAIN and size 0.
    if (entry.size >= MINI_CUTOFF) {
      entry.start = place(*entry.data);
      starts[entry.path] = entry.start;
    } else if (entry.size > 0) {
      // Mini chains are contiguous too; a 100-byte stream takes two mini sectors and pads the mini
      // stream to 128 bytes.
      const auto first = static_cast<std::uint32_t>(mini_fat.size());
      const std::size_t count = (entry.size + MINI_SECTOR - 1) / MINI_SECTOR;
      for (std::size_t i = 0; i < count; ++i) mini_fat.push_back(i + 1 == count ? END_OF_CHAIN : first + static_cast<std::uint32_t>(i) + 1);
      mini_stream += *entry.data;
      mini_stream.resize(mini_fat.size() * MINI_SECTOR, '\0');
      entry.start = first;
    }
  }
  // The root entry's start and size describe the mini stream itself.
  entries[0].start = place(mini_stream);
  entries[0].size = mini_stream.size();
  starts["<mini stream>"] = entries[0].start;
  std::string mini_fat_bytes;
  for (std::uint32_t v : mini_fat) {
    mini_fat_bytes.resize(mini_fat_bytes.size() + 4);
    put32(mini_fat_bytes, mini_fat_bytes.size() - 4, v);
  }
  const std::uint32_t mini_fat_start = place(mini_fat_bytes);
  const std::size_t mini_fat_sectors = (mini_fat_bytes.size() + ss - 1) / ss;

  // Rounded up to whole sectors of 128-byte entries; unused slots get NO_STREAM links and type
  // zero.
  std::string directory((entries.size() * 128 + ss - 1) / ss * ss, '\0');
  for (std::size_t i = 0; i < directory.size() / 128; ++i) {
    const std::size_t at = i * 128;
    put32(directory, at + 68, NO_STREAM);
    put32(directory, at + 72, NO_STREAM);
    put32(directory, at + 76, NO_STREAM);
    if (i >= entries.size()) continue;
    const DirEntry& e = entries[i];
    // Each name byte is widened to a 16-bit unit, up to 31 characters; the length at offset 64
    // counts bytes including the terminating zero, e.g. "Root Entry" gives (10 + 1) * 2 = 22.
    for (std::size_t k = 0; k < e.name.size() && k < 31; ++k) put16(directory, at + k * 2, static_cast<unsigned char>(e.name[k]));
    put16(directory, at + 64, static_cast<std::uint32_t>((std::min<std::size_t>(e.name.size(), 31) + 1) * 2));
    directory[at + 66] = static_cast<char>(e.type);
    directory[at + 67] = 1;  // black
    put32(directory, at + 68, e.left);
    put32(directory, at + 72, e.right);
    put32(directory, at + 76, e.child);
    put32(directory, at + 116, e.start);
    put32(directory, at + 120, static_cast<std::uint32_t>(e.size & 0xFFFF'FFFF));
    put32(directory, at + 124, static_cast<std::uint32_t>(e.size >> 32));
  }
  const std::uint32_t directory_start = place(directory);
  starts["<directory>"] = directory_start;

  // FAT and DIFAT sectors cover every sector including themselves.
  const std::size_t data_sectors = fat.size();
  std::size_t fat_sectors = 0, difat_sectors = 0;
  // Repeats until stable, because FAT sectors must cover themselves and the DIFAT sectors. The
  // header lists 109 FAT sectors, and each DIFAT sector lists per_fat - 1 more. With 128 entries
  // per sector and 200 data sectors: 200 needs 2, 202 still needs 2, and the loop stops.
  while (true) {
    const std::size_t total = data_sectors + fat_sectors + difat_sectors;
    const std::size_t need_fat = (total + per_fat - 1) / per_fat;
    const std::size_t need_difat = need_fat > 109 ? (need_fat - 109 + per_fat - 2) / (per_fat - 1) : 0;
    if (need_fat == fat_sectors && need_difat == difat_sectors) break;
    fat_sectors = need_fat;
    difat_sectors = need_difat;
  }
  std::vector<std::uint32_t> fat_locations;
  for (std::size_t i = 0; i < fat_sectors; ++i) {
    fat_locations.push_back(static_cast<std::uint32_t>(fat.size()));
    fat.push_back(FAT_SECTOR);
  }
  std::vector<std::uint32_t> difat_locations;
  for (std::size_t i = 0; i < difat_sectors; ++i) {
    difat_locations.push_back(static_cast<std::uint32_t>(fat.size()));
    fat.push_back(DIFAT_SECTOR);
  }
  // The hook runs after FAT and DIFAT sectors are marked but before FREE padding and writing, so
  // its edits reach the output; entries past fat_sectors * per_fat are cut off by the resize.
  if (hook_) hook_(fat, starts);
  fat.resize(fat_sectors * per_fat, FREE);
  for (std::size_t i = 0; i < fat.size(); ++i) {
    // FAT sectors follow the data sectors directly, one zeroed sector per per_fat entries,
    // matching the indices in fat_locations.
    if (i % per_fat == 0) body.resize(body.size() + ss, '\0');
    put32(body, data_sectors * ss + i * 4, fat[i]);
  }
  // The header takes the first 109 FAT locations; the rest go into DIFAT sectors.
  std::vector<std::uint32_t> rest(fat_locations.begin() + std::min<std::size_t>(109, fat_locations.size()), fat_locations.end());
  for (std::size_t d = 0; d < difat_sectors; ++d) {
    std::string sector(ss, '\0');
    for (std::size_t k = 0; k + 1 < per_fat; ++k) {
      const std::size_t index = d * (per_fat - 1) + k;
      put32(sector, k * 4, index < rest.size() ? rest[index] : FREE);
    }
    // The last slot of a DIFAT sector links to the next DIFAT sector, or ends the chain.
    put32(sector, ss - 4, d + 1 < difat_sectors ? difat_locations[d + 1] : END_OF_CHAIN);
    body += sector;
  }

  std::string header(ss, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  put16(header, 0x18, 0x3E);
  put16(header, 0x1A, static_cast<std::uint32_t>(version_));
  put16(header, 0x1C, 0xFFFE);
  // Sector shift 12 or 9 gives 4096- or 512-byte sectors; mini sector shift 6 gives 64 bytes.
  put16(header, 0x1E, version_ == 4 ? 12 : 9);
  put16(header, 0x20, 6);
  put32(header, 0x28, version_ == 4 ? static_cast<std::uint32_t>(directory.size() / ss) : 0);
  put32(header, 0x2C, static_cast<std::uint32_t>(fat_sectors));
  put32(header, 0x30, directory_start);
  put32(header, 0x38, MINI_CUTOFF);
  put32(header, 0x3C, mini_fat_start);
  put32(header, 0x40, static_cast<std::uint32_t>(mini_fat_sectors));
  put32(header, 0x44, difat_sectors > 0 ? difat_locations[0] : END_OF_CHAIN);
  put32(header, 0x48, static_cast<std::uint32_t>(difat_sectors));
  for (std::size_t i = 0; i < 109; ++i) put32(header, 0x4C + i * 4, i < fat_locations.size() ? fat_locations[i] : FREE);
  // The header fills the first sector, so body sector n starts at byte ss * (n + 1) of the result.
  return header + body;
}

}  // namespace testsupport
