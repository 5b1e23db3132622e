// The byte-level repair candidates, compared byte for byte.
#include <gtest/gtest.h>

#include "leafmill/lib.hpp"
#include "support/pdf_writer.hpp"
#include "objects/xref_repair.hpp"

using leafmill::xref_repair::rebuild_classic_xref;

namespace {

// Each entry ends in a lone newline, giving 19-byte lines where the xref format needs exactly 20.
// OLDER_FIXED pads each one with a space before the newline.
const std::string OLDER = "xref\n0 2\n0000000000 65535 f\n0000000100 00000 n\ntrailer\n<< /Size 2 >>\n";
const std::string OLDER_FIXED =
    "xref\n0 2\n0000000000 65535 f \n0000000100 00000 n \ntrailer\n<< /Size 2 >>\n";

TEST(XrefRepair, EndOfFileCompletion) {
  const std::string body = "%PDF-1.7\n" + std::string(2000, 'x') + "\n";
  // Trailing blank lines after the cut-off marker are dropped, and a complete "%%EOF\n" ends the
  // candidate.
  EXPECT_EQ(leafmill::eof_completion_candidate(body + "%%EO\n\n"), body + "%%EOF\n");
  EXPECT_EQ(leafmill::eof_completion_candidate(body + "%%EO"), body + "%%EOF\n");
  // "%%EOF" in the last 1024 bytes: no completion even though the file ends in "%%EO".
  EXPECT_FALSE(leafmill::eof_completion_candidate(body + "%%EOF\n" + "%%EO\n").has_value());
  // A file with no partial marker at its end gets no completion.
  EXPECT_FALSE(leafmill::eof_completion_candidate(body).has_value());
}

TEST(XrefRepair, AppendedStartxref) {
  testsupport::PdfWriter w;
  w.add_document({"q Q"});
  w.startxref = 9;
  w.eof = testsupport::PdfWriter::Eof::Missing;
  const std::string data = w.bytes();
  // The file has no end marker. The candidate keeps the original bytes and appends a startxref
  // naming the writer's last table, followed by an end marker.
  EXPECT_EQ(leafmill::appended_startxref_candidate(data),
            data + "startxref\n" + std::to_string(w.last_xref_offset()) + "\n%%EOF\n");
  // "startxref" itself is not a table header.
  EXPECT_FALSE(leafmill::appended_startxref_candidate("%PDF-1.7\nstartxref\n0 1\n").has_value());
}

TEST(XrefRepair, RebuiltSingleTable) {
  // data does not end in a newline, so the rebuild first appends one. That is why the new
  // startxref equals head.size(), the offset where the padded copy starts.
  const std::string data = "%PDF-1.7\n" + OLDER + "startxref\n9\n%%EOF";
  const std::string head = data + "\n";
  EXPECT_EQ(rebuild_classic_xref(data),
            head + OLDER_FIXED + "startxref\n" + std::to_string(head.size()) + "\n%%EOF\n");
}

TEST(XrefRepair, RebuiltPrevChainOlderTableShort) {
  const std::string a = "%PDF-1.7\n" + OLDER;
  // The newer table's entry ends in CR LF, which already makes 20 bytes. Its /Prev 9 names the
  // short OLDER table.
  const std::string data = a + "xref\n2 1\n0000000200 00000 n\r\ntrailer\n<< /Size 3 /Prev 9 >>\nstartxref\n" +
                           std::to_string(a.size()) + "\n%%EOF\n";
  const std::string older_at = std::to_string(data.size());
  // The rebuilt chain repeats both tables after the original bytes: the older padded copy first,
  // then the newer one with its /Prev pointing at that copy and its entry rewritten to end in
  // space and newline.
  const std::string newer = "xref\n2 1\n0000000200 00000 n \ntrailer\n<< /Size 3 /Prev " + older_at + " >>\n";
  const std::size_t newer_at = data.size() + OLDER_FIXED.size();
  EXPECT_EQ(rebuild_classic_xref(data),
            data + OLDER_FIXED + newer + "startxref\n" + std::to_string(newer_at) + "\n%%EOF\n");
}

TEST(XrefRepair, EarlierStartxrefWhenLastPointsIntoAStream) {
  const std::string first = "%PDF-1.7\n" + OLDER + "startxref\n9\n%%EOF\n";
  const std::string stream = "1 0 obj\n<< /Length 18 >>\nstream\nBT (hello) Tj ET\nendstream\nendobj\n";
  // The last startxref points at "BT" inside the stream, which is not a table, so the rebuild
  // falls back to the earlier startxref 9.
  const std::size_t into = first.size() + stream.find("BT");
  const std::string data = first + stream + "startxref\n" + std::to_string(into) + "\n%%EOF\n";
  EXPECT_EQ(rebuild_classic_xref(data),
            data + OLDER_FIXED + "startxref\n" + std::to_string(data.size()) + "\n%%EOF\n");
}

TEST(XrefRepair, NoCandidate) {
  auto with_table = [](const std::string& table) { return "%PDF-1.7\n" + table + "startxref\n9\n%%EOF\n"; };
  // The chain holds 65 one-entry tables with short entries. Each table's /Prev names the one
  // before it, the first has no /Prev, and startxref names the last.
  std::string chain65 = "%PDF-1.7\n";
  std::size_t prev = 0;
  for (int i = 0; i < 65; ++i) {
    const std::size_t here = chain65.size();
    chain65 += "xref\n0 1\n0000000000 65535 f\ntrailer\n<< /Size 1" +
               (i ? " /Prev " + std::to_string(prev) : std::string()) + " >>\n";
    prev = here;
  }
  chain65 += "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
  // None of these gets a rebuild. The cases are: entries already 20 bytes long, a hybrid /XRefStm
  // trailer, a /Prev naming its own table, a chain past 64 tables, fewer entries than the
  // subsection announces, and fields one digit short.
  const std::pair<const char*, std::string> cases[] = {
      {"20-byte lines", with_table("xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 1 >>\n")},
      {"hybrid", with_table("xref\n0 1\n0000000000 65535 f\ntrailer\n<< /Size 1 /XRefStm 5 >>\n")},
      {"prev loop", with_table("xref\n0 1\n0000000000 65535 f\ntrailer\n<< /Size 1 /Prev 9 >>\n")},
      {"65 tables", chain65},
      {"3 announced, 2 lines", with_table("xref\n0 3\n0000000000 65535 f\n0000000100 00000 n\ntrailer\n<< >>\n")},
      {"9-digit offset", with_table("xref\n0 2\n0000000000 65535 f\n000000100 00000 n\ntrailer\n<< >>\n")},
      {"4-digit generation", with_table("xref\n0 2\n0000000000 65535 f\n0000000100 0000 n\ntrailer\n<< >>\n")},
  };
  for (const auto& [name, data] : cases) EXPECT_FALSE(rebuild_classic_xref(data).has_value()) << name;
  // 64 tables are still read.
  std::string chain64 = chain65.substr(0, chain65.rfind("xref\n0 1"));
  const std::size_t last64 = chain64.rfind("xref\n0 1");
  chain64 += "startxref\n" + std::to_string(last64) + "\n%%EOF\n";
  EXPECT_TRUE(rebuild_classic_xref(chain64).has_value());
}

TEST(XrefRepair, CandidatesAreDistinct) {
  std::vector<std::string> list;
  // The repeat of "a", a candidate equal to the original, and an empty optional are all skipped,
  // so only "a" and "b" remain in insertion order.
  leafmill::add_repair_candidate(list, std::string("a"), "orig");
  leafmill::add_repair_candidate(list, std::string("a"), "orig");
  leafmill::add_repair_candidate(list, std::string("orig"), "orig");
  leafmill::add_repair_candidate(list, std::nullopt, "orig");
  leafmill::add_repair_candidate(list, std::string("b"), "orig");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST(XrefRepair, Scanners) {
  using namespace leafmill::xref_repair;
  // UINT64_MAX is accepted, but one more is rejected rather than wrapped.
  EXPECT_EQ(parse_uint("18446744073709551615 ", 0)->value, UINT64_MAX);
  EXPECT_FALSE(parse_uint("18446744073709551616", 0).has_value());
  // Each trap must be skipped: the ">>" inside a string, a nested dictionary, and a /Prev inside a
  // % comment. The top-level /Prev is found at the offset of its value, 42.
  const std::string dict = "<< /A (x>>) /B <</C [1 2 R]>> %c /Prev\n /Prev 42 0 R /Z <ab> >>";
  EXPECT_EQ(find_dict_key(dict, "/Prev"), dict.find("42"));
  // /C appears only inside the nested dictionary, so there is no top-level match.
  EXPECT_FALSE(find_dict_key(dict, "/C").has_value());
  // "12 0 R" is six bytes long and skipped as one reference, stopping before the "]".
  EXPECT_EQ(skip_pdf_object("12 0 R]", 0), 6u);
  // 32 nested arrays end at offset 64; a 33rd level is refused.
  EXPECT_EQ(skip_pdf_object(std::string(32, '[') + std::string(32, ']'), 0), 64u);
  EXPECT_FALSE(skip_pdf_object(std::string(33, '[') + std::string(33, ']'), 0).has_value());
  EXPECT_FALSE(skip_pdf_object("}", 0).has_value());
  // The outer dictionary is never closed, so no span is returned.
  EXPECT_FALSE(pdf_dictionary_span("<< /A << >>", 0).has_value());
}

}  // namespace
