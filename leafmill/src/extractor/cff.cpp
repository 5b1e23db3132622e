/*
 * Reads the first name of a bare CFF program: byte 0 must be 1, byte 2 gives where the Name INDEX
 * starts, and that INDEX holds a count, an offset size and 1-based offsets.
 */
#include "extractor/cff.hpp"

#include "text/text.hpp"

namespace leafmill::extractor::fonts {

std::optional<std::string> cff_font_name(std::span<const std::uint8_t> data) {
  const std::uint64_t size = data.size();
  if (size < 4 || data[0] != 1) return std::nullopt;
  const std::uint64_t start = data[2];
  if (start + 3 > size) return std::nullopt;
  const std::uint64_t count = std::uint64_t{data[start]} << 8 | data[start + 1];
  const std::uint64_t off_size = data[start + 2];
  if (count == 0 || off_size < 1 || off_size > 4) return std::nullopt;
  auto offset = [&](std::uint64_t k) -> std::optional<std::uint64_t> {
    const std::uint64_t at = start + 3 + k * off_size;
    if (at + off_size > size) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < off_size; ++i) value = value << 8 | data[at + i];
    return value;
  };
  const auto o0 = offset(0);
  const auto o1 = offset(1);
  if (!o0 || !o1 || *o0 < 1 || *o1 < *o0) return std::nullopt;
  // Offsets count from the byte before the data: with start 4, count 1 and offset size 1, base is
  // 8 and offset 1 lands at byte 9.
  const std::uint64_t base = start + 2 + (count + 1) * off_size;
  if (base + *o1 > size) return std::nullopt;
  const auto* first = reinterpret_cast<const char*>(data.data()) + base + *o0;
  return text::decode_utf8_lossy(std::string_view(first, *o1 - *o0));
}

}  // namespace leafmill::extractor::fonts
