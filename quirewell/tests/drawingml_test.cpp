// Chart and diagram parts as blocks.
#include <gtest/gtest.h>

#include "quirewell/package/xml.hpp"
#include "quirewell/render/markdown.hpp"
#include "quirewell/shared/drawingml.hpp"

namespace {

namespace dml = quirewell::shared::drawingml;

// Binds the c: and a: prefixes that every chart fragment and drawing-text wrapper below uses, so
// element names resolve in parse_xml.
const std::string NS = R"( xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")"
                       R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";

// Wraps the blocks in an otherwise empty Document, so they go through the same markdown renderer
// as a full conversion.
std::string markdown_of(const std::vector<quirewell::model::block::Block>& blocks) {
  quirewell::model::Document document;
  document.blocks = blocks;
  return quirewell::render::markdown::document_to_markdown(document);
}

// Builds a numCache under `holder` with `count` points valued 1 to count; for example
// values("val", 2) gives the points 1 and 2.
std::string values(const std::string& holder, int count) {
  std::string xml = "<c:" + holder + "><c:numCache>";
  for (int i = 0; i < count; ++i) xml += "<c:pt><c:v>" + std::to_string(i + 1) + "</c:v></c:pt>";
  return xml + "</c:numCache></c:" + holder + ">";
}

// Series A has three categories and three values, but B has only two values, so B's cell in the
// third row is expected empty. The category axis title "Quarter" heads the first column, and the
// chart title comes before the table as a bold paragraph.
TEST(DrawingMl, ChartTableWithAxisTitleAndShortSeries) {
  const std::string xml = "<c:chartSpace" + NS +
                          "><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title>"
                          "<c:plotArea><c:barChart><c:ser><c:tx><c:v>A</c:v></c:tx>" +
                          values("cat", 3) + values("val", 3) + "</c:ser><c:ser><c:tx><c:v>B</c:v></c:tx>" + values("val", 2) +
                          "</c:ser></c:barChart><c:catAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Quarter</a:t></a:r></a:p>"
                          "</c:rich></c:tx></c:title></c:catAx></c:plotArea></c:chart></c:chartSpace>";
  const auto tree = quirewell::package::xml::parse_xml(xml);
  ASSERT_TRUE(tree.has_value());
  // chart_blocks is handed the chartSpace element, which is the parsed tree's first child element.
  const auto blocks = dml::chart_blocks(*tree->child_elems().begin());
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(markdown_of(*blocks),
            "**Sales**\n\n| Quarter | A | B |\n| --- | --- | --- |\n| 1 | 1 | 1 |\n| 2 | 2 | 2 |\n| 3 | 3 |  |\n");
}

// One series holds 2001 categories and 1999 empty series follow it. That gives 2001 rows by 2001
// columns (the category column plus 2000 series), and the expected error shows chart_blocks
// refuses such a table against the content budget instead of building it.
TEST(DrawingMl, ChartTablePastTheBudgetFails) {
  std::string xml = "<c:chartSpace" + NS + "><c:ser>" + values("cat", 2001) + "</c:ser>";
  for (int i = 1; i < 2000; ++i) xml += "<c:ser/>";
  xml += "</c:chartSpace>";
  const auto tree = quirewell::package::xml::parse_xml(xml);
  ASSERT_TRUE(tree.has_value());
  const auto blocks = dml::chart_blocks(*tree->child_elems().begin());
  ASSERT_FALSE(blocks.has_value());
  EXPECT_EQ(quirewell::error::to_string(blocks.error()),
            "resource limit exceeded (max_expansion): chart table exceeds the content budget");
}

// Each fragment is wrapped in an element carrying NS, so the a: and c: children parse.
// drawing_text is given that wrapper.
TEST(DrawingMl, DrawingTextJoinsParagraphs) {
  const auto text_of = [](const std::string& inner) {
    const auto tree = quirewell::package::xml::parse_xml("<x" + NS + ">" + inner + "</x>");
    return dml::drawing_text(*tree->child_elems().begin());
  };
  // Paragraphs with text are joined by one space, and the whitespace-only paragraph between them
  // adds nothing more.
  EXPECT_EQ(text_of("<a:p><a:r><a:t>one</a:t></a:r></a:p><a:p> </a:p><a:p><a:r><a:t>two</a:t></a:r></a:p>"), "one two");
  // Text outside a:p, here a c:v value, is still taken, and it follows the space of the blank
  // paragraph before it.
  EXPECT_EQ(text_of("<a:p> </a:p><c:v>raw</c:v>"), " raw");
}

}  // namespace
