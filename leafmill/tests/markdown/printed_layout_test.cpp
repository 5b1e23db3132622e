// Prints of prose around code blocks and tables (leafmill/tests/data/structure, made as its
// README says): neither the rectangles of a page with shaded code lines nor code whose tokens
// line up make a table, the page reads in order, the code keeps its spaces and its lines, and a
// borderless table of names and descriptions reads row by row; a browser's print header and
// footer go, from tables too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "printed.hpp"

namespace {

TEST(PrintedCode, ShadedCodeLinesMakeNoPageWideTable) {
  const auto md = printed_markdown("code_page.pdf");
  EXPECT_EQ(md.find("|---"), std::string::npos) << md;
  const auto intro = md.find(
      "The ledger module keeps a running account of the entries that a program writes, in the order in which it "
      "writes them, and lets the program read them back later without holding them in memory.");
  const auto code = md.find("```\nledger.write(");
  const auto after = md.find("A ledger that is closed refuses further entries");
  ASSERT_NE(intro, std::string::npos) << md;
  ASSERT_NE(code, std::string::npos) << md;
  ASSERT_NE(after, std::string::npos) << md;
  EXPECT_LT(intro, code);
  EXPECT_LT(code, after);
}

TEST(PrintedCode, CodeLinesKeepTheirSpaces) {
  const auto md = printed_markdown("code_page.pdf");
  EXPECT_NE(md.find("\nledger.write('opened', 'account 42');\n"), std::string::npos) << md;
  EXPECT_NE(md.find("\nother.write('opened', 'account 43');\n"), std::string::npos) << md;
}

TEST(PrintedCode, AlignedCodeTokensAreCodeNotTables) {
  const auto md = printed_markdown("code_tokens.pdf");
  EXPECT_EQ(md.find("|---"), std::string::npos) << md;
  // Each block follows its paragraph as a fenced block of its own.
  EXPECT_NE(md.find("for messages meant for the terminal.\n\n```\nledger.write('opened', 'account 42');\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("```\nconst name = 'Savings';\nledger.warn(`Low ${name}! Low!`);\n"), std::string::npos) << md;
  EXPECT_NE(md.find("\nledger.check(false, 'Balance %s low', 'is');\n// Check failed: Balance is low\n"),
            std::string::npos)
      << md;
}

TEST(PrintedCode, SpaceBeforeAnAlignedCommentStays) {
  const auto md = printed_markdown("code_columns.pdf");
  EXPECT_EQ(md.find("|---"), std::string::npos) << md;
  EXPECT_NE(md.find("\nid INTEGER PRIMARY KEY, -- row number\n"), std::string::npos) << md;
  EXPECT_NE(md.find("\ncurrency TEXT DEFAULT 'EUR', -- ISO 4217 code\n"), std::string::npos) << md;
}

TEST(PrintedCode, ACodeLineOpeningWithANumberStaysInItsBlock) {
  // Taken for a numbered list item, the wrapped line and all code after it once came out ahead of
  // the block's first two lines, as prose.
  const auto md = printed_markdown("code_numbers.pdf");
  EXPECT_NE(md.find("The root node looks like this:\n\n```\nPP 1/1 (25 children) {\nTotal: 1,355,253,987 bytes (100%, "
                    "67,454.81/Minstr) in 5,943,417 blocks (100%,\n295.82/Minstr), avg size 228.03 bytes\nAt t-end: "),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("Allocated at {\n#0: [root]\n}\n}\n```\nThe root node covers the entire execution."),
            std::string::npos)
      << md;
}

TEST(PrintedTables, NamesBesideWrappedDescriptionsReadRowByRow) {
  const auto md = printed_markdown("name_table.pdf");
  const char* rows[] = {
      "|OPENED|Sent when a program opens a ledger and may begin to write entries to it.|\n",
      "|CLOSED|Sent when the ledger is closed.|\n",
      "|WRITTEN|Sent after an entry reaches the journal file on the disk, once for every entry that a writer adds, so "
      "that readers waiting for new entries may look at them at once.|\n",
      "|FAILED|Sent when the nightly job could not copy the store to its folder, together with the reason that the "
      "system gave for the failure, for the operator to read.|\n",
      "|FREED|Sent when a writer gives the lock back.|\n",
  };
  std::size_t last = 0;
  for (const char* row : rows) {
    const auto at = md.find(row);
    ASSERT_NE(at, std::string::npos) << row << md;
    EXPECT_GT(at, last) << row;
    last = at;
  }
  EXPECT_GT(md.find("Listeners that throw an error"), last) << md;
}

// A browser prints the time of printing and the page's title at the top of each page, the page's
// address and "page/pages" at the bottom; none of it is text of the page, the first page's copies
// and those of a one-page print included.
TEST(PrintedFurniture, BrowserHeaderAndFooterGoFromEveryPage) {
  for (const char* name : {"print_stamps.pdf", "code_page.pdf"}) {
    const auto md = printed_markdown(name);
    EXPECT_EQ(md.find("file://"), std::string::npos) << name << md;
    EXPECT_EQ(md.find("/26, "), std::string::npos) << name << md;
    EXPECT_EQ(md.find("| Example"), std::string::npos) << name << md;
  }
  const auto md = printed_markdown("print_stamps.pdf");
  EXPECT_TRUE(md.starts_with("# Ledger settings\n\nParagraph 1 of the guide")) << md;
  // The paragraphs on either side of a page turn stay apart and whole.
  for (const char* paragraph : {"\n\nParagraph 20 of the guide explains how the record behaves when a program writes to "
                                "the ledger, reads it back, and closes it again after the last entry was stored safely "
                                "on disk.\n\n",
                                "\n\nParagraph 21 of the guide explains how the file behaves"}) {
    EXPECT_NE(md.find(paragraph), std::string::npos) << paragraph << md;
  }
}

// Where a table runs over the page turn, the browser's header and footer line up with its columns:
// they leave before the table is read, so they become no rows of it and the table, reaching the
// page's edges, stays one.
TEST(PrintedFurniture, BrowserHeaderAndFooterStayOutOfATableAtThePageTurn) {
  const auto md = printed_markdown("stamp_table.pdf");
  EXPECT_EQ(md.find("file://"), std::string::npos) << md;
  EXPECT_EQ(md.find("/26, "), std::string::npos) << md;
  ASSERT_TRUE(md.starts_with("# Gauge errors\n")) << md;
  EXPECT_EQ(md.find("Gauge errors", 3), std::string::npos) << md;
  const auto head = md.find("|Name|Meaning|\n|---|---|\n|EACCES|Indicates that error number 1 was raised.|\n");
  const auto tail = md.find("|EXDEV|Indicates that error number 78 was raised.|\n\nFaults that none");
  ASSERT_NE(head, std::string::npos) << md;
  ASSERT_NE(tail, std::string::npos) << md;
  // 78 rows under the header, one table line each.
  const auto table = md.substr(head, tail - head);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 79) << md;
  EXPECT_EQ(table.find("\n\n"), std::string::npos) << md;
}

}  // namespace
