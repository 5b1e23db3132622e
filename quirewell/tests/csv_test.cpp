/*
 * Tests CSV parsing by comparing the rendered Markdown. The cases cover delimiter guessing, header
 * detection, byte-order marks and the windows-1252 fallback, quoting, and the cell limit. The last
 * test runs the probe binary to convert a CSV file and to refuse it when asked for PDF.
 * csv_markdown turns parse errors into "error: " text, so failures and successes compare the same
 * way.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using quirewell::Format;
using quirewell::formats::parse;

std::string csv_markdown(const std::string& bytes) {
  const auto document = parse(bytes, Format::Csv);
  if (!document) return "error: " + quirewell::error::to_string(document.error());
  return quirewell::render::markdown::document_to_markdown(*document);
}

std::string repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

TEST(Csv, ReadsTables) {
  struct Case {
    const char* what;
    std::string input;
    std::string markdown;
  };
  // A header row is taken only where the first row is text above a typed column, as in Name over
  // 34. Otherwise the table gets an empty header row. Quoted line breaks become spaces, and empty
  // input or input of only line breaks gives no table.
  const std::vector<Case> cases = {
      {"header over typed column", "Name,Age\nAnn,34\n", "| Name | Age |\n| --- | --- |\n| Ann | 34 |\n"},
      {"semicolons win over commas inside fields", "a;b,c;d\ne;f,g;h\n",
       "| a | b,c | d |\n| --- | --- | --- |\n| e | f,g | h |\n"},
      {"one field per line reads with commas", "x y\nv w\n", "| x y |\n| --- |\n| v w |\n"},
      {"ragged rows all kept", "a,b,c\nd\ne,f\n", // The first row is longer than most below it: no header row.
       "|  |  |  |\n| --- | --- | --- |\n| a | b | c |\n| d |  |  |\n| e | f |  |\n"},
      {"UTF-16LE mark dropped", std::string("\xFF\xFE" "a\0,\0b\0\n\0", 10), "|  |  |\n| --- | --- |\n| a | b |\n"},
      {"UTF-16BE mark dropped", std::string("\xFE\xFF\0a\0,\0b\0\n", 10), "|  |  |\n| --- | --- |\n| a | b |\n"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBF" "a,b\n", "|  |  |\n| --- | --- |\n| a | b |\n"},
      {"windows-1252 fallback", "caf\xE9,x\n", "|  |  |\n| --- | --- |\n| café | x |\n"},
      {"quoted delimiter, line break and doubled quote", "\"a,b\",\"c\nd\",\"e\"\"f\"\n",
       "|  |  |  |\n| --- | --- | --- |\n| a,b | c d | e\"f |\n"},
      {"CR and CRLF end records", "a,b\rc,d\r\ne,f", "| a | b |\n| --- | --- |\n| c | d |\n| e | f |\n"},
      {"lenient quotes", "\"a\"b,c\"d,\"open,x\n", "|  |  |  |\n| --- | --- | --- |\n| ab | c\"d | open,x |\n"},
      {"empty input", "", ""},
      {"only line breaks", "\r\n\n\r", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_markdown(c.input), c.markdown) << c.what;
}

TEST(Csv, HigherScoreWinsTheDelimiterGuess) {
  // 20 records of 2 fields under "," score 20,002; 20 of 3 under ";" score 20,003.
  const std::string input = repeat("a,b;c;d\n", 20);
  const auto document = parse(input, Format::Csv);
  ASSERT_TRUE(document);
  const auto& table = std::get<quirewell::model::table::Table>(document->blocks.at(0).value);
  EXPECT_EQ(table.rows.at(0).size(), 3u);
  // Equal scores keep the earlier candidate.
  const auto tie = parse(repeat("a,b;c\n", 5), Format::Csv);
  ASSERT_TRUE(tie);
  EXPECT_EQ(std::get<quirewell::model::table::Table>(tie->blocks.at(0).value).rows.at(0).size(), 2u);
}

TEST(Csv, CellLimit) {
  // 4,000,000 commas on one line make 4,000,001 fields, one past the limit.
  EXPECT_EQ(csv_markdown(std::string(4'000'000, ',')),
            "error: resource limit exceeded (max_grid_slots): csv file holds more than 4000000 cells");
  // The count runs over all records (2 + 3,999,999 fields).
  EXPECT_EQ(csv_markdown("a,b\n" + std::string(3'999'998, ',')),
            "error: resource limit exceeded (max_grid_slots): csv file holds more than 4000000 cells");
}

TEST(Csv, ProbeConverts) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "data.csv";
  std::ofstream(path, std::ios::binary) << "Name;Age\nAnn;34\n";
  // The "convert" command prints the same Markdown that document_to_markdown produces, and it
  // detects the semicolon delimiter.
  testsupport::ChildProcess probe({QUIREWELL_PROBE, "convert", path.string(), "--format", "csv"});
  const auto result = probe.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "| Name | Age |\n| --- | --- |\n| Ann | 34 |\n");

  testsupport::ChildProcess model({QUIREWELL_PROBE, "model", path.string(), "--format", "csv"});
  const auto outline = model.wait();
  EXPECT_EQ(outline.status, 0) << outline.err;
  // The outline reports one header row, as the header rule above predicts.
  EXPECT_TRUE(outline.out.starts_with(
            "Table header_rows 1\n  Row 0\n    Cell col_span 1 row_span 1\n      Paragraph\n        Text \"Name\"\n"))
      << outline.out;

  // Forcing --format pdf on CSV bytes exits with status 1, prints nothing to stdout, and gives the
  // PDF reader's error on stderr.
  testsupport::ChildProcess pdf({QUIREWELL_PROBE, "convert", path.string(), "--format", "pdf"});
  const auto refused = pdf.wait();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("malformed document: not a PDF: ")) << refused.err;
}

}  // namespace
