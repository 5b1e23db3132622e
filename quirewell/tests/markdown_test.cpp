/*
 * Checks the Markdown renderer by building small model documents with the qtest builders and
 * comparing the output of document_to_markdown to exact strings. The helper md wraps blocks and
 * optional notes into a Document, and md_inlines does the same for a single paragraph of inlines.
 * table_of and list_of assemble tables and lists from plain strings and block vectors. The tests
 * cover inline styling and escaping, inline rendering per mode, heading slugs and anchor ids,
 * block layout, footnote numbering, and tables, including cells that hold block content.
 * Whole-document results end in one newline, while results from render_inlines_mode, tested
 * directly, carry none.
 */
#include <gtest/gtest.h>

#include "builders.hpp"
#include "quirewell/render/markdown.hpp"
#include "render/markdown/inline.hpp"

namespace {

using namespace qtest;
using quirewell::render::markdown::document_to_markdown;
namespace mi = quirewell::model::inline_;
namespace mb = quirewell::model::block;
namespace ml = quirewell::model::list;
namespace mt = quirewell::model::table;

// Moves the blocks and notes into a fresh Document and renders it, so no case shares state with
// another; notes default to none.
std::string md(Blocks blocks, std::vector<m::Note> notes = {}) {
  m::Document doc;
  doc.blocks = std::move(blocks);
  doc.notes = std::move(notes);
  return document_to_markdown(doc);
}

// Puts the inlines into one paragraph, so an inline case sees only that paragraph's text plus the
// document's closing newline.
std::string md_inlines(Inlines inlines) { return md(blocks_of(para(std::move(inlines)))); }

// The source variant decides the output, as the inline cases show: Url writes image syntax, while
// Asset and Missing fall back to the alt text, and blank alt text writes nothing.
Inline image(std::string alt, mi::ImageSource source) { return mi::Image{std::move(alt), std::move(source)}; }

// Every note built here is of kind Footnote.
m::Note note(std::string id, Blocks blocks) { return m::Note{std::move(id), std::move(blocks), m::NoteKind::Footnote}; }

// An empty string becomes a cell with no blocks rather than a paragraph of empty text, which is
// the shape of the all-empty columns and rows that the TableMarkdown cases see dropped;
// header_rows passes straight to Table::from_rows.
mt::Table table_of(std::vector<std::vector<std::string>> texts, std::uint64_t header_rows) {
  std::vector<std::vector<mt::Cell>> rows;
  for (auto& row : texts) {
    auto& out = rows.emplace_back();
    for (auto& t : row) out.push_back(t.empty() ? cell(Blocks{}) : cell(std::move(t)));
  }
  return mt::Table::from_rows(std::move(rows), header_rows);
}

// Each block vector becomes one item with no label. For ordered kinds, start is the first number,
// so 9 gives 9., 10. and 11. in the Blocks table.
ml::List list_of(ml::MarkerKind kind, std::uint64_t start, std::vector<Blocks> items) {
  ml::List list;
  list.kind = kind;
  list.start = start;
  for (auto& blocks : items) list.items.push_back(ml::ListItem{std::move(blocks), std::nullopt});
  return list;
}

// Each case is one paragraph. Adjacent bold runs merge across a space. Spaces inside emphasis move
// outside the markers, so "see " followed by bold(" a* ") gives two spaces before ** and drops the
// trailing space. Code fences grow past any backtick run in the code. A link whose text is blank
// shows its escaped URL. Unresolved anchor links, unlinked anchors and missing note references
// write only their text, or nothing.
TEST(InlineMarkdown, Table) {
  using mi::ImageSource;
  struct Case {
    Inlines inlines;
    std::string want;
  };
  const Case cases[] = {
      {{bold("a"), text(" "), bold("b")}, "**a b**\n"},
      {{styled("x", true, true, false, false)}, "***x***\n"},
      {{styled("x", true, false, true, false)}, "~~**x**~~\n"},
      {{text("see "), bold(" a* ")}, "see  **a\\***\n"},
      {{code("a`b")}, "``a`b``\n"},
      {{code("`a")}, "`` `a ``\n"},
      {{text("a"), line_break(), text("b")}, "a\\\nb\n"},
      {{link_external("http://x/[1]", {text(" ")})}, "[http://x/\\[1\\]](http://x/[1])\n"},
      {{link_external("http://a", {text("x")})}, "[x](http://a)\n"},
      {{text("Hi!"), link_external("http://a", {text("x")})}, "Hi\\![x](http://a)\n"},
      {{link_anchor("nowhere", {text("just text")})}, "just text\n"},
      {{image("Logo", {ImageSource::Asset{{0}}})}, "Logo\n"},
      {{text("a "), image(" ", {ImageSource::Missing{}}), text("b")}, "a b\n"},
      {{image("a [b]", {ImageSource::Url{"p.png"}})}, "![a \\[b\\]](p.png)\n"},
      {{checkbox(true), text(" text")}, "[x] text\n"},
      {{checkbox(true), text("text")}, "[x] text\n"},
      {{checkbox(false)}, "[ ]\n"},
      {{math("cost $5")}, "$cost \\$5$\n"},
      {{math("a\\$b")}, "$a\\$b$\n"},
      {{text("x"), anchor("unlinked"), text("y")}, "xy\n"},
      {{note_ref("missing"), text("a")}, "a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md_inlines(c.inlines), c.want);
}

// One line break renders three ways: a backslash break in Block mode, a space in Heading mode, and
// a bare newline in Cell mode. In Cell mode, pipes inside math and code become \|. In code, a
// backslash standing before a pipe is first doubled, so a|b\|c comes out as a\|b\\\|c.
TEST(InlineMarkdown, LineBreaksAndPipesPerMode) {
  const quirewell::render::markdown::RenderCtx ctx;
  using quirewell::render::markdown::escape::InlineMode;
  using quirewell::render::markdown::inline_::render_inlines_mode;
  const Inlines broken{text("a"), line_break(), text("b")};
  EXPECT_EQ(render_inlines_mode(broken, InlineMode::Block, false, ctx), "a\\\nb");
  EXPECT_EQ(render_inlines_mode(broken, InlineMode::Heading, false, ctx), "a b");
  EXPECT_EQ(render_inlines_mode(broken, InlineMode::Cell, false, ctx), "a\nb");
  EXPECT_EQ(render_inlines_mode({math("a|b")}, InlineMode::Cell, false, ctx), "$a\\|b$");
  EXPECT_EQ(render_inlines_mode({code("a|b\\|c")}, InlineMode::Cell, false, ctx), "`a\\|b\\\\\\|c`");
}

// Heading slugs are lowercased. Repeats get -1, -2 and so on. A heading anchor resolves to its
// heading's slug.
TEST(Anchors, HeadingsAndTargetedAnchors) {
  // A link to an anchor inside a heading uses the heading's slug and writes no HTML anchor.
  EXPECT_EQ(md({heading(2, {text("Intro"), anchor("bm")}), para({link_anchor("bm", {text("go")})})}),
            "## Intro\n\n[go](#intro)\n");
  // In Résumé & Notes the & is removed and its two flanking spaces become two hyphens, while é is
  // kept. The second identical heading gets the suffix -1.
  EXPECT_EQ(md({heading(1, {text("Résumé & Notes")}, "h1"), heading(1, {text("Résumé & Notes")}, "h2"),
                para({link_anchor("h1", {text("a")}), link_anchor("h2", {text("b")})})}),
            "# Résumé & Notes\n\n# Résumé & Notes\n\n[a](#résumé--notes)[b](#résumé--notes-1)\n");
  // Nothing survives from !!!, so the slug falls back to section, and then to section-1 for the
  // repeat.
  EXPECT_EQ(md({heading(1, {text("!!!")}, "a"), heading(1, {text("!!!")}, "b"),
                para({link_anchor("a", {text("x")}), text(" "), link_anchor("b", {text("y")})})}),
            "# !!!\n\n# !!!\n\n[x](#section) [y](#section-1)\n");
  // Bare anchors are sanitised more strictly than headings. Über Uns! becomes ber-uns, so
  // non-ASCII letters are dropped, the underscore in _Toc123 stays, and %%% leaves nothing, which
  // falls back to anchor.
  EXPECT_EQ(md({para({anchor("_Toc123"), text("a "), anchor("Über Uns!"), text("b "), anchor("%%%"), text("c")}),
                para({link_anchor("_Toc123", {text("1")}), text(" "), link_anchor("Über Uns!", {text("2")}), text(" "),
                      link_anchor("%%%", {text("3")})})}),
            "<a id=\"_toc123\"></a>a <a id=\"ber-uns\"></a>b <a id=\"anchor\"></a>c\n\n"
            "[1](#_toc123) [2](#ber-uns) [3](#anchor)\n");
  // An anchor that sanitises to a heading's slug takes the next free id.
  EXPECT_EQ(md({heading(1, {text("Intro")}), para({anchor("INTRO"), link_anchor("INTRO", {text("x")})})}),
            "# Intro\n\n<a id=\"intro-1\"></a>[x](#intro-1)\n");
  // A link to a resolved anchor with blank text writes nothing.
  EXPECT_EQ(md({heading(1, {text("T")}, "t"), para({text("a"), link_anchor("t", {text(" ")})})}), "# T\n\na\n");
}

// Heading levels clamp into 1..6. Blank headings, blank math and paragraphs of only breaks write
// nothing. Any item with several blocks makes a list loose, and later paragraphs indent to the
// marker width (four spaces after 10., two after -). Lower-roman lists become bullets that carry
// the numeral as text. Trailing blank lines in code are dropped, and empty code keeps one empty
// line.
TEST(Blocks, Table) {
  struct Case {
    Blocks blocks;
    std::string want;
  };
  Case cases[] = {
      {{}, ""},
      {{para("a"), para("b")}, "a\n\nb\n"},
      {{para({line_break(), line_break()})}, ""},
      {{heading(0, {text("x")})}, "# x\n"},
      {{heading(9, {text("x")})}, "###### x\n"},
      {{heading(2, {text(" ")})}, ""},
      {{para({text("a"), line_break()})}, "a\n"},
      // Spaces before a hard break stay: only lines ending in an even number of backslashes lose them.
      {{para({text("  a  "), line_break(), text("  b")})}, "a  \\\nb\n"},
      {{list_of(ml::MarkerKind::Bullet, 1, {{para("a")}, {para("b")}})}, "- a\n- b\n"},
      {{list_of(ml::MarkerKind::Decimal, 9, {{para("a")}, {para("b"), para("c")}, {para("d")}})},
       "9. a\n\n10. b\n\n    c\n\n11. d\n"},
      {{list_of(ml::MarkerKind::LowerRoman, 1, {{para("a")}, {para("b")}})}, "- i. a\n- ii. b\n"},
      {{list_of(ml::MarkerKind::Bullet, 1, {{para("a"), para("b")}})}, "- a\n\n  b\n"},
      {{mb::Code{"sql", "select ```x```\n\n"}}, "````sql\nselect ```x```\n````\n"},
      {{mb::Code{std::nullopt, ""}}, "```\n\n```\n"},
      {{mb::Math{"a $b$"}}, "$$\na \\$b\\$\n$$\n"},
      {{mb::Math{"  "}}, ""},
      {{quote({para("a"), para("b")})}, "> a\n>\n> b\n"},
      {{mb::Rule{}}, "---\n"},
  };
  for (auto& c : cases) EXPECT_EQ(md(std::move(c.blocks)), c.want);

  // A label replaces the numbering: the item is written as a bullet with the label as text, and
  // its period escaped as 1\. so that it cannot open an ordered list.
  ml::List labelled = list_of(ml::MarkerKind::Decimal, 1, {{para("x")}});
  labelled.items[0].label = "1.";
  EXPECT_EQ(md(blocks_of(std::move(labelled))), "- 1\\. x\n");
}

TEST(Notes, NumberingAndDefinitions) {
  // Cited twice: one number. A note cited inside a note comes right after it; an uncited note
  // with content comes last; an empty note gets no number and its reference writes nothing.
  EXPECT_EQ(md({para({text("a"), note_ref("n1"), text(" b"), note_ref("empty"), note_ref("n3"), note_ref("n1")})},
               {note("n1", {para({text("one"), note_ref("n2")})}), note("n2", {para("two")}),
                note("n3", {para("three")}), note("empty", {para(" ")}), note("loose", {para("four")})}),
            "a[^1] b[^3][^1]\n\n[^1]: one[^2]\n\n[^2]: two\n\n[^3]: three\n\n[^4]: four\n");
  // The later paragraphs of a multi-paragraph note are indented four spaces under the [^1]: line.
  EXPECT_EQ(md({para({text("x"), note_ref("n")})}, {note("n", {para("p1"), para("p2")})}),
            "x[^1]\n\n[^1]: p1\n\n    p2\n");
  // Of two notes sharing an id, the first with content is written.
  EXPECT_EQ(md({para({text("x"), note_ref("n")})}, {note("n", {para(" ")}), note("n", {para("b")}), note("n", {para("c")})}),
            "x[^1]\n\n[^1]: b\n");
}

// With header_rows 0, an empty header row is written above the data. An all-empty table writes
// nothing. All-empty trailing columns and rows are trimmed, short rows are padded to the widest
// row, and pipes are escaped.
TEST(TableMarkdown, Table) {
  struct Case {
    mt::Table table;
    std::string want;
  };
  Case cases[] = {
      {table_of({{"a", "b"}, {"c", "d"}}, 1), "| a | b |\n| --- | --- |\n| c | d |\n"},
      {table_of({{"a", "b"}, {"c", "d"}}, 0), "|  |  |\n| --- | --- |\n| a | b |\n| c | d |\n"},
      {table_of({{"", ""}, {"", ""}}, 0), ""},
      {table_of({{"a", "b", ""}, {"c", "", ""}, {"", "", ""}}, 1), "| a | b |\n| --- | --- |\n| c |  |\n"},
      {table_of({{"a", "b", "c"}, {"x"}}, 1), "| a | b | c |\n| --- | --- | --- |\n| x |  |  |\n"},
      {table_of({{"a|b"}}, 1), "| a\\|b |\n| --- |\n"},
  };
  for (auto& c : cases) EXPECT_EQ(md(blocks_of(std::move(c.table))), c.want);

  // A trailing row holding only the continuation of a vertical span is kept.
  mt::ExpansionBudget budget;
  // keep_covered_rows keeps a row that holds nothing but the continuation of a span; covered()
  // confirms that the first cell's span reaches the second row.
  mt::GridBuilder g(budget);
  g.keep_covered_rows = true;
  g.start_row();
  ASSERT_TRUE(g.place(cell(Blocks{para("a")}, 1, 2)));
  ASSERT_TRUE(g.place(cell("b")));
  g.start_row();
  EXPECT_TRUE(g.covered());
  // finish consumes the builder, and the covered row renders as a row of empty cells.
  auto spanned = std::move(g).finish();
  spanned.header_rows = 1;
  EXPECT_EQ(md(blocks_of(std::move(spanned))), "| a | b |\n| --- | --- |\n|  |  |\n");
}

// Block content in a cell is flattened onto one line joined by <br>. Blank paragraphs and blank
// list items are dropped, bullets become •, and ordered items count on from start. Headings turn
// bold, code and math stay inline with their pipes escaped, and a nested table collapses to its
// cells joined by " / ", keeping the empty middle cell but dropping the all-empty row.
TEST(TableMarkdown, CellContent) {
  // Renders a table of one cell whose only row is the header.
  auto one_cell = [](Blocks blocks) {
    std::vector<std::vector<mt::Cell>> rows(1);
    rows[0].push_back(cell(std::move(blocks)));
    return md(blocks_of(mt::Table::from_rows(std::move(rows), 1)));
  };
  EXPECT_EQ(one_cell({para("a"), para(" "), para("b")}), "| a<br>b |\n| --- |\n");
  EXPECT_EQ(one_cell({para({text("a"), line_break(), text("b")})}), "| a<br>b |\n| --- |\n");
  EXPECT_EQ(one_cell(blocks_of(list_of(ml::MarkerKind::Bullet, 1, {{para("x")}, {para(" ")}, {para("y")}}))),
            "| • x<br>• y |\n| --- |\n");
  EXPECT_EQ(one_cell(blocks_of(list_of(ml::MarkerKind::Decimal, 3, {{para("x")}, {para("y")}}))),
            "| 3. x<br>4. y |\n| --- |\n");
  EXPECT_EQ(one_cell({heading(3, {text("H")}), mb::Code{std::nullopt, "a|b\n"}, mb::Math{"x|y"}}),
            "| **H**<br>`a\\|b`<br>$x\\|y$ |\n| --- |\n");
  EXPECT_EQ(one_cell(blocks_of(table_of({{"a", "", "c"}, {"", ""}}, 0))), "| a /  / c |\n| --- |\n");
}

}  // namespace
