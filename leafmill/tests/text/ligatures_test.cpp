/*
 * Checks expand_ligatures against a table. Ligature code points expand to their letters, and soft
 * hyphens and zero-width characters vanish. Several wide spaces become a plain space, while
 * no-break spaces stay. Control bytes are dropped, except tab, newline, carriage return, DEL and
 * U+0085.
 */
#include <gtest/gtest.h>

#include "leafmill/text_utils.hpp"

namespace leafmill::text_utils {
namespace {

TEST(ExpandLigatures, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"\uFB01nal", "final"},
      {"e\uFB03cient", "efficient"},
      {"\uFB00 \uFB02 \uFB04 \uFB05 \uFB06", "ff fl ffl st st"},
      {"fi", "fi"},
      {"hy\u00ADphen", "hyphen"},
      {"a\u200Bb\u200Cc\u200Dd\u2060e\uFEFFf", "abcdef"},
      {"a\u2003b\u2000c\u200Ad", "a b c d"},
      {"a\u00A0b\u202Fc\u3000d", "a\u00A0b\u202Fc\u3000d"},
      {std::string("a\x01" "b\x00" "c\x1B", 7), "abc"},
      {"a\tb\nc\rd\x7F\u0085", "a\tb\nc\rd\x7F\u0085"},
      {"\x01\uFB03", "ffi"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_ligatures(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace leafmill::text_utils
