/*
 * Tests the binary spreadsheet package reader, first on hand-built bytes: the record reader, the
 * field decoder and style reading. Then whole packages built by xlsb_package or make_zip are
 * converted and compared as markdown. A row header sets the row for the cell records that follow
 * it, so most sheets begin with row_header. One test rewrites every record with four unknown
 * trailing bytes to check that readers accept records longer than their fields. The last test
 * builds over four million cells to reach the stored-cell limit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "formats/sheet/xlsb.hpp"
#include "outcome.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "sheet_builders.hpp"

namespace {

using namespace quirewell_test;
namespace xlsb = quirewell::formats::sheet::xlsb;

// A type-5 cell record: cell_head with the column and style index, then the double's bits, low
// word first; 45000 with style 1 below is shown as a date.
std::string real(std::uint32_t col, double value, std::uint32_t style = 0) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return xlsb_record(5, cell_head(col, style) + le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32)));
}

TEST(XlsbRecords, HeadersStringsAndStyles) {
  // Reads records until the first error, whose description it returns, or until the end, for which
  // it returns "end".
  auto first_error = [](const std::string& part) {
    xlsb::Records records(part);
    while (true) {
      auto r = records.next();
      if (!r) return describe(r.error());
      if (!*r) return std::string("end");
    }
  };
  // A lone byte with its high bit set promises a second type byte that is not there.
  EXPECT_EQ(first_error(std::string("\x81", 1)), "malformed: truncated record header");
  // Size bytes that all carry the high bit run past the four bytes a size may use.
  EXPECT_EQ(first_error(std::string("\x01\x80\x80\x80\x80", 5)), "malformed: record size runs past four bytes");
  // Size 10 with only nine bytes left in the part.
  EXPECT_EQ(first_error(std::string("\x01\x0A", 2) + std::string(9, 'x')), "malformed: record payload runs past the part");
  // Type bytes 0x81 0x01 give 1 + (1 << 7) = 129: each byte gives seven bits, low first, and a set
  // high bit means another byte follows; the size byte 0 ends the header.
  const std::string two_byte_header("\x81\x01\x00", 3);  // the reader only views its part
  xlsb::Records two_bytes(two_byte_header);
  EXPECT_EQ((*two_bytes.next())->type, 129u);
  // A count of 5 units over 8 bytes; a lone high surrogate.
  EXPECT_EQ(outcome(xlsb::Fields(le32(5) + std::string(8, 'a')).wide_string()), "malformed: truncated record payload");
  // 0xD800 with no low surrogate after it becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(*xlsb::Fields(le32(2) + std::string("\x00\xD8" "a\x00", 4)).wide_string(), "\xEF\xBF\xBD" "a");
  // A later number-format record with the same id wins; ids 0 and 14.
  const std::string styles = xlsb_record(44, le16(200) + wide("0.0")) + xlsb_record(44, le16(200) + wide("0.000")) +
                             xlsb_record(47, le16(0) + le16(99)) + xlsb_record(617, "") + xlsb_record(47, le16(0) + le16(0)) +
                             xlsb_record(47, le16(0) + le16(14)) + xlsb_record(47, le16(0) + le16(200)) + xlsb_record(618, "");
  // The record of id 99 comes before the opening type-617 record, so only the three records
  // between 617 and 618 become cell formats: ids 0, 14 and 200.
  auto read = xlsb::read_styles(styles);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->formats.size(), 3u);
  // Id 0 maps to no format at all.
  EXPECT_EQ(read->formats[0].format, nullptr);
  ASSERT_NE(read->formats[2].format, nullptr);
  // The later "0.000" replaced "0.0", giving three decimal places.
  EXPECT_EQ(read->formats[2].format->sections[0].decimal, 3u);
}

TEST(XlsbWorkbook, Converts) {
  const std::string strings = xlsb_record(19, std::string(1, '\0') + wide("hello"));
  const std::string styles = xlsb_record(617, "") + xlsb_record(47, le16(0) + le16(0)) + xlsb_record(47, le16(0) + le16(14)) + xlsb_record(618, "");
  // Column 0 holds 45000 with style 0 and column 1 the same value with style 1, whose format id 14
  // shows it as 2023-03-15; column 2 is a type-7 cell holding string index 0.
  const std::string sheet = row_header(0) + real(0, 45000, 0) + real(1, 45000, 1) + xlsb_record(7, cell_head(2) + le32(0));
  EXPECT_EQ(convert(xlsb_package({{"S", sheet}}, {{"xl/sharedStrings.bin", strings}, {"xl/styles.bin", styles}})),
            one("45000 | 2023-03-15 | hello"));
  // A damaged shared-strings part: string cells empty, the workbook converts.
  EXPECT_EQ(convert(xlsb_package({{"S", sheet}}, {{"xl/sharedStrings.bin", std::string("\x13\x05", 2)}, {"xl/styles.bin", styles}})),
            "|  |  |\n| --- | --- |\n| 45000 | 2023-03-15 |\n");
}

TEST(XlsbWorkbook, SheetRecords) {
  struct Case {
    const char* what;
    std::string records;
    std::string markdown;
  };
  // RK value 0x193: both low flag bits are set (integer, divide by 100), so 0x193 >> 2 = 100 and
  // 100 / 100 = 1.
  const std::string rk_100 = xlsb_record(2, cell_head(0) + le32(0x00000193));
  // Without flags, 0x3FF00000 is the upper 32 bits of a double whose lower bits are zero, which is
  // 1.0.
  const std::string rk_one = xlsb_record(2, cell_head(1) + le32(0x3FF00000));
  const std::vector<Case> cases = {
      {"cells before the first row header skipped", real(0, 9) + row_header(0) + real(0, 1), one("1")},
      {"cells after a row header of 2^20 skipped", row_header(0) + real(0, 1) + row_header(1u << 20) + real(0, 2) + row_header(1) + real(1, 3),
       "|  |  |\n| --- | --- |\n| 1 |  |\n|  | 3 |\n"},
      {"RK integers and halves of doubles", row_header(0) + rk_100 + rk_one, one("1 | 1")},
      {"booleans and errors", row_header(0) + xlsb_record(4, cell_head(0) + "\x02") + xlsb_record(4, cell_head(1) + "\x01") +
                                  xlsb_record(3, cell_head(2) + "\x2B") + xlsb_record(3, cell_head(3) + "\x01"),
       one("TRUE | #GETTING_DATA")},
      {"hidden rows and columns; bad column ranges ignored",
       xlsb_record(60, le32(1) + le32(1) + std::string(8, '\0') + le16(1)) + xlsb_record(60, le32(3) + le32(2) + std::string(8, '\0') + le16(1)) +
           xlsb_record(60, le32(16384) + le32(16400) + std::string(8, '\0') + le16(1)) + row_header(0) + real(0, 1) + real(1, 2) +
           real(2, 3) + row_header(1, 0x10) + real(0, 4),
       one("1 | 3")},
      {"a swapped merge is the same region",
       row_header(0) + real(0, 1) + real(1, 2) + row_header(1) + real(0, 3) + xlsb_record(176, le32(0) + le32(0) + le32(1) + le32(0)),
       "|  |  |\n| --- | --- |\n| 1 |  |\n| 3 |  |\n"},
  };
  // Each case is the only sheet, so no heading; on failure the case's description is printed.
  for (const auto& c : cases) EXPECT_EQ(convert(xlsb_package({{"S", c.records}})), c.markdown) << c.what;
}

TEST(XlsbWorkbook, SheetListAndFailures) {
  const std::string ok = row_header(0) + real(0, 1);
  // hsState 3 is visible; 1 hidden.
  EXPECT_EQ(convert(xlsb_package({{"A", ok, 3}, {"B", ok, 1}})), one("1"));
  // A truncated BrtCellReal fails only its sheet.
  const std::string short_real = row_header(0) + xlsb_record(5, cell_head(0) + "abc");
  // The payload "abc" is too short for the double, which fails only the Bad sheet; Good keeps its
  // heading because two sheets were listed.
  EXPECT_EQ(convert(xlsb_package({{"Bad", short_real}, {"Good", ok}})), "## Good\n\n" + one("1"));
  // With no other sheet left, the same failure becomes a workbook error.
  EXPECT_EQ(convert(xlsb_package({{"Bad", short_real}})), "error: malformed document: no sheet in the workbook could be read");
  // A short BrtBundleSh.
  EXPECT_EQ(convert(xlsb_package({}, {}, xlsb_record(156, le32(0) + "ab"))), "error: malformed document: truncated record payload");
  // 1904 dates from BrtWbProp.
  const std::string styles = xlsb_record(617, "") + xlsb_record(47, le16(0) + le16(14)) + xlsb_record(618, "");
  // Property value 1 selects the 1904 system: serial 0 is 1904-01-01, and 100 days later is
  // 1904-04-10 (31 days of January, 29 of February, 31 of March).
  EXPECT_EQ(convert(xlsb_package({{"S", row_header(0) + real(0, 100)}}, {{"xl/styles.bin", styles}}, xlsb_record(153, le32(1)))),
            one("1904-04-10"));
}

// Every record of a part again, each payload followed by four bytes the reader does not know
// (later versions of the format add fields at the end of records).
std::string with_tails(const std::string& part) {
  // The reader views part, so part must outlive every payload read from it.
  xlsb::Records records(part);
  std::string out;
  while (true) {
    auto record = records.next();
    // A read error ends the copy just as the end of the part does.
    if (!record || !*record) break;
    // The payload view is copied into a string before 0xA5A5A5A5 is appended, so each record's
    // size grows by four.
    out += xlsb_record((*record)->type, std::string((*record)->payload) + le32(0xA5A5A5A5));
  }
  return out;
}

TEST(XlsbWorkbook, RecordsLongerThanTheirFieldsAreRead) {
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.bin\"/></Relationships>";
  // Property 0 keeps 1900 dates; S is linked by rId1, while Unlinked has 0xFFFFFFFF where the
  // relationship id would be, and it is dropped before the heading rule, so S gets no heading.
  const std::string workbook = xlsb_record(153, le32(0)) + xlsb_record(156, le32(0) + le32(1) + wide("rId1") + wide("S")) +
                               xlsb_record(156, le32(0) + le32(2) + le32(0xFFFFFFFF) + wide("Unlinked"));
  const std::string strings = xlsb_record(19, std::string(1, '\0') + wide("hello"));
  // Cell style 1 uses custom format 200, "0.0", so 2.25 shows as 2.3.
  const std::string styles = xlsb_record(44, le16(200) + wide("0.0")) + xlsb_record(617, "") +
                             xlsb_record(47, le16(0) + le16(0)) + xlsb_record(47, le16(0) + le16(200)) + xlsb_record(618, "");
  // Column 3 is hidden; row 0 holds one cell each of types 5, 2, 3, 4, 6, 7, 8 and 62 in columns 0
  // to 7; row 1 holds a zero double and a region over row 1, columns 0 to 1.
  const std::string sheet =
      xlsb_record(60, le32(3) + le32(3) + std::string(8, '\0') + le16(1)) + row_header(0) + real(0, 2.25, 1) +
      xlsb_record(2, cell_head(1) + le32(0x00000193)) + xlsb_record(3, cell_head(2) + "\x07") +
      xlsb_record(4, cell_head(3) + "\x01") + xlsb_record(6, cell_head(4) + wide("st")) + xlsb_record(7, cell_head(5) + le32(0)) +
      xlsb_record(8, cell_head(6) + wide("fs")) + xlsb_record(62, cell_head(7) + std::string(1, '\0') + wide("rich")) + row_header(1) +
      xlsb_record(5, cell_head(0) + std::string(8, '\0')) + xlsb_record(176, le32(1) + le32(1) + le32(0) + le32(1));
  // Builds the same package with or without tails on every binary part; the relationship parts
  // stay as written.
  const auto package = [&](bool tails) {
    const auto part = [&](const std::string& records) { return tails ? with_tails(records) : records; };
    return testsupport::make_zip({{"_rels/.rels",
                                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                   "relationships/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"},
                                  {"xl/workbook.bin", part(workbook)},
                                  {"xl/_rels/workbook.bin.rels", rels},
                                  {"xl/worksheets/sheet1.bin", part(sheet)},
                                  {"xl/sharedStrings.bin", part(strings)},
                                  {"xl/styles.bin", part(styles)}});
  };
  // Column 3 (the boolean) is hidden by the column record; row 1's merge covers column 1.
  const std::string expected =
      "|  |  |  |  |  |  |  |\n| --- | --- | --- | --- | --- | --- | --- |\n"
      "| 2.3 | 1 | #DIV/0! | st | hello | fs | rich |\n| 0 |  |  |  |  |  |  |\n";
  // With and without the extra bytes the output must be the same.
  EXPECT_EQ(convert(package(false)), expected);
  EXPECT_EQ(convert(package(true)), expected);
}

TEST(XlsbWorkbook, StoredCellLimit) {
  std::string records = row_header(0);
  const std::string cell = xlsb_record(4, cell_head(0) + "\x01");
  // Reserved once, since the part grows to over four million records.
  records.reserve(cell.size() * 4'000'001 + 32);
  // 4,000,001 boolean records at column 0 of row 0: though they all share one position, they
  // exceed the stored-cell limit.
  for (std::uint32_t i = 0; i < 4'000'001; ++i) records += cell;
  EXPECT_EQ(convert(xlsb_package({{"S", records}})),
            "error: resource limit exceeded (max_grid_slots): sheet stores more than 4000000 cells");
}

}  // namespace
