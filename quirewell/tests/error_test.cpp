/*
 * Tests how ConvertError is shown, both its display text and its debug form, and checks the
 * limits' boundaries. The display table covers each error kind, including how NeedsOcr page lists
 * are written as runs. The debug test checks the quoting of strings with control and non-ASCII
 * characters and the fields printed for each alternative, including how googletest prints an
 * error. The limits test requires every limit to pass at exactly its value and fail one above, and
 * fixes a few of the values.
 */
#include "quirewell/error.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "quirewell/limits.hpp"

namespace {

using quirewell::error::ConvertError;
using E = ConvertError;

TEST(ConvertErrorText, Table) {
  // Page lists keep their given order, and consecutive numbers merge into runs, so {2,3,4,8} gives
  // "2-4, 8" while {5,4} stays "5, 4". Listing every page of 9 gives "all 9 pages", and an empty
  // list leaves a blank where the numbers go.
  const std::pair<ConvertError, std::string> cases[] = {
      {{E::NeedsOcr{{4}, 9}}, "page 4 of 9 needs OCR"},
      {{E::NeedsOcr{{2, 3, 4, 8}, 9}}, "pages 2-4, 8 of 9 need OCR"},
      {{E::NeedsOcr{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9}}, "all 9 pages need OCR"},
      {{E::NeedsOcr{{5, 4}, 9}}, "pages 5, 4 of 9 need OCR"},
      {{E::NeedsOcr{{}, 3}}, "pages  of 3 need OCR"},
      // One page listed wins over "all": the rows are tried in order.
      {{E::NeedsOcr{{1}, 1}}, "page 1 of 1 needs OCR"},
      // No run wraps past the largest page number.
      {{E::NeedsOcr{{4294967294u, 4294967295u, 0}, 5}}, "pages 4294967294-4294967295, 0 of 5 need OCR"},
      {quirewell::limits::MAX_XML_NODES.make_error(
           fmt::format(quirewell::limits::XML_NODES_DETAIL, quirewell::limits::MAX_XML_NODES.value)),
       "resource limit exceeded (max_xml_nodes): part exceeds 2000000 xml nodes"},
      {E::malformed_part("word/document.xml", "no document body"), "malformed document (word/document.xml): no document body"},
      {E::malformed("bad"), "malformed document: bad"},
      {{E::Unsupported{"x"}}, "unsupported input: x"},
      {{E::Encrypted{}}, "document is encrypted"},
      {{E::MissingPart{"xl/workbook.xml"}}, "missing required part: xl/workbook.xml"},
      {{E::Io{"broken pipe"}}, "io error: broken pipe"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(quirewell::error::to_string(error), text);
}

TEST(ConvertErrorDebug, NamesTheAlternativeAndFields) {
  // Quote, backslash and newline are escaped with a backslash.
  EXPECT_EQ(quirewell::error::debug_quote("a\"b\\\n"), R"("a\"b\\\n")");
  EXPECT_EQ(quirewell::error::debug_quote(std::string("\t\r\0\x01\x7f\xc2\x85\xc3\xa9", 9)),
            R"("\t\r\0\u{1}\u{7f}\u{85}é")");
  // The debug form names the alternative and its fields, and shows a missing part as None.
  EXPECT_EQ(quirewell::error::to_debug_string(E::malformed_part("a.xml", "x")),
            R"(Malformed { part: Some("a.xml"), detail: "x" })");
  EXPECT_EQ(quirewell::error::to_debug_string(E::malformed("x")), R"(Malformed { part: None, detail: "x" })");
  EXPECT_EQ(quirewell::error::to_debug_string({E::NeedsOcr{{1, 2}, 3}}), "NeedsOcr { pages: [1, 2], page_count: 3 }");
  EXPECT_EQ(quirewell::error::to_debug_string(quirewell::limits::MAX_EXPANSION.make_error("d")),
            R"(ResourceLimit { limit: "max_expansion", detail: "d" })");
  EXPECT_EQ(::testing::PrintToString(ConvertError{E::Encrypted{}}), "Encrypted");
}

// exceeded_by is strict: each of the eleven listed limits passes at its own value and fails at one
// more.
TEST(Limits, PassAtExactlyTheirValue) {
  using namespace quirewell::limits;
  const Limit all[] = {MAX_ENTRY_COUNT, MAX_ENTRY_BYTES, MAX_TOTAL_BYTES,  MAX_XML_NODES,    MAX_XML_DEPTH,
                       MAX_EXPANSION,   MAX_EXPANSION_TEXT_BYTES, MAX_GRID_SLOTS, MAX_RECORDS, MAX_RECORD_DEPTH,
                       MAX_ASSET_TOTAL_BYTES};
  for (const auto& limit : all) {
    EXPECT_FALSE(limit.exceeded_by(limit.value)) << limit.name;
    EXPECT_TRUE(limit.exceeded_by(limit.value + 1)) << limit.name;
  }
  // These are 128, 512 and 64 MiB in bytes.
  EXPECT_EQ(MAX_ENTRY_BYTES.value, 134217728u);
  EXPECT_EQ(MAX_TOTAL_BYTES.value, 536870912u);
  EXPECT_EQ(MAX_EXPANSION_TEXT_BYTES.value, 67108864u);
  EXPECT_EQ(fmt::format(RECORD_DEPTH_DETAIL, MAX_RECORD_DEPTH.value), "record nesting exceeds 64");
}

}  // namespace
