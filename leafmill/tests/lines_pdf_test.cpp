// The lines and columns probes on a PDF: the writer's drawn pages through the extraction entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// A three-page two-column paper: an 18-pt title centred over both columns on page 1, 24 lines
// per column at 12-pt pitch, a full-width footer line at y 50 and the page number alone at y 30.
std::string paper_pdf() {
  std::vector<testsupport::PdfPage> pages(3);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto& page = pages[p];
    // One run: the extraction makes it one item, so its "column" is the range holding its centre.
    if (p == 0) page.text(172.9, 730, 18, "Layout analysis of printed pages");
    for (int k = 0; k < 24; ++k) {
      const double y = 700 - 12 * k;
      page.text(72, y, 10, "Left line " + std::to_string(k) + " of the running text (body)");
      page.text(312, y, 10, "Right line " + std::to_string(k) + " of the running text \\ body");
    }
    page.text(72, 50, 10, "Proceedings of the workshop on reading order, held in the autumn of the year");
    page.text(303, 30, 10, std::to_string(p + 1));
  }
  testsupport::PdfWriter w;
  w.add_drawn_document(pages);
  return w.bytes();
}

struct Paper {
  testsupport::TempDir dir{"leafmill-lines-pdf"};
  std::string pdf = (dir / "paper.pdf").string();
  Paper() { testsupport::write_file(pdf, paper_pdf()); }

  testsupport::ProgramResult probe(std::vector<std::string> args) {
    args.insert(args.begin() + 1, pdf);
    args.insert(args.begin(), LEAFMILL_PROBE);
    return testsupport::run_program(args);
  }
  std::vector<json::ordered_json> lines(std::vector<std::string> args) {
    args.insert(args.begin(), "lines");
    const auto result = probe(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<json::ordered_json> out;
    std::size_t start = 0;
    while (start < result.out.size()) {
      const auto end = result.out.find('\n', start);
      out.push_back(json::ordered_json::parse(result.out.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }
};

TEST(ProbeLinesPdf, TwoColumnPaper) {
  Paper paper;
  const auto lines = paper.lines({});
  ASSERT_EQ(lines.size(), 1u + 3u * 49u);
  EXPECT_EQ(lines[0]["page"], 1);
  EXPECT_EQ(lines[0]["y"], 730);
  EXPECT_EQ(lines[0]["text"], "Layout analysis of printed pages");
  for (std::size_t page = 0; page < 3; ++page) {
    const std::size_t first = page == 0 ? 1 : 1 + 49 * page;
    for (std::size_t k = 0; k < 24; ++k) {
      const auto& left = lines[first + k];
      const auto& right = lines[first + 24 + k];
      EXPECT_EQ(left["text"], "Left line " + std::to_string(k) + " of the running text (body)");
      EXPECT_EQ(left["column"], 0);
      EXPECT_EQ(left["page"], page + 1);
      EXPECT_EQ(right["text"], "Right line " + std::to_string(k) + " of the running text \\ body");
      EXPECT_EQ(right["column"], 1);
      EXPECT_EQ(right["y"], 700 - 12 * static_cast<int>(k));
    }
    EXPECT_EQ(lines[first + 48]["text"], "Proceedings of the workshop on reading order, held in the autumn of the year");
    EXPECT_EQ(lines[first + 48]["page"], page + 1);
  }
  const auto kept = paper.lines({"--keep-folios"});
  EXPECT_EQ(kept.size(), lines.size() + 3);
  for (const std::string number : {"1", "2", "3"}) {
    EXPECT_EQ(std::ranges::count_if(lines, [&](const auto& l) { return l["text"] == number; }), 0);
    EXPECT_EQ(std::ranges::count_if(kept, [&](const auto& l) { return l["text"] == number; }), 1);
  }
  // One page: its page number is still judged against the other pages.
  const auto second = paper.lines({"--pages", "2"});
  ASSERT_EQ(second.size(), 49u);
  EXPECT_TRUE(std::ranges::all_of(second, [](const auto& l) { return l["page"] == 2; }));
  EXPECT_EQ(second.front()["text"], "Left line 0 of the running text (body)");
}

TEST(ProbeColumnsPdf, TwoRangesMeetingAtTheGutterCentre) {
  Paper paper;
  // The gutter from the extracted items of page 1: the left column's right edge, the right
  // column's left edge and its right edge.
  const auto extracted = paper.probe({"extract", "--pages", "1"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  double left_end = 0, right_start = 1000, right_end = 0;
  std::size_t start = 0;
  while (start < extracted.out.size()) {
    const auto end = extracted.out.find('\n', start);
    const auto item = json::ordered_json::parse(extracted.out.substr(start, end - start));
    start = end + 1;
    const double x = item["x"], w = item["width"], y = item["y"];
    if (item["page"] != 1 || y < 400 || y > 710) continue;
    if (x < 300) {
      left_end = std::max(left_end, x + w);
    } else {
      right_start = std::min(right_start, x);
      right_end = std::max(right_end, x + w);
    }
  }
  ASSERT_LT(left_end, right_start);
  const double centre = (left_end + right_start) / 2;

  const auto result = paper.probe({"columns"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream out(result.out);
  std::string line;
  for (int page = 1; page <= 3; ++page) {
    ASSERT_TRUE(std::getline(out, line)) << result.out;
    double l0 = 0, r0 = 0, l1 = 0, r1 = 0;
    int p = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d\t%lf-%lf,%lf-%lf", &p, &l0, &r0, &l1, &r1), 5) << line;
    EXPECT_EQ(p, page);
    EXPECT_EQ(l0, 72) << line;
    EXPECT_NEAR(r0, centre, 2.0) << line;  // the coverage histogram's bins are 2 pt wide
    EXPECT_EQ(l1, r0) << line;
    EXPECT_NEAR(r1, right_end, 0.01) << line;
  }
  EXPECT_FALSE(std::getline(out, line)) << result.out;
}

TEST(ProbeLinesPdf, UnreadableFileFails) {
  testsupport::TempDir dir("leafmill-lines-pdf");
  testsupport::write_file(dir / "bad.pdf", "%PDF-1.7\nnothing here\n");
  for (const std::string command : {"lines", "columns"}) {
    const auto result = testsupport::run_program({LEAFMILL_PROBE, command, (dir / "bad.pdf").string()});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_FALSE(result.err.empty()) << command;
  }
}

}  // namespace
