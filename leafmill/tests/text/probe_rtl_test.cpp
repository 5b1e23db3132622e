/*
 * Runs the probe program at LEAFMILL_PROBE as a child process and checks its bidi and line-order
 * commands, then tests parse_item_json directly. probe puts the program path before the arguments
 * and returns the status, standard output and standard error from run_program. The bidi test shows
 * --reading turning display order into reading order, --display turning it back, and --codes
 * printing code points. The line-order test writes two right-to-left items to a JSON file and
 * expects one line per item in reading order.
 */
#include <gtest/gtest.h>

#include "item_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

testsupport::ProgramResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> command{LEAFMILL_PROBE};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::run_program(command);
}

TEST(ProbeBidi, ReadingAndDisplayOrder) {
  const auto codes = probe({"bidi", "--rtl", "--reading", "--codes", "123 \u05D0\u05D1\u05D2"});
  EXPECT_EQ(codes.status, 0);
  // The three Hebrew letters come out reversed, then the space, then the digits still in their own
  // order.
  EXPECT_EQ(codes.out, "U+05D2 U+05D1 U+05D0 U+0020 U+0031 U+0032 U+0033\n");
  const auto reading = probe({"bidi", "--rtl", "--reading", "123 \u05D0\u05D1\u05D2"});
  EXPECT_EQ(reading.out, "\u05D2\u05D1\u05D0 123\n");
  const auto display = probe({"bidi", "--rtl", "--display", "\u05D2\u05D1\u05D0 123"});
  EXPECT_EQ(display.out, "123 \u05D0\u05D1\u05D2\n");
}

TEST(ProbeLineOrder, RightItemFirstAndUnreadableFile) {
  testsupport::TempDir dir("leafmill-line-order");
  // The left item holds the second word of the line; the file lists it second.
  testsupport::write_file(dir / "items.json",
                          R"({"items":[{"text":"שלום","x":25,"y":700,"width":20,"height":10,"font_size":10},)"
                          R"({"text":"עולם","x":0,"y":700,"width":20,"height":10,"font_size":10}]})");
  const auto result = probe({"line-order", "--rtl", (dir / "items.json").string()});
  EXPECT_EQ(result.status, 0);
  // The item on the right, at x 25, is read first.
  EXPECT_EQ(result.out, "0\tשלום\n1\tעולם\n");
  // A file that does not exist gives status 1 and a message on standard error.
  const auto missing = probe({"line-order", (dir / "none.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(missing.err.empty());
}

TEST(ItemJson, LinesAndWrappedFormsAndDefaults) {
  // The line form has one JSON object per line and skips blank lines; fields left out keep
  // TextItem's defaults, and the kind defaults to text.
  const auto lines = leafmill_test::parse_item_json(
      "{\"text\":\"a\",\"x\":1.5,\"kind\":\"Link\",\"uri\":\"https://example.com/\"}\n\n{\"text\":\"b\",\"mcid\":3}\n");
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->items.size(), 2u);
  EXPECT_EQ(lines->items[0].x, 1.5f);
  ASSERT_NE(lines->items[0].kind.uri(), nullptr);
  EXPECT_EQ(*lines->items[0].kind.uri(), "https://example.com/");
  EXPECT_EQ(lines->items[1].mcid, std::optional<std::int64_t>(3));
  EXPECT_TRUE(lines->items[1].kind.is_text());
  EXPECT_EQ(lines->items[1].monospace, leafmill::types::TextItem{}.monospace);

  // The wrapped form is one object holding items, rects, lines and struct_tables arrays; a
  // negative width passes through unchanged.
  const auto wrapped = leafmill_test::parse_item_json(
      R"({"items":[{"text":"c","kind":"Image"}],"rects":[{"x":1,"width":-2,"page":2}],"lines":[{"x2":5}],"struct_tables":[]})");
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_TRUE(wrapped->items.at(0).kind.is_image());
  EXPECT_EQ(wrapped->rects.at(0).width, -2.0f);
  EXPECT_EQ(wrapped->rects.at(0).page, 2u);
  EXPECT_EQ(wrapped->lines.at(0).x2, 5.0f);

  // An unknown kind name, or a text that is not a string, makes parsing fail.
  EXPECT_FALSE(leafmill_test::parse_item_json(R"({"text":"a","kind":"Paragraph"})"));
  EXPECT_FALSE(leafmill_test::parse_item_json(R"({"text":1})"));
}

}  // namespace
