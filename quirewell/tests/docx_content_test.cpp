// The WordprocessingML content walkers: paragraphs, runs, fields, toggles, tables, drawings.
#include <gtest/gtest.h>

#include "docx_support.hpp"
#include "support/small_stack.hpp"

namespace {

using namespace qdocx;

// One conversion check: a label that gtest prints on failure, the body XML placed inside the
// document, and the exact converted text. A conversion that fails is expected as its "error: ..."
// string, so failures and successes share one list.
struct Case {
  const char* what;
  std::string body;
  std::string expected;
};

// Each body is packaged together with the same extra parts, then converted. EXPECT_EQ lets every
// remaining case run after one fails, and the label shows which case it was.
void run_cases(const std::vector<Case>& cases, const testsupport::ZipParts& extra = {}) {
  for (const auto& c : cases) EXPECT_EQ(convert(package(c.body, extra)), c.expected) << c.what;
}

// Heading names match regardless of case and of doubled spaces: "HEADING 2" gives level 2 and
// "heading  3" gives level 3. "heading word" is not a heading name, so the base style H2 decides.
// A and B inherit from each other to make a cycle. Bold, Bold2 and Bold3 stack one, two and three
// bold toggles, and NotBold sets bold false on top of Bold. NumHead attaches list 3 to a level-1
// heading.
const std::string STYLES = styles_part(
    R"(<w:style w:styleId="H1"><w:name w:val="Heading 1"/></w:style>)"
    R"(<w:style w:styleId="H2"><w:name w:val="HEADING 2"/></w:style>)"
    R"(<w:style w:styleId="H3"><w:name w:val="heading  3"/></w:style>)"
    R"(<w:style w:styleId="HW"><w:name w:val="heading word"/><w:basedOn w:val="H2"/></w:style>)"
    R"(<w:style w:styleId="T"><w:name w:val="Title"/></w:style>)"
    R"(<w:style w:styleId="A"><w:name w:val="A"/><w:basedOn w:val="B"/></w:style>)"
    R"(<w:style w:styleId="B"><w:name w:val="B"/><w:basedOn w:val="A"/></w:style>)"
    R"(<w:style w:styleId="Q"><w:name w:val="Quotations"/></w:style>)"
    R"(<w:style w:styleId="Code"><w:name w:val="Preformatted Text"/></w:style>)"
    R"(<w:style w:styleId="Bold"><w:rPr><w:b/></w:rPr></w:style>)"
    R"(<w:style w:styleId="Bold2"><w:rPr><w:b/></w:rPr><w:basedOn w:val="Bold"/></w:style>)"
    R"(<w:style w:styleId="Bold3"><w:rPr><w:b/></w:rPr><w:basedOn w:val="Bold2"/></w:style>)"
    R"(<w:style w:styleId="NotBold"><w:rPr><w:b w:val="false"/></w:rPr><w:basedOn w:val="Bold"/></w:style>)"
    R"(<w:style w:styleId="NumHead"><w:name w:val="heading 1"/><w:pPr><w:numPr><w:numId w:val="3"/></w:numPr></w:pPr></w:style>)");

// The extra XML goes inside the level after lvlText; the tests use it to add lvlRestart. No
// w:start is written, and the expected outputs show counting from 1.
std::string lvl(int ilvl, const std::string& format, const std::string& text, const std::string& extra = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:numFmt w:val=\"" + format + "\"/><w:lvlText w:val=\"" + text +
         "\"/>" + extra + "</w:lvl>";
}

// Abstract 1 builds composite text such as "1.2." from two levels. Abstract 2's level 1 has
// lvlRestart 0, so it never resets. Abstract 3 gives "Chapter %1" for headings. Abstract 4 defines
// only a bullet level 0 and a lower-roman level 8. numId 5 reuses abstract 1 so the tests can show
// that two instances keep separate counters.
const std::string NUMBERING = numbering_part(
    R"(<w:abstractNum w:abstractNumId="1">)" + lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%2.") + "</w:abstractNum>" +
    R"(<w:abstractNum w:abstractNumId="2">)" + lvl(0, "decimal", "%1.") +
    lvl(1, "decimal", "%2.", R"(<w:lvlRestart w:val="0"/>)") + "</w:abstractNum>" +
    R"(<w:abstractNum w:abstractNumId="3">)" + lvl(0, "decimal", "Chapter %1") + "</w:abstractNum>" +
    R"(<w:abstractNum w:abstractNumId="4">)" + lvl(0, "bullet", "") + lvl(8, "lowerRoman", "%9)") + "</w:abstractNum>" +
    R"(<w:num w:numId="1"><w:abstractNumId w:val="1"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="2"/></w:num>)"
    R"(<w:num w:numId="3"><w:abstractNumId w:val="3"/></w:num><w:num w:numId="4"><w:abstractNumId w:val="4"/></w:num>)"
    R"(<w:num w:numId="5"><w:abstractNumId w:val="1"/></w:num>)");

TEST(DocxParagraphs, HeadingsRolesAndLists) {
  // The extra properties go before outlineLvl, so a style can be combined with an outline level.
  // Level 0 gives "#" and level 8 gives "######". Level 9 means body text and overrides even a
  // heading style.
  const auto outline = [](const std::string& level, const std::string& extra = "") {
    return p(r("T"), extra + "<w:outlineLvl w:val=\"" + level + "\"/>");
  };
  // In "levels 0,1,1,0,1" the second level-0 item resets level 1, giving 1.1, 1.2 and then 2.1.
  // With restart 0 the level-1 count runs 1, 2 across parents. ilvl 12 is read as level 8, so it
  // counts i), ii) under abstract 4's bullet level. Runs of consecutive quote paragraphs join into
  // one quote, and code paragraphs become a fenced block.
  const std::vector<Case> cases = {
      {"outline 0", outline("0"), "# T\n"},
      {"outline 8", outline("8"), "###### T\n"},
      {"outline 9 beats a heading style", outline("9", style_p("H1")), "T\n"},
      {"style names", p(r("a"), style_p("H2")) + p(r("b"), style_p("H3")) + p(r("c"), style_p("T")),
       "## a\n\n### b\n\n# c\n"},
      {"a name of heading and a word goes on to the base", p(r("a"), style_p("HW")), "## a\n"},
      {"style cycle", p(r("a"), style_p("A")), "error: malformed document: style inheritance cycle at \"A\""},
      {"levels 0,1,1,0,1",
       p(r("a"), num_pr(1, 0)) + p(r("b"), num_pr(1, 1)) + p(r("c"), num_pr(1, 1)) + p(r("d"), num_pr(1, 0)) +
           p(r("e"), num_pr(1, 1)),
       "1. a\n\n   - 1.1. b\n   - 1.2. c\n\n2. d\n\n   - 2.1. e\n"},
      {"restart 0 keeps counting",
       p(r("a"), num_pr(2, 0)) + p(r("b"), num_pr(2, 1)) + p(r("c"), num_pr(2, 0)) + p(r("d"), num_pr(2, 1)),
       "1. a\n\n   1. b\n\n2. c\n\n   2. d\n"},
      {"numbered heading", p(r("Intro"), style_p("NumHead")), "# Chapter 1 Intro\n"},
      {"numId 0 is no list item", p(r("a"), num_pr(0, 0)), "a\n"},
      {"ilvl 12 counts on level 8", p(r("x"), num_pr(4, 12)) + p(r("y"), num_pr(4, 12)), "- i) x\n- ii) y\n"},
      {"two ids of one abstract count apart", p(r("a"), num_pr(1, 0)) + p(r("b"), num_pr(5, 0)),
       "1. a\n\n1. b\n"},
      {"quote and code runs",
       p(r("q1"), style_p("Q")) + p(r("q2"), style_p("Q")) + p(r("c1"), style_p("Code")) + p(r("after")),
       "> q1\n>\n> q2\n\n```\nc1\n```\n\nafter\n"},
  };
  // Every case in this list sees both the styles part and the numbering part.
  run_cases(cases, {{"word/styles.xml", STYLES}, {"word/numbering.xml", NUMBERING}});
}

TEST(DocxRuns, EmphasisFieldsLinksNotesMath) {
  // fld writes a w:fldChar of the given type and instr writes a run of field instruction text.
  // Together they assemble begin/instr/separate/result/end sequences.
  const auto fld = [](const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; };
  const auto instr = [](const std::string& text) { return "<w:r><w:instrText>" + text + "</w:instrText></w:r>"; };
  // A display-math paragraph whose only run is "x". Placed between runs, it should split the
  // surrounding paragraph into three blocks.
  const std::string math = R"(<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>)";
  // Inserted and moveTo text is kept, while deleted and moveFrom text is dropped, so the revisions
  // case reads "in"+"to". A field with no separate shows nothing, and one with no end still shows
  // its result. Bookmark "Intro" becomes anchor id "intro". "_GoBack" gets no anchor, and a link
  // to it is plain text. dstrike alone strikes. Bold styles act as toggles: two cancel, three give
  // bold, an explicit false leaves Bold's setting in place, and an unknown style is ignored.
  const std::vector<Case> cases = {
      {"tab between bold runs", p(R"(<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>)", style_p("Bold")), "**a b**\n"},
      {"revisions", p("<w:ins>" + r("in") + "</w:ins><w:del>" + r("out") + "</w:del><w:moveTo>" + r("to") +
                      "</w:moveTo><w:moveFrom>" + r("from") + "</w:moveFrom>"),
       "into\n"},
      {"PAGE field", p(fld("begin") + instr(" PAGE ") + fld("separate") + r("7") + fld("end")), "7\n"},
      {"field without separate", p(fld("begin") + instr(" PAGE ") + r("7") + fld("end")), ""},
      {"field without end", p(fld("begin") + instr(" PAGE ") + fld("separate") + r("7")), "7\n"},
      {"HYPERLINK field", p(fld("begin") + instr(R"( HYPERLINK "https://example.test/a" )") + fld("separate") + r("word") +
                            fld("end")),
       "[word](https://example.test/a)\n"},
      {"hyperlink with unknown id and anchor",
       p(R"(<w:bookmarkStart w:id="1" w:name="Intro"/>)" + r("x")) +
           p(R"(<w:hyperlink r:id="rId99" w:anchor="Intro">)" + r("go") + "</w:hyperlink>"),
       "<a id=\"intro\"></a>x\n\n[go](#intro)\n"},
      {"hyperlink without target", p(R"(<w:hyperlink r:id="rId99">)" + r("plain") + "</w:hyperlink>"), "plain\n"},
      {"bookmarks",
       p(R"(<w:bookmarkStart w:id="0" w:name="_GoBack"/><w:bookmarkStart w:id="1" w:name="here"/>)" + r("x")) +
           p(R"(<w:hyperlink w:anchor="here">)" + r("a") + R"(</w:hyperlink><w:hyperlink w:anchor="_GoBack">)" + r("b") +
             "</w:hyperlink>"),
       "<a id=\"here\"></a>x\n\n[a](#here)b\n"},
      {"math splits a paragraph", p(r("before") + math + r("after")), "before\n\n$$\nx\n$$\n\nafter\n"},
      {"struck by dstrike", p(r("s", R"(<w:strike w:val="0"/><w:dstrike/>)")), "~~s~~\n"},
      {"strike 0 alone", p(r("s", R"(<w:strike w:val="0"/>)")), "s\n"},
      {"two bold styles cancel", p(r("x", R"(<w:rStyle w:val="Bold2"/>)")), "x\n"},
      {"three bold styles", p(r("x", R"(<w:rStyle w:val="Bold3"/>)")), "**x**\n"},
      {"false does not flip", p(r("x", R"(<w:rStyle w:val="NotBold"/>)")), "**x**\n"},
      {"unknown style", p(r("x", R"(<w:rStyle w:val="Nope"/>)")), "x\n"},
      {"ruby keeps its base and gives the reading after it",
       p(R"(<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val="distributeSpace"/><w:hps w:val="10"/></w:rubyPr>)"
         R"(<w:rt><w:r><w:rPr><w:sz w:val="10"/></w:rPr><w:t>とうきょう</w:t></w:r></w:rt>)"
         R"(<w:rubyBase><w:r><w:t>東京</w:t></w:r></w:rubyBase></w:ruby></w:r>)"),
       "東京(とうきょう)\n"},
      {"ruby without a reading", p(R"(<w:r><w:ruby><w:rt/><w:rubyBase>)" + r("base", "<w:b/>") + "</w:rubyBase></w:ruby></w:r>"),
       "**base**\n"},
  };
  // Only the styles part is needed here.
  run_cases(cases, {{"word/styles.xml", STYLES}});

  // Note references are checked on the parsed model, not on text. Footnote id 2 becomes "fn2" and
  // endnote id 2 becomes "en2", so equal ids in the two note parts stay distinct.
  auto result = quirewell::formats::parse(
      package(p(R"(<w:r><w:footnoteReference w:id="2"/><w:endnoteReference w:id="2"/></w:r>)")), quirewell::Format::Docx);
  ASSERT_TRUE(result.has_value());
  const auto& para = std::get<quirewell::model::block::Paragraph>(result->blocks.at(0).value);
  ASSERT_EQ(para.inlines.size(), 2u);
  EXPECT_EQ(std::get<quirewell::model::inline_::NoteRef>(para.inlines[0].value).id, "fn2");
  EXPECT_EQ(std::get<quirewell::model::inline_::NoteRef>(para.inlines[1].value).id, "en2");
}

// Both the document defaults and the Bold paragraph style switch bold on, and the two settings
// toggle each other off. The styled paragraph is therefore plain, while the unstyled one inherits
// bold from the defaults.
TEST(DocxRuns, BoldDefaultsUnderABoldParagraphStyleGivePlainText) {
  const std::string bold_defaults = styles_part(
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:b/></w:rPr></w:rPrDefault></w:docDefaults>)"
      R"(<w:style w:styleId="Bold"><w:rPr><w:b/></w:rPr></w:style>)");
  EXPECT_EQ(convert(package(p(r("x"), style_p("Bold")) + p(r("y")), {{"word/styles.xml", bold_defaults}})), "x\n\n**y**\n");
}

// The tcPr element is written only when properties are given. Each cell holds one paragraph with
// one run.
std::string tc(const std::string& text, const std::string& props = "") {
  return "<w:tc>" + (props.empty() ? "" : "<w:tcPr>" + props + "</w:tcPr>") + p(r(text)) + "</w:tc>";
}
// The trPr element is written only when properties are given, for example tblHeader or gridBefore.
std::string tr(const std::string& cells, const std::string& props = "") {
  return "<w:tr>" + (props.empty() ? "" : "<w:trPr>" + props + "</w:trPr>") + cells + "</w:tr>";
}
std::string tbl(const std::string& rows) { return "<w:tbl>" + rows + "</w:tbl>"; }

// A table without tblHeader still gets a Markdown header, but it is an empty one. Continuation
// cells of a vertical merge lose their text ("lost") and come out as empty cells. A continuation
// in the first row has nothing above it, so it stays an ordinary cell. Only the first tblHeader
// row becomes the header, and later ones fall into the body. An hMerge cell's text joins the cell
// before it with <br>, and its own slot stays empty.
TEST(DocxTables, FillersSpansAndMerges) {
  const std::string restart = R"(<w:vMerge w:val="restart"/>)";
  const std::string cont = "<w:vMerge/>";
  const std::vector<Case> cases = {
      {"no rows", tbl("<w:tblPr/>"), ""},
      {"header row and body", tbl(tr(tc("H1") + tc("H2"), "<w:tblHeader/>") + tr(tc("a") + tc("b"))),
       "| H1 | H2 |\n| --- | --- |\n| a | b |\n"},
      {"gridBefore 2", tbl(tr(tc("x"), R"(<w:gridBefore w:val="2"/>)") + tr(tc("a") + tc("b") + tc("c"))),
       "|  |  |  |\n| --- | --- | --- |\n|  |  | x |\n| a | b | c |\n"},
      {"gridSpan 0 spans one", tbl(tr(tc("x", R"(<w:gridSpan w:val="0"/>)") + tc("y")) + tr(tc("a") + tc("b"))),
       "| x | y |\n| --- | --- |\n| a | b |\n"},
      {"vertical merge over three rows",
       tbl(tr(tc("top", restart) + tc("1")) + tr(tc("lost", cont) + tc("2")) + tr(tc("lost", cont) + tc("3"))),
       "|  |  |\n| --- | --- |\n| top | 1 |\n|  | 2 |\n|  | 3 |\n"},
      {"continuation in the first row is ordinary", tbl(tr(tc("first", cont) + tc("b")) + tr(tc("c") + tc("d"))),
       "| first | b |\n| --- | --- |\n| c | d |\n"},
      {"continuation starting mid-span",
       tbl(tr(tc("wide", R"(<w:gridSpan w:val="2"/>)" + restart) + tc("z")) +
           tr(tc("a") + tc("lost", cont) + tc("y"))),
       "|  |  |  |  |  |\n| --- | --- | --- | --- | --- |\n| wide |  | z |  |  |\n|  |  | a |  | y |\n"},
      {"two header rows", tbl(tr(tc("A") + tc("B"), "<w:tblHeader/>") + tr(tc("C") + tc("D"), "<w:tblHeader/>") + tr(tc("1") + tc("2"))),
       "| A | B |\n| --- | --- |\n| C | D |\n| 1 | 2 |\n"},
      {"hMerge joins cells", tbl(tr(tc("one") + tc("two", "<w:hMerge/>") + tc("x")) + tr(tc("a") + tc("b") + tc("c"))),
       "|  |  |  |\n| --- | --- | --- |\n| one<br>two |  | x |\n| a | b | c |\n"},
  };
  run_cases(cases);
}

TEST(DocxTables, FillersAreCappedAndTheGridBounded) {
  // gridBefore 5000 is capped. The row holds 1001 cells: 1000 fillers plus "x".
  auto result = quirewell::formats::parse(package(tbl(tr(tc("x"), R"(<w:gridBefore w:val="5000"/>)"))), quirewell::Format::Docx);
  ASSERT_TRUE(result.has_value());
  const auto& table = std::get<quirewell::model::table::Table>(result->blocks.at(0).value);
  EXPECT_EQ(table.rows.at(0).size(), 1001u);

  std::string rows;
  // 4001 rows of 1000 fillers each make 4,001,000 grid cells. The reader rejects this with the
  // max_table_grid limit, not by building the table.
  for (int i = 0; i < 4001; ++i) rows += R"(<w:tr><w:trPr><w:gridBefore w:val="1000"/></w:trPr></w:tr>)";
  EXPECT_EQ(convert(package(tbl(rows))), "error: resource limit exceeded (max_table_grid): table grid exceeds the content budget");
}

TEST(DocxDrawings, TextBoxesPicturesObjectsChartsDiagrams) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  // Wraps graphic data in an inline drawing. The optional descr becomes the picture's description,
  // which the conversion uses as its text.
  const auto drawing = [](const std::string& inner, const std::string& descr = "") {
    return "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"p\"" + (descr.empty() ? "" : " descr=\"" + descr + "\"") +
           "/><a:graphic><a:graphicData>" + inner + "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
  };
  // rGone names a part absent from the package, and rBad names a chart part that is truncated XML.
  const std::string doc_rels = rels(rel("rPic", "image", "media/logo.png") + rel("rGone", "image", "media/none.png") +
                                    rel("rChart", "chart", "charts/chart1.xml") + rel("rDm", "diagramData", "diagrams/data1.xml") +
                                    rel("rOle", "oleObject", "embeddings/sheet.bin") + rel("rBad", "chart", "charts/bad.xml"));
  // The North series has two categories and two values, and South has a single value and no
  // categories. The expected table uses categories as rows and series as columns, leaving South's
  // Q2 cell blank.
  const std::string chart = "<c:chartSpace" + NS +
                            "><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title>"
                            "<c:plotArea><c:barChart>"
                            "<c:ser><c:tx><c:v>North</c:v></c:tx><c:cat><c:strCache><c:pt><c:v>Q1</c:v></c:pt><c:pt><c:v>Q2</c:v></c:pt>"
                            "</c:strCache></c:cat><c:val><c:numCache><c:pt><c:v>1</c:v></c:pt><c:pt><c:v>2</c:v></c:pt></c:numCache></c:val></c:ser>"
                            "<c:ser><c:tx><c:v>South</c:v></c:tx><c:val><c:numCache><c:pt><c:v>3</c:v></c:pt></c:numCache></c:val></c:ser>"
                            "</c:barChart></c:plotArea></c:chart></c:chartSpace>";
  // A point with two paragraphs becomes one item, "Plan Build". A point with only a space is
  // dropped.
  const std::string diagram = "<dgm:dataModel" + NS +
                              "><dgm:ptLst><dgm:pt><dgm:t><a:p><a:r><a:t>Plan</a:t></a:r></a:p><a:p><a:r><a:t>Build</a:t></a:r></a:p></dgm:t></dgm:pt>"
                              "<dgm:pt><dgm:t><a:p><a:r><a:t> </a:t></a:r></a:p></dgm:t></dgm:pt>"
                              "<dgm:pt><dgm:t><a:p><a:r><a:t>Ship</a:t></a:r></a:p></dgm:t></dgm:pt></dgm:ptLst></dgm:dataModel>";
  const std::string text_box = "<w:txbxContent>" + p(r("boxed")) + "</w:txbxContent>";
  // A text box takes precedence over a picture in the same graphic. Alternate content is read
  // once, not from both Choice and Fallback. A list inside a text box shares the body's counter
  // (1, 2, 3) yet is emitted as its own paragraph. A missing picture falls back to its
  // description, or to nothing. An unreadable chart yields nothing, not an error. A chart inside a
  // hyperlink breaks out as blocks after the link text.
  const std::vector<Case> cases = {
      {"text box wins over a picture", p(drawing("<wps:wsp xmlns:wps=\"x\"><wps:txbx>" + text_box + "</wps:txbx></wps:wsp>" +
                                                 "<a:blip r:embed=\"rPic\"/>")),
       "boxed\n"},
      {"text box in alternate content read once",
       p("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>" + text_box +
         "</w:drawing></mc:Choice><mc:Fallback><w:pict>" + text_box + "</w:pict></mc:Fallback></mc:AlternateContent></w:r>"),
       "boxed\n"},
      {"a list in a text box stays apart",
       p(r("outer"), num_pr(1, 0)) + p("<w:r><w:pict><w:txbxContent>" + p(r("inner"), num_pr(1, 0)) + "</w:txbxContent></w:pict></w:r>") +
           p(r("next"), num_pr(1, 0)),
       "1. outer\n\n2. inner\n\n3. next\n"},
      {"picture", p(drawing("<a:blip r:embed=\"rPic\"/>", "Logo")), "Logo\n"},
      {"missing picture with description", p(drawing("<a:blip r:embed=\"rGone\"/>", "Logo")), "Logo\n"},
      {"missing picture without description", p(drawing("<a:blip r:embed=\"rGone\"/>")), ""},
      {"embedded object", p("<w:r><w:object><o:OLEObject ProgID=\"Excel.Sheet.12\" r:id=\"rOle\"/></w:object></w:r>"),
       "Embedded object: Excel.Sheet.12\n"},
      {"chart", p(drawing("<c:chart r:id=\"rChart\"/>")),
       "**Sales**\n\n|  | North | South |\n| --- | --- | --- |\n| Q1 | 1 | 3 |\n| Q2 | 2 |  |\n"},
      {"unreadable chart", p(drawing("<c:chart r:id=\"rBad\"/>")), ""},
      {"hyperlink around a chart",
       p(R"(<w:hyperlink w:anchor="x">)" + r("see") + drawing("<c:chart r:id=\"rChart\"/>") + "</w:hyperlink>"),
       "see\n\n**Sales**\n\n|  | North | South |\n| --- | --- | --- |\n| Q1 | 1 | 3 |\n| Q2 | 2 |  |\n"},
      {"diagram", p(drawing("<dgm:relIds r:dm=\"rDm\"/>")), "- Plan Build\n- Ship\n"},
  };
  // The numbering part is included for the list-in-text-box case.
  run_cases(cases, {{"word/_rels/document.xml.rels", doc_rels},
                    {"word/media/logo.png", png},
                    {"word/charts/chart1.xml", chart},
                    {"word/charts/bad.xml", "<c:chartSpace"},
                    {"word/diagrams/data1.xml", diagram},
                    {"word/embeddings/sheet.bin", "OLE"},
                    {"word/numbering.xml", NUMBERING}});
}

// The picture and the OLE object each become an asset, in document order. The object has no
// ProgID, so its alt text falls back to "object", and its image source refers to the asset.
TEST(DocxDrawings, PicturesAndObjectsAreKeptAsAssets) {
  const std::string bytes = package(
      p("<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" descr=\"Logo\"/><a:blip r:embed=\"rPic\"/></wp:inline></w:drawing></w:r>"
        "<w:r><w:object><o:OLEObject r:id=\"rOle\"/></w:object></w:r>"),
      {{"word/_rels/document.xml.rels", rels(rel("rPic", "image", "media/logo.png") + rel("rOle", "oleObject", "e/o.bin"))},
       {"word/media/logo.png", "PNG"},
       {"word/e/o.bin", "OLE"}});
  auto result = quirewell::formats::parse(bytes, quirewell::Format::Docx);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->assets.size(), 2u);
  EXPECT_EQ(result->assets[0].name, "word/media/logo.png");
  EXPECT_EQ(result->assets[0].media_type, "image/png");
  EXPECT_EQ(result->assets[1].media_type, "application/vnd.ms-ole-object");
  const auto& para = std::get<quirewell::model::block::Paragraph>(result->blocks.at(0).value);
  const auto& object = std::get<quirewell::model::inline_::Image>(para.inlines.at(1).value);
  EXPECT_EQ(object.alt, "Embedded object: object");
  EXPECT_TRUE(std::holds_alternative<quirewell::model::inline_::ImageSource::Asset>(object.source.value));
}

// Deep nesting is parsed under testsupport::run_on_small_stack: 80 nested tables, 40 nested text
// boxes, and 100000 HYPERLINK fields left open before their ends. Each body must both finish and
// succeed.
TEST(DocxDeep, NestedTablesTextBoxesAndFieldsOnASmallStack) {
  std::string tables = p(r("core"));
  std::string boxes = p(r("core"));
  for (int i = 0; i < 80; ++i) tables = "<w:tbl><w:tr><w:tc>" + tables + "</w:tc></w:tr></w:tbl>";
  for (int i = 0; i < 40; ++i) boxes = "<w:p><w:r><w:pict><w:txbxContent>" + boxes + "</w:txbxContent></w:pict></w:r></w:p>";
  std::string fields;
  for (int i = 0; i < 100000; ++i) {
    fields += R"(<w:r><w:fldChar w:fldCharType="begin"/><w:instrText>HYPERLINK "https://e.test/"</w:instrText><w:fldChar w:fldCharType="separate"/></w:r>)";
  }
  fields += r("deep");
  for (int i = 0; i < 100000; ++i) fields += R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  for (const std::string& body : {tables, boxes, p(fields)}) {
    const std::string bytes = package(body);
    std::optional<quirewell::formats::ParseResult> result;
    // result is assigned inside the lambda, so ASSERT_TRUE confirms that the call completed;
    // result->has_value() then confirms that it returned no error.
    testsupport::run_on_small_stack([&] { result = quirewell::formats::parse(bytes, quirewell::Format::Docx); });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value()) << quirewell::error::to_string(result->error());
  }
}

}  // namespace
