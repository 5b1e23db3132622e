/*
 * Checks that parse(bytes, format) sends each format code to the right reader, judged by the text
 * of the result rather than its value. result_text folds a result into "ok" or the error's display
 * text, so every case is a single string comparison. Where two readers would both refuse a part
 * that is not a real workbook, the wording of the refusal shows which reader was reached, as XLSX
 * and NOT_A_WORKBOOK do for workbook containers.
 */
#include <gtest/gtest.h>

#include <string>

#include "quirewell/formats/parse.hpp"
#include "support/cfb_writer.hpp"
#include "support/zip_writer.hpp"

namespace {

using quirewell::Format;
using quirewell::formats::parse;

// The result's text: the error's display text, or "ok".
std::string result_text(const std::string& bytes, Format format) {
  const auto result = parse(bytes, format);
  // A successful result is reported only as "ok"; its value is dropped.
  return result ? "ok" : quirewell::error::to_string(result.error());
}

// What each workbook reader answers for these stand-in main parts shows which one was reached.
const std::string XLSX = "malformed document: main part is not a workbook";
// This is the answer when no workbook reader accepts the container at all, as for random bytes or
// a zip with no workbook part.
const std::string NOT_A_WORKBOOK = "malformed document: not a readable workbook container";

// Builds a package relationships part with one officeDocument relationship pointing at target, so
// a case can choose which part is taken as the workbook.
std::string rels_to(const std::string& target) {
  return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "officeDocument\" Target=\"" +
         target + "\"/></Relationships>";
}

TEST(Dispatch, PdfIsRefusedWhateverTheBytes) {
  // Empty input, a PDF header and CSV text all get the same refusal, so the Pdf code is decided
  // before any byte is looked at.
  for (const std::string bytes : {"", "%PDF-1.7\n", "Name,Age\n"}) {
    EXPECT_EQ(result_text(bytes, Format::Pdf),
              "unsupported input: PDF converts directly to Markdown; use to_markdown or to_markdown_bytes");
  }
}

TEST(Dispatch, WordCodeTellsRtfFromBinary) {
  EXPECT_EQ(result_text("{\\rtf1 hello}", Format::Doc), "ok");  // the RTF reader
  // A cut-off RTF prefix is not taken as RTF; it falls through to the compound-file reader, which
  // refuses it.
  EXPECT_TRUE(result_text("{\\rt", Format::Doc).starts_with("malformed document: not an OLE2 compound file: "));
}

TEST(Dispatch, EncryptedPackagesAreNamedWhateverTheCodeSays) {
  // An encrypted .docx, .xlsx or .pptx is a compound file; its name often says .doc or .ppt.
  const std::string encrypted =
      testsupport::CfbWriter().add_stream("EncryptionInfo", "x").add_stream("EncryptedPackage", "y").bytes();
  const auto detected = quirewell::format_from_bytes(encrypted);
  ASSERT_TRUE(detected);
  // The detected code is tried alongside Doc, Docx, Ppt, Pptx and Sheet, and the numeric format is
  // printed on failure.
  for (const Format format : {*detected, Format::Doc, Format::Docx, Format::Ppt, Format::Pptx, Format::Sheet}) {
    EXPECT_EQ(result_text(encrypted, format), "document is encrypted") << static_cast<int>(format);
  }
  // Without those streams a compound file missing its main stream still says which.
  EXPECT_EQ(result_text(testsupport::CfbWriter().add_stream("Other", "x").bytes(), Format::Doc),
            "missing required part: WordDocument");
}

TEST(Dispatch, OpenDocumentCodesShareOneRoad) {
  const std::string bytes = testsupport::make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"}});
  const std::string odt = result_text(bytes, Format::Odt);
  // Whatever Odt yields for this zip holding only a mimetype, Ods and Odp must yield the same
  // text.
  EXPECT_EQ(result_text(bytes, Format::Ods), odt);
  EXPECT_EQ(result_text(bytes, Format::Odp), odt);
}

TEST(Dispatch, WorkbookContainers) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string result;
  };
  // Without relationships, workbook.xml wins over workbook.bin. A named target is judged by its
  // content, so XML behind a BOM and blanks still reaches the XML reader. A missing target does
  // not fall back to workbook.xml, and a part of blanks only is read as records.
  const std::vector<Case> cases = {
      {"encrypted package in a compound file",
       testsupport::CfbWriter().add_stream("EncryptionInfo", "x").add_stream("EncryptedPackage", "y").bytes(),
       "document is encrypted"},
      {"other compound file", testsupport::CfbWriter().add_stream("Other", "x").bytes(),
       "missing required part: Workbook"},
      {"random bytes", "\x01\x02 not a zip at all", NOT_A_WORKBOOK},
      {"no rels, binary workbook.bin", testsupport::make_zip({{"xl/workbook.bin", std::string("\x83\x01\x00", 3)}}), "ok"},
      {"no rels, workbook.xml preferred", testsupport::make_zip({{"xl/workbook.bin", "\x83"}, {"xl/workbook.xml", "<w/>"}}),
       XLSX},
      {"target workbook.bin holding XML after a BOM and blanks",
       testsupport::make_zip({{"_rels/.rels", rels_to("xl/workbook.bin")}, {"xl/workbook.bin", "\xEF\xBB\xBF \r\n\t<workbook/>"}}),
       XLSX},
      {"target missing although workbook.xml exists",
       testsupport::make_zip({{"_rels/.rels", rels_to("/xl/other.xml")}, {"xl/workbook.xml", "<workbook/>"}}), NOT_A_WORKBOOK},
      {"empty main part", testsupport::make_zip({{"_rels/.rels", rels_to("xl/workbook.xml")}, {"xl/workbook.xml", "\xEF\xBB\xBF"}}),
       NOT_A_WORKBOOK},
      {"main part of blanks only", testsupport::make_zip({{"xl/workbook.xml", " \n"}}),
       "malformed document: record payload runs past the part"},
      {"UTF-16 mark", testsupport::make_zip({{"xl/workbook.xml", "\xFF\xFE<\0"}}), XLSX},
      {"no workbook part", testsupport::make_zip({{"word/document.xml", "<w/>"}}), NOT_A_WORKBOOK},
  };
  // Each case's label is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(result_text(c.bytes, Format::Sheet), c.result) << c.what;
}

}  // namespace
