#pragma once
// The record layer of binary workbook parts and the two parts read whole: shared strings and styles.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "formats/sheet/numfmt.hpp"
#include "formats/sheet/table.hpp"
#include "quirewell/error.hpp"

namespace quirewell::formats::sheet::xlsb {

struct Record {
  std::uint32_t type = 0;
  std::string_view payload;
};

// Splits a part into records, counting them against the record budget.
class Records {
 public:
  explicit Records(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::optional<Record>, error::ConvertError> next();

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::uint64_t count_ = 0;
};

// Reads fields of one payload from a position.
class Fields {
 public:
  explicit Fields(std::string_view payload, std::size_t at = 0) : payload_(payload), at_(at) {}
  // A u32 count of UTF-16 code units, then the units; unpaired surrogates become U+FFFD.
  std::expected<std::string, error::ConvertError> wide_string();
  std::size_t position() const { return at_; }

 private:
  std::string_view payload_;
  std::size_t at_;
};

error::ConvertError truncated();
std::uint32_t u32_at(std::string_view bytes, std::size_t at);
std::uint16_t u16_at(std::string_view bytes, std::size_t at);
// An RK number: a 30-bit integer or the upper half of a double, optionally hundredths.
double rk_value(std::uint32_t rk);
// A little-endian IEEE double.
double double_at(std::string_view bytes, std::size_t at);
// UTF-16LE code units to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16le(std::string_view bytes);

std::expected<void, error::ConvertError> read_shared_strings(std::string_view part, xlsx::SharedStrings& out);
std::expected<xlsx::Styles, error::ConvertError> read_styles(std::string_view part);

}  // namespace quirewell::formats::sheet::xlsb
