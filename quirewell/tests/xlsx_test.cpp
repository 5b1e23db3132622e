/*
 * Tests conversion of XML spreadsheet packages built by workbook_package, where each sheet is
 * given as the body of its worksheet part, and compares the markdown from convert. The cases cover
 * which sheets get headings and tables, and the workbook-wide grid and text budgets that keep
 * counting across sheets. They also cover cell and row addresses when r is missing, merges, hidden
 * rows and columns, date systems and styles, and the part-name helpers. The last test reads
 * checkboxes from a drawing part linked through the sheet's relationships.
 */
#include <gtest/gtest.h>

#include "formats/sheet/parts.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/render/markdown.hpp"
#include "sheet_builders.hpp"

namespace {

using quirewell::Format;
using quirewell_test::XlsxSheet;
using quirewell_test::convert;
using quirewell_test::one;
using quirewell_test::workbook_package;

// An empty attrs still leaves a space after the tag name.
std::string cell(const std::string& attrs, const std::string& inner = "") { return "<c " + attrs + ">" + inner + "</c>"; }
std::string sheet_data(const std::string& rows) { return "<sheetData>" + rows + "</sheetData>"; }
std::string v(const std::string& text) { return "<v>" + text + "</v>"; }

TEST(XlsxWorkbook, SheetShape) {
  // An inline-string cell at A1 that most cases below reuse.
  const std::string a1 = sheet_data("<row r=\"1\">" + cell("r=\"A1\" t=\"inlineStr\"", "<is><t>x</t></is>") + "</row>");
  // One visible and one hidden sheet: a table, no heading.
  EXPECT_EQ(convert(workbook_package({{"S1", a1}, {"S2", a1, "hidden"}})), one("x"));
  // Two visible, the first empty: only the second's heading and table.
  EXPECT_EQ(convert(workbook_package({{"Sheet1", ""}, {"Sheet2", a1}})), "## Sheet2\n\n" + one("x"));
  // The only selected sheet missing; then beside a readable one.
  EXPECT_EQ(convert(workbook_package({{"Gone", "", "", false}})),
            "error: malformed document: no sheet in the workbook could be read");
  // The missing sheet is skipped, yet Here keeps its heading because two sheets were listed.
  EXPECT_EQ(convert(workbook_package({{"Gone", "", "", false}, {"Here", a1}})), "## Here\n\n" + one("x"));
  // All hidden: empty document. An External sheet is dropped before the heading rule.
  EXPECT_EQ(convert(workbook_package({{"H", a1, "hidden"}, {"V", a1, "veryHidden"}})), "");
  // Ext has its last flag set; it is dropped before headings are decided, so Here gets none.
  EXPECT_EQ(convert(workbook_package({{"Ext", "", "", false, true}, {"Here", a1}})), one("x"));
  // A boolean.
  EXPECT_EQ(convert(workbook_package({{"S", sheet_data("<row>" + cell("t=\"b\"", v("1")) + cell("t=\"b\"", v("false")) + "</row>")}})),
            "|  |  |\n| --- | --- |\n| TRUE | FALSE |\n");
}

TEST(XlsxWorkbook, GridBudgetRunsOverTheWorkbook) {
  // Two sheets of 2,000 x 1,000 (A1 and ALL2000) pass; a third one-cell sheet fails.
  const std::string big = sheet_data("<row r=\"1\">" + cell("r=\"A1\"", v("1")) + "</row><row r=\"2000\">" + cell("r=\"ALL2000\"", v("2")) + "</row>");
  const std::string small = sheet_data("<row>" + cell("", v("1")) + "</row>");
  EXPECT_EQ(convert(workbook_package({{"A", big}, {"B", big}, {"C", small}})),
            "error: resource limit exceeded (max_grid_slots): workbook extent covers 4000001 grid positions");
  // A one-cell sheet and one of A1 and BXX2000 (2,000 x 2,000).
  const std::string wide = sheet_data("<row r=\"1\">" + cell("r=\"A1\"", v("1")) + "</row><row r=\"2000\">" + cell("r=\"BXX2000\"", v("2")) + "</row>");
  // BXX is 2 * 676 + 24 * 26 + 24 = 2000, so B spans 2,000 x 2,000 = 4,000,000, and with A's one
  // cell the total is 4,000,001.
  EXPECT_EQ(convert(workbook_package({{"A", small}, {"B", wide}})),
            "error: resource limit exceeded (max_grid_slots): workbook extent covers 4000001 grid positions");
  // One shared string of 1 MiB shown by 257 cells passes the text budget of 256 MiB.
  std::string rows;
  // Every cell shows string 0, so text is counted for each cell shown: 257 x 1 MiB is 1 MiB more
  // than the budget.
  for (int i = 1; i <= 257; ++i) rows += "<row r=\"" + std::to_string(i) + "\">" + cell("t=\"s\"", v("0")) + "</row>";
  EXPECT_EQ(convert(workbook_package({{"S", sheet_data(rows)}}, {{"xl/sharedStrings.xml", quirewell_test::shared_strings_part(
                                                                                         {"<t>" + std::string(1024 * 1024, 'a') + "</t>"})}})),
            "error: resource limit exceeded (max_sheet_text_bytes): workbook cell text exceeds the content budget");
}

TEST(XlsxWorkbook, OneSheetTooLargeIsNamedAndTheOthersConvert) {
  // Cells in the four corners of 4,096 x 4,096: past the grid limit by itself, so the sheet is
  // named in its place and the other sheets still convert (and still count on the budget).
  const std::string corners = sheet_data(
      "<row r=\"1\">" + cell("r=\"A1\"", v("1")) + cell("r=\"FAN1\"", v("2")) + "</row><row r=\"4096\">" +
      cell("r=\"A4096\"", v("3")) + cell("r=\"FAN4096\"", v("4")) + "</row>");
  const std::string small = sheet_data("<row>" + cell("", v("1")) + "</row>");
  // FAN is column 6 * 676 + 1 * 26 + 14 = 4096, so Sparse spans 16,777,216 positions; a line
  // naming it takes its place, and Small keeps its heading.
  EXPECT_EQ(convert(workbook_package({{"Sparse", corners}, {"Small", small}})),
            "Sheet 'Sparse' is too large to show: 4096 rows x 4096 columns\n\n## Small\n\n" + one("1"));
  // Alone, the note still ends with a newline, and nothing follows it.
  EXPECT_EQ(convert(workbook_package({{"Sparse", corners}})), "Sheet 'Sparse' is too large to show: 4096 rows x 4096 columns\n");
}

TEST(XlsxWorkbook, CellsRowsAndMerges) {
  struct Case {
    const char* what;
    std::string body;
    std::string markdown;
  };
  const std::vector<Case> cases = {
      {"a cell without r after C lands in D",
       sheet_data("<row>" + cell("r=\"C1\"", v("1")) + cell("", v("2")) + "</row>"), "|  |  |\n| --- | --- |\n| 1 | 2 |\n"},
      {"a row without r after row 5 is row 6; r=0 is no r",
       sheet_data("<row r=\"5\">" + cell("", v("5")) + "</row><row>" + cell("", v("6")) + "</row><row r=\"0\">" + cell("", v("7")) + "</row>"),
       "|  |\n| --- |\n| 5 |\n| 6 |\n| 7 |\n"},
      {"rows above 1,048,576 skipped with their cells",
       sheet_data("<row r=\"1\">" + cell("", v("1")) + "</row><row r=\"1048577\">" + cell("", v("2")) + "</row>"), one("1")},
      {"bad shared index, boolean yes, unparsable number",
       sheet_data("<row>" + cell("", v("1")) + cell("t=\"s\"", v("9")) + cell("t=\"b\"", v("yes")) + cell("", v("abc")) + "</row>"), one("1")},
      {"1e3 without format; ISO date kept; error literal",
       sheet_data("<row>" + cell("", v("1e3")) + cell("t=\"d\"", v("2023-03-15T00:00:00")) + cell("t=\"e\"", v("#DIV/0!")) + "</row>"),
       "|  |  |  |\n| --- | --- | --- |\n| 1000 | 2023-03-15T00:00:00 | #DIV/0! |\n"},
      {"two cells with one r keep the second",
       sheet_data("<row>" + cell("r=\"A1\"", v("1")) + cell("r=\"A1\"", v("2")) + "</row>"), one("2")},
      {"a one-cell merge ignored, a reversed merge normalised",
       sheet_data("<row>" + cell("", v("1")) + cell("", v("2")) + "</row><row>" + cell("", v("3")) + cell("", v("4")) + "</row>") +
           "<mergeCells><mergeCell ref=\"A1:A1\"/><mergeCell ref=\"B2:A2\"/></mergeCells>",
       "|  |  |\n| --- | --- |\n| 1 | 2 |\n| 3 |  |\n"},
      {"hidden rows and columns left out",
       "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols>" +
           sheet_data("<row>" + cell("", v("1")) + cell("", v("2")) + cell("", v("3")) + "</row><row hidden=\"true\">" + cell("", v("4")) +
                "</row>"),
       "|  |  |\n| --- | --- |\n| 1 | 3 |\n"},
  };
  // Each body is the only sheet S, so the tables come without a heading; on failure the case's
  // description is printed.
  for (const auto& c : cases) EXPECT_EQ(convert(workbook_package({{"S", c.body}})), c.markdown) << c.what;
}

TEST(XlsxWorkbook, WorkbookPartAndDates) {
  // Root named otherwise, or in another namespace.
  for (const std::string root : {"<book xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>", "<workbook xmlns=\"urn:x\"/>"}) {
    // A package whose main part is a bare root element; a wrong local name and a wrong namespace
    // both fail the workbook check.
    const auto bytes = testsupport::make_zip(
        {{"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r1\" "
                         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                         "Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml", root}});
    EXPECT_EQ(convert(bytes), "error: malformed document: main part is not a workbook");
  }
  // Cell format 1 uses custom format 164 and cell format 2 uses the built-in id 14.
  const std::string styles = std::string("<styleSheet xmlns=\"") + quirewell_test::SML_NS +
                             "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
                             "<cellXfs><xf/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  // Serial 100 with cell format 1.
  const std::string dated = sheet_data("<row>" + cell("s=\"1\"", v("100")) + "</row>");
  // " 1 " is read as true despite the spaces: 100 days after 1904-01-01 is 1904-04-10.
  EXPECT_EQ(convert(workbook_package({{"S", dated}}, {{"xl/styles.xml", styles}}, "<workbookPr date1904=\" 1 \"/>")), one("1904-04-10"));
  // "TRUE" does not select 1904 here, so the 1900 system gives 1900-04-09 for the same serial.
  EXPECT_EQ(convert(workbook_package({{"S", dated}}, {{"xl/styles.xml", styles}}, "<workbookPr date1904=\"TRUE\"/>")), one("1900-04-09"));
  // Shared strings from rich runs, a phonetic run left out; text through a text format.
  EXPECT_EQ(convert(workbook_package(
                {{"S", sheet_data("<row>" + cell("t=\"s\"", v("0")) + "</row>")}},
                {{"xl/sharedStrings.xml", quirewell_test::shared_strings_part({"<r><t>ab</t></r><r><t>cd</t></r><rPh><t>zz</t></rPh>"})}})),
            one("abcd"));
}

TEST(XlsxWorkbook, PartHelpers) {
  namespace xlsx = quirewell::formats::sheet::xlsx;
  const quirewell::package::relationships::Relationships none;
  // With no relationship of that type, the default name goes beside the workbook part: in its
  // folder, or at the root when it has none.
  EXPECT_EQ(xlsx::sibling_part_name(none, "xl/workbook.xml", xlsx::SHARED_STRINGS_REL, "sharedStrings.xml"), "xl/sharedStrings.xml");
  EXPECT_EQ(xlsx::sibling_part_name(none, "workbook.xml", xlsx::STYLES_REL, "styles.xml"), "styles.xml");
  // Three cell formats: numFmtId 14, numFmtId "+14", and none.
  auto doc = quirewell::package::xml::parse_xml(std::string("<styleSheet xmlns=\"") + quirewell_test::SML_NS +
                                                "\"><cellXfs><xf numFmtId=\"14\"/><xf numFmtId=\"+14\"/><xf/></cellXfs></styleSheet>");
  ASSERT_TRUE(doc);
  const auto styles = xlsx::read_styles(*doc);
  ASSERT_EQ(styles.formats.size(), 3u);
  // The first two share one format object, so "+14" is read as 14; the xf without numFmtId has no
  // format.
  EXPECT_NE(styles.formats[0].format, nullptr);
  EXPECT_EQ(styles.formats[0].format, styles.formats[1].format);
  EXPECT_EQ(styles.formats[2].format, nullptr);
}

std::string vml(const std::string& shapes) {
  // Wraps the shapes in a root that declares the v and x prefixes they use.
  return "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">" + shapes + "</xml>";
}

std::string box(const std::string& anchor, const std::string& checked, const std::string& label, const std::string& style = "") {
  // One checkbox shape: the style attribute, the textbox label, then client data with the anchor
  // list and an optional Checked element.
  return "<v:shape style=\"" + style + "\"><v:textbox>" + label + "</v:textbox><x:ClientData ObjectType=\"Checkbox\"><x:Anchor>" +
         anchor + "</x:Anchor>" + checked + "</x:ClientData></v:shape>";
}

TEST(XlsxWorkbook, VmlCheckboxes) {
  // Two relationships of the drawing type point at the same part, one relative to the worksheet
  // folder and one absolute.
  const std::string sheet_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"v1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" "
      "Target=\"../drawings/vmlDrawing1.vml\"/>"
      "<Relationship Id=\"v2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" "
      "Target=\"/xl/drawings/vmlDrawing1.vml\"/></Relationships>";
  // The first anchor's first and third numbers, column 1 and row 2, place it on B3 beside Done;
  // Checked " 1 " with spaces counts as checked, and the label's fonts and line break join into
  // "Yes please".
  const std::string shapes = box("1, 15, 2, 10, 3, 15, 4, 10", "<x:Checked> 1 </x:Checked>", "<div><font>Ye</font><font>s</font> <br/>\n please</div>") +
                             box("0, 0, 0, 0", "<x:Checked>2</x:Checked>", "skipped") + box("0, 0, 0, 0", "", "off") +
                             box("0, 0, 0, 0", "", "hidden", "position:absolute; visibility: hidden");
  const std::string body = sheet_data("<row r=\"3\">" + cell("r=\"B3\" t=\"inlineStr\"", "<is><t>Done</t></is>") + "</row>");
  const auto bytes = workbook_package({{"S", body}}, {{"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels},
                                                       {"xl/drawings/vmlDrawing1.vml", vml(shapes)}});
  // The unchecked box puts "[ ] off" in A1, which holds no cell; Checked 2, the hidden shape and
  // the second relationship to the same part add nothing.
  EXPECT_EQ(convert(bytes), "|  |  |\n| --- | --- |\n| [ ] off |  |\n|  |  |\n|  | Done [x] Yes please |\n");
}

}  // namespace
