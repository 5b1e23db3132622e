#pragma once
// Files in the compact binary CMap format, written by tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// Writes files in the compact binary CMap format.
class BcmapWriter {
 public:
  BcmapWriter() { out_.push_back(0); }  // header
  std::string bytes() const { return out_; }

  void number(std::uint32_t n) {
    char groups[5];
    int count = 0;
    do {
      groups[count++] = static_cast<char>(n & 0x7F);
      n >>= 7;
    } while (n != 0);
    while (count-- > 0) out_.push_back(static_cast<char>(groups[count] | (count > 0 ? 0x80 : 0)));
  }
  void signed_number(std::int64_t n) { number(static_cast<std::uint32_t>(n >= 0 ? 2 * n : 2 * (-n - 1) + 1)); }
  void raw(std::initializer_list<std::uint8_t> bytes) {
    for (auto b : bytes) out_.push_back(static_cast<char>(b));
  }
  void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void string(std::string_view s) {
    number(static_cast<std::uint32_t>(s.size()));
    for (unsigned char c : s) number(c);
  }
  void usecmap(std::string_view name) {
    byte(0xE1);
    string(name);
  }
  void comment(std::string_view text) {
    byte(0xE0);
    string(text);
  }
  // Records: kind << 5 | sequence << 4 | (bytes - 1).
  void record(unsigned kind, bool sequence, unsigned size_minus_one, std::uint32_t count) {
    byte(static_cast<std::uint8_t>(kind << 5 | (sequence ? 0x10 : 0) | size_minus_one));
    number(count);
  }

 private:
  std::string out_;
};

// A small CID-to-Unicode file in the shape of the collection ones: CIDs 1-95 to U+0020-U+007E
// by one bfrange, CID 60 to "\" and CID 61 to U+00A5 by two bfchar items.
inline std::string small_ucs2_file() {
  BcmapWriter w;
  w.comment("test collection");
  w.record(5, false, 1, 1);  // bfrange, two-byte destinations
  w.raw({0x00, 0x01});
  w.number(94);  // end = start + 94
  w.raw({0x00, 0x20});
  w.record(4, false, 1, 2);  // bfchar
  w.raw({0x00, 0x3C});
  w.raw({0x00, 0x5C});
  w.number(0);  // next code = 0x3D
  w.signed_number(0x00A5 - 0x5C - 1);
  return w.bytes();
}

}  // namespace testsupport
