// Little-endian reads of the binary Word streams, shared by every step of the reader. A read
// past the end of its bytes gives 0, as the streams are read without trusting their offsets.
#include "formats/doc/doc.hpp"

namespace quirewell::formats::doc {

std::uint8_t u8_at(std::string_view b, std::uint64_t at) {
  return at < b.size() ? static_cast<std::uint8_t>(b[at]) : 0;
}
std::uint16_t u16_at(std::string_view b, std::uint64_t at) {
  if (at > b.size() || b.size() - at < 2) return 0;
  return static_cast<std::uint16_t>(u8_at(b, at) | (u8_at(b, at + 1) << 8));
}
std::uint32_t u32_at(std::string_view b, std::uint64_t at) {
  if (at > b.size() || b.size() - at < 4) return 0;
  return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

}  // namespace quirewell::formats::doc
