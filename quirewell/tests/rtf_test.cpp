/*
 * Tests the RTF reader from its lexer up to the markdown it renders to. A helper flattens lexer
 * tokens into short strings so cases can be compared as tables. destination_groups and the
 * list-pattern builder get direct checks. Most other tests parse whole RTF snippets and compare
 * the rendered markdown, and some inspect the model for anchors, notes, table spans and assets.
 * The math-group test drives MathState by hand. The hostile-input tests push group depth, style
 * chains, math nesting and field counts to their limits, some of them on a small stack.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/rtf/lexer.hpp"
#include "formats/rtf/parser.hpp"
#include "formats/rtf/tables.hpp"
#include "outcome.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/formats/rtf.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/small_stack.hpp"

namespace {

namespace rtf = quirewell::formats::rtf;
namespace lx = rtf::lexer;
namespace model = quirewell::model;

// The tokens of `input`, one short text each: "{", "}", "\name", "\name=7", "sym:*", "hex:e0",
// "t:x", "bin:abc".
std::vector<std::string> tokens(std::string_view input) {
  std::vector<std::string> out;
  lx::Lexer lexer(input);
  // A token holds exactly one alternative, so the checks run side by side and only one of them
  // appends per token.
  while (auto token = lexer.next_token()) {
    if (std::holds_alternative<lx::GroupStart>(*token)) out.emplace_back("{");
    if (std::holds_alternative<lx::GroupEnd>(*token)) out.emplace_back("}");
    if (const auto* word = std::get_if<lx::ControlWord>(&*token)) {
      // A parameter is printed only when the lexer kept one, so "\fs-x" with no digits prints as
      // plain \fs.
      out.push_back("\\" + std::string(word->name) + (word->param ? "=" + std::to_string(*word->param) : ""));
    }
    if (const auto* symbol = std::get_if<lx::ControlSymbol>(&*token)) out.push_back(std::string("sym:") + symbol->symbol);
    // Hex bytes print in decimal: \'e0 shows as hex:224.
    if (const auto* hex = std::get_if<lx::Hex>(&*token)) out.push_back("hex:" + std::to_string(hex->byte));
    if (const auto* text = std::get_if<lx::Text>(&*token)) out.push_back(std::string("t:") + text->byte);
    if (const auto* bin = std::get_if<lx::Bin>(&*token)) out.push_back("bin:" + std::string(bin->data));
  }
  return out;
}

using Tokens = std::vector<std::string>;

TEST(RtfLexer, Tokens) {
  struct Case {
    std::string input;
    Tokens expected;
  };
  // A single space after a control word ends it, and a second space is text. A parameter beyond 32
  // bits clamps to the int limits, but a run of 25 digits loses the parameter entirely. An
  // incomplete \' is emitted as text, or dropped at the end of input. \bin takes N raw bytes, or
  // whatever remains, and a negative count takes none. A backslash before CR LF is a paragraph
  // mark. Bare CR, LF and NUL are dropped while tab is kept as text, and a lone backslash at the
  // end yields nothing.
  const std::vector<Case> cases = {
      {"\\par x", {"\\par", "t:x"}},
      {"\\par  x", {"\\par", "t: ", "t:x"}},
      {"\\fs-x", {"\\fs", "t:-", "t:x"}},
      {"\\li99999999999", {"\\li=2147483647"}},
      {"\\li-99999999999", {"\\li=-2147483648"}},
      {"\\li1234567890123456789012345", {"\\li"}},
      {"\\'4g", {"t:'", "t:4", "t:g"}},
      {"a\\'4", {"t:a"}},
      {"\\'e0\\'C4", {"hex:224", "hex:196"}},
      {"\\bin5 abcdefg", {"bin:abcde", "t:f", "t:g"}},
      {"\\bin100 abc", {"bin:abc"}},
      {"\\bin-3 ab", {"bin:", "t:a", "t:b"}},
      {"\\\r\nx", {"\\par", "t:x"}},
      {std::string("a\r\n\0b\tc", 7), {"t:a", "t:b", "t:\t", "t:c"}},
      {"{\\*\\x}\\~\\", {"{", "sym:*", "\\x", "}", "sym:~"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.input), c.expected) << c.input;
}

TEST(RtfLexer, DestinationGroups) {
  using Slices = std::vector<std::string_view>;
  // Each slice is the body of a group whose first word is the destination, with or without \* in
  // front, taken after the space that ends the word. A group where another word comes first, as in
  // the second call, does not count. In the third call, the empty group gives an empty slice and
  // the line break before "}" is not part of the slice.
  EXPECT_EQ(lx::destination_groups("{\\rtf1{\\fonttbl{\\f0 A;}}{\\*\\fonttbl B}}", "fonttbl"),
            (Slices{"{\\f0 A;}", "B"}));
  EXPECT_EQ(lx::destination_groups("{\\rtf1{\\x\\fonttbl C}}", "fonttbl"), Slices{});
  EXPECT_EQ(lx::destination_groups("{\\rtf1{\\fonttbl}{\\fonttbl x\r\n}", "fonttbl"), (Slices{"", "x"}));
}

TEST(RtfTables, BuildPattern) {
  // The level text starts with its own length byte, and the level numbers give 1-based positions
  // in it that hold placeholders. Here the length is 3, so the characters are \x00, '.' and \x01,
  // and positions 1 and 3 give placeholder 0, the literal ".", then placeholder 1.
  const auto pattern = rtf::tables::build_pattern(std::string_view("\x03\x00.\x01", 4), std::string_view("\x01\x03", 2),
                                                  encoding::Encoding::Windows1252);
  using Piece = quirewell::shared::numbering::NumberText;
  EXPECT_EQ(pattern.pieces, (std::vector<Piece>{{"", 0}, {".", std::nullopt}, {"", 1}}));
  EXPECT_TRUE(rtf::tables::build_pattern("", "\x01", encoding::Encoding::Windows1252).pieces.empty());
  // A length past the text is cut to it; unlisted positions are literal.
  const auto literal = rtf::tables::build_pattern("\x09-\x01", "", encoding::Encoding::Windows1252);
  // The length 9 runs past the two characters that follow, so both are kept. With no level numbers
  // listed, the \x01 stays literal text.
  EXPECT_EQ(literal.pieces, (std::vector<Piece>{{"-\x01", std::nullopt}}));
}

// A parse failure comes back as "error: " plus the error text, so each case needs only one string
// comparison for either outcome.
std::string markdown(const std::string& input) {
  const auto document = rtf::parse(input);
  if (!document) return "error: " + quirewell::error::to_string(document.error());
  return quirewell::render::markdown::document_to_markdown(*document);
}

struct Case {
  const char* what;
  std::string input;
  std::string markdown;
};

void check(const std::vector<Case>& cases) {
  // Each failure message names the case by its what field and shows the input.
  for (const auto& c : cases) EXPECT_EQ(markdown(c.input), c.markdown) << c.what << "\n" << c.input;
}

// The signature needs the lower-case \rtf word in full: \RTF1 and a truncated \rt fail, while
// \rtfx passes and gives an empty document. The call to formats::parse names Format::Doc for RTF
// bytes and still gets the RTF text.
TEST(Rtf, SignatureAndDispatch) {
  EXPECT_EQ(markdown("{\\RTF1 x}"), "error: malformed document: not an RTF file");
  EXPECT_EQ(markdown("{\\rt"), "error: malformed document: not an RTF file");
  EXPECT_EQ(markdown("{\\rtfx"), "");
  const auto document = quirewell::formats::parse("{\\rtf1 Hi}", quirewell::Format::Doc);
  ASSERT_TRUE(document) << quirewell_test::outcome(document);
  EXPECT_EQ(quirewell::render::markdown::document_to_markdown(*document), "Hi\n");
}

TEST(Rtf, DecodesText) {
  check({
      {"document code page", "{\\rtf1\\ansi\\ansicpg1251 \\'e0}", "а\n"},
      {"an unknown code page is windows-1252", "{\\rtf1\\ansicpg437 \\'e9}", "é\n"},
      {"a font's character set wins",
       "{\\rtf1{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}\\f1\\'e0\\f0\\'e0}", "аà\n"},
      {"the symbol set uses the document's", "{\\rtf1\\ansicpg1251{\\fonttbl{\\f2\\fcharset2 S;}}\\f2\\'e0}", "а\n"},
      {"double-byte escapes make one character",
       "{\\rtf1{\\fonttbl{\\f0\\fcharset128 M;}}\\f0\\'82\\'a0}", "\xe3\x81\x82\n"},
      {"fallback byte skipped", "{\\rtf1\\uc1\\u8364\\'80 euro}", "€ euro\n"},
      {"two fallback bytes", "{\\rtf1\\uc2\\u20320\\'c4\\'e3}", "你\n"},
      {"no fallback bytes", "{\\rtf1\\uc0\\u20320\\'c4}", "你Ä\n"},
      {"negative code unit", "{\\rtf1\\u-3913?}", "\xef\x82\xb7\n"},
      {"surrogate pair", "{\\rtf1\\u55357?\\u56832?}", "\xf0\x9f\x98\x80\n"},
      {"a lone high surrogate and its fallback go", "{\\rtf1\\u55357 x y}", "y\n"},
      {"the fallback count outlives the group", "{\\rtf1{\\u8212}xy}", "—y\n"},
      {"curly quotes", "{\\rtf1\\'93quoted\\'94}", "“quoted”\n"},
      {"starred unknown group dropped", "{\\rtf1 a{\\*\\unknown text}b}", "ab\n"},
      {"info dropped", "{\\rtf1{\\info{\\title T}}a}", "a\n"},
      {"plain unknown group kept", "{\\rtf1 a{\\unknown text}}", "atext\n"},
      {"control symbols", "{\\rtf1 a\\~b\\_c\\-d\\{\\}\\\\}", "a b-cd{}\\\\\n"},
      {"stray group end", "{\\rtf1 a}}{\\b b}", "a**b**\n"},
      {"emphasis", "{\\rtf1{\\b bold} plain \\i it\\i0  \\strike s\\strike0  \\b x\\plain y}",
       "**bold** plain *it* ~~s~~ **x**y\n"},
      {"paragraphs", "{\\rtf1 one\\par two\\line three\\par}", "one\n\ntwo\\\nthree\n"},
  });
}

TEST(Rtf, StylesListsAndHeadings) {
  // Style 2 takes outline level 0 from its base, style 1, so it renders as "#". Styles 6 and 7
  // name each other as base, and style 6 still resolves to level 1 from style 7. Style 5 has a
  // heading's name but no level.
  const std::string styles =
      "{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon0\\outlinelevel0 heading 1;}{\\s2\\sbasedon1 Sub;}"
      "{\\s3 Quote;}{\\s4 Source Code;}{\\s5 heading 1;}{\\s6\\sbasedon7 A;}{\\s7\\sbasedon6\\outlinelevel1 B;}}";
  auto lists = [](const std::string& level0, const std::string& level1) {
    return "{\\listtable{\\list\\listid7{\\listlevel\\levelnfc1{\\leveltext" + level0 +
           ";}{\\levelnumbers\\'01;}}{\\listlevel\\levelnfc0" + level1 +
           "}}}{\\listoverridetable{\\listoverride\\listid7\\ls1}"
           "{\\listoverride\\listid5\\ls2}{\\listoverride\\listid7\\ls3{\\lfolevel\\levelstartat3}}}";
  };
  // Level 0's text is a placeholder then ".", which gives 1., 2., 3. Level 1's text is placeholder
  // 0, ".", placeholder 1, ".", which gives 1.1. Override ls2 names list 5, which is not in the
  // list table. Override ls3 starts level 0 at 3.
  const std::string decimal =
      "{\\listtable{\\list\\listid7{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}"
      "{\\listlevel\\levelnfc0{\\leveltext\\'04\\'00.\\'01.;}{\\levelnumbers\\'01\\'03;}}}}"
      "{\\listoverridetable{\\listoverride\\listid7\\ls1}{\\listoverride\\listid5\\ls2}"
      "{\\listoverride\\listid7\\ls3{\\lfolevel\\listoverridestartat\\levelstartat3}}}";
  // A level text ending in ")" renders as bullet items that carry "1)" and "2)" as text, where the
  // decimal pattern renders as a plain ordered list.
  const std::string paren =
      "{\\listtable{\\list\\listid7{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00);}{\\levelnumbers\\'01;}}}}"
      "{\\listoverridetable{\\listoverride\\listid7\\ls1}}";
  // Level 0 uses format 1, shown as I. and II. Level 1 is marked \levellegal, so its reference to
  // level 0 prints in decimal, and C under II becomes 2.1.
  const std::string legal =
      "{\\listtable{\\list\\listid7{\\listlevel\\levelnfc1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}"
      "{\\listlevel\\levelnfc0\\levellegal{\\leveltext\\'04\\'00.\\'01.;}{\\levelnumbers\\'01\\'03;}}}}"
      "{\\listoverridetable{\\listoverride\\listid7\\ls1}}";
  (void)lists;
  // Outline levels 0 and 8 render as one and six "#", and level 9 is body text. An empty paragraph
  // splits a list. \ls2 points at a list that does not exist, so its items become bullets. The
  // legacy \listtext group labels an item, and a number in it starts a numbered run that the next
  // \pnlvlbody paragraph continues. A \pntext bullet gives "- ".
  check({
      {"a heading level through the base", "{\\rtf1" + styles + "\\pard\\s2 Sub head\\par}", "# Sub head\n"},
      {"a base cycle resolves", "{\\rtf1" + styles + "\\pard\\s6 Loop\\par}", "## Loop\n"},
      {"quote and code styles", "{\\rtf1" + styles + "\\pard\\s3 Q1\\par\\s3 Q2\\par\\pard\\s4 code\\par}",
       "> Q1\n>\n> Q2\n\n```\ncode\n```\n"},
      {"a heading name alone is no heading", "{\\rtf1" + styles + "\\pard\\s5 Plain\\par}", "Plain\n"},
      {"outline levels", "{\\rtf1\\pard\\outlinelevel0 A\\par\\pard\\outlinelevel8 B\\par\\pard\\outlinelevel9 C\\par}",
       "# A\n\n###### B\n\nC\n"},
      {"numbered items without labels", "{\\rtf1" + decimal + "\\pard\\ls1 A\\par\\pard\\ls1 B\\par\\pard\\ls1 C\\par}",
       "1. A\n2. B\n3. C\n"},
      {"labels from the level text", "{\\rtf1" + paren + "\\pard\\ls1 A\\par\\pard\\ls1 B\\par}", "- 1\\) A\n- 2\\) B\n"},
      {"deeper levels restart",
       "{\\rtf1" + decimal +
           "\\pard\\ls1 A\\par\\pard\\ls1\\ilvl1 B\\par\\pard\\ls1\\ilvl1 C\\par\\pard\\ls1 D\\par\\pard\\ls1\\ilvl1 E\\par}",
       "1. A\n\n   - 1.1. B\n   - 1.2. C\n\n2. D\n\n   - 2.1. E\n"},
      {"legal numbering shows the parent in decimal",
       "{\\rtf1" + legal + "\\pard\\ls1 A\\par\\pard\\ls1 B\\par\\pard\\ls1\\ilvl1 C\\par}",
       "- I. A\n\n- II. B\n\n      - 2.1. C\n"},
      {"an empty paragraph ends a list", "{\\rtf1" + decimal + "\\pard\\ls1 A\\par\\pard\\par\\pard\\ls1 B\\par}",
       "1. A\n\n2. B\n"},
      {"a numbered heading", "{\\rtf1" + decimal + "\\pard\\ls1\\outlinelevel0 Head\\par}", "# 1. Head\n"},
      {"a missing list gives bullets", "{\\rtf1" + decimal + "\\pard\\ls2 A\\par\\pard\\ls2 B\\par}", "- A\n- B\n"},
      {"a level override's start", "{\\rtf1" + decimal + "\\pard\\ls3 A\\par\\pard\\ls3 B\\par}", "3. A\n4. B\n"},
      {"legacy numbering",
       "{\\rtf1\\pard{\\listtext\\tab}Solo\\par\\pard\\pnlvlbody{\\listtext 3.\\tab}X\\par\\pard\\pnlvlbody Y\\par}",
       "Solo\n\n3. X\n4. Y\n"},
      {"a list text alone labels an item", "{\\rtf1\\pard{\\listtext a)\\tab}Z\\par}", "- a) Z\n"},
      {"legacy bullets", "{\\rtf1\\pard\\pnlvlblt{\\pntext\\'b7\\tab}X\\par}", "- X\n"},
  });
}

TEST(Rtf, Destinations) {
  // A HYPERLINK field links only the result text after the last paragraph end inside it, so A
  // stays plain and B is linked. A \fldinst outside any field is dropped with its text. A footnote
  // becomes a reference plus a definition, and an empty footnote leaves nothing behind.
  check({
      {"a hyperlink field after text",
       "{\\rtf1 See {\\field{\\*\\fldinst HYPERLINK \"notes.html\"}{\\fldrslt Notes}}.}", "See [Notes](notes.html).\n"},
      {"a paragraph end inside the result",
       "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"n.html\"}{\\fldrslt A\\par B}}}", "A\n\n[B](n.html)\n"},
      {"a stray field instruction drops its text", "{\\rtf1 a{\\*\\fldinst X}b}", "ab\n"},
      {"a footnote", "{\\rtf1 Text{\\footnote \\pard Note one.}more}", "Text[^1]more\n\n[^1]: Note one.\n"},
      {"an empty footnote", "{\\rtf1 Text{\\footnote }more}", "Textmore\n"},
  });
  // The bookmark name is trimmed of the spaces around it. The paragraph holds only the anchor and
  // the text Start, so the bookmark whose name is \~ adds no anchor.
  const auto mark = rtf::parse("{\\rtf1{\\*\\bkmkstart  intro }Start{\\*\\bkmkstart \\~}}");
  ASSERT_TRUE(mark);
  const auto& marked = std::get<model::block::Paragraph>(mark->blocks.at(0).value).inlines;
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(std::get<model::inline_::Anchor>(marked[0].value).id, "intro");
  // \ftnalt turns the note into an endnote, and this first note gets the id rtf0. The \par inside
  // the note leaves b and c in one paragraph, whose plain text joins them with a newline.
  const auto note = rtf::parse("{\\rtf1 a{\\footnote\\ftnalt \\pard b\\par c}}");
  ASSERT_TRUE(note);
  ASSERT_EQ(note->notes.size(), 1u);
  EXPECT_EQ(note->notes[0].id, "rtf0");
  EXPECT_EQ(note->notes[0].kind, model::NoteKind::Endnote);
  EXPECT_EQ(model::inline_::inlines_to_plain_text(std::get<model::block::Paragraph>(note->notes[0].blocks[0].value).inlines),
            "b\nc");
}

TEST(Rtf, Pictures) {
  struct PictCase {
    std::string input;
    std::vector<std::pair<std::string, std::string>> assets;  // name, bytes
  };
  // Hex digits in a \pict group decode to bytes, with spaces ignored, and \bin data is taken raw.
  // \blipuid content is not picture data. A single digit, a \macpict picture or the \nonshppict
  // copy gives no asset. Each kept picture is named pict/N with its blip type's extension, and N
  // counts from 0.
  const std::vector<PictCase> cases = {
      {"{\\pict\\pngblip 89504e47 0d0a1a0a}", {{"pict/0.png", "\x89PNG\r\n\x1a\n"}}},
      {"{\\pict\\macpict 89504e47}", {}},
      {"{\\pict\\jpegblip\\bin4 abcd}", {{"pict/0.jpg", "abcd"}}},
      {"{\\pict\\pngblip {\\*\\blipuid 0123}89ab}", {{"pict/0.png", "\x89\xab"}}},
      {"{\\pict\\pngblip 8}", {}},
      {"{\\*\\shppict{\\pict\\pngblip 00}}{\\nonshppict{\\pict\\wmetafile 11}}", {{"pict/0.png", std::string(1, '\0')}}},
      {"{\\pict\\pngblip 00}{\\pict\\pngblip 00}", {{"pict/0.png", std::string(1, '\0')}, {"pict/1.png", std::string(1, '\0')}}},
  };
  for (const auto& c : cases) {
    const auto document = rtf::parse("{\\rtf1 " + c.input + "}");
    ASSERT_TRUE(document) << c.input;
    std::vector<std::pair<std::string, std::string>> got;
    // Asset bytes are copied into a std::string so the pairs compare against the expected strings.
    for (const auto& asset : document->assets) got.emplace_back(asset.name, std::string(asset.bytes.begin(), asset.bytes.end()));
    EXPECT_EQ(got, c.assets) << c.input;
  }
}

TEST(Rtf, Tables) {
  // Two \cellx words make two columns. Without \trhdr, the rendered table gets an empty header
  // row; with it, the first row is the header. \clmgf and \clmrg join two slots, and the join
  // renders with an empty second cell. Table words inside a footnote leave only the cell text. A
  // final \cell with no \row still makes a row, but an unfinished row followed by \pard is
  // dropped.
  check({
      {"a row then a paragraph", "{\\rtf1\\trowd\\cellx1000\\cellx2000 A\\cell B\\cell\\row\\pard After\\par}",
       "|  |  |\n| --- | --- |\n| A | B |\n\nAfter\n"},
      {"the row ends the last cell", "{\\rtf1\\trowd\\cellx1000\\cellx2000 A\\cell B\\row}",
       "|  |  |\n| --- | --- |\n| A | B |\n"},
      {"header rows", "{\\rtf1\\trowd\\trhdr\\cellx1000 H\\cell\\row\\trowd\\cellx1000 D\\cell\\row}",
       "| H |\n| --- |\n| D |\n"},
      {"a horizontal merge", "{\\rtf1\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000 A\\cell\\cell\\row"
       "\\trowd\\cellx1000\\cellx2000 B\\cell C\\cell\\row}",
       "|  |  |\n| --- | --- |\n| A |  |\n| B | C |\n"},
      {"table words inside a note", "{\\rtf1 x{\\footnote \\trowd\\cellx1000 n\\cell\\row}}", "x[^1]\n\n[^1]: n\n"},
      {"a last row without its row end", "{\\rtf1\\trowd\\cellx1000\\intbl A\\cell}", "|  |\n| --- |\n| A |\n"},
      {"an unfinished row is left out",
       "{\\rtf1\\trowd\\cellx1000\\intbl A\\cell\\row\\trowd\\cellx1000\\intbl B\\cell\\pard After\\par}",
       "|  |\n| --- |\n| A |\n\nAfter\n"},
  });
  // \itap2 puts In at table depth two. \nestcell and \nestrow close the inner cell and row, with
  // the inner row's properties in \nesttableprops. Then \cell and \row close the single outer cell
  // and row.
  const auto nested = rtf::parse(
      "{\\rtf1\\trowd\\cellx5000\\pard\\intbl Outer\\par"
      "\\pard\\intbl\\itap2 In\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\nestrow}\\pard\\intbl\\cell\\row}");
  ASSERT_TRUE(nested) << quirewell_test::outcome(nested);
  ASSERT_EQ(nested->blocks.size(), 1u);
  const auto& outer = std::get<model::table::Table>(nested->blocks[0].value);
  ASSERT_EQ(outer.rows.size(), 1u);
  ASSERT_EQ(outer.rows[0].size(), 1u);
  const auto& cell = std::get<model::table::Cell>(outer.rows[0][0]).blocks;
  ASSERT_EQ(cell.size(), 2u);  // the paragraph before the nested table, then the table
  EXPECT_TRUE(std::holds_alternative<model::block::Paragraph>(cell[0].value));
  const auto& inner = std::get<model::table::Table>(cell[1].value);
  ASSERT_EQ(inner.rows.size(), 1u);
  EXPECT_EQ(inner.rows[0].size(), 1u);

  const auto merged = rtf::parse("{\\rtf1\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\intbl A\\cell\\cell\\row}");
  ASSERT_TRUE(merged);
  const auto& joined = std::get<model::table::Table>(merged->blocks.at(0).value);
  // The first slot spans two columns, so the merged cell after it is represented through that
  // span.
  EXPECT_EQ(std::get<model::table::Cell>(joined.rows.at(0).at(0)).col_span, 2u);
  const auto header = rtf::parse("{\\rtf1\\trowd\\trhdr\\cellx1000 H\\cell\\row\\trowd\\cellx1000 D\\cell\\row}");
  ASSERT_TRUE(header);
  // \trhdr on the first row sets header_rows to 1, and the second row stays a body row.
  EXPECT_EQ(std::get<model::table::Table>(header->blocks.at(0).value).header_rows, 1u);
}

TEST(Rtf, Math) {
  // \moMathPara renders as display math, and a \moMath on its own renders inline. Each \moMath
  // inside a paragraph gets its own display block. An unknown math word keeps its content. An
  // unterminated formula is still emitted. A \mmathPict picture adds nothing to the output.
  check({
      {"display math alone", "{\\rtf1{\\mmath{\\*\\moMathPara{\\moMath{\\mr x}}}}}", "$$\nx\n$$\n"},
      {"inline math", "{\\rtf1 A {\\mmath{\\*\\moMath{\\mr x}}} B}", "A $x$ B\n"},
      {"a fraction", "{\\rtf1{\\mmath{\\*\\moMath{\\mf{\\mnum{\\mr a}}{\\mden{\\mr b}}}}}}", "$\\frac{a}{b}$\n"},
      {"an unknown math word dissolves", "{\\rtf1{\\mmath{\\*\\moMath{\\mr{\\mfoo x}}}}}", "$x$\n"},
      {"two formulas in one paragraph", "{\\rtf1{\\mmath{\\*\\moMathPara{\\moMath{\\mr x}}{\\moMath{\\mr y}}}}}",
       "$$\nx\n$$\n\n$$\ny\n$$\n"},
      {"an unterminated formula", "{\\rtf1{\\mmath{\\*\\moMath{\\mr z", "$z$\n"},
      {"the formula's picture is skipped", "{\\rtf1{\\mmath{\\*\\moMath{\\mr x}}{\\mmathPict{\\pict\\pngblip 00}}}}", "$x$\n"},
  });
}

TEST(Rtf, MathTree) {
  // The element tree is checked through the converter's view of it: an n-ary character and a
  // parameter element.
  const auto nary = rtf::parse(
      "{\\rtf1{\\mmath{\\*\\moMath{\\mnary{\\mnaryPr{\\mchr \\u8721?}}{\\msub{\\mr i}}{\\msup}{\\me{\\mr x}}}}}}");
  ASSERT_TRUE(nary);
  const std::string md = quirewell::render::markdown::document_to_markdown(*nary);
  EXPECT_NE(md.find("\\sum"), std::string::npos) << md;
  // The \moMathParaPr\mjc1 property leaves the display output the same as with no property.
  const auto jc = rtf::parse("{\\rtf1{\\mmath{\\*\\moMathPara{\\moMathParaPr\\mjc1}{\\moMath{\\mr x}}}}}");
  ASSERT_TRUE(jc);
  EXPECT_EQ(quirewell::render::markdown::document_to_markdown(*jc), "$$\nx\n$$\n");
}

TEST(Rtf, MathGroupsClose) {
  // An unnamed group's children join its parent; a named one becomes the parent's last child.
  namespace xml = quirewell::package::xml;
  // Each stack entry holds a group depth, an element name (empty for an unnamed group) and its
  // child nodes.
  rtf::MathState math;
  math.depth = 2;
  math.stack.push_back({2, "zone", {}});
  math.stack.push_back({3, "f", {}});
  math.stack.push_back({4, "", {}});
  math.stack.back().children.push_back(xml::Node{std::string("x")});
  math.stack.back().children.push_back(xml::Node{rtf::math_elem("jc")});
  // Only the depth-4 unnamed entry closes here, and its text and jc element become children of f.
  math.close_groups(3);
  ASSERT_EQ(math.stack.size(), 2u);
  EXPECT_EQ(math.stack.back().children.size(), 2u);
  // f closes into zone as zone's first child. zone, the bottom entry, stays on the stack.
  math.close_groups(0);
  ASSERT_EQ(math.stack.size(), 1u);
  const auto* f = std::get_if<xml::Element>(&math.stack[0].children.at(0).value);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is("http://schemas.openxmlformats.org/officeDocument/2006/math", "f"));
  // The text of f is the "x" that came up from the unnamed group.
  EXPECT_EQ(f->text(), "x");
  EXPECT_NE(f->find("http://schemas.openxmlformats.org/officeDocument/2006/math", "jc"), nullptr);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  // Reserving the full size first means the 100000-piece inputs below are built without repeated
  // reallocation.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Rtf, HostileInput) {
  // 100000 opening braces pass the 65536-group cap and fail with a resource error.
  EXPECT_EQ(markdown("{\\rtf1" + repeat("{", 100'000)),
            "error: resource limit exceeded (max_group_depth): group nesting exceeds 65536");
  // The outer \rtf1 group and 65535 inner ones make exactly 65536 groups, which is allowed, and
  // 65536 closing braces match them.
  EXPECT_EQ(markdown("{\\rtf1" + repeat("{", 65'535) + "word" + repeat("}", 65'536)), "word\n");

  // 5000 \md and \me pairs nest 10000 math groups, well under the group cap. Parsing and rendering
  // run inside run_on_small_stack, and the output must still hold a $.
  const std::string deep_math =
      "{\\rtf1{\\mmath{\\*\\moMath" + repeat("{\\md{\\me ", 5'000) + "x" + repeat("}}", 5'000) + "}}}";
  std::optional<quirewell::formats::ParseResult> result;
  testsupport::run_on_small_stack([&] {
    auto parsed = rtf::parse(deep_math);
    std::string md = parsed ? quirewell::render::markdown::document_to_markdown(*parsed) : "";
    EXPECT_NE(md.find('$'), std::string::npos);
    result.emplace(std::move(parsed));  // dropped outside the small stack
  });
  ASSERT_TRUE(result && *result);

  // A chain of 100001 styles, each based on the one before. Style 100000 is too far from s0's
  // outline level and renders as plain text, while s200, 200 steps away, still inherits heading
  // level 1.
  std::string styles = "{\\rtf1{\\stylesheet{\\s0\\outlinelevel0 S0;}";
  for (int i = 1; i <= 100'000; ++i) styles += "{\\s" + std::to_string(i) + "\\sbasedon" + std::to_string(i - 1) + " S;}";
  styles += "}\\pard\\s100000 Deep\\par\\pard\\s200 Near\\par}";
  EXPECT_EQ(markdown(styles), "Deep\n\n# Near\n");

  // Fields opened in one group nest without nesting groups.
  const std::string fields =
      "{\\rtf1{" + repeat("\\field{\\*\\fldinst HYPERLINK \"a.html\"}", 100'000) + "x}}";
  std::optional<quirewell::formats::ParseResult> linked;
  // The 100000 nested fields are parsed on a small stack and must still give a successful result.
  testsupport::run_on_small_stack([&] { linked.emplace(rtf::parse(fields)); });
  ASSERT_TRUE(linked && *linked);
}

}  // namespace
