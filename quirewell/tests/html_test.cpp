/*
 * Converts small XHTML bodies through the shared HTML builder and checks the markdown, the blocks
 * or the table grids that come out. blocks_of parses the body wrapped in a body element, loads an
 * optional style sheet and walks the body's children. The walk uses a FakeCtx that keeps each
 * non-empty href as a relative target, prefixes ids with "c#" and accepts only "ok.png" as an
 * image. md renders those blocks to markdown, while grid prints the first table's cells as text,
 * column span and row span. The last test repeats the walk on a small stack for deeply nested
 * divs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quirewell/package/xml.hpp"
#include "quirewell/render/markdown.hpp"
#include "quirewell/shared/html/html.hpp"
#include "support/small_stack.hpp"

namespace {

namespace html = quirewell::shared::html;
namespace m = quirewell::model;
using m::link::LinkTarget;

// Links and ids as written; images only from "ok.png".
class FakeCtx final : public html::HtmlCtx {
 public:
  // An empty href yields no target; any other href is kept verbatim as a relative link target.
  std::optional<LinkTarget> link_target(std::string_view href) override {
    if (href.empty()) return std::nullopt;
    return LinkTarget{LinkTarget::Relative{std::string(href)}};
  }
  std::expected<std::optional<m::inline_::ImageSource>, quirewell::error::ConvertError> image_source(
      std::string_view source) override {
    // Every other source yields an empty optional rather than an error, so the img cases show what
    // is written when no image can be used: the alt text, or nothing.
    if (source != "ok.png") return std::nullopt;
    return m::inline_::ImageSource{m::inline_::ImageSource::Url{"ok.png"}};
  }
  // The prefix shows in tests that ids pass through this hook: <p id="i"> comes back as the anchor
  // "c#i".
  std::string anchor_id(std::string_view id) override { return "c#" + std::string(id); }
  m::table::ExpansionBudget& expansion_budget() override { return budget; }
  // Default-constructed and owned by the context, so each blocks_of call starts with a fresh
  // budget.
  m::table::ExpansionBudget budget;
};

// The body's blocks under the style sheet `css`.
std::vector<m::block::Block> blocks_of(const std::string& body, const std::string& css = "") {
  // Wrapping in <body> gives the fragment a single root, so bodies with several top-level elements
  // or bare text still parse.
  auto root = quirewell::package::xml::parse_xml("<body>" + body + "</body>");
  EXPECT_TRUE(root.has_value()) << body;
  // A parse failure is already recorded by the expectation above; returning no blocks lets the
  // caller's checks fail without dereferencing an empty result.
  if (!root) return {};
  html::Stylesheet sheet;
  sheet.add(css);
  FakeCtx ctx;
  html::Builder builder(sheet, ctx, true);
  // The walk starts from an empty style delta, so only the sheet and the elements' own markup set
  // the style.
  const auto walked = builder.walk_children(*root->children[0].element(), quirewell::shared::delta::StyleDelta{});
  EXPECT_TRUE(walked.has_value());
  // Called after the walk so that a paragraph still open when the children end is added to blocks
  // before they are moved out.
  builder.flush_paragraph();
  return std::move(builder.blocks);
}

std::string md(const std::string& body, const std::string& css = "") {
  m::Document doc;
  doc.blocks = blocks_of(body, css);
  return quirewell::render::markdown::document_to_markdown(doc);
}

TEST(Html, Flow) {
  struct Case {
    const char* what;
    std::string body;
    std::string markdown;
  };
  const std::vector<Case> cases = {
      {"in-place containers do not glue words", "<div>Hello</div><div>World</div>", "Hello World\n"},
      {"spaces already there stay single", "<div>Hello </div><div>World</div>", "Hello World\n"},
      {"div with a p closes the paragraph", "a<div><p>b</p></div>c", "a\n\nb\n\nc\n"},
      {"spaces around inline elements", "<p>a <b>b</b> c</p>", "a **b** c\n"},
      {"leading space dropped", "<p>  x</p>", "x\n"},
      {"p with nothing", "<p></p>", ""},
      {"heading inside b", "<b><h1>T</h1></b>", "# T\n"},
      {"b inside heading", "<h1><b>T</b></h1>", "# **T**\n"},
      {"blank pre", "<pre>  \n </pre>", ""},
      {"pre keeps indentation", "<pre>a\n  b</pre>", "```\na\n  b\n```\n"},
      {"upper-case P is walked in place", "x<P>y</P>", "xy\n"},
      {"block math closes the paragraph",
       R"(a<math xmlns="http://www.w3.org/1998/Math/MathML" display="block"><mi>x</mi></math>b)", "a\n\n$$\nx\n$$\n\nb\n"},
      {"block math inside p flattens", R"(<p>a<math display="block"><mi>x</mi></math>b</p>)", "a\\\nx\\\nb\n"},
      {"hidden content and ids", R"(<p>a<span style="display:none" id="z">b</span></p>)", "a\n"},
      {"img without source but alt", R"(<img src="no.png" alt="Pic"/>)", "Pic\n"},
      {"img without source or alt", R"(<img src="no.png" alt=" "/>x)", "x\n"},
      {"a without href", "<a>plain</a>", "plain\n"},
      {"blank caption", "<table><caption> </caption><tr><td>x</td></tr></table>", "|  |\n| --- |\n| x |\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md(c.body), c.markdown) << c.what;
}

TEST(Html, IdsWithoutTextStayAsAnchors) {
  // An empty p and an empty h2 that carry an id each come back as one paragraph holding only the
  // anchor; the last check shows an empty p without an id yields no block at all.
  for (const std::string body : {R"(<p id="i"></p>)", R"(<h2 id="i"></h2>)"}) {
    const auto blocks = blocks_of(body);
    ASSERT_EQ(blocks.size(), 1u) << body;
    const auto& inlines = std::get<m::block::Paragraph>(blocks[0].value).inlines;
    ASSERT_EQ(inlines.size(), 1u) << body;
    EXPECT_EQ(std::get<m::inline_::Anchor>(inlines[0].value).id, "c#i") << body;
  }
  EXPECT_TRUE(blocks_of("<p></p>").empty());
}

TEST(Html, FlattenedBlockMathIsTextBetweenBreaks) {
  const auto blocks = blocks_of(R"(<p>a<math display="block"><mi>x</mi></math>b</p>)");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& inlines = std::get<m::block::Paragraph>(blocks[0].value).inlines;
  // Five inlines: "a", a line break, "x", a line break, "b", matching the markdown "a\\\nx\\\nb"
  // in the flow cases.
  ASSERT_EQ(inlines.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<m::inline_::LineBreak>(inlines[1].value));
  EXPECT_EQ(std::get<m::inline_::Text>(inlines[2].value).text, "x");
}

TEST(Html, Cascade) {
  struct Case {
    const char* what;
    std::string body;
    std::string css;
    std::string markdown;
  };
  const std::vector<Case> cases = {
      {"style attribute beats a class", R"(<p class="b" style="font-weight: normal">x</p>)", ".b { font-weight: bold }", "x\n"},
      {"important class beats the attribute", R"(<p class="b" style="font-weight: normal">x</p>)",
       ".b { font-weight: bold !important }", "**x**\n"},
      {"important attribute beats all", R"(<p class="b" style="font-weight: normal !important">x</p>)",
       ".b { font-weight: bold !important }", "x\n"},
      {"600 is bold", R"(<p style="font-weight: 600">x</p>)", "", "**x**\n"},
      {"bolder is bold", R"(<p style="font-weight: bolder">x</p>)", "", "**x**\n"},
      {"599 is not", R"(<b style="font-weight: 599">x</b>)", "", "x\n"},
      {"-700 is not", R"(<b style="font-weight: -700">x</b>)", "", "x\n"},
      {"a selector list gives two rules", "<p>x</p><em>y</em>", "p, em { text-decoration: line-through }", "~~x~~\n\n~~*y*~~\n"},
      {"descendant, pseudo-class and attribute selectors", "<p><a>x</a></p>", "p a, a:hover, a[x] { font-weight: bold }", "x\n"},
      {"tag and class", R"(<p class="q k">x</p><div class="k">y</div>)", "P.k { font-style: italic }", "*x*\n\ny\n"},
      {"heading made bold by a rule is not bold", "<h1>T</h1>", "h1 { font-weight: bold }", "# T\n"},
      {"a comment closing at /*/", "<p>x</p>", "/*/ p { font-weight: bold }", "**x**\n"},
      {"first rule in an at-rule is lost", "<p>x</p><em>y</em>",
       "@media screen { p { font-weight: bold } em { text-decoration: line-through } }", "x\n\n~~*y*~~\n"},
      {"underline leaves strike as it was", R"(<del style="text-decoration: underline">x</del>)", "", "~~x~~\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md(c.body, c.css), c.markdown) << c.what;
}

TEST(Html, OrderedLists) {
  struct Case {
    const char* what;
    std::string body;
    std::string markdown;
  };
  const std::vector<Case> cases = {
      {"start", R"(<ol start="5"><li>a</li><li>b</li><li>c</li></ol>)", "5. a\n6. b\n7. c\n"},
      {"value splits", R"(<ol><li>a</li><li value="10">b</li><li>c</li></ol>)", "1. a\n\n10. b\n11. c\n"},
      {"reversed", R"(<ol reversed=""><li>a</li><li>b</li><li>c</li></ol>)", "3. a\n\n2. b\n\n1. c\n"},
      {"start 0 labels", R"(<ol start="0"><li>a</li><li>b</li><li>c</li></ol>)", "- 0\\. a\n- 1\\. b\n- 2\\. c\n"},
      {"type a", R"(<ol type="a"><li>a</li><li>b</li></ol>)", "- a. a\n- b. b\n"},
      {"text outside items", "<ul>loose<li>a</li></ul><ul></ul>", "- a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md(c.body), c.markdown) << c.what;
}

// The table's rows as "|"-joined cell spans "text/colspan/rowspan", covered slots as "+".
std::string grid(const std::string& body) {
  const auto blocks = blocks_of(body);
  for (const auto& b : blocks) {
    // Non-table blocks are skipped and only the first table is printed; with no table the result
    // is "no table".
    const auto* table = std::get_if<m::table::Table>(&b.value);
    if (table == nullptr) continue;
    // h= prints the header row count, 1 when the first row is all th cells and 0 otherwise in
    // these cases.
    std::string out = "h=" + std::to_string(table->header_rows);
    for (const auto& row : table->rows) {
      out += "\n";
      for (const auto& slot : row) {
        if (const auto* cell = std::get_if<m::table::Cell>(&slot)) {
          std::string text;
          for (const auto& cb : cell->blocks) text += html::block_text(cb);
          out += "|" + text + "/" + std::to_string(cell->col_span) + "/" + std::to_string(cell->row_span);
        } else {
          // A covered slot prints as "+", so a cell with row span 2 shows "|+" under it in the
          // next row.
          out += "|+";
        }
      }
    }
    return out;
  }
  return "no table";
}

TEST(Html, Tables) {
  // A colspan of 0 comes back as a span of 1.
  EXPECT_EQ(grid(R"(<table><tr><td colspan="0">a</td></tr></table>)"), "h=0\n|a/1/1");
  // A colspan of 5000 comes back as 1000; only the start of the result is compared.
  const std::string wide = grid(R"(<table><tr><td colspan="5000">a</td></tr></table>)");
  EXPECT_TRUE(wide.starts_with("h=0\n|a/1000/1")) << wide.substr(0, 40);
  // A rowspan of 0 spans the two rows of its tbody, and the tfoot row after it is a plain row with
  // no covered slot.
  EXPECT_EQ(grid("<table><tbody><tr><td rowspan=\"0\">a</td><td>1</td></tr><tr><td>2</td></tr></tbody>"
                 "<tfoot><tr><td>f</td><td>g</td></tr></tfoot></table>"),
            "h=0\n|a/1/2|1/1/1\n|+|2/1/1\n|f/1/1|g/1/1");
  // A first row of th cells makes one header row.
  EXPECT_EQ(grid("<table><tr><th>h</th><th>i</th></tr><tr><td>1</td><td>2</td></tr></table>"),
            "h=1\n|h/1/1|i/1/1\n|1/1/1|2/1/1");
}

std::string nested(std::size_t depth, const std::string& tag) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "<" + tag + ">";
  out += "deep";
  for (std::size_t i = 0; i < depth; ++i) out += "</" + tag + ">";
  return out;
}

TEST(Html, DivsNestedToTheXmlLimitConvertOnASmallStack) {
  // The body and the document element take two of the reader's levels.
  const std::string body = nested(254, "div");
  std::vector<m::block::Block> blocks;
  // Only the conversion runs on the small stack; the nested body string is built outside it, and
  // one block comes back.
  testsupport::run_on_small_stack([&] { blocks = blocks_of(body); });
  ASSERT_EQ(blocks.size(), 1u);
}

}  // namespace
