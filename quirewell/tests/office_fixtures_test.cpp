// The committed office documents convert to their committed markdown through the probe.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// Fixtures sit under the source tree named by TW_SOURCE_DIR, so the test does not depend on the
// runner's working directory.
std::string data_path(const std::string& name) { return std::string(TW_SOURCE_DIR) + "/quirewell/tests/data/" + name; }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole stream into a string. A file that cannot be opened reads as empty, so the
  // comparison fails and shows the probe's output.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each fixture must detect as its format name plus a line feed. It must also convert with exit
// status 0 to exactly the committed markdown.
TEST(OfficeFixtures, ConvertToTheirMarkdown) {
  struct Case {
    const char* file;
    const char* format;
  };
  for (const Case c : {Case{"report.docx", "Docx"}, Case{"deck.pptx", "Pptx"}, Case{"deck.ppt", "Ppt"}}) {
    const auto detect = testsupport::run_program({QUIREWELL_PROBE, "detect", data_path(c.file)});
    EXPECT_EQ(detect.out, std::string(c.format) + "\n") << c.file;
    const auto convert = testsupport::run_program({QUIREWELL_PROBE, "convert", data_path(c.file)});
    EXPECT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(convert.out, read(data_path(std::string(c.file) + ".md"))) << c.file;
  }
  // With --assets, the asset listing ends stdout, so only the tail is checked. Each asset is one
  // line of path, media type and a number, separated by tabs.
  const auto assets = testsupport::run_program({QUIREWELL_PROBE, "convert", data_path("report.docx"), "--assets"});
  EXPECT_TRUE(assets.out.ends_with("word/media/logo.png\timage/png\t69\n")) << assets.out;
  const auto pictures = testsupport::run_program({QUIREWELL_PROBE, "convert", data_path("deck.ppt"), "--assets"});
  EXPECT_TRUE(pictures.out.ends_with("pictures/1.png\timage/png\t69\npictures/2.jpg\timage/jpeg\t20\n")) << pictures.out;
}

// LibreOffice's versions of report.docx and deck.pptx: each converts to its own golden file, and
// whatever the producer rewrote, the content of the source is all there.
TEST(OfficeFixtures, LibreOfficeVersionsKeepTheirSourceContent) {
  struct Case {
    const char* file;
    const char* format;
  };
  // These fragments must survive in every report's markdown, including the emphasis, strike, link,
  // code and table-row syntax. A golden file regenerated after content was lost would still fail.
  const std::vector<std::string> report_content = {
      "Introduction", "This report covers the quarter.", "the figures", "Scope", "**bold**", "*italic*",
      "~~struck~~", "[example](https://example.test/docs)", "The first quoted line.", "The second quoted line.",
      "let total = north + south;", "Gather the data", "Check the sums", "Twice", "Publish", "Results",
      "| North | 10 | 12 |", "| South | 7 | 9 |", "Note one."};
  const std::vector<std::string> deck_content = {"Results", "Revenue grew", "In the north", "In the south",
                                                 "See the summary", "> Mention the north first.", "Next steps",
                                                 "Hire", "Build", "Summary", "North", "10"};
  for (const Case c : {Case{"report.docx", "Docx"}, Case{"report.doc", "Doc"}, Case{"report.rtf", "Rtf"},
                       Case{"report.odt", "Odt"}, Case{"deck.pptx", "Pptx"}, Case{"deck.ppt", "Ppt"},
                       Case{"deck.odp", "Odp"}}) {
    // These copies and their golden files live in the libreoffice subdirectory, so each is
    // compared with its own markdown rather than the original's.
    const std::string path = data_path(std::string("libreoffice/") + c.file);
    const auto detect = testsupport::run_program({QUIREWELL_PROBE, "detect", path});
    EXPECT_EQ(detect.out, std::string(c.format) + "\n") << c.file;
    const auto convert = testsupport::run_program({QUIREWELL_PROBE, "convert", path});
    EXPECT_EQ(convert.status, 0) << c.file << ": " << convert.err;
    EXPECT_EQ(convert.out, read(path + ".md")) << c.file;
    // Any name starting with "report" is checked against report_content, and every other name
    // against deck_content.
    const auto& content = std::string_view(c.file).starts_with("report") ? report_content : deck_content;
    // A plain substring search, so a fragment may appear anywhere; the message names the missing
    // piece.
    for (const std::string& piece : content) EXPECT_NE(convert.out.find(piece), std::string::npos) << c.file << ": " << piece;
  }
}

TEST(OfficeFixtures, ManyFilesInOneProcess) {
  testsupport::TempDir out;
  // The probe does not recognise plain text. This file sits between the two office files, so the
  // run shows that a failure mid-list does not stop the later input.
  testsupport::write_file(out / "notes.txt", "plain words");
  const auto run = testsupport::run_program({QUIREWELL_PROBE, "convert", "--out", out.path().string(), "--repeat", "3",
                                             data_path("report.docx"), (out / "notes.txt").string(),
                                             data_path("deck.pptx")});
  // The unrecognised file fails alone; the others are written once each.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, (out / "notes.txt").string() + ": format not recognised\n");
  // Each output is named after its input file plus ".md" inside the --out directory, even with
  // --repeat 3.
  EXPECT_EQ(testsupport::read_file(out / "report.docx.md"), read(data_path("report.docx.md")));
  EXPECT_EQ(testsupport::read_file(out / "deck.pptx.md"), read(data_path("deck.pptx.md")));
  // The failed input leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(out / "notes.txt.md"));

  // Zero, a non-number and a negative count are each refused with exit status 2, which is kept
  // apart from the status 1 of a failed conversion.
  for (const char* bad : {"0", "x", "-1"}) {
    const auto refused = testsupport::run_program(
        {QUIREWELL_PROBE, "convert", "--out", out.path().string(), "--repeat", bad, data_path("report.docx")});
    EXPECT_EQ(refused.status, 2) << bad;
  }
}

}  // namespace
