// The clear text of Type 1 programs: tokens and the built-in /Encoding.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "extractor/type1.hpp"

namespace leafmill::extractor::type1 {
namespace {

using Kind = Token::Kind;

// Drains Tokens until next() returns nothing, copying the kind and bytes of each token.
std::vector<std::pair<Kind, std::string>> tokens_of(std::string_view bytes) {
  std::vector<std::pair<Kind, std::string>> out;
  Tokens tokens(bytes);
  while (auto t = tokens.next()) out.emplace_back(t->kind, std::string(t->bytes));
  return out;
}

TEST(Type1Tokens, Kinds) {
  using V = std::vector<std::pair<Kind, std::string>>;
  struct Case {
    std::string bytes;
    V tokens;
  };
  // Each case lists the full token stream. Doubled angle brackets give one Open and one Close
  // token, nested parentheses stay in one String, and comments run to the line end. A lone > or )
  // is a Word, and an unterminated hex or literal string ends the stream.
  const Case cases[] = {
      {"/Encoding 256 array", V{{Kind::Name, "Encoding"}, {Kind::Word, "256"}, {Kind::Word, "array"}}},
      {"<< /A 1 >>", V{{Kind::Open, "<"}, {Kind::Name, "A"}, {Kind::Word, "1"}, {Kind::Close, ">"}}},
      {"(a(b)c) x", V{{Kind::String, "(a(b)c)"}, {Kind::Word, "x"}}},
      {"x (a(b) y", V{{Kind::Word, "x"}}},  // unterminated: the tokens end
      {"a % comment /B\nb", V{{Kind::Word, "a"}, {Kind::Word, "b"}}},
      {"> x", V{{Kind::Word, ">"}, {Kind::Word, "x"}}},
      {"<0A1B> [ ] { } )", V{{Kind::String, "<0A1B>"}, {Kind::Open, "["}, {Kind::Close, "]"}, {Kind::Open, "{"},
                             {Kind::Close, "}"}, {Kind::Word, ")"}}},
      {"x <0A", V{{Kind::Word, "x"}}},
      {"/ /a/b", V{{Kind::Name, ""}, {Kind::Name, "a"}, {Kind::Name, "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_of(c.bytes), c.tokens) << c.bytes;
  // word_end stops before a slash, or at the end of the text.
  EXPECT_EQ(word_end("abc/d"), 3u);
  EXPECT_EQ(word_end("abc"), 3u);
}

TEST(Type1Tokens, Integer) {
  // A leading sign of either kind is accepted and the int64 minimum parses. One past the maximum,
  // a lone sign, empty text, trailing letters and a non-ASCII byte give nothing.
  EXPECT_EQ(integer("-12"), -12);
  EXPECT_EQ(integer("+7"), 7);
  EXPECT_EQ(integer("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (std::string_view bad : {"-", "", "9223372036854775808", "1a", "\xFF"}) EXPECT_EQ(integer(bad), std::nullopt) << bad;
  // ends_definition is true for a stream starting readonly def and false for one starting put.
  Tokens def("readonly def x");
  EXPECT_TRUE(ends_definition(def));
  Tokens put("put");
  EXPECT_FALSE(ends_definition(put));
}

// The usual opening of a custom encoding: fill every one of the 256 slots with /.notdef.
const std::string LOOP = "0 1 255 {1 index exch /.notdef put} for\n";

// Builds a clear-text program whose FontInfo dictionary holds its own /Encoding. The encoding
// under test follows at the level of the font dictionary, then eexec and two binary bytes.
std::string program(std::string_view encoding) {
  return "%!PS-AdobeFont-1.0: Test\n10 dict begin\n"
         "/FontInfo 2 dict dup begin /Encoding StandardEncoding def end readonly def\n/FontName /Test def\n" + std::string(encoding) + "\ncurrentdict end\ncurrentfile eexec\n\x01\x02";
}

TEST(Type1Encoding, ClearText) {
  using Pairs = std::vector<std::pair<std::uint8_t, std::string>>;
  struct Case {
    std::string name;
    std::string encoding;
    std::optional<fonts::BuiltinEncoding> expected;
  };
  // Accepted forms are StandardEncoding ended by def or readonly def, and an array filled with dup
  // code /name put, where the last put for a code wins and /.notdef removes it. Rejected forms are
  // put in place of def, a code past 255, bind, array sizes 0 and 257, and a fill loop using a
  // name other than /.notdef. A 1-element array still takes code 200.
  const Case cases[] = {
      {"standard def", "/Encoding StandardEncoding def", fonts::StandardBuiltinEncoding{}},
      {"standard readonly def", "/Encoding StandardEncoding readonly def", fonts::StandardBuiltinEncoding{}},
      {"standard put", "/Encoding StandardEncoding put", std::nullopt},
      {"custom", "/Encoding 256 array\n" + LOOP + "dup 65 /A put\ndup 66 /B put\nreadonly def",
       fonts::CustomBuiltinEncoding{Pairs{{65, "A"}, {66, "B"}}}},
      {"later dup wins", "/Encoding 256 array\n" + LOOP + "dup 65 /A put\ndup 65 /Alpha put\ndef",
       fonts::CustomBuiltinEncoding{Pairs{{65, "Alpha"}}}},
      {"notdef empties", "/Encoding 256 array\ndup 65 /A put\ndup 65 /.notdef put\ndef",
       fonts::CustomBuiltinEncoding{Pairs{}}},
      {"code 300", "/Encoding 256 array\n" + LOOP + "dup 300 /A put\ndef", std::nullopt},
      {"bind", "/Encoding 256 array\n" + LOOP + "dup 65 /A put bind\ndef", std::nullopt},
      {"0 array", "/Encoding 0 array\ndef", std::nullopt},
      {"257 array", "/Encoding 257 array\ndef", std::nullopt},
      {"1 array", "/Encoding 1 array\ndup 200 /Eacute put\ndef", fonts::CustomBuiltinEncoding{Pairs{{200, "Eacute"}}}},
      {"loop with another name", "/Encoding 256 array\n0 1 255 {1 index exch /A put} for\ndef", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_encoding(program(c.encoding)), c.expected) << c.name;
  // Only /Encoding at depth 1 counts: the one in FontInfo (depth 2) is passed over.
  EXPECT_EQ(builtin_encoding(program("")), std::nullopt);
  // No eexec: none.
  EXPECT_EQ(builtin_encoding("10 dict begin /Encoding StandardEncoding def end"), std::nullopt);
  // A binary segment header is skipped.
  const std::string pfb = std::string("\x80\x01\x10\x00\x00\x00", 6) + program("/Encoding StandardEncoding def");
  EXPECT_EQ(builtin_encoding(pfb), std::optional<fonts::BuiltinEncoding>(fonts::StandardBuiltinEncoding{}));
}

std::string read_file(const char* path) {
  // A missing file yields an empty string, which the test below takes as the sign to skip.
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Type1Encoding, UrwPrograms) {
  const auto sans = read_file("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  const auto dingbats = read_file("/usr/share/fonts/type1/urw-base35/D050000L.t1");
  if (sans.empty() || dingbats.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  // The sans program names StandardEncoding, while the dingbats program spells out 202 codes, the
  // first two being 32 space and 33 a1.
  EXPECT_EQ(builtin_encoding(sans), std::optional<fonts::BuiltinEncoding>(fonts::StandardBuiltinEncoding{}));
  auto custom = builtin_encoding(dingbats);
  ASSERT_TRUE(custom && std::holds_alternative<fonts::CustomBuiltinEncoding>(*custom));
  const auto& codes = std::get<fonts::CustomBuiltinEncoding>(*custom).codes;
  EXPECT_EQ(codes.size(), 202u);
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], (std::pair<std::uint8_t, std::string>{32, "space"}));
  EXPECT_EQ(codes[1], (std::pair<std::uint8_t, std::string>{33, "a1"}));
}

}  // namespace
}  // namespace leafmill::extractor::type1
