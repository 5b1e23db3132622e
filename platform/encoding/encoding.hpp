#pragma once
// Character encodings of web content: the WHATWG label table, byte-order-mark
// sniffing and decoders that turn any of the 40 encodings into UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace encoding {

// The encodings of the WHATWG Encoding Standard, one value each.
enum class Encoding : std::uint8_t {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};

inline constexpr std::size_t ENCODING_COUNT = 40;

// The encoding a label names ("get an encoding": ASCII white space trimmed,
// ASCII letters compared without case), or none for an unknown label.
std::optional<Encoding> for_label(std::string_view label);

// The encoding's canonical name, e.g. "windows-1252", "Shift_JIS".
std::string_view name(Encoding enc);

// A byte-order mark at the start of `bytes`: UTF-8, UTF-16LE or UTF-16BE.
struct Bom {
  Encoding encoding;
  std::size_t length_bytes;
};
std::optional<Bom> sniff_bom(std::string_view bytes);

// Decodes `bytes` with `enc`, malformed input becoming U+FFFD. No BOM handling:
// a BOM that matches the encoding is decoded like any other character.
std::string decode_without_bom(std::string_view bytes, Encoding enc);

// The standard's "decode": a byte-order mark at the start decides the encoding
// instead of `enc` and is removed; the rest is decoded as above.
std::string decode(std::string_view bytes, Encoding enc);

}  // namespace encoding
