// A LibreOffice print of a borderless table of names and descriptions (leafmill/tests/data/
// structure, made as its README says): it reads as a table, row by row, not as all the names
// and then all the descriptions.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace {

std::string printed_markdown(const std::string& name) {
  const auto result = testsupport::run_program(
      {LEAFMILL_PROBE, "pdf", "--result", std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/structure/" + name});
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::json::parse(result.out, nullptr, false).value("markdown", std::string{});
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

}  // namespace
