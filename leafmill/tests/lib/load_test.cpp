// Loading damaged, encrypted and hostile files, through the probe and the library.
#include <gtest/gtest.h>

#include "leafmill/lib.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using testsupport::PdfWriter;

namespace {

// Content stream of a single text line in font /F1, used as the one page of every file these tests
// build.
const std::string ONE_PAGE = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET";

struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

ProbeRun probe(const std::string& bytes, std::vector<std::string> extra = {}) {
  testsupport::TempDir dir("leafmill-load");
  auto file = dir / "in.pdf";
  testsupport::write_file(file, bytes);
  std::vector<std::string> args{LEAFMILL_PROBE, "pdf"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file.string());
  auto r = testsupport::run_program(args);
  return {r.status, r.out, r.err};
}

// Takes the writer by value, so a writer already set up with damage (junk, cut EOF, bad startxref)
// shapes the output while the caller's copy stays unchanged.
std::string one_page_pdf(PdfWriter w = {}) {
  w.add_document({ONE_PAGE});
  return w.bytes();
}

// Exact probe stdout for a clean one-page load: one page, no form box widened, no numeral clamped;
// every loading test that must succeed compares against it.
const std::string LOADED_ONE = "{\"pages\":1,\"widened_form_boxes\":0,\"saturated_numerals\":0}\n";

TEST(PdfLoad, RefusalsThroughProbe) {
  struct Case {
    std::string data;
    std::string err;
  };
  // Catalog and page tree parse, but /Kids is empty, so the load fails with "no readable pages"
  // rather than with a structure error.
  PdfWriter empty_tree;
  empty_tree.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  empty_tree.put(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::string junk = "%PDF-1.7\n";
  // Deterministic filler after a valid header: byte i is (i*131+7) mod 256, e.g. 7, 138, 13, so
  // repeated runs see identical junk.
  for (int i = 0; i < 5000; ++i) junk.push_back(static_cast<char>((i * 131 + 7) % 256));
  const Case cases[] = {
      {"<!doctype html><html><body>nope</body></html>", "Not a PDF: file appears to be HTML\n"},
      {"", "Not a PDF: file is empty\n"},
      {junk, "Invalid PDF structure\n"},
      {empty_tree.bytes(), "PDF parsing error: document has no readable pages\n"},
  };
  // Each refusal exits with status 1, writes only its message to stderr, and prints nothing on
  // stdout.
  for (const auto& c : cases) {
    auto r = probe(c.data);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(PdfLoad, DamagedFilesLoad) {
  struct Case {
    const char* name;
    PdfWriter writer;
  };
  std::vector<Case> cases;
  {
    PdfWriter w;
    w.junk_before_header = std::string(700, 'J') + "\n";
    cases.push_back({"junk before header", w});
  }
  {
    PdfWriter w;
    w.eof = PdfWriter::Eof::CutEo;
    cases.push_back({"cut %%EO", w});
  }
  {
    PdfWriter w;
    // Offset 9 lands inside the header, so the cross-reference table has to be found by other
    // means.
    w.startxref = 9;
    cases.push_back({"wrong startxref", w});
  }
  {
    PdfWriter w;
    w.xref_lines = PdfWriter::XrefLines::Lf;
    // Cross-reference entries ending in a bare LF, one byte shorter than the 20-byte entries a
    // strict reader expects.
    cases.push_back({"19-byte lines", w});
  }
  for (auto& c : cases) {
    auto r = probe(one_page_pdf(c.writer));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, LOADED_ONE) << c.name;
  }
}

// Without QPDF's own recovery the byte-level candidates carry the load.
TEST(PdfLoad, CandidatesLoadWithoutReaderRecovery) {
  const leafmill::pdf::LoadSettings no_recovery{.attempt_recovery = false};
  struct Case {
    const char* name;
    PdfWriter writer;
    // Set where Document::load alone must fail, so a passing repaired load shows that the
    // byte-level candidates did the work.
    bool plain_load_fails = false;
  };
  std::vector<Case> cases;
  {
    PdfWriter w;
    w.startxref = 9;
    w.eof = PdfWriter::Eof::Missing;
    cases.push_back({"wrong startxref, no %%EOF", w, true});
  }
  {
    PdfWriter w;
    w.xref_lines = PdfWriter::XrefLines::Lf;
    cases.push_back({"19-byte lines", w});
  }
  {
    PdfWriter w;
    w.junk_before_header = "garbage\n";
    cases.push_back({"junk before header", w});
  }
  for (auto& c : cases) {
    std::string bytes = one_page_pdf(c.writer);
    if (c.plain_load_fails) {
      EXPECT_FALSE(leafmill::pdf::Document::load(bytes, std::nullopt, no_recovery).has_value()) << c.name;
    }
    auto loaded = leafmill::load_document_from_mem_with_repairs(bytes, std::nullopt, no_recovery);
    ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error().display();
    EXPECT_EQ(loaded->page_count, 1u);
  }
}

// Encryption rows need the qpdf command.
TEST(PdfLoad, EncryptedFiles) {
  testsupport::TempDir dir("leafmill-enc");
  auto plain = dir / "plain.pdf";
  testsupport::write_file(plain, one_page_pdf());
  // Runs the qpdf command with the given user password, owner password "owner", key options
  // (256-bit by default), then "--" and extra options; a nonzero exit throws with qpdf's stderr.
  auto encrypt = [&](const std::string& user, const std::string& name, std::vector<std::string> key = {"256"},
                     std::vector<std::string> after = {}) {
    auto out = dir / name;
    std::vector<std::string> args{"qpdf", "--allow-weak-crypto", "--encrypt", user, "owner"};
    args.insert(args.end(), key.begin(), key.end());
    args.push_back("--");
    args.insert(args.end(), after.begin(), after.end());
    args.push_back(plain.string());
    args.push_back(out.string());
    auto r = testsupport::run_program(args);
    if (r.status != 0) throw std::runtime_error("qpdf --encrypt failed: " + r.err);
    return testsupport::read_file(out);
  };
  std::string open;
  // The first encryption doubles as a check that qpdf is installed; if it fails, the test is
  // skipped instead of failing.
  try {
    open = encrypt("", "open.pdf");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "the qpdf command is needed: " << e.what();
  }
  // User password "u", so opening with no password must fail.
  const std::string locked = encrypt("u", "locked.pdf");

  auto r = probe(open);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, LOADED_ONE);
  r = probe(locked);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "PDF is encrypted\n");

  // Older handlers, a long password and a linearized file with classic cross-reference tables:
  // the repair copies that a failed load tries find no pages there and never replace the
  // password error.
  const std::string rows[] = {
      encrypt("u", "r2.pdf", {"40"}),
      encrypt("u", "r3.pdf", {"128", "--use-aes=n"}),
      encrypt(std::string(32, 'p'), "long.pdf", {"128", "--use-aes=n"}),
      encrypt("u", "web.pdf", {"40"}, {"--linearize", "--object-streams=disable"}),
  };
  for (const auto& bytes : rows) {
    auto loaded = leafmill::load_document_from_mem_with_repairs(bytes);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().display(), "PDF is encrypted");
  }

  // A wrong password still opens a file whose user password is empty; with both wrong the
  // given password's error is reported.
  EXPECT_TRUE(leafmill::load_document_from_mem_with_repairs(open, std::string("wrong")).has_value());
  EXPECT_TRUE(leafmill::load_document_from_mem_with_repairs(locked, std::string("u")).has_value());
  auto wrong = leafmill::load_document_from_mem_with_repairs(locked, std::string("wrong"));
  ASSERT_FALSE(wrong.has_value());
  // A wrong password for a locked file yields exactly the encrypted error, not a parse or repair
  // error.
  EXPECT_EQ(wrong.error(), leafmill::PdfError::encrypted());

  // An unknown security handler.
  std::string unknown = open;
  // The replacement has the same 9 bytes as "/Standard", so every xref offset stays valid and only
  // the handler name changes.
  auto at = unknown.find("/Standard");
  ASSERT_NE(at, std::string::npos);
  unknown.replace(at, 9, "/Standarx");
  r = probe(unknown);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "PDF is encrypted\n");
}

TEST(PdfLoad, HostileFilesEndCleanly) {
  std::vector<std::pair<std::string, std::string>> files;
  {
    // The page tree lists itself among its kids, and the MediaBox reference loops 4 → 5 → 4; the
    // load must end with the one real page.
    PdfWriter w;  // a /Kids entry naming its own /Pages node
    w.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.put(2, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>");
    w.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox 4 0 R >>");
    w.put(4, "5 0 R");
    w.put(5, "4 0 R");
    files.emplace_back("self kids", w.bytes());
  }
  {
    PdfWriter w;
    w.add_document({ONE_PAGE});
    // An object of 200,000 unclosed array openings, to test nesting depth during the load.
    w.add(std::string(200'000, '['));
    files.emplace_back("deep arrays", w.bytes());
  }
  {
    std::string body = one_page_pdf();
    // Pads the file to 300,000 bytes, so the appended "\n" sits at offset 300,000 and "xref"
    // starts at 300,001, which startxref names; the table then claims 5,000,001 entries but lists
    // one.
    body.resize(300'000, ' ');
    body += "\nxref\n0 5000001\n0000000000 65535 f\r\ntrailer\n<< /Size 5000001 >>\nstartxref\n" +
            std::to_string(300'001) + "\n%%EOF\n";
    files.emplace_back("huge xref count", body);
  }
  for (const auto& [name, bytes] : files) {
    auto r = probe(bytes);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, LOADED_ONE) << name;
  }
}

TEST(PdfLoad, DegenerateFormBoxesWidened) {
  PdfWriter w;
  w.add_document({ONE_PAGE});
  // Zero width (x from 0 to 0) makes this box degenerate; the probe widens it to ±1,000,000, and
  // it is the only box counted in widened_form_boxes.
  int flat = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 0 612]", "");
  int normal = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "");
  // A three-number BBox is not a rectangle and is left as written, not widened.
  int three = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 0]", "");
  auto r = probe(w.bytes());
  EXPECT_EQ(r.out, "{\"pages\":1,\"widened_form_boxes\":1,\"saturated_numerals\":0}\n");
  // Prints one object as the probe shows it after loading, so the rewritten /BBox can be checked.
  auto show = [&](int n) { return probe(w.bytes(), {"--object", std::to_string(n)}).out; };
  EXPECT_NE(show(flat).find("/BBox [ -1000000 -1000000 1000000 1000000 ]"), std::string::npos) << show(flat);
  EXPECT_NE(show(normal).find("/BBox [ 0 0 612 792 ]"), std::string::npos);
  EXPECT_NE(show(three).find("/BBox [ 0 0 0 ]"), std::string::npos);
}

TEST(PdfLoad, SlashlessStructTypes) {
  std::string data = "%PDF-1.7\n/StructTreeRoot /S P>> /S H1\n/S Pa /S TD\t/S /P";
  // In this input P and H1 gain a slash, while Pa and TD are left unchanged.
  auto fixed = leafmill::repair_slashless_struct_types(data);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, "%PDF-1.7\n/StructTreeRoot /S /P>> /S /H1\n/S Pa /S TD\t/S /P");
  // No value comes back when /StructTreeRoot is absent or when nothing in the data is rewritten.
  EXPECT_FALSE(leafmill::repair_slashless_struct_types("/S P>>").has_value());
  EXPECT_FALSE(leafmill::repair_slashless_struct_types("/StructTreeRoot /S Foo").has_value());
}

}  // namespace

namespace {

TEST(PdfLoad, OverlongBoxNumeralThroughProbe) {
  PdfWriter w;
  w.add_document({ONE_PAGE});
  // A 24-digit height is clamped to 1,000,000 and counted in saturated_numerals; the box keeps its
  // width, so it is not widened.
  int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 " + std::string(24, '7') + "]", "");
  EXPECT_EQ(probe(w.bytes()).out, "{\"pages\":1,\"widened_form_boxes\":0,\"saturated_numerals\":1}\n");
  auto shown = probe(w.bytes(), {"--object", std::to_string(form)});
  EXPECT_NE(shown.out.find("/BBox [ 0 0 612 1000000 ]"), std::string::npos) << shown.out << shown.err;
}

}  // namespace
