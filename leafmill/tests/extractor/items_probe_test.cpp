// leafmill-probe items: a page's items as JSON lines and the page summary, with and without
// text in render mode 3.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// Builds a one-page Helvetica PDF in a temporary directory, runs the probe's items command on page
// 1, and parses each output line as JSON. A nonzero exit is reported, but parsing still goes
// ahead.
std::vector<nlohmann::json> probe_items(const std::string& content, bool invisible) {
  testsupport::PdfWriter w;
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.add_document({content}, "", "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  testsupport::TempDir dir("leafmill-items");
  const auto path = dir.path() / "x.pdf";
  testsupport::write_file(path, w.bytes());
  std::vector<std::string> args{LEAFMILL_PROBE, "items", path.string(), "--page", "1"};
  if (invisible) args.push_back("--invisible");
  const auto result = testsupport::run_program(args);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(ItemsProbe, ItemsThenSummary) {
  // After Hello, the text moves 20 pt down and switches to render mode 3 (invisible) for Hidden.
  const std::string content = "BT /F1 12 Tf 72 700 Td (Hello) Tj 0 -20 Td 3 Tr (Hidden) Tj ET";
  const auto shown = probe_items(content, false);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["text"], "Hello");
  EXPECT_EQ(shown[0]["font"], "Helvetica");
  // Without --invisible only Hello comes out, and the summary line reports hidden text as skipped.
  EXPECT_EQ(shown[1], nlohmann::json::parse(
                          R"({"rotation":0,"hidden_text_skipped":true,"undecodable_numbered_glyphs":false})"));

  // With --invisible the hidden item appears with render_mode 3, and the summary reports nothing
  // skipped.
  const auto all = probe_items(content, true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1]["text"], "Hidden");
  EXPECT_EQ(all[1]["render_mode"], 3);
  EXPECT_EQ(all[2]["hidden_text_skipped"], false);
}

}  // namespace
