#pragma once
// Code-to-Unicode maps of PDF fonts (`ToUnicodeCMap`), the parser of ToUnicode streams, the
// predefined CMaps in the compact binary format, and the code-to-CID encoding CMaps of
// composite fonts.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::tounicode {

// Codes low..high map to first, first + 1, ... An entry whose high is below its low maps nothing.
struct RangeEntry {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  char32_t first = 0;
  bool operator==(const RangeEntry&) const = default;
};

// The text a code maps to: a view of a stored entry, or one character held inline, so that a
// look-up allocates nothing.
class Destination {
 public:
  static Destination of_entry(const std::string& entry) noexcept;
  static Destination of_char(char32_t cp) noexcept;
  std::string_view text() const noexcept { return entry_ ? std::string_view(*entry_) : std::string_view(buf_, len_); }
  std::string str() const { return std::string(text()); }

 private:
  const std::string* entry_ = nullptr;
  char buf_[4] = {};
  std::uint8_t len_ = 0;
};

struct CodeRun {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  bool operator==(const CodeRun&) const = default;
};

// Codes of `length` bytes (1 to 4) whose every byte lies between the same byte of low and high.
struct CodeSpaceRange {
  std::uint8_t length = 0;
  std::array<std::uint8_t, 4> low{};
  std::array<std::uint8_t, 4> high{};
  bool operator==(const CodeSpaceRange&) const = default;
};
// The byte length of the code that starts at `pos`: the shortest range matching the bytes
// there, else the shortest range whose first byte matches, else 1; never past the end.
std::size_t code_length_at(std::span<const CodeSpaceRange> space, std::string_view bytes, std::size_t pos);
// The code's value as the 16-bit code maps use it: its last two bytes.
std::uint16_t code_value(std::string_view code);

struct ToUnicodeCMap {
  std::vector<RangeEntry> ranges;  // sorted by low code after every building operation
  std::map<std::uint16_t, std::string> entries;  // win over ranges
  std::map<std::uint16_t, char32_t> gap_fills;   // derived by refresh_gap_fills
  bool codes_are_unicode = false;
  std::uint8_t code_bytes = 0;
  // Set only for codes of mixed lengths (a predefined encoding such as Shift-JIS): shown strings
  // are then cut into codes by these ranges rather than by `code_bytes`.
  std::vector<CodeSpaceRange> code_space;

  // Reads a ToUnicode stream (filters already removed). None when it maps nothing.
  static std::optional<ToUnicodeCMap> parse(std::string_view bytes);

  // Sorts the ranges and recomputes the gap fills.
  void refresh_gap_fills();

  // Look-ups (none reads the gap fills). The destination borrows from this map.
  std::optional<Destination> destination(std::uint16_t code) const;
  std::optional<char32_t> single_char(std::uint16_t code) const;
  std::vector<CodeRun> mapped_runs() const;
  std::optional<std::pair<char32_t, char32_t>> run_ends(std::uint16_t start, std::uint16_t end) const;
  bool runs_rise_across(CodeRun first, CodeRun second) const;
  std::optional<std::uint16_t> max_source_cid() const;
  std::vector<std::uint16_t> control_destination_codes() const;

  // Stores the other map's clean destinations for the codes (no gap-fill refresh).
  void recover_codes(std::span<const std::uint16_t> codes, const ToUnicodeCMap& other);
  // The map renumbered 1, 2, 3, ... over its mapped codes in ascending order.
  ToUnicodeCMap remap_to_sequential() const;
};

// Non-empty and made only of U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+007F.
bool destination_is_control(std::string_view text);
// The character class (0 digit, 1 upper, 2 lower) and script group used by the gap fills.
std::optional<std::pair<std::uint8_t, std::uint8_t>> gap_fill_class(char32_t c, std::uint8_t carry);
// A trimmed hexadecimal code of at most 16 bits (leading zeros allowed).
std::optional<std::uint16_t> parse_hex_u16(std::string_view text);
// The inside of a destination hex string as text.
std::optional<std::string> hex_to_unicode_string(std::string_view text);
// One character U+F000-U+F0FF moved down to U+0000-U+00FF; anything else unchanged.
std::string strip_pua_text(std::string_view text);

// ---- Predefined CMaps in the compact binary format ----

// The file's bytes from LEAFMILL_BCMAPS_DIR when that works, else from the built-in directory.
class CMapFile {
 public:
  static CMapFile borrowed(std::string_view bytes) { return CMapFile(bytes, {}); }
  static CMapFile owned(std::string bytes) { return CMapFile({}, std::move(bytes)); }
  std::string_view bytes() const noexcept { return owns_ ? std::string_view(owned_) : borrowed_; }

 private:
  CMapFile(std::string_view borrowed, std::string owned)
      : borrowed_(borrowed), owned_(std::move(owned)), owns_(borrowed.data() == nullptr) {}
  std::string_view borrowed_;
  std::string owned_;
  bool owns_;
};
std::optional<CMapFile> read_builtin_cmap_file(std::string_view file_name);

// A CID-to-Unicode binary CMap; fails with a message.
std::expected<ToUnicodeCMap, std::string> parse_binary_cmap(std::span<const std::uint8_t> bytes);
// bfchar/bfrange destination bytes as text (odd length: Latin-1; even: UTF-16 without surrogates).
std::optional<std::string> bytes_to_unicode_string(std::span<const std::uint8_t> bytes);
// A predefined "...UCS2" CMap as a usecmap base.
std::optional<ToUnicodeCMap> load_builtin_cmap_by_name(std::string_view name);
// The UCS2 CMap of a character collection ("Japan1" reads "Adobe-Japan1-UCS2").
std::optional<ToUnicodeCMap> build_cmap_from_builtin_cmap(std::string_view ordering);
// The derived map's entries and ranges over the base's.
ToUnicodeCMap merge_cmaps(ToUnicodeCMap base, ToUnicodeCMap derived);

// ---- Encoding CMaps of composite fonts ----

struct EncodingCMap {
  std::map<std::uint16_t, std::uint16_t> cids;
  std::uint8_t code_bytes = 0;
  bool identity = false;
  std::vector<CodeSpaceRange> code_space;  // of a predefined CMap and its bases; codes of 1 to 4 bytes
};
std::optional<EncodingCMap> load_builtin_encoding_cmap(std::string_view name);
std::optional<EncodingCMap> parse_encoding_cmap_stream(std::string_view bytes);

}  // namespace leafmill::tounicode
