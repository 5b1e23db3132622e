// Structure of a page printed by Chromium (leafmill/tests/data/structure, made as its README
// says): a table that a page turn splits stays one table, and a title set in code font is a
// heading, not a code block, whether the print is tagged or not; underlined links rule no table.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "printed.hpp"

namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PrintedStructure, TableSplitByAPageTurnStaysWhole) {
  const auto md = printed_markdown("continued_table.pdf");
  EXPECT_EQ(count(md, "|---|---|---|"), 1u) << md;
  EXPECT_EQ(count(md, "|Name|Default|Description|"), 1u) << md;
  const auto first = md.find("|setting_1|7|Value of setting 1|");
  const auto last = md.find("|setting_48|336|Value of setting 48|");
  ASSERT_NE(first, std::string::npos) << md;
  ASSERT_NE(last, std::string::npos) << md;
  // All 48 rows in one run of table lines.
  EXPECT_EQ(md.substr(first, last - first).find("\n\n"), std::string::npos) << md;
  EXPECT_GT(md.find("The last setting closes the list."), last) << md;
}

TEST(PrintedStructure, CodeFontTitleIsAHeading) {
  const auto md = printed_markdown("continued_table.pdf");
  EXPECT_NE(md.find("## harbour.load()\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("```"), std::string::npos) << md;
}

TEST(PrintedStructure, ApiTitlesInCodeFontAreHeadings) {
  for (const char* name : {"api_headings.chr-tagged.pdf", "api_headings.lo.pdf"}) {
    const auto md = printed_markdown(name);
    for (const char* title : {"tide.level()", "tide.next(hours)", "tide.units", "Tide tables"}) {
      const auto at = md.find(std::string(" ") + title + "\n");
      ASSERT_NE(at, std::string::npos) << name << ": " << title << "\n" << md;
      const auto line = md.rfind('\n', at) + 1;
      EXPECT_EQ(md[line], '#') << name << ": " << title << "\n" << md;
    }
    EXPECT_EQ(md.find("```"), std::string::npos) << name << "\n" << md;
  }
}

TEST(PrintedStructure, StackedTablesStayApartAndACutRowJoinsUp) {
  // Two captioned tables one above the other; the page turn cuts the second one inside its row 403.
  const auto md = printed_markdown("stacked_tables.pdf");
  EXPECT_EQ(count(md, "|---|---|---|"), 2u) << md;
  EXPECT_EQ(count(md, "|Code|Name|Meaning|"), 2u) << md;
  const auto second = md.find("*Table 3. Error codes*");
  ASSERT_NE(second, std::string::npos) << md;
  EXPECT_LT(md.find("|204|FIELD|Cache queue record.|"), second) << md;
  EXPECT_NE(md.find("|403|PATH|Socket worker option limit buffer path value table limit buffer.|\n|404|"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("|406|LIMIT|Value stream option timeout signal.|"), std::string::npos) << md;
}

TEST(PrintedStructure, HeadersCentredOverNumbersStayInTheirColumns) {
  const auto md = printed_markdown("three_rule.pdf");
  EXPECT_NE(md.find("|Gauge|Place|Mean level (m)|Range (m)|\n|---|---|---|---|\n|North|Outer wall|2.41|3.9|"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("|Name|Duty|Shift start|Shift end|"), std::string::npos) << md;
  EXPECT_EQ(md.find("# Mean level"), std::string::npos) << md;
  EXPECT_EQ(count(md, "|---|---|---|---|"), 2u) << md;
}

TEST(PrintedStructure, NumbersSetJustBeforeTheTextBesideThemAreAColumn) {
  // The sizes are right-aligned 11 points before the descriptions; the page turn cuts the table
  // twice and LibreOffice repeats its header.
  const auto md = printed_markdown("field_table.pdf");
  EXPECT_NE(md.find("|Field|Bytes|Description|\n|---|---|---|\n"
                    "|pilot_1|1|Tide channel anchor lock gate lock quay cargo channel crane anchor lock dock pilot tide lock.|\n"
                    "|lock_2|8|"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("|berth_4|16|Channel crane anchor"), std::string::npos) << md;
}

TEST(PrintedStructure, UnderlinedLinksRuleNoTable) {
  // Each link's underline is a rule of the link's own width: two rows of them once made a grid
  // that swallowed the paragraphs between them.
  for (const char* name : {"link_rows.pdf", "link_rows.chr.pdf"}) {
    auto md = printed_markdown(name);
    for (const std::string mark : {"<u>", "</u>"}) {
      for (auto at = md.find(mark); at != std::string::npos; at = md.find(mark)) md.erase(at, mark.size());
    }
    EXPECT_EQ(md.find("|---|"), std::string::npos) << name << "\n" << md;
    EXPECT_EQ(count(md, "buffer <string> | <Buffer> | <TypedArray> | <DataView> The bytes to decode."), 2u)
        << name << "\n" << md;
    const auto end = md.find("# decoder.end([buffer])");
    const auto remaining = md.find("Returns any remaining input stored in the internal buffer");
    const auto reused = md.find("the decoder object can be reused for new input.");
    const auto write = md.find("# decoder.write(buffer)");
    const auto decoded = md.find("Returns a decoded string");
    ASSERT_NE(end, std::string::npos) << name << "\n" << md;
    ASSERT_NE(decoded, std::string::npos) << name << "\n" << md;
    EXPECT_LT(end, remaining) << name << "\n" << md;
    EXPECT_LT(remaining, reused) << name << "\n" << md;
    EXPECT_LT(reused, write) << name << "\n" << md;
    EXPECT_LT(write, decoded) << name << "\n" << md;
  }
}

TEST(PrintedStructure, NamesBrokenInsideTheWordStayInTheirRow) {
  // A borderless table: flags too long for their column go on over a second line, beside a
  // wrapped description or alone; the descriptions run to two lines.
  const auto md = printed_markdown("wrapped_names.pdf");
  EXPECT_EQ(count(md, "|---|---|"), 1u) << md;
  EXPECT_NE(md.find("|Flag|Description|\n|---|---|\n|STORE_LAZY|Pages are read from the disk"), std::string::npos) << md;
  std::vector<std::string> rows;
  for (std::size_t at = md.find("\n|STORE_"); at != std::string::npos; at = md.find("\n|STORE_", at + 1)) {
    rows.push_back(md.substr(at + 1, md.find('\n', at + 1) - at - 1));
  }
  ASSERT_EQ(rows.size(), 7u) << md;
  for (const auto& [row, name, description] : std::vector<std::tuple<std::size_t, std::string, std::string>>{
           // The names break inside the word, so their two parts join without a space.
           {1, "|STORE_NOWAITFORLOCK|", "instead of waiting until the lock is given back.|"},
           {2, "|STORE_SHARED|", "the same store with this flag.|"},
           {4, "|STORE_DEEPCHECKSUMS|", "check made when the store is opened.|"},
           {5, "|STORE_NOTIFYREADERS|", "|Readers are told of every page that a writer changes.|"},
           {6, "|STORE_READONLY|", "|Writes are refused.|"}}) {
    EXPECT_NE(rows[row].find(name), std::string::npos) << rows[row];
    EXPECT_NE(rows[row].find(description), std::string::npos) << rows[row];
  }
  EXPECT_NE(md.find("|\n\nFlags that a store does not know are ignored."), std::string::npos) << md;
}

TEST(PrintedStructure, NameFillingItsCellStaysApartFromTheDescription) {
  // The names "QUEUE_IDL" and "QUEUE_NO" end within a word space of the description beside them.
  const auto result = testsupport::run_program(
      {LEAFMILL_PROBE, "extract", std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/structure/cell_gap.pdf"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> texts;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    texts.push_back(nlohmann::json::parse(line).value("text", std::string{}));
  }
  for (const std::string name : {"QUEUE_IDL", "QUEUE_NO"}) {
    EXPECT_NE(std::ranges::find(texts, name), texts.end()) << name << "\n" << result.out;
  }
  for (const std::string description : {"The lowest priority.", "The default priority."}) {
    EXPECT_TRUE(std::ranges::any_of(texts, [&](const std::string& t) { return t.starts_with(description); }))
        << description << "\n" << result.out;
  }
  // Wrapped lines of running text keep their word spaces.
  EXPECT_NE(std::ranges::find(texts, "A job is queued with one of the following priorities, which decide the order in which "),
            texts.end())
      << result.out;
}

TEST(PrintedStructure, ATitleBetweenRowGroupsEndsTheTable) {
  // LibreOffice: two borderless tables of names and descriptions, each under a bold title of its
  // own set in body type; read as one run of rows they would make a single table.
  const auto md = printed_markdown("titled_tables.pdf");
  EXPECT_EQ(count(md, "|Constant|Description|\n|---|---|"), 2u) << md;
  const auto first = md.find("## Open modes\n\n|Constant|Description|\n|---|---|\n|READ|");
  const auto second = md.find("## Lock kinds\n\n|Constant|Description|\n|---|---|\n|SHARED|");
  ASSERT_NE(first, std::string::npos) << md;
  ASSERT_NE(second, std::string::npos) << md;
  EXPECT_NE(md.find("|CREATE|Create the store when it does not exist.|\n\n## Lock kinds"), std::string::npos) << md;
  EXPECT_NE(md.find("|RELEASE|Give the lock back at once.|\n\nA lock is given back"), std::string::npos) << md;
}

TEST(PrintedStructure, ASmallRuledTableUnderATitleIsATable) {
  // Chromium: a bordered table of one-line rows, then under a title a bordered table of a header
  // and one row whose second cell is empty. Each grid is read on its own.
  const auto md = printed_markdown("stacked_grids.pdf");
  EXPECT_NE(md.find("|LIMIT_PAGE|The size of one page, in bytes.|\n|---|---|\n"), std::string::npos) << md;
  EXPECT_NE(md.find("|LIMIT_DEPTH|The deepest that stores may nest inside each other.|\n\n## Reserved names"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("## Reserved names\n\n|Constant|Description|\n|---|---|\n|STORE_RESERVED||\n"),
            std::string::npos)
      << md;
}

TEST(PrintedStructure, AHeaderLeftAtThePageFootHeadsItsTable) {
  // Chromium: the page turns right after a bordered table's header row, which stands alone at
  // the foot of the first page; the rows follow on the second.
  const auto md = printed_markdown("header_at_foot.pdf");
  EXPECT_EQ(count(md, "|---|---|"), 1u) << md;
  EXPECT_NE(md.find("exported by the store module.\n\n|Constant|Description|\n|---|---|\n|PRIORITY_LOWEST|"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("|PRIORITY_REALTIME|The scheduling priority realtime of a store's writer, as the system knows "
                    "it.|\n\nA writer without"),
            std::string::npos)
      << md;
  EXPECT_EQ(count(md, "Constant"), 1u) << md;
}

TEST(PrintedStructure, ABoldHeaderOverOneRowIsATable) {
  // LibreOffice: a borderless table of a bold header, centred over its columns, and one row
  // whose description is empty; the paragraph after it stays a paragraph.
  const auto md = printed_markdown("small_table.pdf");
  EXPECT_NE(md.find("## Reuse flags\n\n|Constant|Description|\n|---|---|\n|STORE_REUSE||\n\nThe flag is ignored"),
            std::string::npos)
      << md;
  EXPECT_EQ(count(md, "|---|---|"), 1u) << md;
}

}  // namespace

TEST(PrintedStructure, CellBordersPaintedAsRectanglesRuleTheTable) {
  // One-line rows stand evenly spaced between their rules; the paragraph right above the table
  // runs across its column rule and stays prose.
  const auto options = printed_markdown("ruled_options.pdf");
  EXPECT_NE(options.find("|-mono|forces monochrome rendering on colour displays.|\n|---|---|\n"
                         "|-gray|requests grayscale rendering on grayscale or colour displays.|\n"),
            std::string::npos)
      << options;
  EXPECT_NE(options.find("|-persist|plot windows stay open after the main program exits.|\n\n"), std::string::npos)
      << options;
  EXPECT_NE(options.find("\n\nBesides the toolkit's own options,"), std::string::npos) << options;
  EXPECT_EQ(options.find("<u>"), std::string::npos) << options;

  // Two grids on one page are two tables, each with its own columns, in page order.
  const auto grids = printed_markdown("ruled_grids.pdf");
  const auto first = grids.find("|records||total number of in-range records|\n|---|---|---|\n");
  const auto second = grids.find("\n|min|");
  ASSERT_NE(first, std::string::npos) << grids;
  ASSERT_NE(second, std::string::npos) << grids;
  EXPECT_LT(first, grids.find("The second set reports")) << grids;
  EXPECT_LT(grids.find("The second set reports"), second) << grids;
  EXPECT_EQ(grids.find("|---|---|---|---|\n"), grids.find('\n', second + 1) + 1) << grids;
  EXPECT_NE(grids.find("|index_min||i|index of the smallest value|\n|mean|||mean of the data|\n"), std::string::npos)
      << grids;
  EXPECT_NE(grids.find("|median|||median of the data|\n\nAll of them"), std::string::npos) << grids;
}

TEST(PrintedStructure, BackticksAfterAWordStayBackticks) {
  // LibreOffice kerns a closing backtick a hundredth of a point into the letter before it: the
  // backtick only touches the letter, it is not an accent set over it.
  const auto md = printed_markdown("backticks.pdf");
  for (const char* word : {"`-mono`", "`-gray`", "`-clear`", "`-persist`"}) {
    EXPECT_NE(md.find(word), std::string::npos) << word << "\n" << md;
  }
  EXPECT_EQ(md.find("\u00F2"), std::string::npos) << md;
  EXPECT_EQ(md.find("\u0300"), std::string::npos) << md;
}

TEST(PrintedStructure, NamesCentredOnTwoLineCellsKeepTheirRows) {
  // LibreOffice: names centred on descriptions of one or two lines; a name beside two lines
  // shares a line with neither. A small bold title and a paragraph part the two tables.
  const auto md = printed_markdown("centred_rows.pdf");
  EXPECT_NE(md.find("information.\n\n|Constant|Description|\n|---|---|\n|OPEN_READ|Open the store for reading only.|\n"
                    "|OPEN_WRITE|Open the store for writing; readers that hold it open keep the entries that they saw "
                    "when they opened it.|\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("|OPEN_SHARED|Let other processes open the store at the same time. This is the default when "
                    "neither flag is given.|\n|OPEN_SYNC|Wait for every write to reach the disk before the call "
                    "returns.|\n\n**Store-specific error constants** The following error codes"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("a store only.\n\n|Constant|Description|\n|---|---|\n|STORE_JOURNAL_FULL|"), std::string::npos) << md;
  EXPECT_NE(md.find("|STORE_JOURNAL_LOCKED|Indicates that another writer holds the journal.|\n\nA program"),
            std::string::npos)
      << md;
  EXPECT_EQ(count(md, "|---|---|\n"), 2u) << md;
}

TEST(PrintedStructure, BrokenNamesCentredOnLooselySetCellsKeepTheirRows) {
  // LibreOffice: cell lines a line and three quarters apart; each name breaks onto a second line
  // and is centred on a description of two or three lines.
  const auto md = printed_markdown("centred_long_rows.pdf");
  EXPECT_NE(md.find("store.constants.priority.\n\n|Constant|Description|\n|---|---|\n"
                    "|WRITER_PRIORITY_IDLE|The lowest priority that a writer can take. Its entries reach the journal "
                    "only when no other writer waits, and a nightly copy may hold them back for as long as it runs.|\n"
                    "|WRITER_PRIORITY_LOW|The priority above idle and below normal. The store gives such writers a "
                    "turn after every four turns of the normal writers.|\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("|WRITER_PRIORITY_HIGHEST|The highest priority. Only the recovery job should use it, for it holds "
                    "back every other writer until it is done.|\n\nA writer keeps"),
            std::string::npos)
      << md;
  EXPECT_EQ(count(md, "\n|WRITER_PRIORITY_"), 5u) << md;
  EXPECT_EQ(count(md, "|---|---|\n"), 1u) << md;
}

TEST(PrintedStructure, AColumnOfEmptyCellsKeepsItsGridWhole) {
  // Chromium: bordered tables whose second column is empty and narrow; the rules across that
  // column are too short to count, so the grid stands in two parts level with each other.
  const auto md = printed_markdown("spaced_grid.pdf");
  EXPECT_NE(md.find("two columns.\n\n|PAIR_covariance||covariance of the x and y values|\n|---|---|---|\n"
                    "|PAIR_gradient||gradient of the line that fits the data best|\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("|PAIR_spread_offset||uncertainty of the offset|\n\nFor a matrix"), std::string::npos) << md;
  EXPECT_NE(md.find("kept as well.\n\n|PAIR_width||columns of the matrix|\n|---|---|---|\n|PAIR_height||rows of the "
                    "matrix|\n\nAll of them"),
            std::string::npos)
      << md;
}

TEST(PrintedStructure, TermListsWithAParagraphBetweenThemAreTwoTables) {
  // Chromium: two borderless lists of three terms beside descriptions in lower case, indented
  // from the body, with a paragraph at the body's margin between them. Each list is a table of
  // its own, the last description of each keeps its wrapped line, and the paragraph stays prose.
  const auto md = printed_markdown("term_lists.pdf");
  EXPECT_EQ(count(md, "|---|---|"), 2u) << md;
  EXPECT_NE(md.find("one of the following values:\n\n"
                    "|QM_BATCH|collects the jobs of one sender and hands them over together once the batch is full.|\n"
                    "|---|---|\n"
                    "|QM_STREAM|hands every job over as soon as it arrives.|\n"
                    "|QM_DRAIN|accepts no new jobs and finishes the ones already queued before it closes.|\n\n"
                    "A queue may in addition carry these marks, which the scheduler sets while it runs:\n\n"
                    "|QM_PAUSED|no job is handed over until the queue is resumed.|\n"
                    "|---|---|\n"
                    "|QM_FULL|senders are asked to wait because the queue has reached its limit of jobs.|\n"
                    "|QM_STALE|set by the scheduler when no job has left the queue for a whole period, so that an "
                    "operator can look at it.|\n\n"
                    "Marks are cleared again"),
            std::string::npos)
      << md;
}

TEST(PrintedStructure, LooselySetDescriptionsKeepTheirWrappedLines) {
  // Chromium: three names beside descriptions whose lines stand one and a half lines apart; each
  // description's lines stay in its cell, so the names and descriptions read as a table.
  const auto md = printed_markdown("loose_terms.pdf");
  EXPECT_NE(md.find("maintenance tools:\n\n"
                    "|sweep|remove the files left behind by earlier runs that no recipe names any more, keeping those "
                    "that a user marked to be kept.|\n|---|---|\n"
                    "|index|write the list of every target and its inputs to standard output, in the order in which a "
                    "full run would build them.|\n"
                    "|stamp|set the recorded time of every output to the time of its file, so that a copied tree is "
                    "not built again.|\n\nEach tool ends"),
            std::string::npos)
      << md;
}

TEST(PrintedStructure, CentredNamesBesideDescriptionsAreATable) {
  // LibreOffice leaves out the borders: the names stand centred beside their descriptions, rows a
  // padded line apart, some rows with an empty name carry on the description above, and the
  // paragraph above the table has wide gaps in its last line.
  const auto md = printed_markdown("centred_names.pdf");
  EXPECT_EQ(count(md, "|---|---|"), 1u) << md;
  const auto table = md.find("|Option|Meaning|\n|---|---|\n");
  ASSERT_NE(table, std::string::npos) << md;
  EXPECT_LT(md.find("(see **loader** and **user**)."), table) << md;
  // A name as wide as its column stays in its own cell.
  const auto nokeep = md.find("-nokeep");
  ASSERT_NE(nokeep, std::string::npos) << md;
  EXPECT_EQ(md.find("|closes the shelf after the last book is read.|\n", nokeep),
            md.find('|', nokeep)) << md;
  EXPECT_NE(md.find("|lays the shelf out over the whole screen. (Narrow screens get two columns all the same.)|\n"),
            std::string::npos) << md;
  EXPECT_NE(md.find("|sorts the books by their titles before the first page is drawn.|\n"), std::string::npos) << md;
  EXPECT_NE(md.find("|leaves out the covers and shows titles only.|\n\nEach option"), std::string::npos) << md;
}

TEST(PrintedStructure, ProseBetweenAndUnderStackedNameTablesStaysProse) {
  // A sentence on a line of its own parts the two tables; the line under the second, whose
  // words stand apart, is no row of it.
  const auto md = printed_markdown("stacked_names.pdf");
  EXPECT_EQ(count(md, "|---|---|"), 2u) << md;
  EXPECT_NE(md.find("|LEDGER_columns|number of columns in the first row|\n\n"
                    "The second set of variables is only kept when the ledger holds amounts.\n\n"
                    "|LEDGER_total|sum of the amounts of all rows|\n|---|---|\n"),
            std::string::npos) << md;
  EXPECT_NE(md.find("|LEDGER_first|date of the first row read|\n\nSums (see **amounts** and **rounding**)."),
            std::string::npos) << md;
}

TEST(PrintedStructure, ACaptionRowOverATableIsNoHeading) {
  // The table's title row, centred over it without its borders, stands alone right over the table.
  const auto md = printed_markdown("centred_names.pdf");
  const auto caption = md.find("Start options\n");
  ASSERT_NE(caption, std::string::npos) << md;
  EXPECT_NE(md[caption - 1], ' ') << md;
  EXPECT_EQ(md.find("# Start options"), std::string::npos) << md;
  EXPECT_LT(caption, md.find("|Option|Meaning|")) << md;
}
