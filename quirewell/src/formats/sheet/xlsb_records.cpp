// Records of binary workbook parts: headers of one or two type bytes and one to four size
// bytes, wide strings, the shared-strings part and the styles part.
#include <bit>
#include <map>
#include <vector>

#include "formats/sheet/xlsb.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/text.hpp"
#include "text/text.hpp"

namespace quirewell::formats::sheet::xlsb {

error::ConvertError truncated() { return error::ConvertError::malformed("truncated record payload"); }

// Little-endian and unchecked; callers must first make sure four bytes exist at `at`.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// With bit 1 set, the upper 30 bits are a signed integer, and the arithmetic shift keeps the sign.
// With it clear, they become the top of a double whose low 34 bits are zero. Bit 0 then divides by
// 100, so 0x0000138F gives 1251 / 100 = 12.51.
double rk_value(std::uint32_t rk) {
  double value = 0;
  if (rk & 2u) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & ~3u) << 32);
  }
  return (rk & 1u) ? value / 100 : value;
}

double double_at(std::string_view b, std::size_t at) {
  // The low word comes first in the bytes and becomes the low half of the double's bit pattern.
  return std::bit_cast<double>(static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32 | u32_at(b, at));
}

// A high surrogate pairs only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600. An odd trailing byte is dropped.
std::string utf16le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t unit = u16_at(bytes, 2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n) {
      const char32_t low = u16_at(bytes, 2 * i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ::text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    ::text::append_utf8(out, unit);  // a lone surrogate comes out as U+FFFD
  }
  return out;
}

// Each record is counted before its header is parsed, so even a malformed one spends budget. The
// count lives in this object, making the budget per part.
std::expected<std::optional<Record>, error::ConvertError> Records::next() {
  if (at_ >= bytes_.size()) return std::nullopt;
  if (limits::MAX_RECORDS.exceeded_by(++count_)) {
    return std::unexpected(limits::MAX_RECORDS.make_error(limits::RECORD_BUDGET_DETAIL));
  }
  auto byte = [&]() -> std::optional<unsigned char> {
    if (at_ >= bytes_.size()) return std::nullopt;
    return static_cast<unsigned char>(bytes_[at_++]);
  };
  const auto header = [] { return error::ConvertError::malformed("truncated record header"); };
  const auto first = byte();
  if (!first) return std::unexpected(header());
  // The type is one byte, or two when bit 7 of the first is set, taking seven bits from each: 0x9C
  // 0x01 gives 0x1C | 1 << 7 = 156.
  std::uint32_t type = *first & 0x7Fu;
  if (*first & 0x80u) {
    const auto second = byte();
    if (!second) return std::unexpected(header());
    type |= static_cast<std::uint32_t>(*second & 0x7Fu) << 7;
  }
  // The size is up to four bytes of seven bits each, low group first, continuing while bit 7 is
  // set; the largest size is 2^28 - 1.
  std::uint64_t size = 0;
  for (int i = 0;; ++i) {
    if (i == 4) return std::unexpected(error::ConvertError::malformed("record size runs past four bytes"));
    const auto b = byte();
    if (!b) return std::unexpected(header());
    size |= static_cast<std::uint64_t>(*b & 0x7Fu) << (7 * i);
    if (!(*b & 0x80u)) break;
  }
  // at_ never exceeds the part's size here, so the subtraction cannot wrap.
  if (size > bytes_.size() - at_) return std::unexpected(error::ConvertError::malformed("record payload runs past the part"));
  Record record{type, bytes_.substr(at_, static_cast<std::size_t>(size))};
  at_ += static_cast<std::size_t>(size);
  return record;
}

std::expected<std::string, error::ConvertError> Fields::wide_string() {
  // The offset is checked first so the subtraction cannot wrap, and the count is held in 64 bits
  // so units * 2 cannot overflow.
  if (payload_.size() < at_ || payload_.size() - at_ < 4) return std::unexpected(truncated());
  const std::uint64_t units = u32_at(payload_, at_);
  if (units * 2 > payload_.size() - at_ - 4) return std::unexpected(truncated());
  std::string out = utf16le(payload_.substr(at_ + 4, static_cast<std::size_t>(units * 2)));
  at_ += 4 + static_cast<std::size_t>(units * 2);
  return out;
}

// Only type 19 records add strings, read from payload offset 1. They are added in order, so index
// n is the n-th such record.
std::expected<void, error::ConvertError> read_shared_strings(std::string_view part, xlsx::SharedStrings& out) {
  Records records(part);
  while (true) {
    auto record = records.next();
    if (!record) return std::unexpected(record.error());
    if (!*record) return {};
    if ((*record)->type != 19) continue;
    if ((*record)->payload.empty()) return std::unexpected(truncated());
    auto text = Fields((*record)->payload, 1).wide_string();
    if (!text) return std::unexpected(text.error());
    out.add(shared::text::clean_text(*text));
  }
}

std::expected<xlsx::Styles, error::ConvertError> read_styles(std::string_view part) {
  Records records(part);
  std::map<std::uint32_t, std::string> custom;
  std::vector<std::uint32_t> ids;
  bool in_cell_formats = false;
  while (true) {
    auto record = records.next();
    if (!record) return std::unexpected(record.error());
    if (!*record) break;
    const auto& [type, payload] = **record;
    if (type == 44) {
      if (payload.size() < 2) return std::unexpected(truncated());
      auto code = Fields(payload, 2).wide_string();
      if (!code) return std::unexpected(code.error());
      // Custom codes are keyed by their 16-bit id, and a later code with the same id replaces the
      // earlier one.
      custom[u16_at(payload, 0)] = std::move(*code);
    } else if (type == 617) {
      in_cell_formats = true;
    } else if (type == 618) {
      in_cell_formats = false;
    } else if (type == 47 && in_cell_formats) {
      if (payload.size() < 4) return std::unexpected(truncated());
      ids.push_back(u16_at(payload, 2));
    }
  }
  xlsx::Styles styles;
  xlsx::FormatCache cache(custom);
  // Ids are resolved only after the whole part is read, so custom codes that appear after the cell
  // formats still apply.
  for (const auto id : ids) styles.formats.push_back(cache.get(id));
  return styles;
}

}  // namespace quirewell::formats::sheet::xlsb
