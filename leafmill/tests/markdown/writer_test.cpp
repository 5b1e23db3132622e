/*
 * Tests for the Markdown writer. Each test builds text lines with `one` or `leafmill_test::line`,
 * runs them through `convert::to_markdown_from_lines_with_tables_and_images` (mostly via `write`),
 * and checks the resulting string. The checks cover heading levels and the rules that keep lines
 * from being headings, paragraph joins, list items, quotes, captions, code fences, contents dots,
 * and positioned table and image blocks with page markers and column splits. Two tests call
 * `flush_code_block` and `flush_page_tables_and_images` directly. The last test checks that the
 * output does not depend on the worker thread count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders.hpp"
#include "markdown/convert.hpp"

namespace {

namespace convert = leafmill::markdown::convert;
using leafmill::MarkdownOptions;
using leafmill::structure_tree::StructRole;
using leafmill::types::TextLine;
using markdown_test::one;
using markdown_test::Look;
using V = std::vector<TextLine>;

// Forwards to the converter with an empty argument between images and `split`, and with no
// structure roles unless a test passes them. Each test gives only the arguments it needs, and the
// defaults leave the rest empty.
std::string write(V lines, const MarkdownOptions& options = {}, convert::BlocksByPage tables = {},
                  convert::BlocksByPage images = {}, const std::set<std::uint32_t>& split = {},
                  const convert::StructRoles* roles = nullptr) {
  return convert::to_markdown_from_lines_with_tables_and_images(std::move(lines), options, std::move(tables),
                                                                std::move(images), {}, split, roles);
}

// Body text lines 12 pt apart from `y` down.
void body(V& lines, int count, float& y, std::uint32_t page = 1) {
  for (int i = 0; i < count; ++i) {
    lines.push_back(one("Plain body text line number " + std::to_string(i), y, {.page = page}));
    // `y` is taken by reference so the caller goes on below the last line; for example, 8 lines
    // from 700 leave `y` at 604.
    y -= 12.0f;
  }
}

// Sizes 24, 18 and 16 over a 10 pt body make three descending tiers, which map to heading levels
// 1, 2 and 3 in that order.
TEST(MarkdownWriter, HeadingLevelsFromTiersAndRatios) {
  float y = 700;
  V tiered = {one("Main Title Here", 760, {.size = 24}), one("Second Level Title", 730, {.size = 18}),
              one("Third Level Title", 710, {.size = 16})};
  body(tiered, 8, y);
  // Fixing `body_font_size` at 10 sets the reference the heading ratios are measured against: 2.4,
  // 1.8 and 1.6.
  const auto md = write(tiered, {.body_font_size = 10.0f});
  EXPECT_NE(md.find("# Main Title Here\n\n## Second Level Title\n\n### Third Level Title\n\n"), std::string::npos) << md;

}

TEST(MarkdownWriter, HeadingHoldsALetter) {
  // Large lines of symbols, digits or private-use glyphs, and a tagged one, stay paragraphs.
  convert::StructRoles roles;
  // The third line carries mcid 1 on page 1, so the H1 tag is tried on the symbol text as well as
  // its size-20 copy.
  roles[1][1] = StructRole::standard(StructRole::Kind::H1);
  for (const std::string symbols : {"% & (-.45)", "2024 / 25", "\uE001\uE002 \uE003", "\u2605 \u2606 \u2605 \u2606"}) {
    V lines = {one("Main Title Here", 760, {.size = 24}), one(symbols, 720, {.size = 20}),
               leafmill_test::line({leafmill_test::item(symbols).box(72, 690, 60, 10).size(10).mcid(1)}, 690)};
    float y = 660;
    body(lines, 8, y);
    const auto md = write(lines, {.body_font_size = 10.0f}, {}, {}, {}, &roles);
    EXPECT_NE(md.find("# Main Title Here\n"), std::string::npos) << md;
    // Neither the large copy nor the tagged copy may follow "# ", while the next check shows the
    // text still appears in the output.
    EXPECT_EQ(md.find("# " + symbols), std::string::npos) << md;
    EXPECT_NE(md.find(symbols), std::string::npos) << md;
  }
}

TEST(MarkdownWriter, BoldBodySizeLineStandingAlone) {
  // Body lines at 700–664 leave `y` at 652. The bold body-size title sits at `title_y`, and the
  // next body lines start 30 pt below it.
  const auto page = [](const std::string& title, float title_y) {
    V lines;
    float y = 700;
    body(lines, 4, y);
    lines.push_back(one(title, title_y, {.bold = true}));
    y = title_y - 30;
    body(lines, 4, y);
    return lines;
  };
  // Title at 630: 34 pt below the last body line (664) and 30 pt above the next, so the body-size
  // bold line stands alone as a level-2 heading.
  EXPECT_NE(write(page("Harbour Walls Today", 630)).find("\n## Harbour Walls Today\n"), std::string::npos);
  // Within the threshold after body text: paragraph text, unless numbered.
  const auto joined = write(page("Harbour Walls Today", 652));
  EXPECT_EQ(joined.find("#"), std::string::npos) << joined;
  // At the same 12 pt gap, the leading "4.2" numbering still makes it a heading.
  EXPECT_NE(write(page("4.2 Harbour Walls", 652)).find("## 4.2 Harbour Walls"), std::string::npos);
}

TEST(MarkdownWriter, HeadingTextAndContentsPage) {
  V lines = {leafmill_test::line({leafmill_test::item("Harbour").box(72, 760, 40, 24).size(24).bold(),
                                  leafmill_test::item("Walls").box(122, 760, 30, 24).size(24).underline()},
                                 760)};
  float y = 700;
  body(lines, 6, y);
  const auto md = write(lines);
  // In the heading text, the underlined run keeps its `<u>` tag, and the next check expects no
  // "**" anywhere even though "Harbour" is bold.
  EXPECT_NE(md.find("# Harbour <u>Walls</u>\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("**"), 0u == 1 ? 0 : std::string::npos) << md;

  // A size-24 contents title becomes a level-1 heading, but the size-16 dotted entry under it,
  // despite its size, must not become level 2 or 3.
  V contents = {one("Table of Contents:", 760, {.size = 24})};
  contents.push_back(one("Harbour walls ........ 3", 700, {.size = 16}));
  y = 600;
  body(contents, 6, y);
  const auto toc = write(contents);
  EXPECT_NE(toc.find("# Table of Contents:\n"), std::string::npos) << toc;
  EXPECT_EQ(toc.find("## Harbour"), std::string::npos) << toc;
  EXPECT_EQ(toc.find("### Harbour"), std::string::npos) << toc;
}

TEST(MarkdownWriter, TrustedStructureHeadingsWithoutDetection) {
  convert::StructRoles roles;
  roles[1][1] = StructRole::standard(StructRole::Kind::H1);
  roles[1][2] = StructRole::standard(StructRole::Kind::H2);
  V lines = {leafmill_test::line({leafmill_test::item("Tagged Title").box(72, 760, 60, 10).size(10).mcid(1)}, 760),
             leafmill_test::line({leafmill_test::item("Tagged Part").box(72, 740, 60, 10).size(10).mcid(2)}, 740),
             one("Visual Big Title", 700, {.size = 24})};
  float y = 650;
  body(lines, 6, y);
  MarkdownOptions options;
  // With detection off, the size-24 line stays plain. The two size-10 lines still become H1 and H2
  // through their mcids 1 and 2 in `roles`.
  options.detect_headings = false;
  const auto md = write(lines, options, {}, {}, {}, &roles);
  EXPECT_NE(md.find("# Tagged Title\n\n## Tagged Part\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("# Visual"), std::string::npos) << md;
}

TEST(MarkdownWriter, OverusedStructureLevelIsNotTrusted) {
  convert::StructRoles roles;
  V lines;
  float y = 760;
  for (std::int64_t i = 0; i < 100; ++i) {
    // Three of every ten lines (i % 10 in 0, 3, 6) are tagged H2: 30 of 100 lines in all.
    const bool h2 = i % 10 == 0 || i % 10 == 3 || i % 10 == 6;
    roles[1][i] = StructRole::standard(h2 ? StructRole::Kind::H2 : StructRole::Kind::P);
    const std::string text = h2 ? "Tagged heading words" : "plain body text of the survey continues here";
    lines.push_back(leafmill_test::line({leafmill_test::item(text).box(72, y, 200, 10).size(10).mcid(i)}, y));
    y -= 12;
  }
  const auto md = write(lines, {}, {}, {}, {}, &roles);
  // With that share of lines tagged H2, the tag is not followed; `substr` limits the failure
  // message to the start of the output.
  EXPECT_EQ(md.find("## Tagged"), std::string::npos) << md.substr(0, 400);
}

TEST(MarkdownWriter, QuotationRunIsNoHeading) {
  const Look bold{.bold = true};
  // Body at 700–676, then two bold lines at 634 and 622 (42 pt below), then body again from 574
  // (48 pt below). Only the quote marks change between calls.
  const auto page = [&](const std::string& opening, const std::string& closing) {
    V lines;
    float y = 700;
    body(lines, 3, y);
    y -= 30;
    lines.push_back(one(opening + "The harbour walls stood for a hundred years and more", y, bold));
    lines.push_back(one("Through storms and tides of every kind, until the sea took them" + closing, y - 12, bold));
    y -= 60;
    body(lines, 3, y);
    return write(lines);
  };
  // Two bold lines of 24 words: a quotation keeps them from every heading rule.
  const auto quoted = page("\u201C", ".\u201D [12]");
  EXPECT_EQ(quoted.find('#'), std::string::npos) << quoted;
  // The same run without quotation marks is no bold block, and its first line stands as a title.
  const auto plain = page("", ".");
  EXPECT_NE(plain.find("## The harbour walls"), std::string::npos) << plain;
}

TEST(MarkdownWriter, ListsCaptionsQuotesAndCode) {
  // The bullet becomes "- " and "1." stays as written. Consecutive items get no blank line between
  // them.
  V lines = {one("\u2022 word", 700), one("1. First", 688)};
  EXPECT_EQ(write(lines), "- word\n1. First\n");
  V bold = {one("\u2022 word", 700, {.bold = true})};
  // Bold item text is wrapped in "**" after the list marker, not before it.
  EXPECT_EQ(write(bold), "- **word**\n");
  // Continuations: 30 pt right joins, 60 pt right does not.
  EXPECT_EQ(write({one("\u2022 first item", 700), one("wraps here", 688, {.x = 102})}), "- first item wraps here\n");
  EXPECT_EQ(write({one("\u2022 first item", 700), one("wraps here", 688, {.x = 132})}), "- first item\nwraps here\n");

  convert::StructRoles roles;
  // Mcids 1 and 2 are block quotes and 3 and 4 are list items, all on page 1.
  roles[1][1] = StructRole::standard(StructRole::Kind::BlockQuote);
  roles[1][2] = StructRole::standard(StructRole::Kind::BlockQuote);
  roles[1][3] = StructRole::standard(StructRole::Kind::LI);
  roles[1][4] = StructRole::standard(StructRole::Kind::LI);
  const auto tagged = [](const char* text, float y, std::int64_t mcid, float x = 72) {
    return leafmill_test::line({leafmill_test::item(text).box(x, y, 60, 10).size(10).mcid(mcid)}, y);
  };
  // Each quote line gets its own "> " prefix.
  EXPECT_EQ(write({tagged("first quote", 700, 1), tagged("second quote", 688, 2)}, {}, {}, {}, {}, &roles),
            "> first quote\n> second quote\n");
  // An LI line in list mode that is no list item by its text continues the item.
  EXPECT_EQ(write({tagged("Apples", 700, 3), tagged("Pears", 688, 4, 80)}, {}, {}, {}, {}, &roles), "- Apples Pears\n");

  // At the normal 12 pt spacing, a line starting "Figure 3:" is still set off by blank lines on
  // both sides.
  EXPECT_EQ(write({one("Some text here", 700), one("Figure 3: Results", 688), one("more text", 676)}),
            "Some text here\n\nFigure 3: Results\n\nmore text\n");
}

TEST(MarkdownWriter, CodeBlocks) {
  const Look mono{.font = "Courier"};
  const auto text = one("Some running text of the body here", 700);
  EXPECT_EQ(write({text, one("x = 1", 670, mono)}), "Some running text of the body here\n\n```\nx = 1\n```\n");
  // Within the threshold after body text: joins the paragraph.
  EXPECT_EQ(write({text, one("x = 1", 688, mono)}), "Some running text of the body here x = 1\n");
  // A link item's characters count in the total but not as monospace.
  const auto linked = leafmill_test::line(
      {leafmill_test::item("abcdefghij").box(72, 670, 50, 10).size(10).font("Courier"),
       leafmill_test::item("klmnopqrst").box(130, 670, 50, 10).size(10).font("Courier").kind(
           leafmill::types::TextItemKind::link("https://example.invalid"))},
      670);
  // Only 10 of the 20 characters count as monospace, so no fence is written.
  EXPECT_EQ(write({text, linked}).find("```"), std::string::npos);

  std::string out;
  std::string code = " ab ";
  // Each call consumes the buffer: `code` is left empty (checked after the first call).
  convert::flush_code_block(out, code);
  EXPECT_EQ(out, "ab\n\n");
  EXPECT_TRUE(code.empty());
  out.clear();
  code = "  x = 1\n";
  convert::flush_code_block(out, code);
  // Leading indentation inside a fenced block is kept.
  EXPECT_EQ(out, "```\n  x = 1\n```\n");
  out.clear();
  code = "x = 1";
  convert::flush_code_block(out, code);
  EXPECT_EQ(out, "```\nx = 1```\n");
  out.clear();
  code = "  \n";
  // A buffer holding only white space writes nothing and is still cleared.
  convert::flush_code_block(out, code);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(code.empty());
}

TEST(MarkdownWriter, DotOnlyLinesFoldIntoContentsEntries) {
  const auto intro = one("Contents of the report in order", 712);
  // Five trailing dots plus the ten on the next line fold into one entry of 15 dots. The folded
  // dots stay inside the bold markers.
  EXPECT_EQ(write({intro, one("Harbour walls.....", 700, {.bold = true}), one("..........", 690)}),
            "Contents of the report in order\n**Harbour walls...............**\n");
  // The writer spaces the folded dots; the clean-up then takes the space before each dot that
  // white space follows.
  EXPECT_EQ(write({intro, one("Harbour walls . . . .", 700), one("..........", 690)}),
            "Contents of the report in order\nHarbour walls..............\n");
  // After a blank line in the output: an ordinary line.
  EXPECT_EQ(write({one("Figure 1: walls.....", 700), one("..........", 690)}), "Figure 1: walls.....\n\n..........\n");
}

TEST(MarkdownWriter, PageBlockFlush) {
  convert::PositionedMarkdown table{"|a|", {}, 500, 72};
  convert::PositionedMarkdown image{"![img]", {}, 400, 72};
  convert::PageBlockLists blocks;
  // Page 1 lists one table and one image, both with index 0, pointing at the local blocks above.
  blocks[1] = {{convert::PositionedBlockKind::Table, 0, &table}, {convert::PositionedBlockKind::Image, 0, &image}};
  convert::WrittenBlocks tables;
  convert::WrittenBlocks images;
  std::string out = "text";
  bool paragraph = false;
  convert::flush_page_tables_and_images(1, blocks, tables, images, out, paragraph);
  // The second call adds nothing, because `tables` and `images` record which blocks were already
  // written.
  convert::flush_page_tables_and_images(1, blocks, tables, images, out, paragraph);
  // The first block starts on a new line after "text", with a blank line between the table and the
  // image.
  EXPECT_EQ(out, "text\n|a|\n\n![img]\n");
  out = "text";
  paragraph = true;
  // Clearing the written sets lets the same blocks be flushed again.
  tables.clear();
  images.clear();
  convert::flush_page_tables_and_images(1, blocks, tables, images, out, paragraph);
  // With a paragraph open, the flush first ends it with extra newlines and then resets `paragraph`
  // to false.
  EXPECT_EQ(out, "text\n\n\n|a|\n\n![img]\n");
  EXPECT_FALSE(paragraph);
}

TEST(MarkdownWriter, BlocksPagesAndParagraphs) {
  EXPECT_EQ(write({}), "");
  convert::BlocksByPage only;
  only[2] = {{"|b|", {}, 100, 0}};
  only[1] = {{"|a|", {}, 100, 0}};
  // Pages are written in page order, even though page 2 was inserted first.
  EXPECT_EQ(write({}, {}, only), "|a|\n\n|b|\n");

  convert::BlocksByPage tables;
  tables[1] = {{"|above|", {}, 720, 72}, {"|below|", {}, 10, 72}};
  // The table positioned at 720 comes before the text line at 700, and the one at 10 comes after
  // it.
  EXPECT_EQ(write({one("First line", 700), one("Second line", 688)}, {}, tables),
            "|above|\nFirst line Second line\n\n|below|\n");

  // Bands: the block above the chart goes first whatever its kind and index.
  const convert::BlockBand band{100, 300, 400, 500, 250};
  convert::BlocksByPage banded_tables;
  banded_tables[1] = {{"|inside|", band, 400, 120}};
  convert::BlocksByPage banded_images;
  banded_images[1] = {{"![above]", band, 600, 120}};
  const auto md = write({one("Closing words", 100)}, {}, banded_tables, banded_images);
  EXPECT_LT(md.find("![above]"), md.find("|inside|")) << md;

  MarkdownOptions markers;
  markers.page_markers = true;
  convert::BlocksByPage page_one;
  page_one[1] = {{"|t|", {}, 10, 72}};
  // Each page starts with a page marker comment. Page 1's table comes after its text and before
  // the page 2 marker.
  EXPECT_EQ(write({one("One", 700), one("Two", 700, {.page = 2})}, markers, page_one),
            "<!-- Page 1 -->\n\nOne\n\n|t|\n\n<!-- Page 2 -->\n\nTwo\n");

  // Column jump on a split page.
  V jump = {one("Left column words", 700), one("Right column words", 688, {.x = 132})};
  V many = jump;
  // Page 1 is in the split set, so the jump 60 pt right is read as a new column and breaks the
  // paragraph; on the unsplit copy the two lines join.
  EXPECT_EQ(write(jump, {}, {}, {}, {1}), "Left column words\n\nRight column words\n");
  EXPECT_EQ(write(many), "Left column words Right column words\n");
}

TEST(MarkdownWriter, BoldBlockParagraphEndsEarly) {
  const Look bold{.bold = true};
  V lines;
  float y = 700;
  for (int i = 0; i < 3; ++i) {
    lines.push_back(one("Bold block words run on for a long line " + std::to_string(i), y, bold));
    y -= 12;
  }
  // The three bold lines are 12 pt apart, and the plain line follows 13 pt lower.
  lines.push_back(one("Plain line after the block", y - 1));  // 13 pt: within T, above 1.2 x body
  const auto md = write(lines);
  // The bold block closes with "**" and a blank line before the plain text.
  EXPECT_NE(md.find("**\n\nPlain line"), std::string::npos) << md;
}

TEST(MarkdownWriter, EmptyLineCountsAsPrevious) {
  const auto upper = one("Upper words of a running paragraph here", 700);
  const auto lower = one("lower words of the same running paragraph", 668);
  // Without the blank line the 32 pt gap breaks the paragraph; with it both gaps are small.
  EXPECT_EQ(write({upper, lower}), "Upper words of a running paragraph here\n\nlower words of the same running paragraph\n");
  // The white-space-only line at 684 splits the 32 pt gap into two 16 pt gaps.
  const auto blank = leafmill_test::line({leafmill_test::item("   ").box(72, 684, 10, 10).size(10)}, 684);
  EXPECT_EQ(write({upper, blank, lower}), "Upper words of a running paragraph here lower words of the same running paragraph\n");
}

}  // namespace

namespace {

// Page 1: `titles` isolated three-word lines, each followed by body lines, 12 lines in all;
// page 2 holds enough close body lines to fix the paragraph threshold near 15.6.
V titled_page(const std::vector<std::string>& titles) {
  V lines;
  float y = 760;
  // Three titles give 3 body lines each (3 + 9 = 12); four give 2 each (4 + 8 = 12).
  const int per_title = (12 - static_cast<int>(titles.size())) / static_cast<int>(titles.size());
  for (const auto& title : titles) {
    lines.push_back(one(title, y));
    // Each title sits 30 pt above its body lines, and the group ends 18 pt further down.
    y -= 30;
    body(lines, per_title, y);
    y -= 18;
  }
  y = 760;
  body(lines, 30, y, 2);
  return lines;
}

}  // namespace

TEST(MarkdownWriter, StandaloneTitlesAndDensePages) {
  const auto three = write(titled_page({"Harbour Wall Repairs", "Tide Gauge Records", "Sonar Depth Soundings"}));
  EXPECT_NE(three.find("## Harbour Wall Repairs\n"), std::string::npos) << three;
  EXPECT_NE(three.find("## Sonar Depth Soundings\n"), std::string::npos) << three;
  // Four standalone lines of twelve: a dense page, none of them stands alone.
  const auto four =
      write(titled_page({"Harbour Wall Repairs", "Tide Gauge Records", "Sonar Depth Soundings", "Dredging The Channel"}));
  // With 4 of 12 lines standing alone, the page counts as dense and none of them becomes a
  // heading.
  EXPECT_EQ(four.find('#'), std::string::npos) << four;
  // A line that ends in "of" or a comma never stands alone.
  const auto tails = write(titled_page({"Harbour Wall Repairs", "Records Of Tides,", "Soundings Made Of"}));
  EXPECT_NE(tails.find("## Harbour Wall Repairs\n"), std::string::npos) << tails;
  EXPECT_EQ(tails.find("## Records"), std::string::npos) << tails;
  EXPECT_EQ(tails.find("## Soundings"), std::string::npos) << tails;
}

namespace {

// Lines that introduce what follows are no titles in body type; an identifier title in larger
// type is one, though it starts in lower case and is set in code font.
TEST(MarkdownWriter, LeadInsLabelsAndIdentifierTitles) {
  struct Case {
    std::string title;
    Look look;
    std::string heading;  // "" when the line must not become a heading
  };
  const std::vector<Case> cases = {
      {"Harbour Wall Repairs", {}, "## Harbour Wall Repairs\n"},
      {"On Windows systems:", {}, ""},
      {"Note", {.bold = true}, ""},
      {"Warning:", {.bold = true}, ""},
      {"Tide Gauge Notes", {.bold = true}, "## Tide Gauge Notes\n"},
      {"os.cpus()", {.size = 16, .bold = true}, "# os.cpus()\n"},
      {"harbour.load()", {.size = 16, .font = "Courier"}, "# harbour.load()\n"},
      {"xsltDebug", {.size = 16}, "# xsltDebug\n"},
      {"harbour walls", {.size = 16}, ""},
      {"TTY", {.size = 16, .bold = true}, "# TTY\n"},
      {"TTY", {.bold = true}, ""},
      {"42", {.size = 16}, ""},
  };
  for (const auto& c : cases) {
    V lines;
    float y = 760;
    body(lines, 3, y);
    // The candidate line sits 30 pt below the body lines at 760–736 and 30 pt above the next body
    // lines at 664. Page 2 supplies the body spacing.
    lines.push_back(one(c.title, y - 30, c.look));
    y -= 60;
    body(lines, 3, y);
    y = 760;
    body(lines, 30, y, 2);
    const auto md = write(lines, {.body_font_size = 10.0f});
    if (c.heading.empty()) {
      EXPECT_EQ(md.find('#'), std::string::npos) << c.title << "\n" << md;
    } else {
      EXPECT_NE(md.find("\n" + c.heading), std::string::npos) << c.title << "\n" << md;
    }
    // No case may produce a code fence, including the Courier one.
    EXPECT_EQ(md.find("```"), std::string::npos) << c.title << "\n" << md;
  }
}

TEST(MarkdownWriter, StandAloneLinesThatAreNoTitles) {
  // Each line stands alone between paragraphs in body type; the plain one is a title.
  const auto at = [](const std::string& text, float x, float y) {
    // Width is 5 pt per character. For example, "Constant" spans 72–112, leaving a gap before
    // "Description" at 200 that looks like table cells.
    return leafmill_test::item(text).box(x, y, 5.0f * static_cast<float>(text.size()), 10).size(10);
  };
  struct Case {
    const char* name;
    std::vector<TextLine> lines;  // the line and what follows it down to the next paragraph
    bool heading;
  };
  const std::vector<Case> cases = {
      {"plain title", {one("Harbour Wall Repairs", 730)}, true},
      {"link", {leafmill_test::line({at("Skip to content", 72, 730).underline()}, 730)}, false},
      {"cells",
       {leafmill_test::line({at("Constant", 72, 730).bold(true), at("Description", 200, 730).bold(true)}, 730)},
       false},
      {"numbered title in two runs",
       {leafmill_test::line({at("3.1.", 72, 730).bold(true), at("Harbour Walls", 100, 730).bold(true)}, 730)},
       true},
      {"number set off by a tab",
       {leafmill_test::line({at("3.1", 72, 730).bold(true), at("Harbour Walls", 130, 730).bold(true)}, 730)},
       true},
      {"page number before a running title",
       {leafmill_test::line({at("4", 72, 730).bold(true), at("3. Harbour Walls", 130, 730).bold(true)}, 730)},
       false},
      {"page number before a running title in capitals",
       {leafmill_test::line({at("1", 72, 730).bold(true), at("HARBOUR WALLS", 130, 730).bold(true)}, 730)},
       false},
      {"contents line",
       {leafmill_test::line(
           {at("1", 72, 730).bold(true), at("Harbour Walls", 84, 730).bold(true), at("39", 400, 730).bold(true)},
           730)},
       false},
      {"symbol-font bullet", {one("\uE008 pid: process id", 730)}, false},
      {"definition term",
       {one("Total bytes", 730), one("The number of bytes allocated", 712, {.x = 100}),
        one("during the whole run of it.", 700, {.x = 100})},
       false},
      {"sentence", {one("Cancels the timeout.", 730)}, false},
      {"one-line definition",
       {one("Total bytes", 730), one("The number of bytes allocated.", 716, {.x = 100}), one("Total blocks", 702),
        one("The number of blocks allocated.", 688, {.x = 100})},
       false},
      {"first-line indent",
       {one("Harbour Walls", 730), one("The number of bytes allocated", 712, {.x = 100}),
        one("during the whole run of it.", 700)},
       true},
  };
  for (const auto& c : cases) {
    V lines;
    float y = 760;
    body(lines, 2, y);
    // The case lines go between body lines at 760–748 and body lines from 670 down.
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    y = 670;
    body(lines, 3, y);
    y = 760;
    body(lines, 30, y, 2);
    const auto md = write(lines, {.body_font_size = 10.0f});
    // A heading is expected exactly when the output holds a line starting with "#".
    EXPECT_EQ(md.find("\n#") != std::string::npos, c.heading) << c.name << "\n" << md;
  }
}

TEST(MarkdownWriter, TitleTypeEndsAParagraphAtAnyGap) {
  // Lines 30 apart all through (paragraphs spaced like the rows of a table): a line in slightly
  // larger bold type still starts a block of its own and is a title.
  V lines = {one("Tide Levels", 790, {.size = 18, .bold = true})};
  float y = 760;
  for (int i = 0; i < 20; ++i, y -= 30.0f) {
    if (i == 8) {
      // At i == 8 this line sits at 760 − 8 × 30 = 520, with the same 30 pt gaps as every other
      // line.
      lines.push_back(one("tide.level()", y, {.size = 11, .bold = true}));
    } else {
      lines.push_back(one("Plain body text line number " + std::to_string(i), y));
    }
  }
  const auto md = write(lines, {.body_font_size = 10.0f});
  // Size-11 bold over a 10 pt body gives a level-2 heading.
  EXPECT_NE(md.find("\n## tide.level()\n"), std::string::npos) << md;
}

}  // namespace

namespace {

TEST(MarkdownWriterOnThreads, ManyPagesWrittenAlikeOnOneTwoAndEightThreads) {
  // Every kind of line the walk tells apart, over enough pages for the lines' own answers to be
  // worked out ahead on several workers.
  const Look mono{.font = "Courier"};
  V lines;
  for (std::uint32_t page = 1; page <= 40; ++page) {
    float y = 760;
    const auto add = [&](const std::string& text, Look look = {}) {
      look.page = page;
      lines.push_back(one(text, y, look));
      y -= 12.0f;
    };
    add("Chapter Title Number " + std::to_string(page), {.size = 20});
    y -= 12.0f;
    add("Section " + std::to_string(page) + ".1 Overview", {.size = 14, .bold = true});
    // The hyphenated "inter- national" is rejoined, which the check for "an international word and
    // more" relies on.
    for (int k = 0; k < 6; ++k) add("Plain body text with an inter- national word and more words " + std::to_string(k));
    add("an international word");
    add("int x = 1;", mono);
    add("return x + 2;", mono);
    y -= 12.0f;
    add("Figure " + std::to_string(page) + ": A caption under a figure");
    add("\u2022 a first list item of the page");
    add("wraps onto this line", {.x = 90});
    add("2. a numbered item");
    y -= 12.0f;
    add("Contents entry ........ " + std::to_string(page));
    add(". . . . . . . .");
    add("Note:");
    add("A remark that follows the label and ends here.");
    add("**bold looking** text in stars");
    add(std::to_string(page));
  }
  const MarkdownOptions options{.body_font_size = 10.0f};
  const auto written = [&](unsigned threads) {
    // The last argument is the worker thread count.
    return convert::to_markdown_from_lines_with_tables_and_images(lines, options, {}, {}, {}, {}, nullptr, threads);
  };
  const auto alone = written(1);
  EXPECT_NE(alone.find("# Chapter Title Number 7"), std::string::npos);
  EXPECT_NE(alone.find("```\nint x = 1;\nreturn x + 2;\n```"), std::string::npos);
  EXPECT_NE(alone.find("- a first list item of the page wraps onto this line"), std::string::npos);
  EXPECT_NE(alone.find("Figure 12: A caption under a figure\n\n"), std::string::npos);
  EXPECT_NE(alone.find("an international word and more"), std::string::npos);
  // Output on 2 and 8 threads must match the single-thread output byte for byte.
  EXPECT_EQ(written(2), alone);
  EXPECT_EQ(written(8), alone);
}

}  // namespace
