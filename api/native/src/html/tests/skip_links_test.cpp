/*
 * Tests html::remove_skip_links. A link is removed when its text is "skip to content" in any
 * letter case and its target starts with "#" and is closed by ")", even across a newline. The
 * surrounding text stays exactly as it was.
 */
#include "html/skip_links.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SkipLinks, OnlyFragmentTargetsOfTheExactTextGo) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a[Skip to Content](#main)b", "ab"},
      {"[SKIP TO CONTENT](#m)[skip to content](#n) rest", " rest"},
      {"[Skip to content](/main)", "[Skip to content](/main)"},
      {"[Skip to content](#)", ""},
      {"[Skip to content](#", "[Skip to content](#"},
      {"[Skip to content](#main", "[Skip to content](#main"},
      {"[Skip to contents](#main)", "[Skip to contents](#main)"},
      {"[Skip to content](#a\nb) c", " c"},
      {"[[Skip to content](#x)]", "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(html::remove_skip_links(c.in), c.out) << c.in;
}

}  // namespace
