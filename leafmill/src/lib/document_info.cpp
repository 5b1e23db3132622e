// The Info dictionary's text strings: UTF-16 with a byte-order mark, UTF-8 with or without one,
// or PDFDocEncoding.
#include <algorithm>
#include <new>

#include "leafmill/lib.hpp"
#include "leafmill/text_utils.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill {

namespace {

// PDFDocEncoding where it differs from Latin-1: 0x18-0x1F and 0x80-0x9E.
constexpr char16_t PDFDOC_18_1F[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Indexed by the byte minus 0x80, so byte 0x85, for example, reads element 5.
constexpr char16_t PDFDOC_80_9E[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                       0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                       0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                       0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
constexpr char32_t EURO_SIGN = 0x20AC;

// Decodes pairs of bytes as UTF-16 code units in the given byte order. A lone trailing byte is
// dropped, because units counts whole pairs only. Example, big-endian: D8 3D DE 00 gives units
// 0xD83D and 0xDE00, which combine to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    // A high surrogate in the last unit has no partner to read, so it falls through and is
    // appended on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate becomes U+FFFD (append_utf8 does that).
    text::append_utf8(out, u);
  }
  return out;
}

// Maps each byte to one code point. Bytes outside 0x18-0x1F, 0x80-0x9E and 0xA0 keep their own
// value, so ASCII and the rest of Latin-1 pass through unchanged.
std::string pdfdoc(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char32_t c = b;
    if (b >= 0x18 && b <= 0x1F) c = PDFDOC_18_1F[b - 0x18];
    else if (b >= 0x80 && b <= 0x9E) c = PDFDOC_80_9E[b - 0x80];
    else if (b == 0xA0) c = EURO_SIGN;
    text::append_utf8(out, c);
  }
  return out;
}

// The checks run in order: a UTF-16 byte-order mark (either byte order), then a UTF-8 byte-order
// mark, then bare UTF-8. Bare UTF-8 is accepted only when it is valid and has at least one byte of
// 0x80 or more. Pure ASCII therefore goes through pdfdoc, which remaps 0x18-0x1F.
std::string decode_info_string(std::string_view bytes) {
  std::string out;
  if (bytes.starts_with("\xFE\xFF")) {
    out = text_utils::strip_language_escapes(utf16(bytes.substr(2), true));
  } else if (bytes.starts_with("\xFF\xFE")) {
    out = text_utils::strip_language_escapes(utf16(bytes.substr(2), false));
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    out = text::decode_utf8_lossy(bytes.substr(3));
  } else if (text::is_valid_utf8(bytes) &&
             std::any_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; })) {
    out = std::string(bytes);
  } else {
    out = pdfdoc(bytes);
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

}  // namespace

// Returns nullopt when the key is absent, when it does not resolve to a string, or when reading
// throws anything other than bad_alloc. Allocation failure is rethrown to the caller.
std::optional<std::string> read_document_info(const pdf::Object& info, pdf::Document& doc, std::string_view key) {
  try {
    auto value = objects::get(info, key);
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    if (!resolved || !resolved->isString()) return std::nullopt;
    return decode_info_string(resolved->getStringValue());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace leafmill
