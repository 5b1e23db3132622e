#pragma once
// Legacy binary workbooks (BIFF5, BIFF7, BIFF8 in a compound file): the record stream, strings
// that run across CONTINUE records, and the drawing and object records of checkbox controls.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding/encoding.hpp"
#include "formats/sheet/table.hpp"
#include "quirewell/error.hpp"

namespace quirewell::formats::sheet::xls {

inline constexpr std::uint16_t CONTINUE = 0x003C;

struct Record {
  std::uint16_t type = 0;
  std::string_view payload;
  std::size_t next = 0;  // offset of the following record
};

// The record at `offset`; none at the end of the stream (a truncated last record included).
// Every record read counts against the stream's one record budget.
std::expected<std::optional<Record>, error::ConvertError> next_record(std::string_view stream, std::size_t offset,
                                                                      std::uint64_t& counter);

// A payload with the payloads of the CONTINUE records right after it, and the offset of the
// first record not gathered.
std::expected<std::pair<std::vector<std::string_view>, std::size_t>, error::ConvertError> continued(
    std::string_view stream, std::string_view payload, std::size_t offset, std::uint64_t& counter);

// Reads across the fragments of a record without copying them.
class FragmentReader {
 public:
  FragmentReader(std::vector<std::string_view> fragments, std::size_t offset) : fragments_(std::move(fragments)), offset_(offset) {}
  // A fixed-size field: wholly within one fragment, after moving past a used-up fragment.
  std::optional<std::uint32_t> field(std::size_t bytes);
  // Moves to the start of the next non-empty fragment; false when there is none.
  bool next_fragment();
  // Bytes left in the current fragment.
  std::string_view rest() const;
  void advance(std::size_t bytes) { offset_ += bytes; }
  bool at_fragment_end() const { return rest().empty(); }
  // Skips bytes across fragments; stops quietly at the end.
  void skip(std::uint64_t bytes);
  // Copies bytes across fragments; none when the fragments end first.
  std::optional<std::string> take(std::uint64_t bytes);

 private:
  std::vector<std::string_view> fragments_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

// A reader from `offset` of the first chunk; none without chunks or past the first one's end.
std::optional<FragmentReader> string_reader(std::vector<std::string_view> chunks, std::size_t offset);

// The BIFF8 string: count, option flags, optional run count and phonetic size (extended),
// characters whose storage may switch at each fragment boundary. None when unreadable.
std::optional<std::string> read_biff8_string(FragmentReader& reader, bool eight_bit_count, bool extended);

struct Globals {
  encoding::Encoding encoding = encoding::Encoding::Windows1252;
  bool biff8 = false;
  // BIFF8 strings, or the byte strings of the older versions in the workbook's code page.
  std::optional<std::string> read_string(FragmentReader& reader, bool eight_bit_count) const;
};

// The legacy encoding a CODEPAGE value names.
encoding::Encoding codepage_encoding(std::uint16_t codepage);

// Stores a non-empty text, replacing an earlier one at that position.
std::expected<void, error::ConvertError> put(xlsx::SheetContent& content, std::uint32_t row, std::uint32_t col, std::string text);

struct Shape {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  bool hidden = false;
};
// The anchor of the last shape the drawing data describes.
std::optional<Shape> last_shape(std::string_view drawing);
// The state of a two-state checkbox object; none for any other object.
std::optional<bool> obj_checkbox(std::string_view payload);
// The text of a text object: its payload followed by its CONTINUE payloads.
std::optional<std::string> txo_text(const std::vector<std::string_view>& chunks);

}  // namespace quirewell::formats::sheet::xls
