// The BIFF record stream, strings across CONTINUE records, and the drawing, object and text
// object records behind checkbox controls.
#include <fmt/format.h>

#include "formats/sheet/xls.hpp"
#include "formats/sheet/xlsb.hpp"
#include "quirewell/limits.hpp"

namespace quirewell::formats::sheet::xls {

namespace {

using xlsb::u16_at;
using xlsb::u32_at;

// Both next_record and continued build this one error, so whichever reader passes MAX_RECORDS
// reports the same message.
error::ConvertError budget_error() {
  return limits::MAX_RECORDS.make_error(fmt::format(limits::WORKBOOK_RECORDS_DETAIL, limits::MAX_RECORDS.value));
}

// The header at `offset` when the whole record fits in the stream.
std::optional<std::pair<std::uint16_t, std::size_t>> header(std::string_view stream, std::size_t offset) {
  // The first test keeps the subtraction from wrapping when the offset lies past the end. The
  // header is a 16-bit type at `offset`, then a 16-bit payload size, both little-endian.
  if (offset > stream.size() || stream.size() - offset < 4) return std::nullopt;
  const std::size_t size = u16_at(stream, offset + 2);
  // A payload that runs past the stream counts as the end of the stream, not as an error. With 10
  // bytes left, a size of 6 fits but a size of 7 gives none.
  if (stream.size() - offset - 4 < size) return std::nullopt;
  return std::pair{u16_at(stream, offset), size};
}

// Code units to UTF-8, unpaired surrogates as U+FFFD.
std::string from_units(const std::vector<std::uint16_t>& units) {
  // Splits each unit into little-endian bytes, low byte first, so utf16le can pair surrogates. For
  // example, 0x00E9 becomes E9 00.
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (const auto u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return xlsb::utf16le(bytes);
}

}  // namespace

std::expected<std::optional<Record>, error::ConvertError> next_record(std::string_view stream, std::size_t offset,
                                                                      std::uint64_t& counter) {
  // The counter is bumped only after a whole record is found, so a truncated tail costs nothing
  // from the budget.
  const auto head = header(stream, offset);
  if (!head) return std::nullopt;
  if (limits::MAX_RECORDS.exceeded_by(++counter)) return std::unexpected(budget_error());
  return Record{head->first, stream.substr(offset + 4, head->second), offset + 4 + head->second};
}

std::expected<std::pair<std::vector<std::string_view>, std::size_t>, error::ConvertError> continued(
    std::string_view stream, std::string_view payload, std::size_t offset, std::uint64_t& counter) {
  std::vector<std::string_view> fragments{payload};
  while (const auto head = header(stream, offset)) {
    // Counting comes before the type check, so the budget error can fire on the very record that
    // would end the gathering, even when it is not a CONTINUE.
    if (limits::MAX_RECORDS.exceeded_by(++counter)) return std::unexpected(budget_error());
    if (head->first != CONTINUE) {
      --counter;  // left for next_record, which counts it
      break;
    }
    fragments.push_back(stream.substr(offset + 4, head->second));
    offset += 4 + head->second;
  }
  // The returned offset is where gathering stopped: at the first non-CONTINUE record, at the end,
  // or at a truncated record, which next_record then reports as none.
  return std::pair{std::move(fragments), offset};
}

// An index past the fragments (left there when next_fragment fails) gives an empty view, and so
// does an offset at or beyond the fragment's end; at_fragment_end tests exactly this.
std::string_view FragmentReader::rest() const {
  if (index_ >= fragments_.size()) return {};
  const auto fragment = fragments_[index_];
  return offset_ >= fragment.size() ? std::string_view() : fragment.substr(offset_);
}

// Empty fragments are skipped, so a zero-length CONTINUE never acts as a boundary. On failure
// index_ moves past the end, so every later rest() is empty.
bool FragmentReader::next_fragment() {
  for (std::size_t i = index_ + 1; i < fragments_.size(); ++i) {
    if (!fragments_[i].empty()) {
      index_ = i;
      offset_ = 0;
      return true;
    }
  }
  index_ = fragments_.size();
  offset_ = 0;
  return false;
}

// A field is never split across fragments. If only one byte of a two-byte field remains, the read
// fails rather than borrowing from the next fragment, which is entered only when the current one
// is used up.
std::optional<std::uint32_t> FragmentReader::field(std::size_t bytes) {
  if (at_fragment_end() && !next_fragment()) return std::nullopt;
  const auto here = rest();
  if (here.size() < bytes) return std::nullopt;
  std::uint32_t value = 0;
  // Assembles little-endian, from the last byte down: for bytes 34 12, value becomes 0x12 and then
  // 0x1234.
  for (std::size_t i = bytes; i > 0; --i) value = value << 8 | static_cast<unsigned char>(here[i - 1]);
  offset_ += bytes;
  return value;
}

void FragmentReader::skip(std::uint64_t bytes) {
  while (bytes > 0) {
    if (at_fragment_end() && !next_fragment()) return;
    const std::uint64_t step = std::min<std::uint64_t>(bytes, rest().size());
    offset_ += static_cast<std::size_t>(step);
    bytes -= step;
  }
}

// Any partial copy is dropped when the fragments run out before `bytes` are gathered.
std::optional<std::string> FragmentReader::take(std::uint64_t bytes) {
  std::string out;
  while (bytes > 0) {
    if (at_fragment_end() && !next_fragment()) return std::nullopt;
    const auto here = rest();
    const std::uint64_t step = std::min<std::uint64_t>(bytes, here.size());
    out += here.substr(0, static_cast<std::size_t>(step));
    offset_ += static_cast<std::size_t>(step);
    bytes -= step;
  }
  return out;
}

// An offset equal to the first chunk's size is allowed. It gives a reader already at its fragment
// end, so the first field read moves on to the next chunk.
std::optional<FragmentReader> string_reader(std::vector<std::string_view> chunks, std::size_t offset) {
  if (chunks.empty() || offset > chunks.front().size()) return std::nullopt;
  return FragmentReader(std::move(chunks), offset);
}

std::optional<std::string> read_biff8_string(FragmentReader& reader, bool eight_bit_count, bool extended) {
  const auto count = reader.field(eight_bit_count ? 1 : 2);
  if (!count) return std::nullopt;
  const auto flags = reader.field(1);
  if (!flags) return std::nullopt;
  // Bit 0 of the flags selects 16-bit characters. Bits 3 and 2 announce a run count and a phonetic
  // size, which are read only when `extended`.
  bool wide = (*flags & 1u) != 0;
  std::uint32_t runs = 0;
  std::uint32_t phonetic = 0;
  if (extended && (*flags & 8u)) {
    const auto r = reader.field(2);
    if (!r) return std::nullopt;
    runs = *r;
  }
  if (extended && (*flags & 4u)) {
    const auto p = reader.field(4);
    if (!p) return std::nullopt;
    phonetic = *p;
  }
  std::vector<std::uint16_t> units;
  units.reserve(*count);
  while (units.size() < *count) {
    if (reader.at_fragment_end()) {
      // A fresh option-flags byte starts each fragment the characters run into.
      if (!reader.next_fragment()) return std::nullopt;
      const auto fresh = reader.field(1);
      if (!fresh) return std::nullopt;
      wide = (*fresh & 1u) != 0;
    }
    const auto here = reader.rest();
    const std::size_t per = wide ? 2 : 1;
    // Takes as many whole characters as the fragment holds, capped by those still owed. With 5
    // bytes left in 16-bit storage and 4 characters owed, take is 2 and one byte stays behind,
    // which the cut-character check below rejects.
    const std::size_t take = std::min<std::size_t>(here.size() / per, *count - units.size());
    // A fragment that holds bytes but not one whole character would make no progress. This
    // includes a fragment holding only its flags byte, so it fails instead of looping.
    if (take == 0) return std::nullopt;
    for (std::size_t i = 0; i < take; ++i) {
      units.push_back(wide ? u16_at(here, 2 * i) : static_cast<unsigned char>(here[i]));
    }
    reader.advance(take * per);
    if (units.size() < *count && !reader.at_fragment_end()) return std::nullopt;  // a character cut by the fragment's end
  }
  // Run and phonetic data follow the characters, possibly in later fragments. The sum is computed
  // in 64 bits, so runs*4 plus a phonetic size near 2^32 cannot wrap.
  reader.skip(std::uint64_t{runs} * 4 + phonetic);
  return from_units(units);
}

// Strings before BIFF8 have no flags byte: a count, then that many bytes in the workbook's code
// page, which take gathers across fragments.
std::optional<std::string> Globals::read_string(FragmentReader& reader, bool eight_bit_count) const {
  if (biff8) return read_biff8_string(reader, eight_bit_count, false);
  const auto count = reader.field(eight_bit_count ? 1 : 2);
  if (!count) return std::nullopt;
  auto bytes = reader.take(*count);
  if (!bytes) return std::nullopt;
  return encoding::decode_without_bom(*bytes, encoding);
}

// Any code page not listed, 1252 included, maps to Windows-1252, as does a label that for_label
// does not recognise.
encoding::Encoding codepage_encoding(std::uint16_t codepage) {
  using E = encoding::Encoding;
  const char* label = nullptr;
  switch (codepage) {
    case 874: label = "windows-874"; break;
    case 932: label = "Shift_JIS"; break;
    case 936: label = "GBK"; break;
    case 949: label = "EUC-KR"; break;
    case 950: label = "Big5"; break;
    case 1250: label = "windows-1250"; break;
    case 1251: label = "windows-1251"; break;
    case 1253: label = "windows-1253"; break;
    case 1254: label = "windows-1254"; break;
    case 1255: label = "windows-1255"; break;
    case 1256: label = "windows-1256"; break;
    case 1257: label = "windows-1257"; break;
    case 1258: label = "windows-1258"; break;
    default: return E::Windows1252;
  }
  return encoding::for_label(label).value_or(E::Windows1252);
}

std::expected<void, error::ConvertError> put(xlsx::SheetContent& content, std::uint32_t row, std::uint32_t col, std::string text) {
  return content.put(row, col, std::move(text));
}

// Walks 8-byte headers: a 16-bit ver_inst word, a 16-bit type and a 32-bit length. A header whose
// low four bits are all set is entered rather than skipped, by stepping past only its 8 header
// bytes.
std::optional<Shape> last_shape(std::string_view d) {
  std::optional<Shape> anchor;
  bool hidden = false;
  std::size_t at = 0;
  while (d.size() - at >= 8) {
    const std::uint16_t ver_inst = u16_at(d, at);
    const std::uint16_t type = u16_at(d, at + 2);
    const std::uint32_t length = u32_at(d, at + 4);
    // A length running past the data stops the walk but keeps whatever anchor was found so far.
    if (length > d.size() - at - 8) break;
    if ((ver_inst & 0xF) == 0xF) {
      // A type 0xF004 header clears the earlier anchor and hidden flag, so only the values of the
      // last such group survive.
      if (type == 0xF004) {
        anchor.reset();
        hidden = false;
      }
      at += 8;
      continue;
    }
    const std::string_view payload = d.substr(at + 8, length);
    if (type == 0xF00B) {
      // The upper 12 bits of ver_inst give the number of 6-byte property entries; entries that do
      // not fit in the payload are ignored.
      const std::size_t count = ver_inst >> 4;
      for (std::size_t i = 0; i < count && (i + 1) * 6 <= payload.size(); ++i) {
        const std::uint16_t id = u16_at(payload, i * 6) & 0x3FFF;
        const std::uint32_t value = u32_at(payload, i * 6 + 2);
        // Property 0x03BF (id masked to 14 bits) changes hidden only when bit 17 of its value is
        // set; bit 1 then gives the state. So 0x00020002 hides, 0x00020000 shows, and 0x00000002
        // leaves hidden as it was.
        if (id == 0x03BF && (value & (1u << 17))) hidden = (value & 2u) != 0;
      }
    } else if (type == 0xF010 && length > 7) {
      // Row at payload offset 6 and column at offset 2, both 16-bit; a payload of at least 8 bytes
      // covers both.
      anchor = Shape{u16_at(payload, 6), u16_at(payload, 2), false};
    }
    at += 8 + length;
  }
  if (anchor) anchor->hidden = hidden;
  return anchor;
}

std::optional<bool> obj_checkbox(std::string_view p) {
  bool checkbox = false;
  std::optional<std::uint16_t> state;
  std::size_t at = 0;
  // Subrecords are a 16-bit type and a 16-bit size. Type 0 ends the walk, and a truncated header
  // or body makes the whole object none.
  while (at < p.size()) {
    if (p.size() - at < 4) return std::nullopt;
    const std::uint16_t type = u16_at(p, at);
    const std::uint16_t size = u16_at(p, at + 2);
    if (type == 0) break;
    if (size > p.size() - at - 4) return std::nullopt;
    const std::string_view data = p.substr(at + 4, size);
    // A type 0x15 body whose first word is 11 marks a checkbox; a later 0x15 with another value
    // undoes that.
    if (type == 0x15 && size >= 2) checkbox = u16_at(data, 0) == 11;
    // A type 0x12 body shorter than two bytes clears any state read earlier.
    if (type == 0x12) state = size >= 2 ? std::optional<std::uint16_t>(u16_at(data, 0)) : std::nullopt;
    at += 4 + size;
  }
  // Only states 0 and 1 count; a state of 2 or more gives none, as does a missing state.
  if (!checkbox || !state || *state > 1) return std::nullopt;
  return *state == 1;
}

std::optional<std::string> txo_text(const std::vector<std::string_view>& chunks) {
  // The character count is the 16-bit word at offset 10 of the first chunk, which must be at least
  // 12 bytes long. The characters come only from the chunks after it.
  if (chunks.empty() || chunks.front().size() <= 11) return std::nullopt;
  const std::size_t n = u16_at(chunks.front(), 10);
  std::vector<std::uint16_t> units;
  for (std::size_t k = 1; k < chunks.size() && units.size() < n; ++k) {
    const auto chunk = chunks[k];
    if (chunk.empty()) return std::nullopt;
    // Each chunk starts with its own flags byte, whose bit 0 selects 16-bit storage for that
    // chunk.
    const bool wide = (static_cast<unsigned char>(chunk[0]) & 1u) != 0;
    const auto body = chunk.substr(1);
    const std::size_t holds = wide ? body.size() / 2 : body.size();
    // An odd trailing byte in 16-bit storage is dropped. Running out of chunks before the count is
    // met yields a shorter text, but an empty chunk along the way yields none.
    const std::size_t take = std::min(holds, n - units.size());
    for (std::size_t i = 0; i < take; ++i) units.push_back(wide ? u16_at(body, 2 * i) : static_cast<unsigned char>(body[i]));
  }
  return from_units(units);
}

}  // namespace quirewell::formats::sheet::xls
