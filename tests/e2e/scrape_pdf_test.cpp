// `tidewrack-local scrape` on PDFs served by a loopback site: the PDF library's markdown
// and metadata, the scanned-page warning, and the library's own words for files it cannot
// read, hostile files included.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture/server.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;
using testsupport::PdfPage;
using testsupport::PdfWriter;
using testsupport::ProgramResult;

const std::string FIRST_PARAGRAPH[] = {"High water at Brest comes twice a day.",
                                       "The spring tides reach seven metres there."};
const std::string SECOND_PARAGRAPH[] = {"Neap tides stay below four metres.",
                                        "Harbour pilots read the tables every morning."};

PdfPage paragraph_page(const std::string (&lines)[2]) {
  PdfPage page;
  page.text(72, 700, 12, lines[0]).text(72, 685, 12, lines[1]);
  return page;
}

// Two pages of Helvetica sentences, one paragraph each, with an Info title.
std::string tide_report() {
  PdfWriter w;
  w.add_drawn_document({paragraph_page(FIRST_PARAGRAPH), paragraph_page(SECOND_PARAGRAPH)});
  w.trailer_extra = "/Info " + std::to_string(w.add("<< /Title (Tide Report) >>")) + " 0 R";
  return w.bytes();
}

// Page bodies for built(), their objects written into `w`; "TREE" stands for the page tree's number.
// A text page holds both paragraphs, enough text not to count as a scanned page.
std::string text_page(PdfWriter& w) {
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  PdfPage page = paragraph_page(FIRST_PARAGRAPH);
  page.text(72, 640, 12, SECOND_PARAGRAPH[0]).text(72, 625, 12, SECOND_PARAGRAPH[1]);
  const int content = w.add_stream("", page.content(), PdfWriter::Filter::Flate);
  return "<< /Type /Page /Parent TREE 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
         " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> >>";
}

std::string scanned_page(PdfWriter& w) {
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8",
                                 std::string(64, '\x80'), PdfWriter::Filter::Flate);
  const int content = w.add_stream("", "q 612 0 0 792 0 0 cm /Im1 Do Q\n", PdfWriter::Filter::Flate);
  return "<< /Type /Page /Parent TREE 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
         " 0 R /Resources << /XObject << /Im1 " + std::to_string(image) + " 0 R >> >> >>";
}

// A content stream that inflates to 256 MiB of zero bytes.
std::string zero_bomb_page(PdfWriter& w) {
  const int content = w.add_stream("/Filter /FlateDecode",
                                   testsupport::flate_compress_repeated(std::string(1 << 20, '\0'), 256));
  return "<< /Type /Page /Parent TREE 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) + " 0 R >>";
}

// A document over the pages `make` writes; `extra_kids` goes first in the tree's /Kids, with
// "TREE" standing for the tree's own number.
std::string naming_tree(std::string text, int tree) {
  for (auto at = text.find("TREE"); at != std::string::npos; at = text.find("TREE")) {
    text.replace(at, 4, std::to_string(tree));
  }
  return text;
}

template <typename Make>
std::string built(Make make, std::string extra_kids = "") {
  PdfWriter w;
  std::vector<std::string> pages = make(w);
  const int catalog = w.reserve();
  const int tree = w.reserve();
  std::string kids;
  for (const std::string& page : pages) {
    kids += std::to_string(w.add(naming_tree(page, tree))) + " 0 R ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + naming_tree(extra_kids, tree) + kids + "] /Count " +
                  std::to_string(pages.size()) + " >>");
  w.put(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  w.root = catalog;
  return w.bytes();
}

std::string ocr_warning(int pages) {
  if (pages == 1) return "Page 1 of 1 is a scanned image; the local engine has no OCR, so its text is missing.";
  return "Pages 1-" + std::to_string(pages) + " of " + std::to_string(pages) +
         " are scanned images; the local engine has no OCR, so their text is missing.";
}

class ScrapePdf : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  fixture::Server site;

  void serve(const std::string& path, std::string body) {
    site.route("GET", path, fixture::Response::text(std::move(body), "application/pdf"));
  }

  // The cloud is off and every file stays in the temp folder.
  ProgramResult tw(std::vector<std::string> args) {
    args.insert(args.begin(), {TW_PROGRAM, "--browser", "never", "scrape"});
    return testsupport::run_program(args, {{"TIDEWRACK_CLOUD", "off"},
                                           {"TIDEWRACK_LOCAL_HOME", (dir / "local").string()},
                                           {"TIDEWRACK_CLI_CREDENTIALS", (dir / "credentials.json").string()},
                                           {"HOME", dir.path().string()}});
  }
};

TEST_F(ScrapePdf, WriterMadeReportBecomesMarkdownWithMetadata) {
  serve("/report.pdf", tide_report());
  auto r = tw({site.url("/report.pdf")});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const json record = json::parse(r.out);
  const json& data = record["data"];
  EXPECT_FALSE(data.contains("warning")) << r.out;
  // Each page's lines join into one paragraph.
  const std::string markdown = FIRST_PARAGRAPH[0] + " " + FIRST_PARAGRAPH[1] + "\n\n" + SECOND_PARAGRAPH[0] + " " +
                               SECOND_PARAGRAPH[1] + "\n";
  EXPECT_EQ(data["markdown"], markdown);
  const json& metadata = data["metadata"];
  EXPECT_EQ(metadata["title"], "Tide Report");
  EXPECT_EQ(metadata["numPages"], 2);
  EXPECT_EQ(metadata["contentType"], "application/pdf");
  EXPECT_EQ(metadata["engine"], "local-pdf");

  // The command puts an empty line after each markdown.
  auto plain = tw({"--markdown", site.url("/report.pdf")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, markdown + "\n\n");

  serve("/second.pdf", tide_report());
  auto both = tw({"-c", "2", site.url("/report.pdf"), site.url("/second.pdf")});
  ASSERT_EQ(both.status, 0) << both.err;
  std::vector<std::string> urls;
  for (const json& each : json::parse(both.out)) {
    EXPECT_EQ(each["data"]["markdown"], markdown);
    urls.push_back(each["data"]["metadata"]["url"]);
  }
  EXPECT_EQ(urls, (std::vector<std::string>{site.url("/report.pdf"), site.url("/second.pdf")}));
}

// Scanned pages, files the library cannot read and hostile files: each ends in a record
// (never a signal) and the program stays under 512 MiB.
TEST_F(ScrapePdf, ScannedUnreadableAndHostileFiles) {
  PdfWriter plain;
  plain.add_drawn_document({paragraph_page(FIRST_PARAGRAPH)});
  const std::string plain_path = (dir / "plain.pdf").string();
  const std::string locked_path = (dir / "locked.pdf").string();
  {
    std::ofstream(plain_path, std::ios::binary) << plain.bytes();
  }
  ASSERT_EQ(testsupport::run_program({"qpdf", "--encrypt", "u", "owner", "256", "--", plain_path, locked_path}).status,
            0);

  struct Row {
    std::string path;
    std::string body;
    std::string error;    // the whole error text; empty for a converted document
    std::string text;     // what the markdown holds (empty: the markdown is empty)
    std::string warning;  // empty: no warning
    int pages;            // numPages when not 0
  };
  const Row rows[] = {
      {"/scan1.pdf", built([](PdfWriter& w) { return std::vector{scanned_page(w)}; }), "", "", ocr_warning(1), 1},
      {"/scan3.pdf",
       built([](PdfWriter& w) { return std::vector{scanned_page(w), scanned_page(w), scanned_page(w)}; }), "", "",
       ocr_warning(3), 3},
      {"/page.pdf", "<!DOCTYPE html><html><body><p>Not here</p></body></html>",
       "could not read the PDF: Not a PDF: file appears to be HTML", "", "", 0},
      {"/locked.pdf", testsupport::read_file(locked_path), "could not read the PDF: PDF is encrypted", "", "", 0},
      // /Kids names the tree itself beside the one text page.
      {"/loop.pdf", built([](PdfWriter& w) { return std::vector{text_page(w)}; }, "TREE 0 R "), "",
       SECOND_PARAGRAPH[1], "", 0},
      // The bomb's page shows no image and no text: it is blank, not scanned, so no warning.
      {"/bomb.pdf", built([](PdfWriter& w) { return std::vector{zero_bomb_page(w)}; }), "", "", "", 1},
      {"/bomb2.pdf",
       built([](PdfWriter& w) { return std::vector{text_page(w), zero_bomb_page(w)}; }), "",
       SECOND_PARAGRAPH[1], "", 0},
  };
  for (const Row& row : rows) serve(row.path, row.body);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto r = tw({site.url(row.path)});
    // AddressSanitizer's shadow memory and quarantine would count against the figure.
    if (!testsupport::UNDER_ADDRESS_SANITIZER) {
      EXPECT_LT(r.peak_rss_kib, 512 * 1024);
    }
    if (!row.error.empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, json({{"success", false},
                             {"url", site.url(row.path)},
                             {"code", "DOCUMENT_PARSE_FAILED"},
                             {"error", row.error}})
                               .dump() +
                           "\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const json data = json::parse(r.out)["data"];
    const std::string markdown = data["markdown"];
    if (row.text.empty()) {
      EXPECT_EQ(markdown, "");
    } else {
      EXPECT_NE(markdown.find(row.text), std::string::npos) << markdown;
    }
    if (row.warning.empty()) {
      EXPECT_FALSE(data.contains("warning")) << r.out;
    } else {
      EXPECT_EQ(data.value("warning", ""), row.warning);
    }
    if (row.pages != 0) {
      EXPECT_EQ(data["metadata"]["numPages"], row.pages);
    }
  }
}

// One tagged page: a heading whose structure type is written without its slash, a sentence and
// a two-row table, each cell's text in its own marked-content sequence.
std::string tagged_report() {
  PdfWriter w;
  const int tree_root = w.reserve();
  auto marked = [](const char* tag, int mcid, double x, double y, double size, const std::string& text) {
    return std::string("/") + tag + " << /MCID " + std::to_string(mcid) + " >> BDC\n" +
           PdfPage().text(x, y, size, text).content() + "EMC\n";
  };
  PdfPage page;
  page.raw(marked("H1", 0, 72, 700, 18, "Harbour Depths") +
           marked("P", 1, 72, 670, 12, "Depths are given in metres below chart datum at the lowest tide.") +
           marked("TH", 2, 72, 630, 12, "Port") + marked("TH", 3, 200, 630, 12, "Depth") +
           marked("TD", 4, 72, 610, 12, "Brest") + marked("TD", 5, 200, 610, 12, "12"));
  const int pg = w.add_drawn_document({page},
                                      "/StructTreeRoot " + std::to_string(tree_root) +
                                          " 0 R /MarkInfo << /Marked true >>",
                                      "/StructParents 0")[0];
  const std::string on_page = " /Pg " + std::to_string(pg) + " 0 R";
  auto cell = [&](const char* type, int mcid) {
    return std::string("<< /S /") + type + on_page + " /K " + std::to_string(mcid) + " >>";
  };
  const int heading = w.add("<< /S H1" + on_page + " /K 0 >>");
  const int sentence = w.add("<< /S /P" + on_page + " /K 1 >>");
  const int table = w.add("<< /S /Table" + on_page + " /K [<< /S /TR /K [" + cell("TH", 2) + " " + cell("TH", 3) +
                          "] >> << /S /TR /K [" + cell("TD", 4) + " " + cell("TD", 5) + "] >>] >>");
  w.put(tree_root, "<< /Type /StructTreeRoot /K [" + std::to_string(heading) + " 0 R " + std::to_string(sentence) +
                       " 0 R " + std::to_string(table) + " 0 R] >>");
  return w.bytes();
}

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (const char c : line) {
    if (c != '|') {
      cell += c;
      continue;
    }
    const auto first = cell.find_first_not_of(' ');
    if (first != std::string::npos) cells.push_back(cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    cell.clear();
  }
  return cells;
}

// The tagged file keeps its heading and table, and the library's probe prints the same markdown.
TEST_F(ScrapePdf, TaggedReportKeepsHeadingAndTable) {
  const std::string bytes = tagged_report();
  serve("/tagged.pdf", bytes);
  auto r = tw({site.url("/tagged.pdf")});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string markdown = json::parse(r.out)["data"]["markdown"];

  std::vector<std::string> lines;
  std::istringstream in(markdown);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("#") && line.find("Harbour Depths") != std::string::npos;
  })) << markdown;
  const auto header = std::ranges::find_if(lines, [](const std::string& line) { return line.starts_with("|"); });
  ASSERT_NE(header, lines.end()) << markdown;
  EXPECT_EQ(cells_of(*header), (std::vector<std::string>{"Port", "Depth"})) << markdown;
  // The delimiter row, then the first body row.
  ASSERT_GE(lines.end() - header, 3) << markdown;
  EXPECT_EQ(cells_of(header[2]), (std::vector<std::string>{"Brest", "12"})) << markdown;

  const std::string path = (dir / "tagged.pdf").string();
  {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  auto probe = testsupport::run_program({LEAFMILL_PROBE, "pdf", "--result", path});
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(json::parse(probe.out)["markdown"], markdown);
}

}  // namespace
