/*
 * Maps encoding labels of web content to an Encoding value and decodes bytes in any of those
 * encodings to UTF-8. for_label trims the label and scans LABELS in order, while name() and the
 * choice of ICU converter both index INFO by the enum's numeric value, so INFO's rows must stay in
 * enum order. decode lets sniff_bom override the caller's encoding and strips the mark, then
 * decode_without_bom dispatches. UTF-8, UTF-16, x-user-defined, ISO-8859-16 and replacement are
 * decoded by hand here; every other encoding goes through decode_icu, whose callback turns each
 * bad sequence into U+FFFD.
 */
#include "encoding/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <array>
#include <memory>
#include <utility>

#include "text/text.hpp"

namespace encoding {
namespace {

using enum Encoding;

// One row of the label table; several labels may name the same encoding, and for_label compares
// them without case.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// The label table of the Encoding Standard, typed in: ICU's alias table is a
// different, larger list and would accept labels browsers do not.
constexpr Label LABELS[] = {
    {"unicode-1-1-utf-8", Utf8}, {"unicode11utf8", Utf8}, {"unicode20utf8", Utf8}, {"utf-8", Utf8},
    {"utf8", Utf8}, {"x-unicode20utf8", Utf8},
    {"866", Ibm866}, {"cp866", Ibm866}, {"csibm866", Ibm866}, {"ibm866", Ibm866},
    {"csisolatin2", Iso8859_2}, {"iso-8859-2", Iso8859_2}, {"iso-ir-101", Iso8859_2}, {"iso8859-2", Iso8859_2},
    {"iso88592", Iso8859_2}, {"iso_8859-2", Iso8859_2}, {"iso_8859-2:1987", Iso8859_2}, {"l2", Iso8859_2},
    {"latin2", Iso8859_2},
    {"csisolatin3", Iso8859_3}, {"iso-8859-3", Iso8859_3}, {"iso-ir-109", Iso8859_3}, {"iso8859-3", Iso8859_3},
    {"iso88593", Iso8859_3}, {"iso_8859-3", Iso8859_3}, {"iso_8859-3:1988", Iso8859_3}, {"l3", Iso8859_3},
    {"latin3", Iso8859_3},
    {"csisolatin4", Iso8859_4}, {"iso-8859-4", Iso8859_4}, {"iso-ir-110", Iso8859_4}, {"iso8859-4", Iso8859_4},
    {"iso88594", Iso8859_4}, {"iso_8859-4", Iso8859_4}, {"iso_8859-4:1988", Iso8859_4}, {"l4", Iso8859_4},
    {"latin4", Iso8859_4},
    {"csisolatincyrillic", Iso8859_5}, {"cyrillic", Iso8859_5}, {"iso-8859-5", Iso8859_5}, {"iso-ir-144", Iso8859_5},
    {"iso8859-5", Iso8859_5}, {"iso88595", Iso8859_5}, {"iso_8859-5", Iso8859_5}, {"iso_8859-5:1988", Iso8859_5},
    {"arabic", Iso8859_6}, {"asmo-708", Iso8859_6}, {"csiso88596e", Iso8859_6}, {"csiso88596i", Iso8859_6},
    {"csisolatinarabic", Iso8859_6}, {"ecma-114", Iso8859_6}, {"iso-8859-6", Iso8859_6}, {"iso-8859-6-e", Iso8859_6},
    {"iso-8859-6-i", Iso8859_6}, {"iso-ir-127", Iso8859_6}, {"iso8859-6", Iso8859_6}, {"iso88596", Iso8859_6},
    {"iso_8859-6", Iso8859_6}, {"iso_8859-6:1987", Iso8859_6},
    {"csisolatingreek", Iso8859_7}, {"ecma-118", Iso8859_7}, {"elot_928", Iso8859_7}, {"greek", Iso8859_7},
    {"greek8", Iso8859_7}, {"iso-8859-7", Iso8859_7}, {"iso-ir-126", Iso8859_7}, {"iso8859-7", Iso8859_7},
    {"iso88597", Iso8859_7}, {"iso_8859-7", Iso8859_7}, {"iso_8859-7:1987", Iso8859_7}, {"sun_eu_greek", Iso8859_7},
    {"csiso88598e", Iso8859_8}, {"csisolatinhebrew", Iso8859_8}, {"hebrew", Iso8859_8}, {"iso-8859-8", Iso8859_8},
    {"iso-8859-8-e", Iso8859_8}, {"iso-ir-138", Iso8859_8}, {"iso8859-8", Iso8859_8}, {"iso88598", Iso8859_8},
    {"iso_8859-8", Iso8859_8}, {"iso_8859-8:1988", Iso8859_8}, {"visual", Iso8859_8},
    {"csiso88598i", Iso8859_8I}, {"iso-8859-8-i", Iso8859_8I}, {"logical", Iso8859_8I},
    {"csisolatin6", Iso8859_10}, {"iso-8859-10", Iso8859_10}, {"iso-ir-157", Iso8859_10}, {"iso8859-10", Iso8859_10},
    {"iso885910", Iso8859_10}, {"l6", Iso8859_10}, {"latin6", Iso8859_10},
    {"iso-8859-13", Iso8859_13}, {"iso8859-13", Iso8859_13}, {"iso885913", Iso8859_13},
    {"iso-8859-14", Iso8859_14}, {"iso8859-14", Iso8859_14}, {"iso885914", Iso8859_14},
    {"csisolatin9", Iso8859_15}, {"iso-8859-15", Iso8859_15}, {"iso8859-15", Iso8859_15}, {"iso885915", Iso8859_15},
    {"iso_8859-15", Iso8859_15}, {"l9", Iso8859_15},
    {"iso-8859-16", Iso8859_16},
    {"cskoi8r", Koi8R}, {"koi", Koi8R}, {"koi8", Koi8R}, {"koi8-r", Koi8R}, {"koi8_r", Koi8R},
    {"koi8-ru", Koi8U}, {"koi8-u", Koi8U},
    {"csmacintosh", Macintosh}, {"mac", Macintosh}, {"macintosh", Macintosh}, {"x-mac-roman", Macintosh},
    {"dos-874", Windows874}, {"iso-8859-11", Windows874}, {"iso8859-11", Windows874}, {"iso885911", Windows874},
    {"tis-620", Windows874}, {"windows-874", Windows874},
    {"cp1250", Windows1250}, {"windows-1250", Windows1250}, {"x-cp1250", Windows1250},
    {"cp1251", Windows1251}, {"windows-1251", Windows1251}, {"x-cp1251", Windows1251},
    {"ansi_x3.4-1968", Windows1252}, {"ascii", Windows1252}, {"cp1252", Windows1252}, {"cp819", Windows1252},
    {"csisolatin1", Windows1252}, {"ibm819", Windows1252}, {"iso-8859-1", Windows1252}, {"iso-ir-100", Windows1252},
    {"iso8859-1", Windows1252}, {"iso88591", Windows1252}, {"iso_8859-1", Windows1252},
    {"iso_8859-1:1987", Windows1252}, {"l1", Windows1252}, {"latin1", Windows1252}, {"us-ascii", Windows1252},
    {"windows-1252", Windows1252}, {"x-cp1252", Windows1252},
    {"cp1253", Windows1253}, {"windows-1253", Windows1253}, {"x-cp1253", Windows1253},
    {"cp1254", Windows1254}, {"csisolatin5", Windows1254}, {"iso-8859-9", Windows1254}, {"iso-ir-148", Windows1254},
    {"iso8859-9", Windows1254}, {"iso88599", Windows1254}, {"iso_8859-9", Windows1254},
    {"iso_8859-9:1989", Windows1254}, {"l5", Windows1254}, {"latin5", Windows1254}, {"windows-1254", Windows1254},
    {"x-cp1254", Windows1254},
    {"cp1255", Windows1255}, {"windows-1255", Windows1255}, {"x-cp1255", Windows1255},
    {"cp1256", Windows1256}, {"windows-1256", Windows1256}, {"x-cp1256", Windows1256},
    {"cp1257", Windows1257}, {"windows-1257", Windows1257}, {"x-cp1257", Windows1257},
    {"cp1258", Windows1258}, {"windows-1258", Windows1258}, {"x-cp1258", Windows1258},
    {"x-mac-cyrillic", XMacCyrillic}, {"x-mac-ukrainian", XMacCyrillic},
    {"chinese", Gbk}, {"csgb2312", Gbk}, {"csiso58gb231280", Gbk}, {"gb2312", Gbk}, {"gb_2312", Gbk},
    {"gb_2312-80", Gbk}, {"gbk", Gbk}, {"iso-ir-58", Gbk}, {"x-gbk", Gbk},
    {"gb18030", Gb18030},
    {"big5", Big5}, {"big5-hkscs", Big5}, {"cn-big5", Big5}, {"csbig5", Big5}, {"x-x-big5", Big5},
    {"cseucpkdfmtjapanese", EucJp}, {"euc-jp", EucJp}, {"x-euc-jp", EucJp},
    {"csiso2022jp", Iso2022Jp}, {"iso-2022-jp", Iso2022Jp},
    {"csshiftjis", ShiftJis}, {"ms932", ShiftJis}, {"ms_kanji", ShiftJis}, {"shift-jis", ShiftJis},
    {"shift_jis", ShiftJis}, {"sjis", ShiftJis}, {"windows-31j", ShiftJis}, {"x-sjis", ShiftJis},
    {"cseuckr", EucKr}, {"csksc56011987", EucKr}, {"euc-kr", EucKr}, {"iso-ir-149", EucKr}, {"korean", EucKr},
    {"ks_c_5601-1987", EucKr}, {"ks_c_5601-1989", EucKr}, {"ksc5601", EucKr}, {"ksc_5601", EucKr},
    {"windows-949", EucKr},
    {"csiso2022kr", Replacement}, {"hz-gb-2312", Replacement}, {"iso-2022-cn", Replacement},
    {"iso-2022-cn-ext", Replacement}, {"iso-2022-kr", Replacement}, {"replacement", Replacement},
    {"unicodefffe", Utf16Be}, {"utf-16be", Utf16Be},
    {"csunicode", Utf16Le}, {"iso-10646-ucs-2", Utf16Le}, {"ucs-2", Utf16Le}, {"unicode", Utf16Le},
    {"unicodefeff", Utf16Le}, {"utf-16", Utf16Le}, {"utf-16le", Utf16Le},
    {"x-user-defined", XUserDefined},
};

// name is what name() returns; each one also appears, case aside, among the labels for the same
// enum value, so for_label(name(e)) gives back e.
struct Info {
  std::string_view name;
  // ICU converter for the encodings decoded through ICU; empty for our own decoders.
  const char* icu;
};

// Indexed by Encoding. Where the converter name differs from the encoding name,
// it is the ICU table closest to the standard's index:
// - GBK and gb18030 share one decoder in the standard; big5 is HKSCS there, euc-kr
//   is windows-949, Shift_JIS is windows-31j; iso-8859-8-i only differs in direction.
// Known small differences from the standard's indexes that remain (nothing relies
// on them): ICU's gb18030 refuses the single byte 0x80 (the standard gives U+20AC);
// windows-874 maps the bytes the standard leaves unmapped (0xDB-0xDE, 0xFC-0xFF) to
// private-use code points; ICU's KOI8-U has box-drawing characters at 0xAE and
// 0xBE where the standard's KOI8-U has U+045E and U+040E.
constexpr std::array<Info, ENCODING_COUNT> INFO = {{
    {"UTF-8", nullptr},
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", nullptr},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "gb18030"},
    {"gb18030", "gb18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
    {"replacement", nullptr},
    {"UTF-16BE", nullptr},
    {"UTF-16LE", nullptr},
    {"x-user-defined", nullptr},
}};

// ISO-8859-16 bytes 0xA0-0xFF (0x00-0x9F are the code points of the same value).
// Debian's ICU data carries no converter for it.
constexpr std::array<char16_t, 96> ISO_8859_16_HIGH = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Only these five ASCII characters are trimmed; a non-ASCII space such as U+00A0 at either end
// stays part of the label, which then matches no row.
bool is_ascii_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Reads the input two bytes at a time, builds each code unit in the requested byte order and
// carries a pending lead surrogate from one iteration to the next in lead.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // A starting size only: a BMP unit taken from two bytes can need three UTF-8 bytes, so the
  // string may still grow.
  out.reserve(bytes.size());
  std::optional<char16_t> lead;
  std::size_t i = 0;
  // Stops before a final odd byte, which leaves i at size - 1; e.g. the 3 bytes "a\0b" decode "a"
  // and end with i = 2 < 3.
  for (; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    // Example: the bytes 0x3D 0xD8 give 0xD83D little-endian and 0x3DD8 big-endian.
    auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    if (lead) {
      if (U16_IS_TRAIL(unit)) {
        // Example: lead 0xD83D and trail 0xDE00 combine into U+1F600, which is written as four
        // UTF-8 bytes.
        text::append_utf8(out, U16_GET_SUPPLEMENTARY(*lead, unit));
        lead.reset();
        continue;
      }
      // A lead surrogate not followed by a trail one is an error on its own;
      // the unit after it is decoded normally.
      text::append_utf8(out, text::REPLACEMENT_CHARACTER);
      lead.reset();
    }
    // A new lead is held rather than written, even right after a previous lead was replaced by
    // U+FFFD.
    if (U16_IS_LEAD(unit)) {
      lead = unit;
    } else if (U16_IS_TRAIL(unit)) {
      // A trail with no lead before it is one error and gives one U+FFFD.
      text::append_utf8(out, text::REPLACEMENT_CHARACTER);
    } else {
      // Any unit outside the surrogate range is a code point as it stands.
      text::append_utf8(out, unit);
    }
  }
  // A lone lead surrogate or an odd byte at the end each make one U+FFFD.
  if (lead || i < bytes.size()) text::append_utf8(out, text::REPLACEMENT_CHARACTER);
  return out;
}

// ASCII bytes are copied unchanged, and each byte from 0x80 to 0xFF moves into the private-use
// block at the same offset. No byte is rejected.
std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // Example: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      text::append_utf8(out, 0xF780 + (b - 0x80));
    }
  }
  return out;
}

// Bytes below 0xA0 are their own code points, and the rest index the 96-entry table from 0: byte
// 0xA0 reads entry 0 and 0xFF reads entry 95, the last one. No byte is rejected.
std::string decode_iso_8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    text::append_utf8(out, b < 0xA0 ? char32_t{b} : char32_t{ISO_8859_16_HIGH[b - 0xA0]});
  }
  return out;
}

// ICU substitutes U+001A for some unmapped bytes by default; the standard wants
// U+FFFD for every malformed or unmapped sequence.
void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
  // Every other reason ICU reports, such as reset, close or clone, is left to ICU's own handling;
  // only real decoding errors are rewritten.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  // The code is cleared first because ICU calls return at once on a failed code. The cleared code
  // also lets conversion carry on past the bad bytes, with one U+FFFD for the whole sequence ICU
  // reports.
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

// Closes the converter held by decode_icu's unique_ptr on every return path.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Appends UTF-16 code units as UTF-8. A lead surrogate at the end of a chunk is
// kept in `pending` until the next chunk brings its trail.
void append_utf16_units(std::string& out, const UChar* units, std::size_t count, std::optional<UChar>& pending) {
  for (std::size_t i = 0; i < count; ++i) {
    UChar u = units[i];
    // A held lead is always consumed here, either paired with this unit or replaced by U+FFFD
    // before this unit is handled on its own.
    if (pending) {
      UChar lead = *pending;
      pending.reset();
      if (U16_IS_TRAIL(u)) {
        text::append_utf8(out, U16_GET_SUPPLEMENTARY(lead, u));
        continue;
      }
      text::append_utf8(out, text::REPLACEMENT_CHARACTER);
    }
    if (U16_IS_LEAD(u)) {
      pending = u;
    } else {
      // A lone trail becomes U+FFFD, so the UTF-8 output never holds an encoded surrogate.
      text::append_utf8(out, U16_IS_TRAIL(u) ? text::REPLACEMENT_CHARACTER : char32_t{u});
    }
  }
}

// Converts in rounds of at most 8192 UTF-16 units. Each ucnv_toUnicode call fills the buffer and
// advances source, and the units are appended as UTF-8; U_BUFFER_OVERFLOW_ERROR means input
// remains, so another round runs.
std::string decode_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode err = U_ZERO_ERROR;
  // A new converter for each call, so no converter state, such as ISO-2022-JP's current shift,
  // carries over from one decode to the next.
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converter_name, &err));
  if (U_FAILURE(err)) {
    // Every name above exists in ICU's data; without a converter the honest
    // answer is "undecodable", which the standard spells U+FFFD.
    return bytes.empty() ? std::string() : text::encode_utf8(text::REPLACEMENT_CHARACTER);
  }
  // Installed before any byte is converted, so nothing is decoded with ICU's default substitution.
  ucnv_setToUCallBack(conv.get(), replacement_callback, nullptr, nullptr, nullptr, &err);

  std::string out;
  // A starting size only, covering e.g. every two input bytes becoming three UTF-8 bytes.
  out.reserve(bytes.size() + bytes.size() / 2);
  std::array<UChar, 8192> buffer;
  std::optional<UChar> pending;
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  for (;;) {
    // target starts again at the front of the buffer each round; ICU moves it past what it wrote,
    // so target - buffer.data() is the count of new units.
    UChar* target = buffer.data();
    err = U_ZERO_ERROR;
    // flush is true because the whole input is passed at once, so ICU ends the conversion within
    // these calls instead of waiting for more bytes.
    ucnv_toUnicode(conv.get(), &target, buffer.data() + buffer.size(), &source, source_end, nullptr, true, &err);
    // A surrogate pair split between two rounds is joined through pending.
    append_utf16_units(out, buffer.data(), static_cast<std::size_t>(target - buffer.data()), pending);
    // Any other result, success or a hard error, ends the loop, and the output so far is returned.
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  // A lead at the very end can have no trail after it, so it gives one U+FFFD.
  if (pending) text::append_utf8(out, text::REPLACEMENT_CHARACTER);
  return out;
}

}  // namespace

// Trims both ends, then compares the label case-insensitively against each row in turn; the first
// match wins. An empty label left after trimming matches nothing, as no row is empty.
std::optional<Encoding> for_label(std::string_view label) {
  while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
  for (const Label& entry : LABELS) {
    if (text::equals_ascii_ci(entry.label, label)) return entry.encoding;
  }
  return std::nullopt;
}

// enc must be one of the ENCODING_COUNT enumerators, since its value indexes INFO directly.
std::string_view name(Encoding enc) { return INFO[static_cast<std::size_t>(enc)].name; }

// Returns the encoding of the mark and its length, which decode strips; e.g. FF FE 68 00 gives
// UTF-16LE with length 2 and leaves "h\0".
std::optional<Bom> sniff_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Bom{Utf8, 3};
  if (bytes.starts_with("\xFF\xFE")) return Bom{Utf16Le, 2};
  if (bytes.starts_with("\xFE\xFF")) return Bom{Utf16Be, 2};
  return std::nullopt;
}

// The cases before default cover exactly the six encodings whose ICU name in INFO is null, so
// default always passes decode_icu a real converter name.
std::string decode_without_bom(std::string_view bytes, Encoding enc) {
  switch (enc) {
    case Utf8:
      // Valid input is copied as it is, and only invalid input goes through the lossy decoder. A
      // leading EF BB BF is kept here as U+FEFF.
      return text::is_valid_utf8(bytes) ? std::string(bytes) : text::decode_utf8_lossy(bytes);
    case Utf16Be:
      return decode_utf16(bytes, true);
    case Utf16Le:
      return decode_utf16(bytes, false);
    case XUserDefined:
      return decode_x_user_defined(bytes);
    case Iso8859_16:
      return decode_iso_8859_16(bytes);
    case Replacement:
      // The encodings behind these labels can smuggle ASCII-looking markup;
      // the standard decodes any of them to one U+FFFD.
      return bytes.empty() ? std::string() : text::encode_utf8(text::REPLACEMENT_CHARACTER);
    default:
      return decode_icu(bytes, INFO[static_cast<std::size_t>(enc)].icu);
  }
}

std::string decode(std::string_view bytes, Encoding enc) {
  // The mark's encoding replaces enc even when the two differ: a UTF-8 mark with enc Utf16Le
  // decodes the rest as UTF-8. A mark with nothing after it leaves empty input, so even
  // replacement returns an empty string.
  if (auto bom = sniff_bom(bytes)) return decode_without_bom(bytes.substr(bom->length_bytes), bom->encoding);
  return decode_without_bom(bytes, enc);
}

}  // namespace encoding
