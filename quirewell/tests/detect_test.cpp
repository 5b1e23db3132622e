/*
 * Tests format detection from raw bytes. Zip packages are recognised by their mimetype entry,
 * their package relationships and content types, the root namespace, fixed part names, the ODF
 * manifest or the EPUB container. Compound files are recognised by stream names, and PDF and RTF
 * by their signatures. CSV, HTML, plain text and empty input give no format. The helpers build the
 * XML parts each case needs, and the last test checks that the probe's detect command prints the
 * same names.
 */
#include <gtest/gtest.h>

#include <string>

#include "quirewell/format.hpp"
#include "quirewell/formats/detect.hpp"
#include "support/cfb_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace {

using quirewell::Format;
using testsupport::CfbWriter;
using testsupport::make_zip;

// The relationship type that marks the package's main part in _rels/.rels.
constexpr char OFFICE_DOCUMENT[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// A _rels/.rels part with one relationship of that type, pointing at target.
std::string package_rels(const std::string& target) {
  return "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
         "<Relationship Id='rId1' Type='" + std::string(OFFICE_DOCUMENT) + "' Target='" + target + "'/></Relationships>";
}

std::string content_types(const std::string& body) {
  return "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>" + body + "</Types>";
}

std::string root(const std::string& ns) { return "<?xml version='1.0'?><root xmlns='" + ns + "'/>"; }

std::string manifest(const std::string& media_type) {
  return "<manifest:manifest xmlns:manifest='urn:oasis:names:tc:opendocument:xmlns:manifest:1.0'>"
         "<manifest:file-entry manifest:full-path='content.xml' manifest:media-type='text/xml'/>"
         "<manifest:file-entry manifest:full-path='/' manifest:media-type=' " + media_type + " '/></manifest:manifest>";
}

// Puts offset spaces before the PDF signature. Detection finds it at offset 1019, where its five
// bytes end at byte 1024, but not at offset 1020.
std::string pdf_at(std::size_t offset) { return std::string(offset, ' ') + "%PDF-1.7\n" + std::string(2000, 'x'); }

struct Case {
  std::string what;
  std::string bytes;
  // An empty format means nothing was detected.
  std::optional<Format> format;
};

// Zip cases: a mimetype entry is matched even with a "-template" suffix and a trailing newline. An
// Override part name matches the target regardless of case, and its content type outranks what the
// path implies. A Default extension also matches regardless of case. A known relationship target
// stops the fallback to fixed names, but a target that cannot be resolved, such as an encoded
// "..", falls back to them.
std::vector<Case> cases() {
  const std::string odt = "application/vnd.oasis.opendocument.text";
  // Compound-file cases: stream names match regardless of case, and "Book" counts as a workbook. A
  // file with both a Word stream and a workbook stream counts as a sheet. Encryption streams are
  // sent on as Docx. RTF needs the lowercase "\rtf", and a zip signature alone is not a package.
  return {
      {"odt template", make_zip({{"mimetype", odt + "-template\n"}}), Format::Odt},
      {"unknown mimetype", make_zip({{"mimetype", "application/x-other"}, {"word/document.xml", root("urn:x")}}), std::nullopt},
      {"mimetype not utf-8", make_zip({{"mimetype", "\xFF"}, {"word/document.xml", ""}}), std::nullopt},
      {"content type outranks path",
       make_zip({{"_rels/.rels", package_rels("word/main.xml")},
                 {"[Content_Types].xml", content_types("<Override PartName='/WORD/MAIN.XML' ContentType='application/vnd.ms-excel.x'/>")},
                 {"word/main.xml", root("urn:x")}}),
       Format::Sheet},
      {"default by extension",
       make_zip({{"_rels/.rels", package_rels("/a/main.bin")},
                 {"[Content_Types].xml", content_types("<Default Extension='BIN' ContentType='application/vnd.openxmlformats-officedocument.presentationml.x'/>")}}),
       Format::Pptx},
      {"unknown target, no fixed names tried",
       make_zip({{"_rels/.rels", package_rels("other/main.xml")}, {"other/main.xml", root("urn:x")}, {"word/document.xml", ""}}),
       std::nullopt},
      {"strict root namespace",
       make_zip({{"_rels/.rels", package_rels("other/main.xml")},
                 {"other/main.xml", root("http://purl.oclc.org/ooxml/wordprocessingml/main")}}),
       Format::Docx},
      {"path prefix", make_zip({{"_rels/.rels", package_rels("./ppt/presentation.xml")}}), Format::Pptx},
      {"unresolvable target falls back to fixed names",
       make_zip({{"_rels/.rels", package_rels("%2e%2e/x.xml")}, {"xl/workbook.bin", ""}}), Format::Sheet},
      {"fixed name", make_zip({{"word/document.xml", ""}}), Format::Docx},
      {"manifest", make_zip({{"META-INF/manifest.xml", manifest("application/vnd.oasis.opendocument.presentation")}}), Format::Odp},
      {"manifest decides", make_zip({{"META-INF/manifest.xml", manifest("x/y")}, {"META-INF/container.xml", ""}}), std::nullopt},
      {"epub container", make_zip({{"META-INF/container.xml", "<container/>"}}), Format::Epub},
      {"empty package", make_zip({{"a.txt", "a"}}), std::nullopt},
      {"workbook any case", CfbWriter().add_stream("wORKbOOK", "x").bytes(), Format::Sheet},
      {"book", CfbWriter(4).add_stream("Book", "x").bytes(), Format::Sheet},
      {"powerpoint", CfbWriter().add_stream("PowerPoint Document", "x").bytes(), Format::Ppt},
      {"word", CfbWriter().add_stream("WordDocument", "x").add_stream("1Table", "t").bytes(), Format::Doc},
      // Sent to a package reader, which names it encrypted.
      {"encrypted package", CfbWriter().add_stream("EncryptionInfo", "i").add_stream("EncryptedPackage", "p").bytes(), Format::Docx},
      {"encrypted package, one stream", CfbWriter().add_stream("EncryptedPackage", "p").bytes(), Format::Docx},
      {"word and workbook", CfbWriter().add_stream("WordDocument", "x").add_stream("Workbook", "y").bytes(), Format::Sheet},
      {"unreadable compound file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + std::string(600, '\0'), std::nullopt},
      {"pdf at 1019", pdf_at(1019), Format::Pdf},
      {"pdf at 1020", pdf_at(1020), std::nullopt},
      {"only the pdf signature", "%PDF-", Format::Pdf},
      {"rtf", "{\\rtf1\\ansi hello}", Format::Rtf},
      {"rtf capitals", "{\\RTF1}", std::nullopt},
      {"zip signature alone", "PK\x03\x04", std::nullopt},
      {"csv", "a,b,c\n1,2,3\n", std::nullopt},
      {"html", "<!DOCTYPE html><html><body>x</body></html>", std::nullopt},
      {"plain text", "hello", std::nullopt},
      {"empty", "", std::nullopt},
  };
}

TEST(Detection, FromBytes) {
  for (const Case& c : cases()) EXPECT_EQ(quirewell::format_from_bytes(c.bytes), c.format) << c.what;
}

TEST(Detection, MimetypeAndRootElement) {
  using namespace quirewell::formats::detect;
  // Mimetype matching is case-sensitive, and the "-template" suffix alone names no format.
  EXPECT_EQ(mimetype_format("application/epub+zip"), Format::Epub);
  EXPECT_EQ(mimetype_format("application/vnd.oasis.opendocument.spreadsheet-template"), Format::Ods);
  EXPECT_EQ(mimetype_format("-template"), std::nullopt);
  EXPECT_EQ(mimetype_format("Application/epub+zip"), std::nullopt);
  EXPECT_EQ(root_element_format("http://schemas.openxmlformats.org/spreadsheetml/2006/main"), Format::Sheet);
  // Without a root namespace there is no format.
  EXPECT_EQ(root_element_format(std::nullopt), std::nullopt);
}

TEST(Detection, ProbePrintsTheSameNames) {
  testsupport::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"}}), "Odt\n"},
      {CfbWriter().add_stream("WordDocument", "x").add_stream("Workbook", "y").bytes(), "Sheet\n"},
      {"%PDF-", "Pdf\n"},
      {"a,b\n", "none\n"},
  };
  int n = 0;
  for (const auto& [bytes, printed] : files) {
    // Each case gets its own file, f0, f1 and so on.
    const auto path = dir / ("f" + std::to_string(n++));
    testsupport::write_file(path, bytes);
    testsupport::ChildProcess probe({QUIREWELL_PROBE, "detect", path.string()});
    const auto result = probe.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    // The probe prints the Format name followed by a newline, or "none" when nothing is detected.
    EXPECT_EQ(result.out, printed);
  }
}

}  // namespace
