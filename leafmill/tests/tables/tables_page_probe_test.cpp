// The page detectors through `leafmill-probe tables` on committed item JSON pages: one small
// table drawn with rules, as cell rectangles and as tagged structure, and a page of prose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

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

// A PDF page with a stroked grid of four rows and three columns (a taller header row), one word
// per cell, the word "beta" underlined inside the table and the word "note" underlined below it.
std::string stroked_grid_pdf() {
  const std::vector<float> xs = {100, 180, 260, 340};
  const std::vector<float> ys = {700, 676, 656, 636, 616};
  const std::vector<std::vector<std::string>> words = {
      {"Name", "Size", "Kind"}, {"a1", "beta", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}};
  std::string content = "0.5 w ";
  for (const float y : ys) content += fmt::format("100 {} m 340 {} l S ", y, y);
  for (const float x : xs) content += fmt::format("{} 616 m {} 700 l S ", x, x);
  for (std::size_t r = 0; r < words.size(); ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      content += fmt::format("BT /F1 8 Tf {} {} Td ({}) Tj ET ", xs[c] + 10, (ys[r] + ys[r + 1]) / 2 - 3, words[r][c]);
    }
  }
  content += "190 661.5 m 205.5 661.5 l S ";  // under "beta"
  content += "BT /F1 8 Tf 100 580 Td (note) Tj ET 100 578.5 m 115.5 578.5 l S";
  testsupport::PdfWriter w;
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.add_document({content}, "", "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  return w.bytes();
}

TEST(TablesPageProbe, StrokedGridOfAPdfPage) {
  testsupport::TempDir dir{"leafmill-page-tables"};
  const auto path = dir / "grid.pdf";
  testsupport::write_file(path, stroked_grid_pdf());
  const auto found = testsupport::run_program({LEAFMILL_PROBE, "tables", path.string(), "--page", "1", "--detector", "lines"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "table 1 lines rows=4 columns=3 toc=no items=0,1,2,3,4,5,6,7,8,9,10,11\n"
                       "|Name|Size|Kind|\n|---|---|---|\n|a1|beta|c1|\n|a2|b2|c2|\n|a3|b3|c3|\n\n");
  // The extraction asks the table detectors: the rule under a word of the table is ruling, the
  // one under the word below the table an underline.
  const auto document = testsupport::run_program({LEAFMILL_PROBE, "document", path.string()});
  EXPECT_EQ(document.status, 0) << document.err;
  auto line_of = [&](const std::string& text) {
    const auto at = document.out.find("\"text\":\"" + text + "\"");
    return at == std::string::npos ? std::string() : document.out.substr(at, document.out.find('\n', at) - at);
  };
  EXPECT_EQ(line_of("beta").find("\"underline\":true"), std::string::npos) << line_of("beta");
  EXPECT_NE(line_of("note").find("\"underline\":true"), std::string::npos) << line_of("note");
}

}  // namespace
