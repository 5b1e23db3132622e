/*
 * Tests the legacy binary workbook reader at two levels. First, the helpers that walk the record
 * stream, gather continuation records, read strings split across fragments, and decode drawing,
 * object and text records. Second, whole conversions of streams built by the shared builders,
 * wrapped in a compound file by xls_file and compared as markdown through convert. The counter
 * passed to next_record and continued is shared across calls and carries the workbook-wide record
 * budget, so tests set it just below the limit to reach the boundary. The last test runs the probe
 * executable on producer files and compares its output with stored markdown.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/sheet/xls.hpp"
#include "quirewell/formats/sheet.hpp"
#include "outcome.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "sheet_builders.hpp"
#include "support/process.hpp"

namespace {

using namespace quirewell_test;
namespace xls = quirewell::formats::sheet::xls;

// A numeric cell record: the rcx header, then the double's bit pattern split into two
// little-endian 32-bit halves, low word first; for 1.0 the bits are 0x3FF0000000000000, so the
// payload ends 00 00 00 00 00 00 F0 3F.
std::string number(std::uint16_t row, std::uint16_t col, double value, std::uint16_t xf = 0) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return biff(0x0203, rcx(row, col, xf) + le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32)));
}

// A text cell record: the rcx header with its default format index, then the text in the layout
// biff8_text builds.
std::string label(std::uint16_t row, std::uint16_t col, const std::string& text) { return biff(0x0204, rcx(row, col) + biff8_text(text)); }

TEST(BiffRecords, StreamAndBudget) {
  // A last header announcing more bytes than remain ends the stream, uncounted.
  const std::string stream = biff(1, "ab") + le16(2) + le16(10) + "xyz";
  // next_record adds one to this counter for each record it returns; it must still read 1 after
  // the truncated second header.
  std::uint64_t counter = 0;
  auto first = xls::next_record(stream, 0, counter);
  ASSERT_TRUE(first && *first);
  // The second header announces ten bytes but only three follow, so the call succeeds with an
  // empty result instead of an error.
  auto end = xls::next_record(stream, (*first)->next, counter);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_EQ(counter, 1u);
  // The 16,000,000th record is read; one more, or one more gathered CONTINUE, is over the budget.
  const std::string two = biff(1, "") + biff(0x003C, "x");
  // One below the budget: reading the first record brings the count to exactly 16,000,000, which
  // passes, and reading the next record at offset 4 (just past the empty record's four-byte
  // header) goes over.
  counter = 15'999'999;
  ASSERT_TRUE(xls::next_record(two, 0, counter));
  EXPECT_EQ(outcome(xls::next_record(two, 4, counter)), "max_records: workbook stream exceeds 16000000 records");
  // Reset so the same first read reaches the limit again; this time the record at offset 4 is
  // taken by continued, which counts against the same budget.
  counter = 15'999'999;
  EXPECT_TRUE(xls::next_record(two, 0, counter));
  EXPECT_EQ(outcome(xls::continued(two, "", 4, counter)), "max_records: workbook stream exceeds 16000000 records");
  // A record other than CONTINUE ends the gathering and is not counted twice.
  counter = 0;
  // Three records of type 0x003C, one of them empty, then a record of type 7 at which gathering
  // must stop; the prefix "p" is passed in as the start of the payload.
  const std::string gather = biff(0x003C, "a") + biff(0x003C, "") + biff(0x003C, "b") + biff(7, "c");
  auto gathered = xls::continued(gather, "p", 0, counter);
  ASSERT_TRUE(gathered);
  EXPECT_EQ(gathered->first.size(), 4u);
  // The returned offset points at the stopping record's header: the total length minus its
  // four-byte header and one-byte payload, so 5 bytes short of the end.
  EXPECT_EQ(gathered->second, gather.size() - 5);
  // Only the three gathered records are counted; the type-7 record is looked at but left for the
  // next call.
  EXPECT_EQ(counter, 3u);
}

// Views the fragments and reads one string from offset 0 of the first; nullopt covers both a
// reader that could not be made and a string that could not be read.
std::optional<std::string> read(std::vector<std::string> chunks, bool extended = false) {
  std::vector<std::string_view> views(chunks.begin(), chunks.end());
  auto reader = xls::string_reader(views, 0);
  if (!reader) return std::nullopt;
  return xls::read_biff8_string(*reader, false, extended);
}

TEST(BiffRecords, Strings) {
  // 300 one-byte characters split after 100; the rest continues as 200 two-byte characters.
  std::string wide_rest;
  // Each 'b' is followed by a zero byte, which makes it one little-endian two-byte unit.
  for (int i = 0; i < 200; ++i) wide_rest += std::string("b\0", 2);
  // Fragment one holds the count 300, a flags byte of 0 and 100 one-byte 'a's; fragment two opens
  // with a fresh flags byte of 1, so the remaining 200 characters are read as two-byte units.
  const auto joined = read({le16(300) + std::string(1, '\0') + std::string(100, 'a'), std::string(1, '\x01') + wide_rest});
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, std::string(100, 'a') + std::string(200, 'b'));
  // A count at a fragment's end is read from the next fragment, without a flags byte; an empty fragment is skipped.
  EXPECT_EQ(read({"", le16(2) + std::string(1, '\0') + "hi"}), "hi");
  // Two empty fragments ahead of the string are both passed over.
  EXPECT_EQ(read({std::string(), std::string(), le16(1) + std::string(1, '\0') + "x"}), "x");
  // A fragment ending inside a two-byte character.
  EXPECT_EQ(read({le16(2) + std::string("\x01" "a\0b", 4), std::string("\x01" "\0c\0", 4)}), std::nullopt);
  // Rich-text runs and a phonetic block cut off by the end: the string is still returned.
  EXPECT_EQ(read({le16(2) + std::string(1, '\x0C') + le16(3) + le32(100) + "ok" + "run"}, true), "ok");
  // An unpaired high surrogate.
  EXPECT_EQ(read({le16(2) + std::string("\x01" "\x00\xD8" "a\0", 5)}), "\xEF\xBF\xBD" "a");
  // Byte strings of the older versions in the workbook's code page.
  xls::Globals globals;
  // Code page 1251 sets the encoding that read_string uses for the byte string below, whose output
  // is UTF-8.
  globals.encoding = xls::codepage_encoding(1251);
  // A one-byte length of 3, then three code-page bytes.
  auto reader = xls::string_reader({std::string_view("\x03\xCF\xF0\xE8")}, 0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(globals.read_string(*reader, true), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
  // An offset past the end of the only fragment, or no fragments at all, gives no reader.
  EXPECT_FALSE(xls::string_reader({std::string_view("ab")}, 3));
  EXPECT_FALSE(xls::string_reader({}, 0));
}

std::string shape_container(const std::string& children) {
  // A container header of two 16-bit fields and a 32-bit length taken from the children, so the
  // length always matches what follows.
  return le16(0x000F) + le16(0xF004) + le32(static_cast<std::uint32_t>(children.size())) + children;
}
std::string anchor(std::uint16_t col, std::uint16_t row) {
  // An 18-byte payload (four 16-bit fields plus ten zero bytes) whose second and fourth fields
  // carry the column and row that last_shape reports.
  return le16(0) + le16(0xF010) + le32(18) + le16(0) + le16(col) + le16(0) + le16(row) + std::string(10, '\0');
}
// A six-byte property payload: one 16-bit property id and the 32-bit value the tests vary.
std::string props(std::uint32_t bools) { return le16(0x0013) + le16(0xF00B) + le32(6) + le16(0x03BF) + le32(bools); }

TEST(BiffRecords, DrawingsObjectsAndText) {
  // The last container holds no anchor, so no shape is reported, even though an earlier container
  // has one.
  EXPECT_FALSE(xls::last_shape(shape_container(anchor(1, 2)) + shape_container(props(0))));
  // Inside one container the properties may come before the anchor.
  const auto shown = xls::last_shape(shape_container(props(1u << 17) + anchor(1, 2)));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->row, 2);
  EXPECT_EQ(shown->col, 1);
  EXPECT_FALSE(shown->hidden);
  // With bit 17 set, also setting bit 1 gives a hidden shape.
  EXPECT_TRUE(xls::last_shape(shape_container(props((1u << 17) | 2u) + anchor(1, 2)))->hidden);
  // Two subrecords, each an id, a length of 2 and a 16-bit value (the kind, then the state),
  // closed by a zero id and a zero length.
  auto obj = [](std::uint16_t kind, std::uint16_t state) {
    return le16(0x15) + le16(2) + le16(kind) + le16(0x12) + le16(2) + le16(state) + le16(0) + le16(0);
  };
  // Kind 11 with state 1 or 0 gives checked or unchecked; state 2, or kind 5, gives no checkbox.
  EXPECT_EQ(xls::obj_checkbox(obj(11, 1)), true);
  EXPECT_EQ(xls::obj_checkbox(obj(11, 0)), false);
  EXPECT_EQ(xls::obj_checkbox(obj(11, 2)), std::nullopt);
  EXPECT_EQ(xls::obj_checkbox(obj(5, 1)), std::nullopt);
  // Ten zero bytes, a character count of 5, then six more zero bytes: the 18-byte text-object
  // header.
  const std::string txo = std::string(10, '\0') + le16(5) + std::string(6, '\0');
  // The text comes from the following fragments, each opening with a flags byte: "Ye" as one-byte
  // characters, then "s!" as two-byte units.
  EXPECT_EQ(xls::txo_text({txo, std::string("\0Ye", 3), std::string("\x01s\0!\0", 5)}), "Yes!");
  // A payload of 11 bytes, shorter than the 18-byte header above, yields no text.
  EXPECT_EQ(xls::txo_text({std::string(11, '\0')}), std::nullopt);
  // An empty text keeps what was stored before.
  quirewell::formats::sheet::xlsx::SheetContent content;
  // put at the same position with empty text leaves the earlier text and adds no second cell.
  ASSERT_TRUE(xls::put(content, 0, 0, "kept"));
  ASSERT_TRUE(xls::put(content, 0, 0, ""));
  ASSERT_EQ(content.cells.size(), 1u);
  EXPECT_EQ(content.cells[0].own, "kept");
}

TEST(XlsWorkbook, ContainerFailures) {
  const auto not_ole = quirewell::formats::sheet::xls::parse("not a compound file at all");
  ASSERT_FALSE(not_ole);
  EXPECT_TRUE(quirewell::error::to_string(not_ole.error()).starts_with("malformed document: not an OLE2 compound file: "));
  // The second argument of xls_file names the stream; a stream under another name is reported as
  // the missing Workbook part.
  EXPECT_EQ(convert(xls_file("x", "Other")), "error: missing required part: Workbook");
  EXPECT_EQ(convert(xls_file("abc")), "error: malformed document: empty workbook stream");
  EXPECT_EQ(convert(xls_file(biff(0x0203, "") + bof(0x0600, 5))), "error: malformed document: workbook stream does not start with a BOF record");
  const std::string cells = label(0, 0, "x");
  // A record of this type among the globals makes the whole conversion fail as encrypted, before
  // the sheet is read.
  EXPECT_EQ(convert(xls_file(xls_stream(biff(0x002F, ""), {{"S", cells}}))), "error: document is encrypted");
  // A stream named "book" is found as well and converts.
  EXPECT_EQ(convert(xls_file(xls_stream("", {{"S", cells}}), "book")), one("x"));
}

TEST(XlsWorkbook, Sheets) {
  struct Case {
    const char* what;
    std::string records;
    std::string markdown;
  };
  const std::string sst = biff(0x00FC, le32(3) + le32(3) + biff8_text("one") + biff8_text("two"));
  const std::vector<Case> cases = {
      {"FORMULA with a string result and STRING; a STRING without it",
       biff(0x0006, rcx(0, 0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) + biff(0x0207, biff8_text("res")) +
           biff(0x0207, biff8_text("stray")) + number(0, 1, 5),
       one("res | 5")},
      {"BOOLERR 2 with flag 0; a formula error", biff(0x0205, rcx(0, 0) + std::string("\x02\x00", 2)) +
                                                     biff(0x0006, rcx(0, 1) + std::string("\x02\0\x07\0\0\0\xFF\xFF", 8) + std::string(6, '\0')),
       one("TRUE | #DIV/0!")},
      {"MULRK from column 250 stops at 255",
       [] {
         // The row and first column from rcx, without its format field; each of the ten entries is
         // a format index and the value i+1 shifted left by two with the integer flag, and the
         // final field gives the last column as 259.
         std::string p = rcx(0, 250).substr(0, 4);
         for (int i = 0; i < 10; ++i) p += le16(0) + le32(static_cast<std::uint32_t>((i + 1) << 2 | 2));
         return biff(0x00BD, p + le16(259));
       }(),
       one("1 | 2 | 3 | 4 | 5 | 6")},
      {"COLINFO to column 300 hides up to 255; a hidden row",
       biff(0x007D, le16(1) + le16(300) + le16(0) + le16(0) + le16(1)) + number(0, 0, 1) + number(0, 1, 2) + number(1, 0, 3) +
           biff(0x0208, le16(1) + std::string(10, '\0') + std::string(1, '\x20')),
       one("1")},
      {"a label whose characters continue after a fresh flags byte",
       biff(0x0204, (rcx(0, 0) + biff8_text("hello")).substr(0, 10)) + biff(0x003C, std::string(1, '\0') + "ello"), one("hello")},
      {"a label cut without the flags byte is unreadable", biff_split(0x0204, rcx(0, 0) + biff8_text("hello"), 10) + number(0, 1, 1), one("1")},
      {"merged cells normalised", number(0, 0, 1) + number(1, 1, 2) + biff(0x00E5, le16(1) + le16(1) + le16(0) + le16(0) + le16(0)),
       "|  |  |\n| --- | --- |\n| 1 |  |\n|  | 2 |\n"},
  };
  // Each case is a single sheet, so the expected output is a bare table without a heading.
  for (const auto& c : cases) EXPECT_EQ(convert(xls_file(xls_stream("", {{"S", c.records}}))), c.markdown) << c.what;
  // An SST announcing more strings than it holds keeps those it read; LABELSST past them shows nothing.
  const std::string by_index = biff(0x00FD, rcx(0, 0) + le32(1)) + biff(0x00FD, rcx(0, 1) + le32(2));
  // Index 1 is the second string read; index 2 lies past the two strings held, so that cell stays
  // empty and adds no column.
  EXPECT_EQ(convert(xls_file(xls_stream(sst, {{"S", by_index}}))), one("two"));
  // A sheet without EOF keeps its cells; a worksheet beside a visible chart sheet.
  EXPECT_EQ(convert(xls_file(xls_stream("", {{"S", number(0, 0, 1), 0, 0x0010, false}}))), one("1"));
  // The second sheet, of another type, still counts toward the heading rule, so W gets a heading
  // though it gives the only table.
  EXPECT_EQ(convert(xls_file(xls_stream("", {{"W", number(0, 0, 1)}, {"Chart", "", 0, 0x0020}}))), "## W\n\n" + one("1"));
  // H adds neither heading nor table, so W is treated as the only sheet and gets no heading.
  EXPECT_EQ(convert(xls_file(xls_stream("", {{"W", number(0, 0, 1)}, {"H", number(0, 0, 2), 1}}))), one("1"));
}

TEST(XlsWorkbook, LegacyVersionsAndCheckboxes) {
  // BIFF5 with CODEPAGE 1251: byte strings in windows-1251; SST and drawing records ignored.
  const std::string globals = biff(0x0042, le16(1251)) + biff(0x00FC, le32(1) + le32(1) + biff8_text("sst"));
  // The label's text has a 16-bit length followed by raw code-page bytes; the shared-string cell
  // beside it shows nothing in this version, so the table has one column.
  const std::string cyr_label = biff(0x0204, rcx(0, 0) + le16(3) + "\xCF\xF0\xE8") + biff(0x00FD, rcx(0, 1) + le32(0));
  // Version 0x0500 builds the older stream layout; the first sheet's one-byte name is decoded
  // through the same code page as the cell text.
  EXPECT_EQ(convert(xls_file(xls_stream(globals, {{"\xC0", cyr_label}, {"B", number(0, 0, 1)}}, 0x0500))),
            "## \xD0\x90\n\n" + one("\xD0\x9F\xD1\x80\xD0\xB8") + "\n## B\n\n" + one("1"));
  // A checkbox: drawing, OBJ and TXO; a hidden shape adds nothing and its TXO is ignored.
  auto obj = biff(0x005D, le16(0x15) + le16(2) + le16(11) + le16(0x12) + le16(2) + le16(1) + le16(0) + le16(0));
  // A text object announcing three characters, whose text follows in a separate continuation
  // record that opens with a flags byte.
  const std::string txo = biff(0x01B6, std::string(10, '\0') + le16(3) + std::string(6, '\0')) + biff(0x003C, std::string("\0Yes", 4));
  // Anchored at column 0, row 0, so the checkbox joins the label in A1.
  const std::string shown = biff(0x00EC, shape_container(anchor(0, 0))) + obj + txo;
  // The same object and text after hidden properties and an anchor at column 1; it must add
  // neither a checkbox nor a column.
  const std::string hidden = biff(0x00EC, shape_container(props((1u << 17) | 2u) + anchor(1, 0))) + obj + txo;
  EXPECT_EQ(convert(xls_file(xls_stream("", {{"S", label(0, 0, "Done") + shown + hidden}}))), one("Done [x] Yes"));
}

TEST(XlsWorkbook, RealProducerFiles) {
  // QUIREWELL_WORKBOOK_DATA and QUIREWELL_PROBE are macros naming the data folder and the probe
  // executable.
  const std::filesystem::path dir = QUIREWELL_WORKBOOK_DATA;
  for (const std::string name : {"budget.xlsx", "budget.xls"}) {
    std::ifstream expected_file(dir / (name + ".md"), std::ios::binary);
    std::stringstream expected;
    expected << expected_file.rdbuf();
    // detect must name a sheet format, so its output begins with "Sheet".
    testsupport::ChildProcess detect({QUIREWELL_PROBE, "detect", (dir / name).string()});
    const auto detected = detect.wait();
    EXPECT_EQ(detected.out.substr(0, 5), "Sheet") << name;
    // The converted output must equal the stored .md file byte for byte, which is why that file is
    // read in binary mode.
    testsupport::ChildProcess probe({QUIREWELL_PROBE, "convert", (dir / name).string()});
    const auto result = probe.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected.str()) << name;
  }
}

}  // namespace
