#pragma once
// Pieces shared by the CMap readers of this module, and the parametrised forms of the file
// look-up that the public functions wrap (tests give them their own built-in table).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_files.hpp"
#include "fonts/font_constants.hpp"
#include "leafmill/tounicode.hpp"

namespace leafmill::tounicode {

using constants::MAX_BASE_CMAP_DEPTH;

bool is_scalar(std::uint64_t cp);
void sort_ranges(std::vector<RangeEntry>& ranges);

// Where predefined CMap files come from: an optional override folder, then a built-in table.
struct CMapSource {
  std::optional<std::string> override_dir;
  std::span<const embed::File> builtin;
  // LEAFMILL_BCMAPS_DIR (read anew) and the table built into the library.
  static CMapSource from_environment();
};

std::span<const embed::File> embedded_bcmaps();

std::optional<CMapFile> read_cmap_file(const CMapSource& source, std::string_view file_name);
std::expected<ToUnicodeCMap, std::string> parse_binary_cmap(const CMapSource& source, std::span<const std::uint8_t> bytes,
                                                            int depth);
std::optional<ToUnicodeCMap> load_cmap_by_name(const CMapSource& source, std::string_view name, int depth);
std::optional<ToUnicodeCMap> build_cmap_from_collection(const CMapSource& source, std::string_view ordering);
std::optional<EncodingCMap> load_encoding_cmap(const CMapSource& source, std::string_view name, int depth);
std::optional<ToUnicodeCMap> parse_tounicode(const CMapSource& source, std::string_view bytes);
// The base CMap a ToUnicode stream names with usecmap.
std::optional<std::string> tounicode_base_name(std::string_view bytes);

// A big-endian value of 1 to 16 bytes, as the binary format adds them: with carry, never
// through a machine integer.
struct ByteValue {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t size = 0;

  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
  // Adds `other` (same size) with carry; a carry out of the top byte is dropped.
  void add(const ByteValue& other);
  void add_one();
  // The last two bytes as a 16-bit value.
  std::uint16_t low16() const;
};

// A reading position over the bytes of a binary CMap file.
class BinaryCMapStream {
 public:
  explicit BinaryCMapStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool at_end() const { return pos_ >= bytes_.size(); }
  std::expected<std::uint8_t, std::string> read_byte();
  std::expected<std::uint32_t, std::string> read_number();
  std::expected<std::int64_t, std::string> read_signed_number();
  std::expected<ByteValue, std::string> read_hex_number(std::size_t size);
  std::expected<ByteValue, std::string> read_signed_hex_number(std::size_t size);
  std::expected<ByteValue, std::string> read_raw(std::size_t size);
  std::expected<std::string, std::string> read_string();

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// What the record reader hands out; every callback may be left empty.
struct BinaryCMapHandler {
  virtual ~BinaryCMapHandler() = default;
  virtual void record_code_size(std::size_t /*bytes*/) {}
  virtual void usecmap(std::string /*name*/) {}
  virtual void codespacerange(const ByteValue& /*start*/, const ByteValue& /*end*/) {}
  virtual void cidchar(const ByteValue& /*code*/, std::uint32_t /*cid*/) {}
  virtual void cidrange(const ByteValue& /*start*/, const ByteValue& /*end*/, std::uint32_t /*cid*/) {}
  virtual void bfchar(std::uint16_t /*code*/, const ByteValue& /*destination*/) {}
  virtual void bfrange(std::uint16_t /*start*/, std::uint16_t /*end*/, const ByteValue& /*destination*/) {}
};
// Reads every record after the header byte (the data must not be empty).
std::expected<void, std::string> read_binary_cmap_records(std::span<const std::uint8_t> bytes,
                                                          BinaryCMapHandler& handler);

}  // namespace leafmill::tounicode
