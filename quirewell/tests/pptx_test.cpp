// The PresentationML reader: slide list, anchors, notes, the style cascade, text bodies and
// graphic frames, on packages written in the test.
#include <gtest/gtest.h>

#include "docx_support.hpp"

namespace {

using qdocx::rel;
using qdocx::rels;
using testsupport::ZipParts;

// Shared by every root element the helpers write, so the p, a, r, a14, m and c prefixes resolve in
// each part.
const std::string NS =
    R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:a14="http://schemas.microsoft.com/office/drawing/2010/main")"
    R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")"
    R"( xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")";

std::string presentation(const std::string& ids) {
  return "<p:presentation" + NS + "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>";
}
std::string slide(const std::string& shapes) { return "<p:sld" + NS + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>"; }
// The type and idx attributes on this placeholder are what the cascade uses to match layout and
// master shapes.
std::string ph(const std::string& attrs) { return "<p:nvSpPr><p:cNvPr id=\"1\" name=\"s\"/><p:nvPr><p:ph " + attrs + "/></p:nvPr></p:nvSpPr>"; }
// lstStyle is written only when given, after bodyPr and before the paragraphs.
std::string sp(const std::string& paragraphs, const std::string& placeholder = "", const std::string& list_style = "") {
  return "<p:sp>" + placeholder + "<p:txBody><a:bodyPr/>" + (list_style.empty() ? "" : "<a:lstStyle>" + list_style + "</a:lstStyle>") +
         paragraphs + "</p:txBody></p:sp>";
}
std::string para(const std::string& runs, const std::string& ppr = "") { return "<a:p>" + ppr + runs + "</a:p>"; }
std::string run(const std::string& text, const std::string& attrs = "", const std::string& inner = "") {
  // Callers pass attrs with a leading space, as in " b=\"0\"".
  return "<a:r><a:rPr" + attrs + ">" + inner + "</a:rPr><a:t>" + text + "</a:t></a:r>";
}

// A deck of slides ppt/slides/slideN.xml listed in order, with the given further parts.
std::string deck(const std::vector<std::string>& slide_xml, ZipParts extra = {}) {
  std::string ids;
  std::string main_rels;
  ZipParts parts;
  for (std::size_t i = 0; i < slide_xml.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // Slide ids start at 256 and relationship ids at rId1, both in slide order.
    ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
    main_rels += rel("rId" + n, "slide", "slides/slide" + n + ".xml");
    // An empty string keeps the slide listed and related but writes no part, so a missing slide
    // can be tested.
    if (!slide_xml[i].empty()) parts.emplace_back("ppt/slides/slide" + n + ".xml", slide_xml[i]);
  }
  parts.emplace_back("ppt/presentation.xml", presentation(ids));
  parts.emplace_back("ppt/_rels/presentation.xml.rels", rels(main_rels));
  for (auto& part : extra) parts.push_back(std::move(part));
  return testsupport::make_zip(parts);
}

std::string convert(const std::string& bytes) {
  auto result = quirewell::formats::parse(bytes, quirewell::Format::Pptx);
  if (!result) return "error: " + quirewell::error::to_string(result.error());
  return quirewell::render::markdown::document_to_markdown(*result);
}

TEST(PptxPresentation, SlideListAnchorsAndNotes) {
  // The only sldId has no r:id; its relationship id sits in an unqualified id2 attribute. The
  // reader therefore finds no usable entry and reports that the presentation has no slide list,
  // although sldIdLst is present.
  const std::string unqualified = testsupport::make_zip(
      {{"ppt/presentation.xml", presentation(R"(<p:sldId id="256" xmlns:x="urn:x" id2="rId1"/>)")},
       {"ppt/_rels/presentation.xml.rels", rels(rel("rId1", "slide", "slides/slide1.xml"))},
       {"ppt/slides/slide1.xml", slide(sp(para(run("x"))))}});
  EXPECT_EQ(convert(unqualified), "error: malformed document (ppt/presentation.xml): presentation has no slide list");

  // The middle slide's part is missing and is skipped without an error.
  const std::string three = deck({slide(sp(para(run("one")))), "", slide(sp(para(run("three"))))});
  EXPECT_EQ(convert(three), "one\n\nthree\n");
  // The first slide's part is missing and the second has no cSld. With no slide readable, the
  // whole parse fails.
  EXPECT_EQ(convert(deck({"", "<p:sld" + NS + "/>"})), "error: malformed document: no slide in the presentation could be read");

  // A link to slide3.xml becomes "#slide-3" and the target slide gets an <a id> before its text,
  // while an external hyperlink keeps its URL. In the notes, the slide image and slide number
  // placeholders are dropped and only the body text appears, quoted after the slide's content.
  const std::string linked =
      deck({slide(sp(para(run("Go", "", "<a:hlinkClick r:id=\"rL\"/>") + run(" web", "", "<a:hlinkClick r:id=\"rW\"/>")))),
            slide(sp(para(run("two")))), slide(sp(para(run("three"))))},
           {{"ppt/slides/_rels/slide1.xml.rels",
             rels(rel("rL", "slide", "slide3.xml") + rel("rW", "hyperlink", "https://example.test/", true) +
                  rel("rN", "notesSlide", "../notesSlides/notesSlide1.xml"))},
            {"ppt/notesSlides/notesSlide1.xml",
             "<p:notes" + NS + "><p:cSld><p:spTree>" + sp(para(run("image")), ph("type=\"sldImg\"")) +
                 sp(para(run("7")), ph("type=\"sldNum\"")) + sp(para(run("Say hello")), ph("type=\"body\" idx=\"1\"")) +
                 "</p:spTree></p:cSld></p:notes>"}});
  EXPECT_EQ(convert(linked), "[Go](#slide-3)[ web](https://example.test/)\n\n> Say hello\n\ntwo\n\n<a id=\"slide-3\"></a>\n\nthree\n");
}

TEST(PptxCascade, MasterLayoutAndOwnProperties) {
  const std::string master =
      "<p:sldMaster" + NS + "><p:cSld><p:spTree>" + sp("", ph("type=\"body\" idx=\"1\"")) +
      "</p:spTree></p:cSld><p:txStyles><p:bodyStyle><a:lvl1pPr><a:buChar char=\"•\"/><a:defRPr b=\"1\"/></a:lvl1pPr>"
      "<a:lvl9pPr><a:buAutoNum type=\"romanLcPlain\" startAt=\"40000\"/></a:lvl9pPr></p:bodyStyle></p:txStyles></p:sldMaster>";
  // The layout's pic placeholder with idx 7 carries its own level-1 list style, alphaUcParenBoth.
  // The title and body placeholders add nothing.
  const std::string layout = "<p:sldLayout" + NS + "><p:cSld><p:spTree>" + sp("", ph("type=\"title\"")) +
                             sp("", ph("type=\"pic\" idx=\"7\""), "<a:lvl1pPr><a:buAutoNum type=\"alphaUcParenBoth\"/></a:lvl1pPr>") +
                             sp("", ph("type=\"body\" idx=\"1\"")) +
                             "</p:spTree></p:cSld></p:sldLayout>";
  const auto with_layout = [&](const std::string& shapes) {
    return deck({slide(shapes)}, {{"ppt/slides/_rels/slide1.xml.rels", rels(rel("rLay", "slideLayout", "../slideLayouts/l1.xml"))},
                                  {"ppt/slideLayouts/l1.xml", layout},
                                  {"ppt/slideLayouts/_rels/l1.xml.rels", rels(rel("rM", "slideMaster", "../slideMasters/m1.xml"))},
                                  {"ppt/slideMasters/m1.xml", master}});
  };
  // The slide shapes below reach the master's body style through the layout's body placeholder
  // with idx 1.
  const std::string body = ph("type=\"body\" idx=\"1\"");
  struct Case {
    const char* what;
    std::string shapes;
    std::string expected;
  };
  // The master gives level 1 a bullet and bold runs, and b="0" on a run turns bold off. An own
  // buNone removes the bullet but keeps the bold. Idx 7 matches the layout's pic shape even though
  // its type is body. A type the layout lacks still gets "(A)" numbering and bold.
  const std::vector<Case> cases = {
      {"master bullets, bold runs unless turned off", sp(para(run("a") + run("b", " b=\"0\"")) + para(run("c")), body),
       "- **a**b\n- **c**\n"},
      {"own buNone", sp(para(run("a"), "<a:pPr><a:buNone/></a:pPr>"), body), "**a**\n"},
      {"idx matches across types", sp(para(run("x")) + para(run("y")), ph("type=\"body\" idx=\"7\"")), "- (A) **x**\n- (B) **y**\n"},
      {"no idx, a type no layout has", sp(para(run("x")), ph("type=\"obj\"")), "- (A) **x**\n"},
      {"lvl 12 uses level 9", sp(para(run("x"), "<a:pPr lvl=\"12\"/>") + para(run("y"), "<a:pPr lvl=\"12\"/>"), body),
       "- 32767 x\n- 32768 y\n"},
      {"startAt 0 and -3", sp(para(run("x"), R"(<a:pPr><a:buAutoNum type="arabicPeriod" startAt="0"/></a:pPr>)") +
                              para(run("y"), R"(<a:pPr><a:buNone/></a:pPr>)") +
                              para(run("z"), R"(<a:pPr><a:buAutoNum type="arabicPeriod" startAt="-3"/></a:pPr>)"), body),
       "1. **x**\n\n**y**\n\n2. **z**\n"},
  };
  // startAt 0 and startAt -3 both start at 1, and numbering continues to 2 across the buNone
  // paragraph between them.
  for (const auto& c : cases) EXPECT_EQ(convert(with_layout(c.shapes)), c.expected) << c.what;
}

TEST(PptxText, BodiesTitlesPicturesMath) {
  const auto numbered = [](const std::string& type, const std::string& lvl = "0") {
    return "<a:pPr lvl=\"" + lvl + "\"><a:buAutoNum type=\"" + type + "\"/></a:pPr>";
  };
  const std::string bullet = R"(<a:pPr><a:buChar char="-"/></a:pPr>)";
  const std::string pic_no_blip = R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="p" descr="Logo"/></p:nvPicPr></p:pic>)";
  const std::string pic_blank = R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="p" descr=" "/></p:nvPicPr></p:pic>)";
  const std::string equation =
      R"(<a14:m><m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath><m:oMath><m:r><m:t>y</m:t></m:r></m:oMath></m:oMathPara></a14:m>)";
  struct Case {
    const char* what;
    std::string shapes;
    std::string expected;
  };
  // Numbering continues over a plain paragraph, so "c" is 3. A deeper level restarts at 1 while
  // level 0 resumes at 2. Suffixes other than a period become bullet items with the marker in the
  // text. An empty paragraph ends a list. A two-paragraph title joins into one heading with a
  // space.
  const std::vector<Case> cases = {
      {"numbers continue over a plain paragraph",
       sp(para(run("a"), numbered("arabicPeriod")) + para(run("b"), numbered("arabicPeriod")) + para(run("plain")) +
          para(run("c"), numbered("arabicPeriod"))),
       "1. a\n2. b\n\nplain\n\n3. c\n"},
      {"deeper level restarts, level 0 continues",
       sp(para(run("a"), numbered("arabicPeriod")) + para(run("b"), numbered("arabicPeriod", "1")) +
          para(run("c"), numbered("arabicPeriod"))),
       "1. a\n\n   1. b\n\n2. c\n"},
      {"suffixes", sp(para(run("a"), numbered("arabicParenR")) + para(run("b"), numbered("arabicParenR"))) +
                       sp(para(run("c"), numbered("alphaUcParenBoth")) + para(run("d"), numbered("alphaUcParenBoth"))) +
                       sp(para(run("e"), numbered("romanLcPlain")) + para(run("f"), numbered("romanLcPlain"))),
       "- 1\\) a\n- 2\\) b\n\n- (A) c\n- (B) d\n\n- i e\n- ii f\n"},
      {"empty paragraph ends a list", sp(para(run("a"), bullet) + para("<a:endParaRPr/>") + para(run("b"), bullet)),
       "- a\n\n- b\n"},
      {"two-paragraph title", sp(para(run("Top")) + para(run("Line")), ph("type=\"title\"")), "## Top Line\n"},
      {"date, footer, number never show",
       sp(para(run("d")), ph("type=\"dt\"")) + sp(para(run("f")), ph("type=\"ftr\"")) + sp(para(run("n")), ph("type=\"sldNum\"")),
       ""},
      {"picture without blip", pic_no_blip + pic_blank, "Logo\n"},
      {"equation paragraph", sp(para(equation)), "$$\nx\n$$\n\n$$\ny\n$$\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(deck({slide(c.shapes)})), c.expected) << c.what;

  auto model = quirewell::formats::parse(
      deck({slide(sp(para(run("Top")) + para(run("Line")), ph("type=\"title\"")) +
                  sp(para(run("a"), bullet) + para("<a:endParaRPr/>") + para(run("b"), bullet)))}),
      quirewell::Format::Pptx);
  ASSERT_TRUE(model.has_value());
  ASSERT_EQ(model->blocks.size(), 3u);
  // The heading text joins the title's two paragraphs with a space, but its anchor keeps a newline
  // between them.
  EXPECT_EQ(std::get<quirewell::model::block::Heading>(model->blocks[0].value).anchor, "Top\nLine");
  // The empty paragraph splits the bullets into two separate List blocks.
  EXPECT_TRUE(std::holds_alternative<quirewell::model::list::List>(model->blocks[1].value));
  EXPECT_TRUE(std::holds_alternative<quirewell::model::list::List>(model->blocks[2].value));
}

TEST(PptxFrames, TablesObjectsCharts) {
  const auto frame = [](const std::string& inner) {
    return "<p:graphicFrame><a:graphic><a:graphicData>" + inner + "</a:graphicData></a:graphic></p:graphicFrame>";
  };
  const auto tc = [](const std::string& text, const std::string& attrs = "") {
    return "<a:tc" + attrs + "><a:txBody><a:bodyPr/>" + para(run(text)) + "</a:txBody></a:tc>";
  };
  const auto table = [&](const std::string& first_row, const std::string& rows) {
    // firstRow="1" makes the first row the header; otherwise an empty header row is emitted above
    // the data.
    return frame("<a:tbl><a:tblPr firstRow=\"" + first_row + "\"/><a:tblGrid/>" + rows + "</a:tbl>");
  };
  struct Case {
    const char* what;
    std::string shapes;
    std::string expected;
  };
  // A gridSpan of 2 leaves an empty cell, and hMerge drops its cell's text. vMerge cells render
  // empty, and the column count comes from the widest row. A non-numeric gridSpan counts as one
  // column. An oleObj shows its progId. A chart whose part is missing renders nothing; a present
  // chart shows its title in bold.
  const std::vector<Case> cases = {
      {"gridSpan and hMerge", table("1", "<a:tr>" + tc("wide", " gridSpan=\"2\"") + tc("gone", " hMerge=\"1\"") + "</a:tr><a:tr>" +
                                             tc("a") + tc("b") + "</a:tr>"),
       "| wide |  |\n| --- | --- |\n| a | b |\n"},
      {"vMerge under a row span and under nothing, detection decides",
       table("0", "<a:tr>" + tc("tall", " rowSpan=\"2\"") + tc("x") + "</a:tr><a:tr>" + tc("gone", " vMerge=\"1\"") +
                      tc("gone", " vMerge=\"1\"") + tc("z") + "</a:tr>"),
       "|  |  |  |\n| --- | --- | --- |\n| tall | x |  |\n|  |  | z |\n"},
      {"gridSpan x spans one", table("1", "<a:tr>" + tc("a", " gridSpan=\"x\"") + tc("b") + "</a:tr>"), "| a | b |\n| --- | --- |\n"},
      {"object", frame(R"(<p:oleObj progId="Excel.Sheet.12" r:id="rO"/>)"), "Embedded object: Excel.Sheet.12\n"},
      {"missing chart", frame(R"(<c:chart r:id="rGone"/>)"), ""},
      {"chart", frame(R"(<c:chart r:id="rC"/>)"), "**Plan**\n"},
  };
  for (const auto& c : cases) {
    // Every case shares these relationships and parts; each case uses only the ones it needs.
    const std::string bytes =
        deck({slide(c.shapes)}, {{"ppt/slides/_rels/slide1.xml.rels",
                                  rels(rel("rO", "oleObject", "../embeddings/o.bin") + rel("rGone", "chart", "../charts/none.xml") +
                                       rel("rC", "chart", "../charts/c1.xml"))},
                                 {"ppt/embeddings/o.bin", "OLE"},
                                 {"ppt/charts/c1.xml", "<c:chartSpace" + NS + "><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Plan</a:t>"
                                                       "</a:r></a:p></c:rich></c:tx></c:title></c:chart></c:chartSpace>"}});
    EXPECT_EQ(convert(bytes), c.expected) << c.what;
    // For the object case, the embedded part is also exported as the one asset, with the OLE media
    // type.
    if (std::string(c.what) == "object") {
      auto result = quirewell::formats::parse(bytes, quirewell::Format::Pptx);
      ASSERT_TRUE(result.has_value());
      ASSERT_EQ(result->assets.size(), 1u);
      EXPECT_EQ(result->assets[0].media_type, "application/vnd.ms-ole-object");
    }
  }
}

}  // namespace
