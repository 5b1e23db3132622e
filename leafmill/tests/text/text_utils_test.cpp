// PDF text strings: UTF-16BE behind its mark, otherwise one character per byte.
#include "leafmill/text_utils.hpp"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

TEST(DecodeTextString, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFE\xFF", ""},
      {"\xFE\xFF\x00"s, ""},
      {"\xFE\xFF\x00\x41\xD8\x00"s, "A\xEF\xBF\xBD"},       // unpaired at the end
      {"\xEF\xBB\xBF\x41", "\xC3\xAF\xC2\xBB\xC2\xBF" "A"},  // no UTF-8 mark reading
      {"\xFE\xFF\x00\x41\x00"s, "A"},                         // odd last byte dropped
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},      // surrogate pair
      {"\xFE\xFF\xD8\x3D\x00\x41"s, "\xEF\xBF\xBD" "A"},      // lone high surrogate
      {"\xFE\xFF\xDE\x00"s, "\xEF\xBF\xBD"},                  // lone low surrogate
      {"\xFF\xFE\x41\x00"s, "\xC3\xBF\xC3\xBE" "A" + std::string(1, '\0')},  // no mark: bytes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(leafmill::text_utils::decode_text_string(in), out);
}

}  // namespace
