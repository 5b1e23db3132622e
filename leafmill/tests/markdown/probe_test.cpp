/*
 * Writes invented text runs as JSON lines to a temporary file, runs the probe program's markdown
 * mode on that file, and checks what it prints. survey() lays out a two-page document by hand from
 * run() items. probe() puts the program path and mode in front of each argument list. One test
 * compares the whole output exactly and then checks the --page-markers and --no-headings variants.
 * The other checks that a missing input file fails with status 1, a message on stderr and nothing
 * on stdout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// One item JSON line: a text run at (x, y) in `font` at `size`.
std::string run(const std::string& text, float y, float size, const char* font, bool bold, int page, float x = 72) {
  // The doubled braces print literal JSON braces. Width is estimated as characters × size × 0.5,
  // so "Methods" at 16 points is 56 wide, and both height and font_size equal size.
  return fmt::format(R"({{"text":"{}","x":{},"y":{},"width":{},"height":{},"font_size":{},"font":"{}","bold":{},"page":{}}})",
                     text, x, y, static_cast<float>(text.size()) * size * 0.5f, size, size, font, bold ? "true" : "false",
                     page) +
         "\n";
}

// A two-page survey: title, section heading, two paragraphs, a code line, a caption and a
// bullet list on page 1; a heading and a paragraph on page 2.
std::string survey() {
  std::string out;
  out += run("Harbour Survey", 760, 24, "Helvetica-Bold", true, 1);
  out += run("Methods", 720, 16, "Helvetica-Bold", true, 1);
  // Paragraph 1 sits at y 690, 678, 666, 654 and paragraph 2 at 630, 618, 606, 594, so lines are
  // 12 apart and paragraphs 24 apart.
  float y = 690;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 4; ++i) {
      out += run(fmt::format("paragraph {} line {} of the harbour survey text", p + 1, i + 1), y, 10, "Helvetica", false, 1);
      y -= 12;
    }
    // After the inner loop y is already 12 below the last line, so this nets 24 below it: 654
    // leads to 630.
    y += 12 - 24;
  }
  // This undoes the trailing 24 and steps 30 below the last paragraph line, putting the Courier
  // line at 564, the caption at 534 and the bullets at 510 and 498.
  y += 24 - 30;
  out += run("depth = 12", y, 10, "Courier", false, 1);
  y -= 30;
  out += run("Figure 1: Tide levels", y, 10, "Helvetica", false, 1);
  y -= 24;
  out += run("\u2022 Tide gauges", y, 10, "Helvetica", false, 1);
  out += run("\u2022 Sonar soundings", y - 12, 10, "Helvetica", false, 1);
  out += run("Results", 760, 16, "Helvetica-Bold", true, 2);
  for (int i = 0; i < 3; ++i) {
    // The results lines fall at 730, 718 and 706 on page 2.
    out += run(fmt::format("results line {} of the final harbour survey", i + 1), 730.0f - 12.0f * i, 10, "Helvetica",
               false, 2);
  }
  return out;
}

testsupport::ProgramResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), {LEAFMILL_PROBE, "markdown"});
  return testsupport::run_program(args);
}

TEST(MarkdownProbe, TwoPageSurvey) {
  testsupport::TempDir dir("leafmill-markdown");
  testsupport::write_file(dir / "survey.jsonl", survey());
  const auto file = (dir / "survey.jsonl").string();
  const auto md = probe({file});
  ASSERT_EQ(md.status, 0) << md.err;
  // The expected text joins each paragraph's four lines with single spaces.
  const std::string para1 = "paragraph 1 line 1 of the harbour survey text paragraph 1 line 2 of the harbour survey text "
                            "paragraph 1 line 3 of the harbour survey text paragraph 1 line 4 of the harbour survey text";
  std::string para2 = para1;
  // "paragraph " is ten characters, so at + 10 is the paragraph digit, and each occurrence becomes
  // "paragraph 2".
  for (std::size_t at = para2.find("paragraph 1"); at != std::string::npos; at = para2.find("paragraph 1", at + 1)) {
    para2[at + 10] = '2';
  }
  const std::string last = "results line 1 of the final harbour survey results line 2 of the final harbour survey "
                           "results line 3 of the final harbour survey";
  // The 24-point title becomes "#" and the 16-point headings "##". The Courier line is fenced, the
  // caption follows the fence after one newline, and "•" lines become "- " items.
  EXPECT_EQ(md.out, "# Harbour Survey\n\n## Methods\n\n" + para1 + "\n\n" + para2 +
                        "\n\n```\ndepth = 12\n```\nFigure 1: Tide levels\n\n- Tide gauges\n- Sonar soundings\n\n"
                        "## Results\n\n" + last + "\n");

  const auto marked = probe({file, "--page-markers"});
  EXPECT_TRUE(marked.out.starts_with("<!-- Page 1 -->\n\n# Harbour Survey")) << marked.out;
  EXPECT_NE(marked.out.find("<!-- Page 2 -->\n\n## Results"), std::string::npos) << marked.out;

  const auto flat = probe({file, "--no-headings"});
  // With headings off, no line of the output may begin with "#".
  EXPECT_FALSE(flat.out.starts_with("#")) << flat.out;
  EXPECT_EQ(flat.out.find("\n#"), std::string::npos) << flat.out;
}

TEST(MarkdownProbe, MissingFile) {
  testsupport::TempDir dir("leafmill-markdown");
  const auto result = probe({(dir / "absent.jsonl").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(result.err.empty());
  EXPECT_TRUE(result.out.empty());
}

}  // namespace
