/*
 * Tests the EPUB reader on books built in memory. book writes a container.xml that points to
 * OEBPS/book.opf, a package document with the title, manifest and spine given, and the chapter
 * parts, then zips them. convert runs the EPUB parser and renders markdown, or returns the error
 * text. The cases cover a fixture with its expected markdown, spine order and repeats, definition
 * lists, link and anchor rewriting, titles and book-level errors, and stylesheets linked from a
 * page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quirewell/formats/epub.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace m = quirewell::model;
using testsupport::ZipParts;

// Reads a file under the build-defined QUIREWELL_TEST_DATA directory; a missing file gives an
// empty string, which the fixture test asserts against.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(QUIREWELL_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists a second rootfile, other.opf, which no book built here contains.
const std::string CONTAINER =
    R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
    R"(<rootfile full-path="OEBPS/book.opf"/><rootfile full-path="other.opf"/></rootfiles></container>)";

std::string chapter(const std::string& body) {
  return R"(<html xmlns="http://www.w3.org/1999/xhtml"><head/><body>)" + body + "</body></html>";
}

// A book whose package document has the title, manifest items (id, href) and spine idrefs given.
std::string book(const std::string& title, const std::vector<std::pair<std::string, std::string>>& items,
                 const std::vector<std::string>& spine, ZipParts parts) {
  // The title goes in as given, untrimmed, so the title cases can check trimming and blank titles.
  std::string opf = R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)"
                    "<dc:title>" + title + "</dc:title></metadata><manifest>";
  for (const auto& [id, href] : items) opf += R"(<item id=")" + id + R"(" href=")" + href + R"("/>)";
  opf += "</manifest>";
  // The spine element is left out entirely when no idrefs are given, which the "no spine" case
  // relies on.
  if (!spine.empty()) {
    opf += "<spine>";
    for (const auto& ref : spine) opf += ref;
    opf += "</spine>";
  }
  opf += "</package>";
  // Manifest hrefs are relative to the package document in OEBPS, which is why chapter parts are
  // stored under OEBPS/.
  parts.insert(parts.begin(), {{"META-INF/container.xml", CONTAINER}, {"OEBPS/book.opf", opf}});
  return testsupport::make_zip(parts);
}
// `extra` carries further raw attributes, such as linear="no", written straight into the itemref.
std::string ref(const std::string& id, const std::string& extra = "") {
  return R"(<itemref idref=")" + id + R"(")" + extra + "/>";
}

// Unlike the DOCX helper, this returns the error text with no "error: " prefix.
std::string convert(const std::string& bytes) {
  const auto result = quirewell::formats::epub::parse(bytes);
  if (!result) return quirewell::error::to_string(result.error());
  return quirewell::render::markdown::document_to_markdown(*result);
}

TEST(Epub, FixtureMatchesItsMarkdown) {
  const std::string bytes = read_data("report.epub");
  ASSERT_FALSE(bytes.empty());
  // The format is detected from the bytes before parsing, and the test requires it to be EPUB.
  const auto format = quirewell::format_from_bytes(bytes);
  ASSERT_EQ(format, quirewell::Format::Epub);
  const auto doc = quirewell::formats::parse(bytes, *format);
  ASSERT_TRUE(doc) << quirewell::error::to_string(doc.error());
  EXPECT_EQ(quirewell::render::markdown::document_to_markdown(*doc), read_data("report.epub.md"));
  ASSERT_EQ(doc->assets.size(), 1u);  // one picture reached by two paths
}

// The spine is b, a, a, a2 (the same file as a, with a fragment) and n with linear="no". The
// output is B, A, N: each chapter file appears only once, and the non-linear item is still
// included.
TEST(Epub, SpineOrderAndRepeats) {
  const auto items = std::vector<std::pair<std::string, std::string>>{
      {"a", "a.xhtml"}, {"a2", "a.xhtml#part"}, {"b", "b.xhtml"}, {"n", "n.xhtml"}};
  const ZipParts parts = {{"OEBPS/a.xhtml", chapter("<p>A</p>")},
                          {"OEBPS/b.xhtml", chapter("<p>B</p>")},
                          {"OEBPS/n.xhtml", chapter("<p>N</p>")}};
  EXPECT_EQ(convert(book("T", items, {ref("b"), ref("a"), ref("a"), ref("a2"), ref("n", R"( linear="no")")}, parts)),
            "# T\n\nB\n\nA\n\nN\n");
}

// Terms become bold paragraphs (an italic term becomes bold italic), definitions keep their own
// blocks including the list, and the loose text "after" becomes a paragraph of its own.
TEST(Epub, DefinitionListsGiveATermBlockAndADefinitionBlock) {
  const auto items = std::vector<std::pair<std::string, std::string>>{{"a", "a.xhtml"}};
  const ZipParts parts = {{"OEBPS/a.xhtml", chapter("<p>Glossary:</p><dl><dt>Anchor</dt><dd>A place a link goes to.</dd>"
                                                    "<dt><i>Spine</i></dt><dt>Reading order</dt>"
                                                    "<dd><p>The order of chapters.</p><ul><li>linear</li></ul></dd></dl>after")}};
  EXPECT_EQ(convert(book("T", items, {ref("a")}, parts)),
            "# T\n\nGlossary:\n\n**Anchor**\n\nA place a link goes to.\n\n***Spine***\n\n**Reading order**\n\n"
            "The order of chapters.\n\n- linear\n\nafter\n");
}

// Hrefs are resolved against the chapter's path OEBPS/Text/a.xhtml: "#" points to the chapter
// itself, and b.xhtml#x gets the full part path. notes.html, which is in the zip but not in the
// manifest, stays as written.
TEST(Epub, Links) {
  const auto items = std::vector<std::pair<std::string, std::string>>{{"a", "Text/a.xhtml"}, {"b", "Text/b.xhtml"}};
  const ZipParts parts = {
      {"OEBPS/Text/a.xhtml",
       chapter(R"(<p><a href="notes.html">n</a> <a href="#">self</a> <a href="b.xhtml#x">there</a> <a href="b.xhtml">b</a></p>)")},
      {"OEBPS/Text/b.xhtml", chapter(R"(<p id="x">X</p>)")},
      {"OEBPS/Text/notes.html", "<html/>"}};
  const auto doc = quirewell::formats::epub::parse(book("", items, {ref("a"), ref("b")}, parts));
  ASSERT_TRUE(doc);
  // No title heading for a blank title: the chapter anchor comes first.
  const auto& first = std::get<m::block::Paragraph>(doc->blocks.at(0).value).inlines;
  // Each chapter begins with an anchor whose id is the chapter's full part path.
  EXPECT_EQ(std::get<m::inline_::Anchor>(first.at(0).value).id, "OEBPS/Text/a.xhtml");
  const auto& inlines = std::get<m::block::Paragraph>(doc->blocks.at(1).value).inlines;
  std::vector<std::string> targets;
  for (const auto& i : inlines) {
    if (const auto* link = std::get_if<m::inline_::Link>(&i.value)) targets.emplace_back(link->target.text());
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"notes.html", "OEBPS/Text/a.xhtml", "OEBPS/Text/b.xhtml#x",
                                               "OEBPS/Text/b.xhtml"}));
  const auto& there = std::get<m::block::Paragraph>(doc->blocks.at(3).value).inlines;
  // An element id becomes an anchor named as the part path plus "#id", which matches the link
  // target rewritten above.
  EXPECT_EQ(std::get<m::inline_::Anchor>(there.at(0).value).id, "OEBPS/Text/b.xhtml#x");
}

// The titles are trimmed and a blank title gives no heading. A spine of missing ids, or no spine,
// leaves only the title. A spine whose only item is a text file is an error. A missing container,
// and a container with no rootfile, are both errors.
TEST(Epub, BookErrorsAndTitles) {
  const auto items = std::vector<std::pair<std::string, std::string>>{{"a", "a.xhtml"}, {"t", "a.txt"}};
  const ZipParts parts = {{"OEBPS/a.xhtml", chapter("<p>A</p>")}, {"OEBPS/a.txt", "plain text"}};
  struct Case {
    const char* what;
    std::string bytes;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"trimmed title", book("  My Book  ", items, {ref("a")}, parts), "# My Book\n\nA\n"},
      {"blank title", book("   ", items, {ref("a")}, parts), "A\n"},
      {"no spine", book("Only", items, {}, parts), "# Only\n"},
      {"spine of unknown ids", book("Only", items, {ref("zz")}, parts), "# Only\n"},
      {"no readable chapter", book("T", items, {ref("t")}, parts),
       "malformed document: no chapter in the book could be read"},
      {"no container", testsupport::make_zip({{"mimetype", "application/epub+zip"}}),
       "missing required part: META-INF/container.xml"},
      {"no rootfile", testsupport::make_zip({{"META-INF/container.xml", "<container><rootfiles/></container>"}}),
       "malformed document (META-INF/container.xml): no rootfile entry"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.bytes), c.result) << c.what;
}

// The page links the same stylesheet 200,000 times. The .k rule still makes its paragraph bold and
// the .g rule hides its paragraph, so the sheet's rules apply.
TEST(Epub, StyleSheetsAreReadOncePerBook) {
  std::string links;
  for (int i = 0; i < 200'000; ++i) links += R"(<link rel="Stylesheet" href="s.css"/>)";
  const std::string page = R"(<html xmlns="http://www.w3.org/1999/xhtml"><head>)" + links +
                           R"(</head><body><p class="k">bold</p><p class="g">gone</p></body></html>)";
  const auto items = std::vector<std::pair<std::string, std::string>>{{"a", "a.xhtml"}};
  const ZipParts parts = {{"OEBPS/a.xhtml", page}, {"OEBPS/s.css", ".k { font-weight: 700 } .g { display: none }"}};
  EXPECT_EQ(convert(book("T", items, {ref("a")}, parts)), "# T\n\n**bold**\n");
}

}  // namespace
