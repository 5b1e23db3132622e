#include "encoding/encoding.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using encoding::Encoding;

TEST(EncodingLabels, ResolveByTheStandardTable) {
  struct Row {
    std::string label;
    std::optional<Encoding> expected;
  };
  const Row rows[] = {
      {"utf-8", Encoding::Utf8},
      {" \tUTF8\n", Encoding::Utf8},  // ASCII white space trimmed, case ignored
      {"unicode-1-1-utf-8", Encoding::Utf8},
      {"ISO-8859-1", Encoding::Windows1252},
      {"us-ascii", Encoding::Windows1252},
      {"latin1", Encoding::Windows1252},
      {"iso-8859-9", Encoding::Windows1254},
      {"tis-620", Encoding::Windows874},
      {"Shift_JIS", Encoding::ShiftJis},
      {"sjis", Encoding::ShiftJis},
      {"gb2312", Encoding::Gbk},
      {"gb18030", Encoding::Gb18030},
      {"big5-hkscs", Encoding::Big5},
      {"ks_c_5601-1987", Encoding::EucKr},
      {"iso-2022-kr", Encoding::Replacement},
      {"hz-gb-2312", Encoding::Replacement},
      {"utf-16", Encoding::Utf16Le},
      {"unicodefffe", Encoding::Utf16Be},
      {"logical", Encoding::Iso8859_8I},
      {"koi8-ru", Encoding::Koi8U},
      {"x-user-defined", Encoding::XUserDefined},
      {"iso-8859-16", Encoding::Iso8859_16},
      // Labels other registries know but the standard does not.
      {"utf-32", std::nullopt},
      {"latin-1", std::nullopt},
      {"iso-8859-16:2001", std::nullopt},
      {"utf\xC2\xA0" "8", std::nullopt},  // only ASCII white space is trimmed, and only at the ends
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(encoding::for_label(row.label), row.expected) << "label '" << row.label << "'";
  }
}

TEST(EncodingLabels, EveryEncodingHasAWorkingDecoder) {
  // Each of the 40 encodings decodes plain ASCII (all but replacement, UTF-16
  // and ISO-2022-JP as itself) without falling back to U+FFFD: a misspelt ICU
  // converter name would show here.
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < encoding::ENCODING_COUNT; ++i) {
    auto enc = static_cast<Encoding>(i);
    names.insert(encoding::name(enc));
    ASSERT_EQ(encoding::for_label(encoding::name(enc)), enc) << encoding::name(enc);
    if (enc == Encoding::Replacement || enc == Encoding::Utf16Be || enc == Encoding::Utf16Le) continue;
    EXPECT_EQ(encoding::decode_without_bom("Hello <b>", enc), "Hello <b>") << encoding::name(enc);
  }
  EXPECT_EQ(names.size(), encoding::ENCODING_COUNT);
}

TEST(EncodingDecode, DecodersTable) {
  struct Row {
    Encoding enc;
    std::string bytes;
    std::string expected;
  };
  const Row rows[] = {
      {Encoding::Windows1252, "caf\xE9 \x80", "caf\u00E9 \u20AC"},
      {Encoding::Windows1252, "\x81", "\u0081"},
      {Encoding::ShiftJis, "\x82\xA0", "\u3042"},
      {Encoding::ShiftJis, "a\xA0" "b", "a\uFFFDb"},  // ICU's default would be U+001A
      {Encoding::EucKr, "\xB0\xA1", "\uAC00"},
      {Encoding::Gbk, "\xC4\xE3", "\u4F60"},
      {Encoding::Big5, "\xA4\x40", "\u4E00"},
      {Encoding::EucJp, "\xA4\xA2", "\u3042"},
      {Encoding::Iso2022Jp, "\x1B$B$\"\x1B(B", "\u3042"},
      {Encoding::Koi8R, "\xC1", "\u0430"},
      {Encoding::Iso8859_8I, "\xE0", "\u05D0"},
      {Encoding::Iso8859_16, "\xA4", "\u20AC"},
      {Encoding::Iso8859_16, "\xAA\xFE\x9F", "\u0218\u021B\u009F"},
      {Encoding::XUserDefined, "a\x80\xFF", "a\uF780\uF7FF"},
      {Encoding::Replacement, "abc", "\uFFFD"},
      {Encoding::Replacement, "", ""},
      {Encoding::Utf16Le, std::string("h\0\xE9\0", 4), "h\u00E9"},
      {Encoding::Utf16Be, std::string("\xD8\x3D\xDE\x00", 4), "\U0001F600"},
      {Encoding::Utf16Le, std::string("\x3D\xD8" "a\0", 4), "\uFFFDa"},  // lead surrogate without trail
      {Encoding::Utf16Le, std::string("\x00\xDC", 2), "\uFFFD"},          // lone trail surrogate
      {Encoding::Utf16Le, std::string("a\0b", 3), "a\uFFFD"},              // odd final byte
      {Encoding::Utf8, "a\xC0\x80" "b", "a\uFFFD\uFFFDb"},
      {Encoding::Utf8, "\xEF\xBB\xBFx", "\uFEFFx"},  // no BOM handling here
  };
  for (const Row& row : rows) {
    EXPECT_EQ(encoding::decode_without_bom(row.bytes, row.enc), row.expected) << encoding::name(row.enc);
  }
}

TEST(EncodingDecode, ByteOrderMarkDecidesAndIsRemoved) {
  EXPECT_EQ(encoding::decode("\xEF\xBB\xBFh\xC3\xA9", Encoding::Utf16Le), "h\u00E9");
  EXPECT_EQ(encoding::decode(std::string("\xFF\xFEh\0", 4), Encoding::Windows1252), "h");
  EXPECT_EQ(encoding::decode(std::string("\xFE\xFF\0h", 4), Encoding::ShiftJis), "h");
  EXPECT_EQ(encoding::decode("\xEF\xBB\xBF", Encoding::Replacement), "");
  EXPECT_EQ(encoding::decode("caf\xE9", Encoding::Windows1252), "caf\u00E9");
}

TEST(EncodingDecode, LongInputCrossesConverterChunks) {
  // More output than one ICU buffer holds, with supplementary characters
  // (surrogate pairs in ICU's UTF-16) at every offset.
  std::string bytes;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    bytes += "a\x90\x30\x81\x30";  // gb18030 for U+10000
    expected += "a\U00010000";
  }
  EXPECT_EQ(encoding::decode_without_bom(bytes, Encoding::Gb18030), expected);
}

}  // namespace
