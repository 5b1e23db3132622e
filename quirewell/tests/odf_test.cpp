/*
 * Tests for the OpenDocument reader. Each package is built in memory as a zip from a content.xml
 * string plus any extra parts, converted with odf::parse, and checked in one of three ways: as
 * rendered Markdown through convert or text_md, as a dump of the table grid through grids, or by
 * walking the model directly. The cases cover finding the package body, style inheritance across
 * styles.xml and content.xml, and hidden text. They also cover outline and list numbering, note
 * ids, frames and embedded objects, sheet repeats with the expansion budget shared across the
 * document, typed cell values and presentation pages. Fixture files on disk go through format
 * detection and are compared with stored Markdown.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/odf/odf.hpp"
#include "quirewell/formats/odf.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "quirewell/shared/header.hpp"
#include "support/small_stack.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace odf = quirewell::formats::odf;
namespace m = quirewell::model;
using testsupport::ZipParts;

// Namespace declarations pasted into every root element, so the prefixed names the tests use
// resolve.
const std::string NS =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0")"
    R"( xmlns:xlink="http://www.w3.org/1999/xlink")"
    R"( xmlns:math="http://www.w3.org/1998/Math/MathML")"
    R"( xmlns:xml="http://www.w3.org/XML/1998/namespace")";

// content.xml with the given body children and styles.
std::string content(const std::string& body, const std::string& styles = "") {
  // Automatic styles come before the body, and both sit under one office:document-content root.
  return "<office:document-content" + NS + "><office:automatic-styles>" + styles +
         "</office:automatic-styles><office:body>" + body + "</office:body></office:document-content>";
}
// Wraps inner in office:text, which makes a word-processing body.
std::string text_body(const std::string& inner, const std::string& styles = "") {
  return content("<office:text>" + inner + "</office:text>", styles);
}
std::string styles_xml(const std::string& styles) {
  // Styles placed here live in styles.xml's office:styles, apart from the automatic styles of
  // content.xml.
  return "<office:document-styles" + NS + "><office:styles>" + styles + "</office:styles></office:document-styles>";
}

std::string package(const std::string& content_xml, ZipParts extra = {}) {
  // The mimetype part is always the text one, so the body element alone decides which kind of
  // document is read. The drawing and spreadsheet cases rely on that.
  ZipParts parts{{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", content_xml}};
  // Extra parts follow content.xml in the order given.
  parts.insert(parts.end(), extra.begin(), extra.end());
  return testsupport::make_zip(parts);
}

// The markdown, or the error's text.
std::string convert(const std::string& bytes) {
  const auto result = odf::parse(bytes);
  // A failed parse becomes its error text, so cases can expect error messages and Markdown in the
  // same string column.
  if (!result) return quirewell::error::to_string(result.error());
  return quirewell::render::markdown::document_to_markdown(*result);
}
std::string text_md(const std::string& inner, const std::string& styles = "") {
  return convert(package(text_body(inner, styles)));
}

std::string read_data(const std::string& name) {
  // QUIREWELL_TEST_DATA names the fixture directory. A file that does not open reads as an empty
  // string.
  std::ifstream in(std::string(QUIREWELL_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Odf, FixturesMatchTheirMarkdown) {
  // Each fixture goes through format_from_bytes and the generic parse rather than odf::parse, so
  // detection of the text, spreadsheet and presentation kinds is tested as well. The expected
  // Markdown sits beside each file under the same name plus ".md".
  for (const std::string name : {"report.odt", "budget.ods", "deck.odp"}) {
    const std::string bytes = read_data(name);
    // An empty read means the fixture is missing, and the test stops there instead of comparing
    // nothing.
    ASSERT_FALSE(bytes.empty()) << name;
    const auto format = quirewell::format_from_bytes(bytes);
    ASSERT_TRUE(format) << name;
    const auto doc = quirewell::formats::parse(bytes, *format);
    ASSERT_TRUE(doc) << name << ": " << quirewell::error::to_string(doc.error());
    EXPECT_EQ(quirewell::render::markdown::document_to_markdown(*doc), read_data(name + ".md")) << name;
  }
}

TEST(Odf, PackageAndBody) {
  const std::string encrypted_manifest =
      R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
      R"(<manifest:file-entry manifest:full-path="content.xml"><manifest:encryption-data/></manifest:file-entry>)"
      R"(</manifest:manifest>)";
  struct Case {
    const char* what;
    std::string bytes;
    std::string result;
  };
  // A manifest that gives content.xml encryption data is reported as encrypted even though
  // content.xml is readable. A drawing body is none of the three handled kinds. A content.xml
  // without office:body, and a zip without content.xml, each get their own error. With both text
  // and spreadsheet bodies present, only the text one converts. An empty text body gives empty
  // Markdown.
  const std::vector<Case> cases = {
      {"encrypted", package(text_body("<text:p>x</text:p>"), {{"META-INF/manifest.xml", encrypted_manifest}}),
       "document is encrypted"},
      {"drawing body", package(content("<office:drawing/>")),
       "malformed document (content.xml): no recognized office body (text, spreadsheet, or presentation)"},
      {"no body", package("<office:document-content" + NS + "/>"), "malformed document (content.xml): no office:body"},
      {"no content", testsupport::make_zip({{"mimetype", "x"}}), "missing required part: content.xml"},
      {"text wins over spreadsheet",
       package(content("<office:spreadsheet><table:table><table:table-row><table:table-cell><text:p>cell</text:p>"
                       "</table:table-cell></table:table-row></table:table></office:spreadsheet>"
                       "<office:text><text:p>prose</text:p></office:text>")),
       "prose\n"},
      {"empty text", package(text_body("")), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.bytes), c.result) << c.what;
}

TEST(Odf, StylesFromBothPartsAndCycles) {
  const std::string bold_in_styles =
      styles_xml(R"(<style:style style:name="S" style:family="paragraph"><style:text-properties fo:font-weight="bold"/></style:style>)");
  const std::string italic_in_content =
      R"(<style:style style:name="S" style:family="paragraph"><style:text-properties fo:font-style="italic"/></style:style>)";
  // Both parts define paragraph style S. The result is italic and not bold, so the content.xml
  // style takes effect and the two are not merged.
  EXPECT_EQ(convert(package(text_body(R"(<text:p text:style-name="S">x</text:p>)", italic_in_content),
                            {{"styles.xml", bold_in_styles}})),
            "*x*\n");

  // A and B name each other as parent. Resolving A fails, and the error quotes the family and the
  // name where the cycle was found.
  const std::string cycle = R"(<style:style style:name="A" style:family="paragraph" style:parent-style-name="B"/>)"
                            R"(<style:style style:name="B" style:family="paragraph" style:parent-style-name="A"/>)";
  EXPECT_EQ(text_md(R"(<text:p text:style-name="A">x</text:p>)", cycle),
            R"(malformed document: style inheritance cycle at "paragraph\0A")");
  // The parent "Gone" does not exist, so it is skipped and C keeps its own bold.
  const std::string orphan = R"(<style:style style:name="C" style:family="paragraph" style:parent-style-name="Gone">)"
                             R"(<style:text-properties fo:font-weight="bold"/></style:style>)";
  EXPECT_EQ(text_md(R"(<text:p text:style-name="C">x</text:p>)", orphan), "**x**\n");
}

TEST(Odf, FontWeights) {
  struct Case {
    std::string weight;
    std::uint8_t bold;
  };
  // Numeric weights count as bold from 600 up, and a leading "+" is accepted. "bold" is bold too,
  // while 599, "normal" and a negative value are not.
  for (const auto& c : std::vector<Case>{{"600", 1}, {"+700", 1}, {"bold", 1}, {"599", 0}, {"normal", 0}, {"-700", 0}}) {
    // One style element is parsed on its own. text_properties_delta reads the element's children
    // and reports bold as 1 or 0.
    auto doc = quirewell::package::xml::parse_xml(
        "<style:style" + NS + R"(><style:text-properties fo:font-weight=")" + c.weight + R"("/></style:style>)");
    ASSERT_TRUE(doc);
    const auto delta = odf::styles::text_properties_delta(doc->children[0].element()->children);
    EXPECT_EQ(delta.bold, c.bold) << c.weight;
  }
}

TEST(Odf, ListStyleLevels) {
  auto doc = quirewell::package::xml::parse_xml(
      "<text:list-style" + NS +
      R"(><text:list-level-style-number text:level="1" style:num-format="1" text:start-value="4294967296" text:display-levels="0"/>)"
      R"x(<text:list-level-style-number text:level="2" style:num-format="a" style:num-prefix="(" style:num-suffix=")" text:display-levels="2"/>)x"
      R"(<text:list-level-style-bullet text:level="3" text:bullet-char="*"/></text:list-style>)");
  ASSERT_TRUE(doc);
  const auto levels = odf::styles::parse_list_style(doc->children[0].element()->children);
  // start-value 4294967296 is one past the largest 32-bit unsigned value, and it is held at
  // 4294967295.
  EXPECT_EQ(levels[0].start, 4294967295u);
  EXPECT_EQ(levels[0].pattern(0).size(), 1u);  // display levels 0 shows one level
  EXPECT_EQ(levels[1].kind, m::list::MarkerKind::LowerAlpha);
  using P = odf::styles::PatternPiece;
  // With display-levels 2, level 2 shows its parent's number and its own joined by ".", inside its
  // prefix "(" and suffix ")". Each piece is either literal text or the index of the level whose
  // number goes there.
  const std::vector<P> expected{{"(", std::nullopt}, {"", 0}, {".", std::nullopt}, {"", 1}, {")", std::nullopt}};
  EXPECT_EQ(levels[1].pattern(1), expected);
  EXPECT_EQ(levels[2].kind, m::list::MarkerKind::Bullet);
  // A bullet level has no start-value, and its start stays at 1.
  EXPECT_EQ(levels[2].start, 1u);
}

// Level 1 is numbered like "1.", and level 2 shows both levels, like "1.1.".
const std::string OUTLINE =
    R"(<text:outline-style style:name="O">)"
    R"(<text:outline-level-style text:level="1" style:num-format="1" style:num-suffix="."/>)"
    R"(<text:outline-level-style text:level="2" style:num-format="1" style:num-suffix="." text:display-levels="2"/>)"
    R"(</text:outline-style>)";

TEST(Odf, OutlineNumbering) {
  // The blank level-2 heading is dropped without taking a number, so C is 1.2 rather than 1.3. The
  // level-2 count starts again under D.
  const std::string body = R"(<text:h text:outline-level="1">A</text:h><text:h text:outline-level="2">B</text:h>)"
                           R"(<text:h text:outline-level="2"> </text:h><text:h text:outline-level="2">C</text:h>)"
                           R"(<text:h text:outline-level="1">D</text:h><text:h text:outline-level="2">E</text:h>)";
  EXPECT_EQ(convert(package(text_body(body), {{"styles.xml", styles_xml(OUTLINE)}})),
            "# 1. A\n\n## 1.1. B\n\n## 1.2. C\n\n# 2. D\n\n## 2.1. E\n");
}

TEST(Odf, TextFlow) {
  // P1 is an automatic style whose parent Quotations makes its paragraphs quotes. H hides text
  // outright, and HC hides it through a condition of none. Inherits takes H's hiding from its
  // parent, while Shown, also a child of H, sets display back to true. HP hides a whole paragraph.
  const std::string styles =
      R"(<style:style style:name="Quotations" style:family="paragraph"/>)"
      R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Quotations"/>)"
      R"(<style:style style:name="Preformatted_20_Text" style:family="paragraph"/>)"
      R"(<style:style style:name="B" style:family="paragraph"><style:text-properties fo:font-weight="bold"/></style:style>)"
      R"(<style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>)"
      // Hidden text (text:display).
      R"(<style:style style:name="H" style:family="text"><style:text-properties text:display="none"/></style:style>)"
      R"(<style:style style:name="HC" style:family="text"><style:text-properties text:display="condition" text:condition="none"/></style:style>)"
      R"(<style:style style:name="Shown" style:family="text" style:parent-style-name="H"><style:text-properties text:display="true"/></style:style>)"
      R"(<style:style style:name="Inherits" style:family="text" style:parent-style-name="H"/>)"
      R"(<style:style style:name="HP" style:family="paragraph"><style:text-properties text:display="none"/></style:style>)";
  struct Case {
    const char* what;
    std::string body;
    std::string markdown;
  };
  // Neighbouring quote paragraphs merge into one block quote, and neighbouring preformatted ones
  // into one code block. text:s with c="100" yields 20 spaces, so counts are capped there, and a
  // count that does not parse yields one space. The bookmark "Intro" and the link target
  // "#Intro|outline" become the same lower-case id. A link with an empty target keeps only its
  // text. A span's italic adds to the paragraph's bold.
  const std::vector<Case> cases = {
      {"quote run through an automatic parent",
       R"(<text:p text:style-name="P1">a</text:p><text:p text:style-name="Quotations">b</text:p>)", "> a\n>\n> b\n"},
      {"code run",
       R"(<text:p text:style-name="Preformatted_20_Text">x</text:p><text:p text:style-name="Preformatted_20_Text">y</text:p>)",
       "```\nx\ny\n```\n"},
      {"spaces capped", R"(<text:p>a<text:s text:c="100"/>b</text:p>)", "a" + std::string(20, ' ') + "b\n"},
      {"malformed count is one", R"(<text:p>a<text:s text:c="-1"/>b</text:p>)", "a b\n"},
      {"anchor link", R"(<text:p><text:bookmark text:name="Intro"/>x <text:a xlink:href="#Intro|outline">go</text:a></text:p>)",
       "<a id=\"intro\"></a>x [go](#intro)\n"},
      {"empty anchor keeps text", R"(<text:p><text:a xlink:href="#|outline">go</text:a></text:p>)", "go\n"},
      {"span keeps paragraph bold", R"(<text:p text:style-name="B">a <text:span text:style-name="I">b</text:span></text:p>)",
       "**a** ***b***\n"},
      {"bookmark without name", R"(<text:p><text:bookmark/>x</text:p>)", "x\n"},
      // Hidden text stays out: by style, by a hidden-paragraph field, by a hidden-text field.
      {"hidden character style", R"(<text:p>a <text:span text:style-name="H">secret </text:span>b</text:p>)", "a b\n"},
      {"hidden by condition none", R"(<text:p>a <text:span text:style-name="HC">secret </text:span>b</text:p>)", "a b\n"},
      {"hidden through the parent style", R"(<text:p>a <text:span text:style-name="Inherits">secret </text:span>b</text:p>)", "a b\n"},
      {"a child style shows it again", R"(<text:p>a <text:span text:style-name="Shown">shown </text:span>b</text:p>)", "a shown b\n"},
      {"hidden paragraph style", R"(<text:p text:style-name="HP">secret</text:p><text:p>kept</text:p>)", "kept\n"},
      {"hidden-paragraph field that evaluated to hidden",
       R"(<text:p><text:span><text:hidden-paragraph text:condition="ooow:1" text:is-hidden="true"/></text:span>secret</text:p><text:p>kept</text:p>)",
       "kept\n"},
      {"hidden-paragraph field that evaluated to shown",
       R"(<text:p><text:hidden-paragraph text:condition="ooow:0" text:is-hidden="false"/>shown</text:p>)", "shown\n"},
      {"hidden heading", R"(<text:h text:outline-level="1"><text:hidden-paragraph text:is-hidden="true"/>T</text:h><text:p>kept</text:p>)",
       "kept\n"},
      {"hidden text field",
       R"(<text:p>a <text:hidden-text text:condition="ooow:1" text:string-value="secret" text:is-hidden="true">secret</text:hidden-text>b</text:p>)",
       "a b\n"},
      {"hidden text field shown",
       R"(<text:p>a <text:hidden-text text:condition="ooow:0" text:string-value="shown" text:is-hidden="false">shown</text:hidden-text> b</text:p>)",
       "a shown b\n"},
  };
  // Every case shares one set of styles, so unused styles must not change the output.
  for (const auto& c : cases) EXPECT_EQ(text_md(c.body, styles), c.markdown) << c.what;
}

TEST(Odf, NoteIdsNeverRepeat) {
  // Four top-level notes: the second holds a nested note, and the third carries its own text:id
  // "odt3".
  const std::string body =
      R"(<text:p>a<text:note><text:note-body><text:p>one</text:p></text:note-body></text:note>)"
      R"(b<text:note><text:note-body><text:p>two<text:note><text:note-body><text:p>inner</text:p></text:note-body></text:note></text:p></text:note-body></text:note>)"
      R"(c<text:note text:id="odt3"><text:note-body><text:p>explicit</text:p></text:note-body></text:note>)"
      R"(d<text:note><text:note-body><text:p>last</text:p></text:note-body></text:note></text:p>)";
  // doc->notes is checked in the order notes were stored, which is not the order they open in the
  // text.
  const auto doc = odf::parse(package(text_body(body)));
  ASSERT_TRUE(doc);
  std::vector<std::string> ids;
  for (const auto& note : doc->notes) ids.push_back(note.id);
  // The inner note reads before its parent is stored; the last one steps past the explicit id.
  EXPECT_EQ(ids, (std::vector<std::string>{"odt0", "odt2", "odt1", "odt3", "odt4"}));
}

// L1 numbers with a "." suffix, and its level 2 shows two levels. P's ")" suffix is not a Markdown
// ordered marker. Bul is a bullet list.
const std::string LIST_STYLES =
    R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."/>)"
    R"(<text:list-level-style-number text:level="2" style:num-format="1" style:num-suffix="." text:display-levels="2"/></text:list-style>)"
    R"x(<text:list-style style:name="P"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix=")"/></text:list-style>)x"
    R"(<text:list-style style:name="Bul"><text:list-level-style-bullet text:level="1" text:bullet-char="*"/></text:list-style>)";

std::string items(std::initializer_list<std::string> texts) {
  std::string out;
  // Each text becomes one list item holding one paragraph.
  for (const auto& t : texts) out += "<text:list-item><text:p>" + t + "</text:p></text:list-item>";
  return out;
}

TEST(Odf, ListNumbering) {
  struct Case {
    const char* what;
    std::string body;
    std::string markdown;
  };
  // A start-value on a later item splits the list and starts a new one at that value. On the first
  // item it just sets the start. A list header splits the list, but the count goes on to 3.
  // continue-numbering carries the count over from the previous list. continue-list by xml:id
  // resumes list x past the list in between, so c is 2, and an unknown id starts fresh. A ")"
  // suffix turns the items into bullets whose text starts with the escaped label. Bullet lists
  // ignore start values.
  const std::vector<Case> cases = {
      {"start value splits",
       R"(<text:list text:style-name="L1">)" + items({"a", "b"}) +
           R"(<text:list-item text:start-value="10"><text:p>c</text:p></text:list-item></text:list>)",
       "1. a\n2. b\n\n10. c\n"},
      {"start value on the first item",
       R"(<text:list text:style-name="L1"><text:list-item text:start-value="4"><text:p>a</text:p></text:list-item>)" +
           items({"b"}) + "</text:list>",
       "4. a\n5. b\n"},
      {"header splits and the count goes on",
       R"(<text:list text:style-name="L1">)" + items({"a", "b"}) +
           R"(<text:list-header><text:p>H</text:p></text:list-header>)" + items({"c"}) + "</text:list>",
       "1. a\n2. b\n\nH\n\n3. c\n"},
      {"continue numbering",
       R"(<text:list text:style-name="L1">)" + items({"a", "b"}) + R"(</text:list><text:list text:style-name="L1" text:continue-numbering="true">)" +
           items({"c", "d"}) + "</text:list>",
       "1. a\n2. b\n\n3. c\n4. d\n"},
      {"continue list by id",
       R"(<text:list xml:id="x" text:style-name="L1">)" + items({"a"}) +
           R"(</text:list><text:list text:style-name="L1">)" + items({"b"}) +
           R"(</text:list><text:list text:style-name="L1" text:continue-list="x">)" + items({"c"}) + "</text:list>",
       "1. a\n\n1. b\n\n2. c\n"},
      {"unknown id keeps the start",
       R"(<text:list text:style-name="L1" text:continue-list="nope">)" + items({"a"}) + "</text:list>", "1. a\n"},
      {"parenthesis suffix", R"(<text:list text:style-name="P">)" + items({"a", "b"}) + "</text:list>",
       "- 1\\) a\n- 2\\) b\n"},
      {"bullets ignore start values",
       R"(<text:list text:style-name="Bul"><text:list-item text:start-value="7"><text:p>a</text:p></text:list-item></text:list>)",
       "- a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_md(c.body, LIST_STYLES), c.markdown) << c.what;

  // The third item holds a nested list, so its labels combine the outer number 3 with their own.
  const std::string nested = R"(<text:list text:style-name="L1">)" + items({"a", "b"}) +
                             R"(<text:list-item><text:p>c</text:p><text:list>)" + items({"x", "y"}) +
                             "</text:list></text:list-item></text:list>";
  const auto doc = odf::parse(package(text_body(nested, LIST_STYLES)));
  ASSERT_TRUE(doc);
  const auto& outer = std::get<m::list::List>(doc->blocks.at(0).value);
  // The inner list is the item's second block, after the paragraph "c".
  const auto& inner = std::get<m::list::List>(outer.items.at(2).blocks.at(1).value);
  EXPECT_EQ(inner.items.at(0).label, "3.1.");
  EXPECT_EQ(inner.items.at(1).label, "3.2.");
}

std::string nested_lists(std::size_t depth, const std::string& style) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    // Only the outermost list names the style; the inner lists take it by their level.
    open += i == 0 ? "<text:list text:style-name=\"" + style + "\"><text:list-item>" : "<text:list><text:list-item>";
    close = "</text:list-item></text:list>" + close;
  }
  return open + "<text:p>deep</text:p>" + close;
}

TEST(Odf, DeepListsAreNotNumberedAndStayOffTheStack) {
  // Eleven lists deep, with "deep" in the innermost.
  const auto doc = odf::parse(package(text_body(nested_lists(11, "L1"), LIST_STYLES)));
  ASSERT_TRUE(doc);
  const m::block::Block* block = &doc->blocks.at(0);
  // Ten steps down from the outermost list reach the eleventh.
  for (int i = 0; i < 10; ++i) block = &std::get<m::list::List>(block->value).items.at(0).blocks.at(0);
  EXPECT_EQ(std::get<m::list::List>(block->value).kind, m::list::MarkerKind::Bullet);

  // Lists nested as deep as the XML reader allows convert on a small stack.
  const std::string deep = package(text_body(nested_lists(126, "L1"), LIST_STYLES));
  std::string markdown;
  std::optional<m::Document> kept;
  // Parsing and rendering the 126-level document both run on the small stack.
  testsupport::run_on_small_stack([&] {
    auto result = odf::parse(deep);
    if (result) {
      markdown = quirewell::render::markdown::document_to_markdown(*result);
      kept = std::move(*result);  // dropped off the small stack
    }
  });
  // If parsing failed, markdown stays empty and this check fails.
  EXPECT_NE(markdown.find("deep"), std::string::npos);
}

TEST(Odf, Frames) {
  const std::string formula_part =
      R"(<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>)";
  const std::string chart_part = R"(<office:document-content)" + NS + "/>";
  // Object 1 holds MathML and Object 2 an empty office document. b.png and the Object 2
  // replacement image exist, but Pictures/a.png does not.
  const ZipParts parts = {{"Object 1/content.xml", formula_part}, {"Object 2/content.xml", chart_part},
                          {"Pictures/b.png", "PNGDATA"}, {"ObjectReplacements/Object 2", "REPL"}};
  struct Case {
    const char* what;
    std::string frame;
    std::string markdown;
  };
  // A text box beats an image in the same frame and becomes a paragraph of its own. A MathML
  // object becomes inline math, and the frame's replacement image is then not used. A missing
  // picture falls back to its svg:title, and with no title it leaves nothing.
  const std::vector<Case> cases = {
      {"text box wins over image",
       R"(<draw:frame><draw:image xlink:href="Pictures/b.png"/><draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame>)",
       "x\n\nboxed\n"},
      {"formula object", R"(<draw:frame><draw:object xlink:href="./Object 1"/><draw:image xlink:href="./ObjectReplacements/Object 2"/></draw:frame>)",
       "x$x$\n"},
      {"missing picture keeps its title",
       R"(<draw:frame><draw:image xlink:href="Pictures/a.png"/><svg:title>Logo</svg:title></draw:frame>)", "xLogo\n"},
      {"missing picture without title", R"(<draw:frame><draw:image xlink:href="Pictures/a.png"/></draw:frame>)", "x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(package(text_body("<text:p>x" + c.frame + "</text:p>"), parts)), c.markdown) << c.what;
  }

  // Object 2 is not a formula, so its frame falls back to the replacement image. b.png is named
  // twice, once with "./" in front. The last image is an absolute URL.
  const std::string body =
      R"(<text:p><draw:frame><draw:object xlink:href="./Object 2"/><draw:image xlink:href="./ObjectReplacements/Object 2"/></draw:frame>)"
      R"(<draw:frame><draw:image xlink:href="Pictures/b.png"/></draw:frame><draw:frame><draw:image xlink:href="./Pictures/b.png"/></draw:frame>)"
      R"(<draw:frame><draw:image xlink:href="https://example.com/c.png"/></draw:frame></text:p>)";
  const auto doc = odf::parse(package(text_body(body), parts));
  ASSERT_TRUE(doc);
  // The "./" and plain paths resolve to one part, so b.png is stored once. The URL image adds no
  // asset.
  ASSERT_EQ(doc->assets.size(), 2u);  // the chart's replacement, and b.png once
  EXPECT_EQ(doc->assets[0].name, "ObjectReplacements/Object 2");
  EXPECT_EQ(doc->assets[1].name, "Pictures/b.png");
  const auto& inlines = std::get<m::block::Paragraph>(doc->blocks.at(0).value).inlines;
  ASSERT_EQ(inlines.size(), 4u);
  // The fourth inline is the URL image, whose source keeps the address as a Url and does not read
  // a part.
  const auto& url = std::get<m::inline_::Image>(inlines[3].value).source.value;
  EXPECT_EQ(std::get<m::inline_::ImageSource::Url>(url).url, "https://example.com/c.png");
}

std::string sheet(const std::string& rows, const std::string& name = "S") {
  // A sheet is one table:table, named S unless told otherwise.
  return R"(<table:table table:name=")" + name + R"(">)" + rows + "</table:table>";
}
// An ods package still carries the text mimetype; the office:spreadsheet body is what makes it a
// spreadsheet.
std::string ods(const std::string& sheets) { return package(content("<office:spreadsheet>" + sheets + "</office:spreadsheet>")); }
std::string cell(const std::string& text) { return "<table:table-cell><text:p>" + text + "</text:p></table:table-cell>"; }
std::string row(const std::string& cells, const std::string& attrs = "") {
  return "<table:table-row" + attrs + ">" + cells + "</table:table-row>";
}

// The tables of a converted file: "h=N" then one line per row, slot texts between "|".
std::string grids(const std::string& bytes) {
  const auto result = odf::parse(bytes);
  if (!result) return quirewell::error::to_string(result.error());
  std::string out;
  for (const auto& block : result->blocks) {
    // Headings are printed too, so a sheet dropped from the output leaves no line at all.
    if (const auto* heading = std::get_if<m::block::Heading>(&block.value)) {
      out += "# " + m::inline_::inlines_to_plain_text(heading->inlines) + "\n";
    }
    const auto* table = std::get_if<m::table::Table>(&block.value);
    if (table == nullptr) continue;
    out += "h=" + std::to_string(table->header_rows) + "\n";
    for (const auto& r : table->rows) {
      std::string line;
      // Each slot adds "|" and its text, so an empty row shows as an empty line.
      for (const auto& slot : r) line += "|" + quirewell::shared::header::slot_text(slot);
      out += line + "\n";
    }
  }
  return out;
}

TEST(Odf, SheetRepeats) {
  struct Case {
    const char* what;
    std::string rows;
    std::string markdown;
  };
  const std::string empty_cell = "<table:table-cell/>";
  // 1,048,559 trailing repeated empty rows are dropped, while two empty rows between content rows
  // stay as empty lines. 16,000 repeated empty cells are dropped as well. One cell repeated across
  // 3 columns and 2 rows is placed 6 times. Rows inside table:table-header-rows set h to their
  // count.
  const std::vector<Case> cases = {
      {"trailing repeated empty rows", row(cell("a")) + row(empty_cell, R"( table:number-rows-repeated="1048559")"),
       "h=0\n|a\n"},
      {"empty rows between content stay", row(cell("a")) + row(empty_cell, R"( table:number-rows-repeated="2")") + row(cell("b")),
       "h=0\n|a\n\n\n|b\n"},
      {"repeated empty cells drop", row(cell("a") + R"(<table:table-cell table:number-columns-repeated="16000"/>)") + row(cell("b")),
       "h=1\n|a\n|b\n"},
      {"repeated text is placed six times",
       row(R"(<table:table-cell table:number-columns-repeated="3"><text:p>abc</text:p></table:table-cell>)",
           R"( table:number-rows-repeated="2")"),
       "h=0\n|abc|abc|abc\n|abc|abc|abc\n"},
      {"header rows", "<table:table-header-rows>" + row(cell("h1")) + row(cell("h2")) + "</table:table-header-rows>" + row(cell("1")),
       "h=2\n|h1\n|h2\n|1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(grids(ods(sheet(c.rows))), c.markdown) << c.what;

  // 5,000,000 rows of a non-empty cell are not built. The sheet is named, with its size, in a
  // notice instead.
  EXPECT_EQ(convert(ods(sheet(row(cell("a"), R"( table:number-rows-repeated="5000000")")))),
            "Sheet 'S' is too large to show: 5000000 rows x 1 columns\n");
  // A sheet with only empty cells leaves neither a heading nor a table.
  EXPECT_EQ(grids(ods(sheet(row(cell("a"))) + sheet(row(empty_cell), "Empty"))), "# S\nh=0\n|a\n");
}

// One row of a compact table: its cells, each with how often it repeats, and how often the
// row repeats.
struct RepeatedRow {
  std::vector<std::pair<std::string, std::uint64_t>> cells;  // a cell element with "REPEAT" where its attributes go
  // How many times the whole row repeats; 1 means it appears once.
  std::uint64_t repeat = 1;
};

// The rows written with repeat counts, or with every copy written out.
std::string repeated_rows(const std::vector<RepeatedRow>& rows, bool expand) {
  std::string out;
  for (const RepeatedRow& r : rows) {
    std::string cells;
    for (const auto& [element, n] : r.cells) {
      std::string one = element;
      // Each element in the cases contains the six-letter marker "REPEAT". Expanded, the marker is
      // erased and the element copied n times; compact, it becomes a number-columns-repeated
      // attribute.
      const std::size_t at = one.find("REPEAT");
      if (expand) {
        one.erase(at, 6);
        for (std::uint64_t i = 0; i < n; ++i) cells += one;
      } else {
        cells += one.replace(at, 6, R"( table:number-columns-repeated=")" + std::to_string(n) + R"(")");
      }
    }
    // Only the compact form writes number-rows-repeated. The expanded form writes the row out
    // r.repeat times in the loop below.
    const std::string line = "<table:table-row" + std::string(expand ? "" : R"( table:number-rows-repeated=")" + std::to_string(r.repeat) + R"(")") +
                             ">" + cells + "</table:table-row>";
    for (std::uint64_t i = 0; i < (expand ? r.repeat : 1); ++i) out += line;
  }
  return out;
}

TEST(Odf, RepeatedCellsConvertAsIfWrittenOut) {
  // Repeats share one converted content per cell; the output is what the cells written out one
  // by one give.
  struct Case {
    const char* what;
    std::vector<RepeatedRow> header;  // rows inside table:table-header-rows
    std::vector<RepeatedRow> rows;
    bool text_document = false;       // a text table, then a heading and links to the heading and to "m"
  };
  const std::string x = R"(<table:table-cellREPEAT office:value-type="string"><text:p>x</text:p></table:table-cell>)";
  const std::string marked =
      R"(<table:table-cellREPEAT><text:p>a|b *c* <text:span>d</text:span></text:p><text:p>second line</text:p></table:table-cell>)";
  const std::string empty = "<table:table-cellREPEAT/>";
  const std::string number = R"(<table:table-cellREPEAT office:value-type="float" office:value="2.5"/>)";
  const std::string span =
      R"(<table:table-cellREPEAT table:number-columns-spanned="2" table:number-rows-spanned="2"><text:p>s</text:p></table:table-cell>)";
  const std::string covered = "<table:covered-table-cellREPEAT/>";
  const std::string heading = R"(<table:table-cellREPEAT><text:h text:outline-level="2">Title</text:h></table:table-cell>)";
  const std::string bookmark = R"(<table:table-cellREPEAT><text:p><text:bookmark text:name="m"/>mark</text:p></table:table-cell>)";
  // Each case mixes repeats with something that could tell the two forms apart: empty and typed
  // cells, header rows, spans over covered cells, trailing empty rows and columns, and headings or
  // bookmarks that claim ids.
  const std::vector<Case> cases = {
      {"300 x 300 of one text cell", {}, {{{{x, 300}}, 300}}},
      {"text, empty and typed cells in one repeated row", {},
       {{{{marked, 100}, {empty, 50}, {number, 149}}, 300}, {{{empty, 20}}, 5}, {{{number, 3}}, 2}}},
      {"repeated header rows", {{{{x, 4}, {number, 2}}, 2}}, {{{{marked, 6}}, 40}}},
      {"spans and covered cells repeated", {},
       {{{{span, 3}, {x, 1}}, 1}, {{{covered, 6}, {x, 1}}, 1}, {{{span, 2}, {covered, 2}, {number, 5}}, 7}}},
      {"trailing empty rows and columns dropped", {}, {{{{x, 5}, {empty, 300}}, 10}, {{{empty, 300}}, 200}}},
      {"headings in repeated cells each claim a slug", {}, {{{{heading, 3}, {x, 2}}, 4}}, true},
      {"bookmarks in repeated cells", {}, {{{{bookmark, 4}}, 3}}, true},
  };
  for (const auto& c : cases) {
    std::string results[2];
    for (const bool expand : {false, true}) {
      std::string table = "<table:table table:name=\"S\">";
      if (!c.header.empty()) table += "<table:table-header-rows>" + repeated_rows(c.header, expand) + "</table:table-header-rows>";
      table += repeated_rows(c.rows, expand) + "</table:table>";
      // results[0] is the compact form and results[1] the written-out one. A text_document case
      // puts the table in a text body, followed by a heading with bookmark t and links to t and to
      // m. That way, slugs and anchors claimed inside repeated cells change what follows.
      results[expand] = c.text_document
                            ? text_md(table + R"(<text:h text:outline-level="1">Title<text:bookmark text:name="t"/></text:h>)"
                                              R"(<text:p><text:a xlink:href="#t">to title</text:a> <text:a xlink:href="#m">to mark</text:a></text:p>)")
                            : convert(ods(table));
    }
    // Both forms must give the same output, character for character.
    EXPECT_EQ(results[0], results[1]) << c.what;
    // The output must contain a table, so two identical errors or two empty results do not pass.
    EXPECT_NE(results[0].find('|'), std::string::npos) << c.what << ": " << results[0];
  }
}

TEST(Odf, TypedValues) {
  struct Case {
    std::string attrs;
    std::string inner;
    std::string shown;
  };
  // A percentage is the value times 100 with format_float's digits, so 0.07 shows as
  // 7.000000000000001% and 0.125 as 12.5%. A currency adds its code when one is given.
  // boolean-value "1" shows TRUE, and "yes" shows FALSE. A cell with its own paragraph shows that
  // text, not the value. Floats follow format_float, dates show as written, and times go through
  // duration_text.
  const std::vector<Case> cases = {
      {R"(office:value-type="percentage" office:value="0.07")", "", "7.000000000000001%"},
      {R"(office:value-type="percentage" office:value="0.125")", "", "12.5%"},
      {R"(office:value-type="currency" office:value="1234.5" office:currency="EUR")", "", "1234.5 EUR"},
      {R"(office:value-type="currency" office:value="1234.5")", "", "1234.5"},
      {R"(office:value-type="boolean" office:boolean-value="1")", "", "TRUE"},
      {R"(office:value-type="boolean" office:boolean-value="yes")", "", "FALSE"},
      {R"(office:value-type="percentage" office:value="0.12")", "<text:p>12%</text:p>", "12%"},
      {R"(office:value-type="float" office:value="1e21")", "", "1000000000000000000000"},
      {R"(office:value-type="float" office:value="+0.0000001")", "", "0.0000001"},
      {R"(office:value-type="float" office:value="-INF")", "", "-inf"},
      {R"(office:value-type="float" office:value="nan")", "", "NaN"},
      {R"(office:value-type="date" office:date-value="2024-01-31")", "", "2024-01-31"},
      {R"(office:value-type="time" office:time-value="PT1H30M")", "", "1:30:00"},
      {R"(office:value-type="string" office:string-value="s")", "", "s"},
  };
  for (const auto& c : cases) {
    // The "k" cell ahead of the typed cell gives each row a known first slot.
    const std::string rows = row(cell("k") + "<table:table-cell " + c.attrs + ">" + c.inner + "</table:table-cell>");
    EXPECT_EQ(grids(ods(sheet(rows))), "h=0\n|k|" + c.shown + "\n") << c.attrs;
  }
}

TEST(Odf, DurationText) {
  // Days turn into hours, so P1DT2H is 26 hours. A leading "-" is kept, and fractional seconds
  // show three places. Years or months other than zero cannot become hours, so P1Y2M comes back as
  // written, while P0Y0M0DT1H converts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PT1H30M", "1:30:00"},  {"PT36H", "36:00:00"},     {"P1DT2H", "26:00:00"}, {"-PT45M", "-0:45:00"},
      {"PT5.5S", "0:00:05.500"}, {"P1Y2M", "P1Y2M"}, {"P0Y0M0DT1H", "1:00:00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(odf::table::duration_text(in), out) << in;
}

TEST(Odf, CheckboxInCell) {
  // The checkbox is declared under office:forms and picked out by its xml:id from the draw:control
  // in the cell. Checked, it shows as "[x] " followed by its label.
  const std::string table =
      R"(<table:table table:name="S"><office:forms><form:form><form:checkbox xml:id="c1" form:current-state="checked" form:label="Done"/>)"
      R"(</form:form></office:forms>)" +
      row(cell("k") + R"(<table:table-cell><draw:control draw:control="c1"/></table:table-cell>)") + "</table:table>";
  EXPECT_EQ(grids(ods(table)), "h=0\n|k|[x] Done\n");
}

std::string odp(const std::string& pages) {
  return package(content("<office:presentation>" + pages + "</office:presentation>"));
}
std::string frame(const std::string& cls, const std::string& paragraphs) {
  // A presentation frame whose text-box holds the given paragraphs, tagged with presentation:class
  // cls.
  return R"(<draw:frame presentation:class=")" + cls + R"("><draw:text-box>)" + paragraphs + "</draw:text-box></draw:frame>";
}

TEST(Odf, Slides) {
  struct Case {
    const char* what;
    std::string page;
    std::string markdown;
  };
  // A title becomes a level-2 heading, with several title paragraphs joined by a space. A subtitle
  // becomes a paragraph, and notes become a block quote. Footer, date-time and page-number frames
  // leave nothing, and neither does an empty title. A shape with text is kept, an empty shape is
  // not, and a formula object becomes display math. Shapes inside a group keep their order. Titles
  // come out before other frames, whatever order they were written in.
  const std::vector<Case> cases = {
      {"title, subtitle and notes",
       frame("title", "<text:p>Results</text:p>") + frame("subtitle", "<text:p>Sub</text:p>") +
           "<presentation:notes>" + frame("notes", "<text:p>Said</text:p>") + "</presentation:notes>",
       "## Results\n\nSub\n\n> Said\n"},
      {"two title paragraphs", frame("title", "<text:p>Q3</text:p><text:p>Summary</text:p>"), "## Q3 Summary\n"},
      {"empty title", frame("title", "<text:p/>"), ""},
      {"running texts", frame("footer", "<text:p>f</text:p>") + frame("date-time", "<text:p>d</text:p>") +
                            frame("page-number", "<text:p>1</text:p>"),
       ""},
      {"shapes", R"(<draw:rect><text:p>boxed</text:p></draw:rect><draw:rect/>)", "boxed\n"},
      {"formula frame", R"(<draw:frame><draw:object><math:math><math:mi>y</math:mi></math:math></draw:object></draw:frame>)",
       "$$\ny\n$$\n"},
      {"groups keep order", R"(<draw:g><draw:rect><text:p>one</text:p></draw:rect></draw:g><draw:rect><text:p>two</text:p></draw:rect>)",
       "one\n\ntwo\n"},
      {"titles first", frame("outline", "<text:p>body</text:p>") + frame("title", "<text:p>T1</text:p>") +
                           frame("title", "<text:p>T2</text:p>"),
       "## T1\n\n## T2\n\nbody\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(odp("<draw:page>" + c.page + "</draw:page>")), c.markdown) << c.what;
  }

  // Object 1 is an office document rather than MathML, so the frame falls back to its image.
  const ZipParts parts = {{"Object 1/content.xml", R"(<office:document-content)" + NS + "/>"}, {"Pictures/r.png", "PNG"}};
  const auto doc = odf::parse(package(
      content(R"(<office:presentation><draw:page><draw:frame><draw:object xlink:href="./Object 1"/>)"
              R"(<draw:image xlink:href="Pictures/r.png"/></draw:frame></draw:page></office:presentation>)"),
      parts));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->blocks.size(), 1u);
  const auto& inlines = std::get<m::block::Paragraph>(doc->blocks[0].value).inlines;
  ASSERT_EQ(inlines.size(), 1u);
  // The page gives one paragraph holding one Image.
  EXPECT_TRUE(std::holds_alternative<m::inline_::Image>(inlines[0].value));
}

TEST(Odf, RepeatBudgetRunsOverTheDocument) {
  // 1,500 x 1,000 positions (and 1,499 more for the repeated rows) per sheet: two fit in the
  // budget of 4,000,000, the third does not, though each would alone.
  const std::string big = row(R"(<table:table-cell table:number-columns-repeated="1000"><text:p>x</text:p></table:table-cell>)",
                              R"( table:number-rows-repeated="1500")");
  // The third sheet makes the whole conversion fail with the budget error, unlike a single
  // oversized sheet below, which is named and skipped.
  EXPECT_EQ(convert(ods(sheet(big, "A") + sheet(big, "B") + sheet(big, "C"))),
            "resource limit exceeded (max_expansion): table repeat expansion exceeds the content budget");
  // Tables of a text document share the budget the same way: the second table's rows are
  // charged (2,600,000 more) before any of its cells is built.
  const std::string wide = row(R"(<table:table-cell table:number-columns-repeated="2000"><text:p>x</text:p></table:table-cell>)",
                               R"( table:number-rows-repeated="1300")");
  // The first table charges 1,501,499 positions, and the second adds 2,000 x 1,300 = 2,600,000,
  // which makes 4,101,499, over 4,000,000.
  EXPECT_EQ(text_md("<table:table>" + big + "</table:table><table:table>" + wide + "</table:table>"),
            "resource limit exceeded (max_expansion): table repeat expansion exceeds the content budget");
}

TEST(Odf, OneSheetTooLargeIsNamedAndTheOthersConvert) {
  // 2,001 x 2,001 positions: past the budget alone; nothing of it is built.
  const std::string huge = row(R"(<table:table-cell table:number-columns-repeated="2001"><text:p>x</text:p></table:table-cell>)",
                               R"( table:number-rows-repeated="2001")");
  // 2,001 x 2,001 = 4,004,001 positions, more than 4,000,000. grids shows no heading for Big, and
  // the sheets on either side still convert.
  EXPECT_EQ(grids(ods(sheet(row(cell("a")), "First") + sheet(huge, "Big") + sheet(row(cell("b")), "Last"))),
            "# First\nh=0\n|a\n# Last\nh=0\n|b\n");
  // In Markdown the skipped sheet leaves a notice with its row and column counts after the First
  // table.
  EXPECT_EQ(convert(ods(sheet(row(cell("a")), "First") + sheet(huge, "Big"))),
            "## First\n\n|  |\n| --- |\n| a |\n\nSheet 'Big' is too large to show: 2001 rows x 2001 columns\n");
}

TEST(Odf, LongStyleChainsResolveOnceEach) {
  // Each style the parent of the next, bold switched on at the root and off at P3: every
  // paragraph gets its own chain's answer, whatever order the chains are asked in.
  std::string styles = R"(<style:style style:name="P0" style:family="paragraph"><style:text-properties fo:font-weight="bold"/></style:style>)";
  constexpr int N = 3000;
  for (int i = 1; i < N; ++i) {
    // Only P3 sets weight normal, so P3 and every style below it lose the bold set at P0.
    styles += R"(<style:style style:name="P)" + std::to_string(i) + R"(" style:family="paragraph" style:parent-style-name="P)" +
              std::to_string(i - 1) + (i == 3 ? R"("><style:text-properties fo:font-weight="normal"/></style:style>)" : R"("/>)");
  }
  // Q is a quote through its parent Quotations, which inherits bold from P1 and P0, so q is both
  // quoted and bold.
  styles += R"(<style:style style:name="Q" style:family="paragraph" style:parent-style-name="Quotations"/>)"
            R"(<style:style style:name="Quotations" style:family="paragraph" style:parent-style-name="P1"/>)";
  std::string body;
  // Asked deepest first, then in mixed order: P2999 and P1500 lie below P3 and are not bold, while
  // P2 and P0 are bold.
  for (const int i : {N - 1, 2, 1500, 0, 3}) body += R"(<text:p text:style-name="P)" + std::to_string(i) + R"(">t)" + std::to_string(i) + "</text:p>";
  body += R"(<text:p text:style-name="Q">q</text:p>)";
  EXPECT_EQ(text_md(body, styles), "t2999\n\n**t2**\n\nt1500\n\n**t0**\n\nt3\n\n> **q**\n");
}

}  // namespace
