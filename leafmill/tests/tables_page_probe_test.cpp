// The page detectors through `leafmill-probe tables` on committed item JSON pages: one small
// table drawn with rules, as cell rectangles and as tagged structure, and a page of prose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

std::string page(const char* name) { return std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/tables/" + name; }

testsupport::ProgramResult probe(const char* file, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {LEAFMILL_PROBE, "tables", page(file), "--page", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return testsupport::run_program(args);
}

const std::string kGridRows = "|Name|Size|Kind|\n|---|---|---|\n|a1|b1|c1|\n|a2|b2|c2|\n|a3|b3|c3|\n\n";
const std::string kAllItems = "items=0,1,2,3,4,5,6,7,8,9,10,11\n";

TEST(TablesPageProbe, OneTableThreeWays) {
  const auto ruled = probe("grid.json", {"--detector", "lines", "--positions"});
  EXPECT_EQ(ruled.status, 0) << ruled.err;
  EXPECT_EQ(ruled.out, "table 1 lines rows=4 columns=3 toc=no " + kAllItems + "columns 100 180 260 340\n" +
                           "rows 700 676 656 636\n" + kGridRows);
  const auto boxed = probe("cells.json", {"--detector", "rects", "--positions"});
  EXPECT_EQ(boxed.out, "table 1 rects rows=4 columns=3 toc=no " + kAllItems + "columns 140 220 300\n" +
                           "rows 688 666 646 626\n" + kGridRows);
  // The items stand bottom row first; the structure gives the rows their order.
  const auto tagged = probe("tagged.json", {"--detector", "struct"});
  EXPECT_EQ(tagged.out, "table 1 struct rows=3 columns=3 toc=no items=0,1,2,3,4,5,6,7,8\n"
                        "|Name|Size|Kind|\n|---|---|---|\n|a1|b1|c1|\n|a2|b2|c2|\n\n");
}

TEST(TablesPageProbe, ProseAndMissingFiles) {
  const auto prose = probe("prose.json");
  EXPECT_EQ(prose.status, 0);
  EXPECT_EQ(prose.out, "no tables\n");
  const auto missing = probe("missing.json");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
}

}  // namespace
