/*
 * Tests the document conversion layer against a scripted office library and against the engine's
 * built-in libraries. `FakeOffice::library()` supplies three callables: format detection by
 * leading bytes, a PDF reader, and a parser that records each format it is asked for. The
 * `convert` tests use that record to show which path a body took. The later groups build Word
 * packages in memory with `make_zip` and drive the lower-level pieces directly: header and footer
 * merging, zip reads under a budget, bounded XML parsing, part-path normalisation and PDF
 * page-thread sharing.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "documents/office.hpp"
#include "support/zip_writer.hpp"
#include "documents/dispatch.hpp"

namespace {

using quirewell::Format;
using quirewell::error::ConvertError;
using scrape::DocumentKind;

// An office library stand-in: "PK" bodies are Word packages, "%PDF" bodies PDFs,
// "XLS" bodies workbooks; parsing gives `markdown` or `error`.
struct FakeOffice {
  // Every successful parse returns this text, so any extra text in a result must come from header
  // or footer merging.
  std::string markdown = "# Title";
  // When set, both the PDF reader and the parser fail with this error instead of returning text.
  std::optional<ConvertError> error;
  // Only the third callable appends here, so an empty vector proves the PDF reader or the
  // detection failure handled the body.
  std::vector<Format> parsed;  // formats given to parse_to_markdown

  // The callables capture `this`, so the returned library must not outlive this object. The PDF
  // reader adds a `pdf: ` prefix so tests can tell its output apart from the parser's.
  document::OfficeLibrary library() {
    return {
        [](std::string_view bytes) -> std::optional<Format> {
          if (bytes.starts_with("PK")) return Format::Docx;
          if (bytes.starts_with("%PDF")) return Format::Pdf;
          if (bytes.starts_with("XLS")) return Format::Sheet;
          return std::nullopt;
        },
        [this](std::string_view) -> document::OfficeLibrary::Markdown {
          if (error) return std::unexpected(*error);
          return "pdf: " + markdown;
        },
        [this](std::string_view, Format format) -> document::OfficeLibrary::Markdown {
          parsed.push_back(format);
          if (error) return std::unexpected(*error);
          return markdown;
        },
    };
  }
};

// Hints are matched without regard to case and with any leading dots removed, so `..pptm` works.
// Macro and show variants map to their base format. A trailing space is not trimmed, so `docx ` is
// rejected.
TEST(DocumentHints, Table) {
  const std::pair<std::string, std::optional<Format>> cases[] = {
      {".DOCX", Format::Docx}, {"docx", Format::Docx}, {"DocM", Format::Docx}, {"..pptm", Format::Pptx},
      {"ppsm", Format::Pptx},  {"xlsb", Format::Sheet}, {"csv", Format::Csv},  {"pot", Format::Ppt},
      {"txt", std::nullopt},   {"html", std::nullopt},  {"", std::nullopt},     {"docx ", std::nullopt},
  };
  for (const auto& [hint, format] : cases) EXPECT_EQ(document::format_for_hint(hint), format) << hint;
}

// Unusable hints include a missing hint and an empty one. With an unrecognised body, every hint
// ends in the same error, and the parser is never reached.
TEST(DocumentDispatch, UnrecognisedBodyWithoutUsableHintFails) {
  FakeOffice office;
  documents::Backends backends{.office = office.library()};
  for (const auto& hint : {std::optional<std::string>("txt"), std::optional<std::string>("html"),
                                                std::optional<std::string>(""), std::optional<std::string>()}) {
    const auto got = documents::convert("plain bytes", DocumentKind::office(hint), backends);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "could not read the document: GenericFailure, unsupported input: unrecognized file content: name the "
              "format explicitly");
  }
  EXPECT_TRUE(office.parsed.empty());
}

// Detection takes precedence: an `XLS` body labelled `docx` is parsed as a workbook. The hint is
// used only when detection returns nothing, as with `pptx` here.
TEST(DocumentDispatch, DetectionBeatsTheHintAndTheHintFillsIn) {
  FakeOffice office;
  documents::Backends backends{.office = office.library()};
  ASSERT_TRUE(documents::convert("XLS body", DocumentKind::office("docx"), backends));
  ASSERT_TRUE(documents::convert("unknown body", DocumentKind::office("pptx"), backends));
  EXPECT_EQ(office.parsed, (std::vector<Format>{Format::Sheet, Format::Pptx}));
}

// A body detected as a PDF goes to the office PDF reader even though the hint is `bin`. That path
// reports no title, page count or image pages, and it names the engine `local-document`.
TEST(DocumentDispatch, OfficeBodyDetectedAsPdfGoesToTheOfficePdfReader) {
  FakeOffice office;
  documents::Backends backends{.office = office.library()};
  const auto got = documents::convert("%PDF-1.4 ...", DocumentKind::office("bin"), backends);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->markdown, "pdf: # Title");
  EXPECT_EQ(got->engine, "local-document");
  EXPECT_EQ(got->title, std::nullopt);
  EXPECT_EQ(got->num_pages, std::nullopt);
  EXPECT_TRUE(got->image_pages_without_text.empty());
  EXPECT_TRUE(office.parsed.empty());
}

// `PdfOutput` fields are set in order: markdown, title, page count, image pages without text, and
// garbled pages. Missing markdown becomes an empty string, and an all-blank title becomes no
// title. A title with text is kept untrimmed, as ` T ` shows.
TEST(DocumentDispatch, PdfEntry) {
  auto backends_with = [](documents::PdfOutput output) {
    return documents::Backends{[output](std::string_view) -> std::expected<documents::PdfOutput, std::string> {
                                 return output;
                               }};
  };
  auto blank = documents::convert("%PDF", DocumentKind::pdf(), backends_with({std::nullopt, "   ", 10, {2, 5}, {7}}));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->markdown, "");
  EXPECT_EQ(blank->title, std::nullopt);
  EXPECT_EQ(blank->num_pages, 10u);
  EXPECT_EQ(blank->image_pages_without_text, (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(blank->garbled_text_pages, std::vector<std::uint32_t>{7});
  EXPECT_EQ(blank->engine, "local-pdf");
  auto titled = documents::convert("%PDF", DocumentKind::pdf(), backends_with({"text", " T ", 1, {}, {}}));
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->title, " T ");
  EXPECT_EQ(titled->markdown, "text");

  documents::Backends failing{[](std::string_view) -> std::expected<documents::PdfOutput, std::string> {
                                return std::unexpected("no trailer");
                              }};
  auto failed = documents::convert("%PDF", DocumentKind::pdf(), failing);
  ASSERT_FALSE(failed);
  // Errors from the PDF reader are prefixed with `could not read the PDF: `.
  EXPECT_EQ(failed.error(), "could not read the PDF: no trailer");
}

// Consecutive page numbers collapse into ranges, so {1,2,3,7,9,10} becomes `1-3, 7, 9-10`. A
// single page switches the wording to the singular. The scanned-image sentence comes before the
// garbled-text sentence, separated by one space.
TEST(DocumentDispatch, PdfPagesWarningNamesThePages) {
  struct Case {
    std::vector<std::uint32_t> missing, garbled;
    std::string warning;
  };
  const std::string scanned = " are scanned images; the local engine has no OCR, so their text is missing.";
  const std::string garbled = " could not all be decoded, so parts of it may be garbled or missing.";
  const Case cases[] = {
      {{}, {}, ""},
      {{3}, {}, "Page 3 of 12 is a scanned image; the local engine has no OCR, so its text is missing."},
      {{3, 7}, {}, "Pages 3, 7 of 12" + scanned},
      {{1, 2, 3, 7, 9, 10}, {}, "Pages 1-3, 7, 9-10 of 12" + scanned},
      {{}, {4}, "The text of page 4 of 12" + garbled},
      {{3, 7}, {4, 5}, "Pages 3, 7 of 12" + scanned + " The text of pages 4-5 of 12" + garbled},
  };
  for (const auto& c : cases) {
    documents::ParsedDocument parsed;
    parsed.num_pages = 12;
    parsed.image_pages_without_text = c.missing;
    parsed.garbled_text_pages = c.garbled;
    EXPECT_EQ(documents::pdf_pages_warning(parsed), c.warning);
  }
}

// A default-constructed `Backends` uses the engine's real libraries, so these checks match their
// exact error texts.
TEST(DocumentDispatch, EngineLibraries) {
  // The engine's own libraries: the PDF library for PDF bodies, the office library
  // (with its PDF adapter) for office bodies.
  const documents::Backends built;
  EXPECT_EQ(documents::convert("<html><p>x</p></html>", DocumentKind::pdf(), built).error(),
            "could not read the PDF: Not a PDF: file appears to be HTML");
  // An office body whose content is a PDF goes through the office library's PDF adapter.
  EXPECT_EQ(documents::convert(std::string(28, ' ') + "%PDF-1.7\n", DocumentKind::office("docx"), built).error(),
            "could not read the document: GenericFailure, malformed document: invalid PDF structure");
  // The zip signature sends this body to the package reader. Only the prefix is compared because
  // the archive library's own detail follows it.
  const auto broken = documents::convert("PK\x03\x04 broken", DocumentKind::office("docx"), built);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("could not read the document: GenericFailure, malformed document: not a readable zip"))
      << broken.error();
  // A CSV body is rendered as a markdown table with a `| a | b |` header row.
  const auto csv = documents::convert("a,b\n1,2\n", DocumentKind::office("csv"), built);
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ(csv->engine, "local-document");
  EXPECT_NE(csv->markdown.find("| a | b |"), std::string::npos) << csv->markdown;
}

// For `NeedsOcr`, listing every page (3 of 3) gives the `all N pages` wording. Ranges are built in
// the given order without sorting, so {5,3,4} becomes `5, 3-4`. An empty list leaves a double
// space.
TEST(DocumentReasons, Table) {
  using E = ConvertError;
  const std::pair<ConvertError, std::string> cases[] = {
      {{E::NeedsOcr{{4}, 10}}, "page 4 of 10 needs OCR"},
      {{E::NeedsOcr{{1, 2, 3}, 3}}, "all 3 pages need OCR"},
      {{E::NeedsOcr{{1, 2, 3, 5, 7, 8}, 10}}, "pages 1-3, 5, 7-8 of 10 need OCR"},
      {{E::NeedsOcr{{5, 3, 4}, 10}}, "pages 5, 3-4 of 10 need OCR"},
      {{E::NeedsOcr{{}, 10}}, "pages  of 10 need OCR"},
      {{E::Unsupported{"x"}}, "unsupported input: x"},
      {E::malformed("bad"), "malformed document: bad"},
      {E::malformed_part("word/document.xml", "bad"), "malformed document (word/document.xml): bad"},
      {{E::Encrypted{}}, "document is encrypted"},
      {{E::ResourceLimit{"max_xml_nodes", "part exceeds 2000000 xml nodes"}},
       "resource limit exceeded (max_xml_nodes): part exceeds 2000000 xml nodes"},
      {{E::MissingPart{"xl/workbook.xml"}}, "missing required part: xl/workbook.xml"},
      {{E::Io{"broken pipe"}}, "io error: broken pipe"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(document::reason_text(error), text);

  // A parser error is reported as `could not read the document: ` followed by the code, a comma
  // and the reason text. The `XLS` body is detected, so no hint is needed.
  FakeOffice office;
  office.error = ConvertError{E::Encrypted{}};
  const auto got = documents::convert("XLS", DocumentKind::office(std::nullopt), documents::Backends{.office = office.library()});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "could not read the document: GenericFailure, document is encrypted");
  // With an empty detail, `text()` returns only the code, with no comma.
  EXPECT_EQ((document::ConversionError{"GenericFailure", ""}.text()), "GenericFailure");
}

// --- Word packages -------------------------------------------------------------------

using Parts = std::vector<std::pair<std::string, std::string>>;

using testsupport::make_zip;

// The transitional WordprocessingML namespace.
constexpr char W[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// The strict-mode namespace. The footer in the first package test uses it, and its text is still
// read.
constexpr char W_STRICT[] = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr char REL_BASE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds the package-level relationship that names the main document part. A leading slash in
// `main` makes the target absolute from the package root.
std::string package_rels(std::string_view main = "word/document.xml") {
  return fmt::format(
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="{}officeDocument" Target="{}"/></Relationships>)",
      REL_BASE, main);
}

struct Rel {
  std::string id, type, target, mode;
};
// The `TargetMode` attribute is written only when `mode` is non-empty. Each relationship type is
// appended to the shared relationship base.
std::string document_rels(const std::vector<Rel>& rels) {
  std::string out = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& r : rels) {
    out += fmt::format(R"(<Relationship Id="{}" Type="{}{}" Target="{}"{}/>)", r.id, REL_BASE, r.type, r.target,
                       r.mode.empty() ? "" : fmt::format(R"( TargetMode="{}")", r.mode));
  }
  return out + "</Relationships>";
}

// A main part whose sections hold these references: (element, id).
std::string main_part(const std::vector<std::pair<std::string, std::string>>& refs, std::string_view ns = W) {
  std::string out = fmt::format(R"(<w:document xmlns:w="{}" xmlns:r="{}"><w:body><w:p><w:r><w:t>Body</w:t></w:r></w:p>)",
                                ns, "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
  for (const auto& [element, id] : refs) out += fmt::format(R"(<w:sectPr><w:{} r:id="{}"/></w:sectPr>)", element, id);
  return out + "</w:body></w:document>";
}

// A header or footer part with one paragraph per text.
std::string text_part(const std::vector<std::string>& paragraphs, std::string_view ns = W) {
  std::string out = fmt::format(R"(<w:hdr xmlns:w="{}">)", ns);
  for (const auto& p : paragraphs) out += "<w:p><w:r>" + p + "</w:r></w:p>";
  return out + "</w:hdr>";
}
// Wraps text in a run text element, ready to go inside a run.
std::string t(std::string_view s) { return fmt::format("<w:t>{}</w:t>", s); }

// The parser always returns `# Title`, so the returned string shows only what header and footer
// merging added around it. No hint is passed; the zip signature selects the Word path.
std::string convert_package(const Parts& parts) {
  FakeOffice office;
  auto got = document::convert_document_bytes_to_markdown(make_zip(parts), std::nullopt, office.library());
  EXPECT_TRUE(got);
  return got.value_or("");
}

// Header text goes before the body and footer text after it, separated by blank lines, and a
// trailing newline is added. `header1.xml` resolves relative to `word/`, while `/word/footer1.xml`
// resolves from the package root.
TEST(WordHeadersAndFooters, AroundTheMarkdown) {
  EXPECT_EQ(convert_package({
                {"_rels/.rels", package_rels()},
                {"word/document.xml", main_part({{"headerReference", "rH"}, {"footerReference", "rF"}})},
                {"word/_rels/document.xml.rels",
                 document_rels({{"rH", "header", "header1.xml", ""}, {"rF", "footer", "/word/footer1.xml", ""}})},
                {"word/header1.xml", text_part({t("Head")})},
                {"word/footer1.xml", text_part({t("Foot")}, W_STRICT)},
            }),
            "Head\n\n# Title\n\nFoot\n");
}

// Both ids resolve to `word/header1.xml` (one through `./`), so the part is emitted once. The
// `<w:tab/>` paragraph has no text and adds nothing.
TEST(WordHeadersAndFooters, OnePartReferencedByThreeSectionsOnce) {
  EXPECT_EQ(convert_package({
                {"_rels/.rels", package_rels()},
                {"word/document.xml",
                 main_part({{"headerReference", "rH"}, {"headerReference", "rH"}, {"headerReference", "rH2"}})},
                {"word/_rels/document.xml.rels",
                 document_rels({{"rH", "header", "header1.xml", ""}, {"rH2", "header", "./header1.xml", ""}})},
                {"word/header1.xml", text_part({t("A"), t("B"), "<w:tab/>"})},
            }),
            "A\n\nB\n\n# Title\n");
}

// A `header1.xml` part also exists at the package root, so a target wrongly resolved from the root
// or above it would still show `Head`. The `eXternal` row shows the mode is matched without regard
// to case.
TEST(WordHeadersAndFooters, SkippedReferences) {
  // Each row's only reference is skipped, so the markdown comes back unchanged.
  const std::vector<Rel> rows[] = {
      {{"rH", "footer", "header1.xml", ""}},            // header reference to a footer relationship
      {{"rH", "header", "header1.xml", "eXternal"}},    // external target
      {{"rH", "header", "../../header1.xml", ""}},      // above the package root
      {{"rX", "header", "header1.xml", ""}},            // unknown id
      {{"rH", "image", "header1.xml", ""}},             // another type
  };
  for (const auto& rels : rows) {
    EXPECT_EQ(convert_package({
                  {"_rels/.rels", package_rels()},
                  {"word/document.xml", main_part({{"headerReference", "rH"}})},
                  {"word/_rels/document.xml.rels", document_rels(rels)},
                  {"header1.xml", text_part({t("Head")})},
                  {"word/header1.xml", text_part({t("Head")})},
              }),
              "# Title")
        << rels.front().type << " " << rels.front().target;
  }
}

// With the main part at `doc/main.xml`, its relationships are read from `doc/_rels/main.xml.rels`,
// and `../media/h.xml` climbs to `media/h.xml`. A `<w:br/>` becomes a single newline within the
// paragraph.
TEST(WordHeadersAndFooters, TargetClimbingToAMediaFolderAndAnOtherMainPart) {
  EXPECT_EQ(document::normalize_part("word/../media/h.xml"), "media/h.xml");
  EXPECT_EQ(convert_package({
                {"_rels/.rels", package_rels("/doc/main.xml")},
                {"doc/main.xml", main_part({{"headerReference", "rH"}})},
                {"doc/_rels/main.xml.rels", document_rels({{"rH", "header", "../media/h.xml", ""}})},
                {"media/h.xml", text_part({t("Media") + "<w:br/>" + t("Line")})},
            }),
            "Media\nLine\n\n# Title\n");
}

// Only the first 256 references count. With 255 before it, `rLate` is the 256th and its text
// appears. With 256 before it, `rLate` is the 257th and is dropped.
TEST(WordHeadersAndFooters, ReferencesAfterThe256thAreIgnored) {
  for (const std::size_t before : {255u, 256u}) {
    std::vector<std::pair<std::string, std::string>> refs(before, {"headerReference", "rH"});
    refs.emplace_back("headerReference", "rLate");
    EXPECT_EQ(convert_package({
                  {"_rels/.rels", package_rels()},
                  {"word/document.xml", main_part(refs)},
                  {"word/_rels/document.xml.rels",
                   document_rels({{"rH", "header", "header1.xml", ""}, {"rLate", "header", "header2.xml", ""}})},
                  {"word/header1.xml", text_part({t("Head")})},
                  {"word/header2.xml", text_part({t("Late")})},
              }),
              before == 255 ? "Head\n\nLate\n\n# Title\n" : "Head\n\n# Title\n");
  }
}

// With no references, the markdown is returned unchanged and no trailing newline is added.
TEST(WordHeadersAndFooters, NoHeaderOrFooterLeavesTheMarkdownAlone) {
  EXPECT_EQ(convert_package({
                {"_rels/.rels", package_rels()},
                {"word/document.xml", main_part({})},
                {"word/_rels/document.xml.rels", document_rels({})},
            }),
            "# Title");
  // Not a package at all.
  EXPECT_EQ(document::add_headers_and_footers("# Title", "PK but no archive"), "# Title");
}

// `zip_discard` closes the archive without writing anything back.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
// The source is created with `freep` 0, so libzip does not own the buffer; `bytes` must outlive
// the returned archive.
std::unique_ptr<zip_t, ZipDiscard> open_archive(const std::string& bytes) {
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
  return std::unique_ptr<zip_t, ZipDiscard>(zip_open_from_source(source, ZIP_RDONLY, nullptr));
}

TEST(ReadZipText, BudgetAndCaps) {
  const std::string bytes = make_zip({{"a.xml", "0123456789"}, {"b.xml", "01234567890"}, {"bad.xml", "\xFF\xFE"}});
  const auto archive = open_archive(bytes);
  ASSERT_TRUE(archive);

  // A budget of 10 bytes and 5 reads. `b.xml` declares 11 bytes, so it is refused before reading
  // and neither count changes. A missing name costs nothing either.
  document::ReadBudget budget{10, 5};
  EXPECT_EQ(document::read_zip_text(archive.get(), "b.xml", budget), std::nullopt);  // declared size over the budget
  EXPECT_EQ(budget.bytes, 10u);
  EXPECT_EQ(budget.reads, 5u);
  EXPECT_EQ(document::read_zip_text(archive.get(), "missing.xml", budget), std::nullopt);
  EXPECT_EQ(budget.reads, 5u);
  // Leading slashes are dropped from the name. The 10-byte read empties the byte budget and costs
  // one read (5 to 4), so the next read fails.
  EXPECT_EQ(document::read_zip_text(archive.get(), "//a.xml", budget), "0123456789");
  EXPECT_EQ(budget.bytes, 0u);
  EXPECT_EQ(budget.reads, 4u);
  EXPECT_EQ(document::read_zip_text(archive.get(), "a.xml", budget), std::nullopt);  // no bytes left

  // Per the checks below, a default budget starts with `MAX_PART_READS` reads. The missing `A.XML`
  // costs none, while the non-UTF-8 `bad.xml` costs one even though it yields nothing.
  document::ReadBudget fresh;
  EXPECT_EQ(document::read_zip_text(archive.get(), "A.XML", fresh), std::nullopt);  // names are exact
  EXPECT_EQ(document::read_zip_text(archive.get(), "bad.xml", fresh), std::nullopt);  // not UTF-8
  EXPECT_EQ(fresh.reads, document::MAX_PART_READS - 1);
  // With no reads left, even a small valid part is refused.
  fresh.reads = 0;
  EXPECT_EQ(document::read_zip_text(archive.get(), "a.xml", fresh), std::nullopt);
}

// Builds `levels` nested `e` elements, so depth equals `levels`.
std::string nested(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += "<e>";
  for (std::size_t i = 0; i < levels; ++i) out += "</e>";
  return out;
}

// Nesting up to 256 levels is accepted and 257 is rejected. Mismatched tags and empty input are
// also rejected. The entity case passes whether the parser refuses the document or parses it with
// the reference left empty.
TEST(ParseXmlBounded, DepthLimitAndStrictness) {
  EXPECT_TRUE(document::parse_xml_bounded(nested(256)));
  EXPECT_FALSE(document::parse_xml_bounded(nested(257)));
  EXPECT_FALSE(document::parse_xml_bounded("<a><b></a>"));
  EXPECT_FALSE(document::parse_xml_bounded(""));
  // No external entity is ever loaded: the reference is left unexpanded.
  const auto tree = document::parse_xml_bounded(
      R"(<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/hostname">]><a>&x;</a>)");
  if (tree) {
    EXPECT_EQ(tree->elements.front().text, "");
  }

  // Elements are flattened in document order (`r`, `c`, `d`). `end` is one past the index of an
  // element's last descendant, so `c` at index 1 ends at 3. `text` joins the element's own text
  // pieces around the child. A prefixed attribute keeps its namespace but is found by its local
  // name.
  const auto parsed = document::parse_xml_bounded(
      R"(<r xmlns="urn:a" xmlns:p="urn:p"><p:c p:id="1" plain="2">x<d/>y</p:c></r>)");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->elements.size(), 3u);
  const auto& c = parsed->elements[1];
  EXPECT_EQ(c.ns, "urn:p");
  EXPECT_EQ(c.name, "c");
  EXPECT_EQ(c.text, "xy");
  EXPECT_EQ(c.end, 3u);
  ASSERT_NE(c.attribute("id"), nullptr);
  EXPECT_EQ(*c.attribute("id"), "1");
  EXPECT_EQ(c.attributes[0].ns, "urn:p");
  EXPECT_EQ(*c.attribute("plain"), "2");
  EXPECT_EQ(parsed->elements[0].ns, "urn:a");
}

// Leading slashes, `.` segments and doubled slashes are dropped, and `..` removes the previous
// segment. Climbing above the root, or an empty result, gives no part. Percent escapes are not
// decoded, so `%2e%2e` stays a plain segment.
TEST(NormalizePart, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/word//./document.xml", "word/document.xml"},
      {"word/../media/h.xml", "media/h.xml"},
      {"../h.xml", std::nullopt},
      {"a/..", std::nullopt},
      {"/", std::nullopt},
      {"a/%2e%2e/b", "a/%2e%2e/b"},
  };
  for (const auto& [path, part] : cases) EXPECT_EQ(document::normalize_part(path), part) << path;
}

}  // namespace

namespace {

// Conversions at once share the default page threads: each gets at least one, and together
// they use no more than the default or one each.
TEST(DocumentDispatch, PdfPageThreadsStayBoundedAcrossConversions) {
  // For example, if one conversion alone gets 8 threads, then 3 running conversions get at most 2
  // each, and 32 get 1 each.
  const unsigned alone = documents::pdf_page_threads(1);
  EXPECT_GE(alone, 1u);
  EXPECT_LE(alone, 8u);
  for (unsigned running = 1; running <= 32; ++running) {
    const unsigned each = documents::pdf_page_threads(running);
    EXPECT_GE(each, 1u) << running;
    EXPECT_LE(each * running, std::max(alone, running)) << running;
  }
}

}  // namespace
