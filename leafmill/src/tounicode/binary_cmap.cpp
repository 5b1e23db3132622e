// Predefined CMaps in the compact binary format: the file look-up (override folder first, then
// the built-in table), the stream reader, the CID-to-Unicode conversion and the merge with a base.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "leafmill/tounicode.hpp"
#include "text/text.hpp"
#include "tounicode/internal.hpp"

namespace leafmill::tounicode {
namespace {

std::unexpected<std::string> eof() { return std::unexpected(std::string(constants::EOF_IN_BCMAP)); }

// A file name from a document must stay inside the override folder.
bool safe_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                              std::string_view::npos;
}

// Gives none when opening, fstat or a read fails, for anything that is not a regular file, and for
// files over the size cap.
std::optional<std::string> read_override_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO planted under a CMap name cannot hang the conversion.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > constants::MAX_OVERRIDE_CMAP_BYTES) {
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > constants::MAX_OVERRIDE_CMAP_BYTES) return std::nullopt;  // grew while being read
  }
  return bytes;
}

// A view over the string's bytes without a copy; it is valid only while the string lives.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---- Byte values ----

void ByteValue::add(const ByteValue& other) {
  // Big-endian addition over the first size bytes, dropping the carry out of the top byte so the
  // sum wraps: 00 FF plus 00 01 gives 01 00. other is read to the same size.
  unsigned carry = 0;
  for (std::size_t i = size; i-- > 0;) {
    const unsigned sum = unsigned{bytes[i]} + other.bytes[i] + carry;
    bytes[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

// Stops at the first byte that does not wrap; all-FF becomes all-zero.
void ByteValue::add_one() {
  for (std::size_t i = size; i-- > 0;) {
    if (++bytes[i] != 0) break;
  }
}

// The last two bytes as a big-endian number: 81 40 41 gives 0x4041; one byte is returned as is, an
// empty value as zero.
std::uint16_t ByteValue::low16() const {
  if (size == 0) return 0;
  if (size == 1) return bytes[0];
  return static_cast<std::uint16_t>(bytes[size - 2] << 8 | bytes[size - 1]);
}

// ---- The stream ----

std::expected<std::uint8_t, std::string> BinaryCMapStream::read_byte() {
  if (pos_ >= bytes_.size()) return eof();
  return bytes_[pos_++];
}

// Seven bits per byte, most significant group first, a set top bit meaning more follow: 0x81 0x05
// gives 133. Groups past 32 bits push the oldest bits out.
std::expected<std::uint32_t, std::string> BinaryCMapStream::read_number() {
  std::uint32_t n = 0;
  for (;;) {
    auto b = read_byte();
    if (!b) return std::unexpected(b.error());
    n = (n << 7) | (*b & 0x7Fu);
    if (!(*b & 0x80)) return n;
  }
}

// The low bit is the sign: 4 decodes to 2 and 5 to -3.
std::expected<std::int64_t, std::string> BinaryCMapStream::read_signed_number() {
  auto n = read_number();
  if (!n) return std::unexpected(n.error());
  return (*n & 1) ? -static_cast<std::int64_t>(*n / 2) - 1 : static_cast<std::int64_t>(*n / 2);
}

// The value is size + 1 bytes wide, the width of a raw code of the same record.
std::expected<ByteValue, std::string> BinaryCMapStream::read_hex_number(std::size_t size) {
  ByteValue v;
  v.size = static_cast<std::uint8_t>(size + 1);
  for (;;) {
    auto b = read_byte();
    if (!b) return std::unexpected(b.error());
    // Shift the whole value left by 7 bits and put the group in at the bottom; bits that
    // leave the top are dropped.
    unsigned carry = *b & 0x7Fu;
    for (std::size_t i = v.size; i-- > 0;) {
      const unsigned wide = (unsigned{v.bytes[i]} << 7) | carry;
      v.bytes[i] = static_cast<std::uint8_t>(wide);
      carry = wide >> 8;
    }
    if (!(*b & 0x80)) return v;
  }
}

// Shifts the whole value right one bit and, when the dropped bit was set, inverts every byte: a
// one-byte 05 becomes 02, then FD, which add() applies as minus three.
std::expected<ByteValue, std::string> BinaryCMapStream::read_signed_hex_number(std::size_t size) {
  auto x = read_hex_number(size);
  if (!x) return x;
  const bool negative = x->bytes[x->size - 1] & 1;
  unsigned carry = 0;
  for (std::size_t i = 0; i < x->size; ++i) {
    const unsigned next_carry = x->bytes[i] & 1;
    x->bytes[i] = static_cast<std::uint8_t>((x->bytes[i] >> 1) | (carry << 7));
    carry = next_carry;
  }
  if (negative) {
    for (std::size_t i = 0; i < x->size; ++i) x->bytes[i] = static_cast<std::uint8_t>(~x->bytes[i]);
  }
  return x;
}

// Copies size + 1 bytes verbatim; the second test catches a position past the end, where the
// subtraction would wrap.
std::expected<ByteValue, std::string> BinaryCMapStream::read_raw(std::size_t size) {
  if (bytes_.size() - pos_ < size + 1 || pos_ > bytes_.size()) return eof();
  ByteValue v;
  v.size = static_cast<std::uint8_t>(size + 1);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), size + 1, v.bytes.begin());
  pos_ += size + 1;
  return v;
}

// Each character is stored as its own variable-length number, of which only the low byte is kept;
// the result must be valid UTF-8.
std::expected<std::string, std::string> BinaryCMapStream::read_string() {
  auto length = read_number();
  if (!length) return std::unexpected(length.error());
  // The declared length is not trusted for an allocation: the data ends long before a false one.
  std::string out;
  for (std::uint32_t i = 0; i < *length; ++i) {
    auto n = read_number();
    if (!n) return std::unexpected(n.error());
    out.push_back(static_cast<char>(*n & 0xFF));
  }
  if (!text::is_valid_utf8(out)) return std::unexpected(std::string(constants::BAD_UTF8_IN_BCMAP));
  return out;
}

// ---- Records ----

std::expected<void, std::string> read_binary_cmap_records(std::span<const std::uint8_t> bytes,
                                                          BinaryCMapHandler& handler) {
  BinaryCMapStream in(bytes);
  // The header byte is read and not otherwise used; an empty stream fails here.
  if (auto header = in.read_byte(); !header) return std::unexpected(header.error());
#define LEAFMILL_TRY(var, expr)                              \
  auto var = (expr);                                         \
  if (!var) return std::unexpected(std::move(var.error()))
  while (!in.at_end()) {
    LEAFMILL_TRY(b, in.read_byte());
    // The top three bits give the record kind; kind 7 holds a comment, which is skipped, or a base
    // CMap name, and its other subkinds read nothing further.
    const unsigned kind = *b >> 5;
    if (kind == 7) {
      const unsigned subkind = *b & 0x1Fu;
      if (subkind == 0) {
        LEAFMILL_TRY(comment, in.read_string());
      } else if (subkind == 1) {
        LEAFMILL_TRY(name, in.read_string());
        handler.usecmap(std::move(*name));
      }
      continue;
    }
    // Bit 4 marks codes stored without gaps, and the low four bits give the code length minus one,
    // which every other kind reports, kind 6 included.
    const bool sequence = *b & 0x10;
    const std::size_t s = *b & 0x0Fu;
    handler.record_code_size(s + 1);
    LEAFMILL_TRY(count, in.read_number());
    // Kind 6 carries only its count here.
    if (kind == 6) continue;
    ByteValue start, end, code, destination;
    std::uint32_t cid = 0;
    // A further range starts after the previous end, plus a gap unless the record is a sequence.
    auto next_start = [&](std::size_t size, bool with_gap) -> std::expected<void, std::string> {
      start = end;
      start.add_one();
      if (!with_gap) return {};
      auto gap = in.read_hex_number(size);
      if (!gap) return std::unexpected(std::move(gap.error()));
      start.add(*gap);
      return {};
    };
    for (std::uint32_t i = 0; i < *count; ++i) {
      switch (kind) {
        // Kinds 0 and 1 always store a gap between ranges, whatever the sequence bit; kind 1 also
        // stores a CID that is read and dropped, so only kind 0 reaches the handler.
        case 0:
        case 1: {
          if (i == 0) {
            LEAFMILL_TRY(raw, in.read_raw(s));
            start = *raw;
          } else {
            LEAFMILL_TRY(next, next_start(s, true));
          }
          LEAFMILL_TRY(span, in.read_hex_number(s));
          end = start;
          end.add(*span);
          if (kind == 1) {
            LEAFMILL_TRY(notdef_cid, in.read_number());
          } else {
            handler.codespacerange(start, end);
          }
          break;
        }
        case 2: {
          if (i == 0) {
            LEAFMILL_TRY(raw, in.read_raw(s));
            code = *raw;
            LEAFMILL_TRY(first_cid, in.read_number());
            cid = *first_cid;
          } else {
            code.add_one();
            if (!sequence) {
              LEAFMILL_TRY(gap, in.read_hex_number(s));
              code.add(*gap);
            }
            LEAFMILL_TRY(delta, in.read_signed_number());
            // Each CID is the previous one plus one plus a signed delta: after 100, a delta of 0
            // gives 101 and -3 gives 98.
            cid = static_cast<std::uint32_t>(static_cast<std::int64_t>(cid) + 1 + *delta);
          }
          handler.cidchar(code, cid);
          break;
        }
        case 3: {
          if (i == 0) {
            LEAFMILL_TRY(raw, in.read_raw(s));
            start = *raw;
          } else {
            LEAFMILL_TRY(next, next_start(s, !sequence));
          }
          LEAFMILL_TRY(span, in.read_hex_number(s));
          end = start;
          end.add(*span);
          LEAFMILL_TRY(range_cid, in.read_number());
          handler.cidrange(start, end, *range_cid);
          break;
        }
        case 4: {
          if (i == 0) {
            // Kinds 4 and 5 use two-byte codes whatever the length nibble, which sizes only the
            // destination; each further destination is the previous plus one plus a signed delta.
            LEAFMILL_TRY(raw, in.read_raw(1));
            code = *raw;
            LEAFMILL_TRY(first_destination, in.read_raw(s));
            destination = *first_destination;
          } else {
            code.add_one();
            if (!sequence) {
              LEAFMILL_TRY(gap, in.read_hex_number(1));
              code.add(*gap);
            }
            destination.add_one();
            LEAFMILL_TRY(delta, in.read_signed_hex_number(s));
            destination.add(*delta);
          }
          handler.bfchar(code.low16(), destination);
          break;
        }
        case 5: {
          if (i == 0) {
            LEAFMILL_TRY(raw, in.read_raw(1));
            start = *raw;
          } else {
            LEAFMILL_TRY(next, next_start(1, !sequence));
          }
          LEAFMILL_TRY(span, in.read_hex_number(1));
          end = start;
          end.add(*span);
          LEAFMILL_TRY(range_destination, in.read_raw(s));
          // Only the low 16 bits of each code reach the handler.
          handler.bfrange(start.low16(), end.low16(), *range_destination);
          break;
        }
        default:
          break;
      }
    }
  }
#undef LEAFMILL_TRY
  return {};
}

// ---- Files ----

CMapSource CMapSource::from_environment() {
  // The environment is read on each call, so a changed LEAFMILL_BCMAPS_DIR takes effect on the
  // next look-up.
  CMapSource source;
  if (const char* dir = std::getenv("LEAFMILL_BCMAPS_DIR")) source.override_dir = dir;
  source.builtin = embedded_bcmaps();
  return source;
}

std::optional<CMapFile> read_cmap_file(const CMapSource& source, std::string_view file_name) {
  // The override folder is tried only for names passing the file-name test; any failure there
  // falls back to the built-in table. An override result owns its bytes, a built-in one borrows
  // them from the table.
  if (source.override_dir && safe_file_name(file_name)) {
    if (auto bytes = read_override_file(std::filesystem::path(*source.override_dir) / file_name)) {
      return CMapFile::owned(std::move(*bytes));
    }
  }
  if (const auto* file = embed::find(source.builtin, file_name)) return CMapFile::borrowed(file->bytes);
  return std::nullopt;
}

std::optional<CMapFile> read_builtin_cmap_file(std::string_view file_name) {
  return read_cmap_file(CMapSource::from_environment(), file_name);
}

// ---- CID-to-Unicode files ----

std::optional<std::string> bytes_to_unicode_string(std::span<const std::uint8_t> bytes) {
  // Odd lengths are read byte by byte as code points; even lengths as big-endian UTF-16 units,
  // with surrogates dropped rather than paired: 00 41 00 42 gives "AB". An empty input or result
  // gives none.
  if (bytes.empty()) return std::nullopt;
  std::string out;
  if (bytes.size() % 2 != 0) {
    for (auto b : bytes) text::append_utf8(out, b);
  } else {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      const char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
      if (unit < 0xD800 || unit > 0xDFFF) text::append_utf8(out, unit);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// Collects single-code and range mappings and the name of any base CMap; a later bfchar for the
// same code replaces the earlier one.
struct ToUnicodeHandler final : BinaryCMapHandler {
  ToUnicodeCMap map;
  std::optional<std::string> base;

  void usecmap(std::string name) override { base = std::move(name); }
  void bfchar(std::uint16_t code, const ByteValue& destination) override {
    if (auto text = bytes_to_unicode_string(destination.view())) map.entries[code] = std::move(*text);
  }
  void bfrange(std::uint16_t start, std::uint16_t end, const ByteValue& destination) override {
    auto text = bytes_to_unicode_string(destination.view());
    if (!text) return;
    const auto chars = text::code_points(*text);
    // A one-character destination becomes a range entry. A longer one is spread one character per
    // code: start 0x10, end 0x12 and "ab" map 0x10 to "a" and 0x11 to "b" and leave 0x12 unmapped;
    // characters past end are dropped.
    if (chars.size() == 1) {
      map.ranges.push_back({start, end, chars[0]});
      return;
    }
    // A ligature destination is handed out one character per code.
    std::uint32_t code = start;
    for (char32_t c : chars) {
      if (code > end) break;
      map.entries[static_cast<std::uint16_t>(code)] = text::encode_utf8(c);
      ++code;
    }
  }
};

}  // namespace

// An empty input fails before any record is read. Ranges are sorted before the merge; a base that
// cannot be loaded leaves the map on its own, and gap fills are refreshed either way.
std::expected<ToUnicodeCMap, std::string> parse_binary_cmap(const CMapSource& source, std::span<const std::uint8_t> bytes,
                                                            int depth) {
  if (bytes.empty()) return std::unexpected(std::string(constants::EOF_IN_BCMAP_HEADER));
  ToUnicodeHandler handler;
  if (auto read = read_binary_cmap_records(bytes, handler); !read) return std::unexpected(read.error());
  ToUnicodeCMap map = std::move(handler.map);
  sort_ranges(map.ranges);
  if (handler.base) {
    if (auto base = load_cmap_by_name(source, *handler.base, depth + 1)) map = merge_cmaps(std::move(*base), std::move(map));
  }
  map.refresh_gap_fills();
  return map;
}

std::expected<ToUnicodeCMap, std::string> parse_binary_cmap(std::span<const std::uint8_t> bytes) {
  return parse_binary_cmap(CMapSource::from_environment(), bytes, 0);
}

namespace {

// A file that yields no mappings counts as absent, and every map loaded here is marked as
// two-byte.
std::optional<ToUnicodeCMap> load_ucs2_file(const CMapSource& source, const std::string& file_name, int depth) {
  auto file = read_cmap_file(source, file_name);
  if (!file) return std::nullopt;
  auto map = parse_binary_cmap(source, as_bytes(file->bytes()), depth);
  if (!map || (map->entries.empty() && map->ranges.empty())) return std::nullopt;
  map->code_bytes = 2;
  return std::move(*map);
}

}  // namespace

std::optional<ToUnicodeCMap> load_cmap_by_name(const CMapSource& source, std::string_view name, int depth) {
  // Encoding CMaps are never taken as ToUnicode bases; chains past the depth bound count as
  // not loadable (override files could name each other).
  if (!name.ends_with("UCS2") || depth > MAX_BASE_CMAP_DEPTH) return std::nullopt;
  // The file name is the CMap name with ".bcmap" appended.
  return load_ucs2_file(source, std::string(name) + ".bcmap", depth);
}

std::optional<ToUnicodeCMap> load_builtin_cmap_by_name(std::string_view name) {
  return load_cmap_by_name(CMapSource::from_environment(), name, 0);
}

std::optional<ToUnicodeCMap> build_cmap_from_collection(const CMapSource& source, std::string_view ordering) {
  // The ordering names the file: "Japan1" looks up "Adobe-Japan1-UCS2.bcmap".
  return load_ucs2_file(source, "Adobe-" + std::string(ordering) + "-UCS2.bcmap", 0);
}

std::optional<ToUnicodeCMap> build_cmap_from_builtin_cmap(std::string_view ordering) {
  return build_cmap_from_collection(CMapSource::from_environment(), ordering);
}

// Derived entries replace base entries for the same code, derived ranges are appended after the
// base ones, and the wider code size is kept.
ToUnicodeCMap merge_cmaps(ToUnicodeCMap base, ToUnicodeCMap derived) {
  for (auto& [code, text] : derived.entries) base.entries[code] = std::move(text);
  base.ranges.insert(base.ranges.end(), derived.ranges.begin(), derived.ranges.end());
  base.code_bytes = std::max(base.code_bytes, derived.code_bytes);
  base.refresh_gap_fills();
  return base;
}

// ---- Encoding (code-to-CID) files ----

namespace {

// Maps codes to CIDs for encoding CMaps, keeping the code-space ranges and the longest code length
// seen.
struct EncodingHandler final : BinaryCMapHandler {
  EncodingCMap map;
  std::optional<std::string> base;
  std::size_t expanded = 0;
  // Pairs are collected in a dense table (a later pair replaces an earlier one) and put into
  // the map once at the end: large ranges then cost array writes, not tree inserts.
  std::vector<std::int32_t> slots;

  // The 65536-slot table is allocated on first use; -1 marks a code without a CID, and only the
  // low 16 bits of a CID are kept.
  void set(std::uint16_t code, std::uint16_t cid) {
    if (slots.empty()) slots.assign(0x10000, -1);
    slots[code] = cid;
  }
  void record_code_size(std::size_t bytes) override {
    map.code_bytes = std::max<std::uint8_t>(map.code_bytes, static_cast<std::uint8_t>(std::min<std::size_t>(bytes, 255)));
  }
  void usecmap(std::string name) override { base = std::move(name); }
  void codespacerange(const ByteValue& start, const ByteValue& end) override {
    // Codes longer than four bytes, and ranges beyond the cap, are ignored.
    if (start.size > 4 || map.code_space.size() >= constants::MAX_CODE_SPACE_RANGES) return;
    CodeSpaceRange range;
    range.length = start.size;
    std::copy_n(start.bytes.begin(), start.size, range.low.begin());
    std::copy_n(end.bytes.begin(), end.size, range.high.begin());
    map.code_space.push_back(range);
  }
  void cidchar(const ByteValue& code, std::uint32_t cid) override { set(code.low16(), static_cast<std::uint16_t>(cid)); }
  void cidrange(const ByteValue& start, const ByteValue& end, std::uint32_t cid) override {
    const std::uint16_t low = start.low16();
    const std::uint16_t high = end.low16();
    // A reversed range is ignored. CIDs stop rising at 0xFFFF, so any later code of the range also
    // gets 0xFFFF; the cap counts codes over the whole file, not per range.
    if (high < low) return;
    auto next = static_cast<std::uint16_t>(cid);
    for (std::uint32_t code = low; code <= high; ++code) {
      // Built-in files need far fewer; an override file of huge ranges must not stall.
      if (expanded >= constants::MAX_CIDRANGE_CODES_PER_FILE) return;
      ++expanded;
      set(static_cast<std::uint16_t>(code), next);
      if (next < 0xFFFF) ++next;
    }
  }
  // Walks the slots in ascending order, so each insert lands at the end of the map; the map is
  // moved out of the handler.
  EncodingCMap finish() {
    for (std::size_t code = 0; code < slots.size(); ++code) {
      if (slots[code] >= 0) {
        map.cids.emplace_hint(map.cids.end(), static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(slots[code]));
      }
    }
    return std::move(map);
  }
};

}  // namespace

// code_bytes starts at one and only grows with record lengths. Any read error discards the whole
// file. With a base, this file's CIDs replace the base's, its code-space ranges are added when new
// and under the cap, and the larger code size wins; the result is never marked identity.
std::optional<EncodingCMap> load_encoding_cmap(const CMapSource& source, std::string_view name, int depth) {
  if (depth > MAX_BASE_CMAP_DEPTH) return std::nullopt;
  auto file = read_cmap_file(source, std::string(name) + ".bcmap");
  if (!file || file->bytes().empty()) return std::nullopt;
  EncodingHandler handler;
  handler.map.code_bytes = 1;
  if (!read_binary_cmap_records(as_bytes(file->bytes()), handler)) return std::nullopt;
  EncodingCMap map = handler.finish();
  if (handler.base) {
    if (auto base = load_encoding_cmap(source, *handler.base, depth + 1)) {
      for (const auto& [code, cid] : map.cids) base->cids[code] = cid;
      base->code_bytes = std::max(base->code_bytes, map.code_bytes);
      for (const auto& range : map.code_space) {
        if (std::find(base->code_space.begin(), base->code_space.end(), range) == base->code_space.end() &&
            base->code_space.size() < constants::MAX_CODE_SPACE_RANGES) {
          base->code_space.push_back(range);
        }
      }
      map = std::move(*base);
    }
  }
  map.identity = false;
  return map;
}

// Tries lengths 1 to 4, shortest first, returning the first whose range matches all its bytes.
// Failing that, it takes the shortest range whose first byte matches, else 1, capped at the bytes
// left: with one range 81-9F/40-FC, "\x81\x40" and "\x81\x20" both give 2 and a lone final "\x81"
// gives 1. Zero only when pos is at or past the end.
std::size_t code_length_at(std::span<const CodeSpaceRange> space, std::string_view bytes, std::size_t pos) {
  const std::size_t left = bytes.size() - std::min(pos, bytes.size());
  if (left == 0) return 0;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[pos + i]); };
  auto matches = [&](const CodeSpaceRange& r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (byte(i) < r.low[i] || byte(i) > r.high[i]) return false;
    }
    return true;
  };
  std::size_t partial = 0;
  for (std::size_t n = 1; n <= 4; ++n) {
    for (const auto& r : space) {
      if (r.length != n) continue;
      if (n <= left && matches(r, n)) return n;
      if (partial == 0 && matches(r, 1)) partial = n;
    }
  }
  return std::min(partial == 0 ? std::size_t{1} : partial, left);
}

// At most the last two bytes, big-endian: "\x81\x40" gives 0x8140, and a longer code keeps only
// its final two bytes.
std::uint16_t code_value(std::string_view code) {
  std::uint16_t v = 0;
  for (char c : code.substr(code.size() > 2 ? code.size() - 2 : 0)) {
    v = static_cast<std::uint16_t>(v << 8 | static_cast<std::uint8_t>(c));
  }
  return v;
}

std::optional<EncodingCMap> load_builtin_encoding_cmap(std::string_view name) {
  return load_encoding_cmap(CMapSource::from_environment(), name, 0);
}

}  // namespace leafmill::tounicode
