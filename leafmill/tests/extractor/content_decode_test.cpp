// Content streams into operations under an operator bound.
#include "extractor/content_decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace std::string_literals;
namespace cd = leafmill::extractor::content_decode;

namespace {

// Decodes with a generous default bound. The result has two layers: the outer one fails on a parse
// error, whose display text is attached to the expectation; an empty inner one means nothing was
// produced, for example because the bound was exceeded. Either case records a test failure and
// returns an empty vector, so the calling test keeps running.
std::vector<cd::Operation> ok(std::string_view bytes, std::size_t bound = 1'000'000) {
  auto result = cd::decode_content_bounded(bytes, bound);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  if (!result || !*result) {
    ADD_FAILURE() << "no operations for: " << bytes.substr(0, 60);
    return {};
  }
  return **result;
}

// Keeps only the operator names, so a test can compare the sequence of operations without looking
// at their operands.
std::vector<std::string> ops(const std::vector<cd::Operation>& operations) {
  std::vector<std::string> names;
  for (const auto& op : operations) names.push_back(op.op);
  return names;
}

// The bound is a limit on operators and is inclusive: "q Q BT" has exactly three and decodes with
// a bound of 3. Adding ET makes four, and the call still succeeds, but it holds no operations
// instead of an error. Empty input gives an empty list, not the no-operations case.
TEST(DecodeContentBounded, Bound) {
  EXPECT_TRUE(ok("").empty());
  EXPECT_EQ(ops(ok("q Q BT", 3)), (std::vector<std::string>{"q", "Q", "BT"}));
  const auto over = cd::decode_content_bounded("q Q BT ET", 3);
  ASSERT_TRUE(over.has_value());
  EXPECT_FALSE(over->has_value());
}

// The eleven values contain no operator, so a count with limit 0 must return 0. Keywords, names,
// strings that spell BT and ET, hex strings, arrays and dictionaries are all not counted. With "
// Tj" appended, a bound of 1 is enough. Integers decode to int64 and reals to float. Balanced
// inner parentheses stay part of the string, and an escaped one loses its backslash. The hex flag
// is true only for the <48 65> form, where the space between digits is skipped.
TEST(DecodeContentBounded, ValuesCountNoOperator) {
  const std::string_view values = "true false null /F1 -.5 (a(b)c) (a\\)b) (BT ET) <48 65> [1 2] << /K /V >>";
  EXPECT_EQ(cd::count_operators(values, 0), 0u);
  const auto operations = ok(std::string(values) + " Tj", 1);
  ASSERT_EQ(operations.size(), 1u);
  const auto& o = operations[0].operands;
  ASSERT_EQ(o.size(), 11u);
  EXPECT_EQ(o[0], cd::Operand{true});
  EXPECT_TRUE(o[2].is_null());
  EXPECT_EQ(o[3], cd::Operand{cd::Name{"F1"}});
  EXPECT_EQ(o[4], cd::Operand{-0.5f});
  EXPECT_EQ(o[5], (cd::Operand{cd::String{"a(b)c", false}}));
  EXPECT_EQ(o[6], (cd::Operand{cd::String{"a)b", false}}));
  EXPECT_EQ(o[8], (cd::Operand{cd::String{"He", true}}));
  EXPECT_EQ(o[9], (cd::Operand{cd::Array{cd::Operand{std::int64_t{1}}, cd::Operand{std::int64_t{2}}}}));
  EXPECT_EQ(o[10], (cd::Operand{cd::Dictionary{{"K"}, {cd::Operand{cd::Name{"V"}}}}}));
}

// A single operation exercises each operand form. The named escapes decode, and \101 is octal for
// 'A'. A one-digit octal \7 stops at the 'x' that follows it. A backslash before a newline drops
// both characters. The odd-length hex <414> still yields "A@". In the name, #42 decodes to 'B'
// while the invalid #zz stays as written. An integer too large for int64 becomes the float 1e23.
// "+7" is the integer 7, and the brace group counts as one operand, which makes six.
TEST(DecodeContentBounded, OperandForms) {
  const auto operations =
      ok("(\\n\\r\\t\\b\\f\\(\\)\\\\\\101\\7x\\\nend) <414> /A#42#zz 99999999999999999999999 +7 "
         "{ 1 } Do");
  ASSERT_EQ(operations.size(), 1u);
  const auto& o = operations[0].operands;
  ASSERT_EQ(o.size(), 6u);
  EXPECT_EQ(o[0], (cd::Operand{cd::String{"\n\r\t\b\f()\\A\x07xend", false}}));
  EXPECT_EQ(o[1], (cd::Operand{cd::String{"A@", true}}));
  EXPECT_EQ(o[2], cd::Operand{cd::Name{"AB#zz"}});
  ASSERT_TRUE(o[3].get<float>());
  EXPECT_FLOAT_EQ(*o[3].get<float>(), 1e23f);
  EXPECT_EQ(o[4], cd::Operand{std::int64_t{7}});
  EXPECT_EQ(operations[0].op, "Do");
}

// Reals are read as strtod reads them, to the last bit, in every form a number can take: short
// ones, long ones, signs, a point at either end, leading zeros, zero itself.
TEST(DecodeContentBounded, RealsMatchStrtod) {
  // Fixed edge cases come first. ".", "-." and "+." are included because strtod converts nothing
  // for them and returns 0.0, so the decoder must give positive zero there too. "-0.0" must keep
  // its sign.
  std::vector<std::string> texts = {"0.0", "-0.0", "+0.", "-.0", ".5", "5.", "-.5", "0.1", "0.3", "123456.789012345",
                                    "1234567890.12345", "12345678901.234567", "0.000000000000001", "999999999999999.",
                                    "-0.00000000000000000001", "3.14159265358979323846", ".", "-.", "+."};
  // A fixed-seed linear congruential generator keeps the 20000 random cases the same on every run.
  // Each call returns the upper 31 bits of the state.
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  // Each random real has a minus sign about one time in three, 0 to 8 whole digits and 0 to 11
  // fraction digits. This can also produce a bare "." or "-.".
  for (int n = 0; n < 20000; ++n) {
    std::string text = next() % 3 == 0 ? "-" : "";
    const auto whole = next() % 9;
    const auto part = next() % 12;
    for (std::uint64_t i = 0; i < whole; ++i) text += static_cast<char>('0' + next() % 10);
    text += '.';
    for (std::uint64_t i = 0; i < part; ++i) text += static_cast<char>('0' + next() % 10);
    texts.push_back(text);
  }
  std::string content;
  for (const auto& text : texts) content += text + " ";
  // All texts become operands of a single Tj, so operand i lines up with texts[i].
  const auto operations = ok(content + "Tj");
  ASSERT_EQ(operations.size(), 1u);
  const auto& o = operations[0].operands;
  ASSERT_EQ(o.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The expected value goes through strtod to a double and is then narrowed to float, so the
    // decoder must round the same way. memcmp compares the bits, which also tells -0.0 from 0.0.
    const float expected = static_cast<float>(std::strtod(texts[i].c_str(), nullptr));
    ASSERT_TRUE(o[i].get<float>()) << texts[i];
    const float got = *o[i].get<float>();
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << texts[i] << " " << got << " " << expected;
  }
}

// The bytes between ID and EI include '%', '(', '>>', 0xff and a NUL, kept by the s suffix. None
// of them may be read as a comment, string or dictionary. BI through EI counts as one operator and
// Q as the second. The operation keeps only the /W and /H dictionary as its single operand, not
// the image data.
TEST(DecodeContentBounded, InlineImageIsOneOperationWithoutItsData) {
  const std::string content = "BI /W 4 /H 4 ID \x01%(>>\xff\x00 )] EI Q"s;
  EXPECT_EQ(cd::count_operators(content, 10), 2u);
  const auto operations = ok(content);
  EXPECT_EQ(ops(operations), (std::vector<std::string>{"BI", "Q"}));
  ASSERT_EQ(operations[0].operands.size(), 1u);
  const auto* dict = operations[0].operands[0].get<cd::Dictionary>();
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->size(), 2u);
  ASSERT_TRUE(dict->find("H"));
  EXPECT_EQ(*dict->find("H"), cd::Operand{std::int64_t{4}});
  // "BI" without whitespace: the scan reads on as syntax (here into a string), so the parser
  // must not find operators it never counted.
  const std::string unspaced = "q BI\x01/W 1 ID ( EI Q Q Q Q )";
  // Three operators are counted here, which exactly meets the bound of 3 below, so the decode is
  // not refused. Yet only "q" comes out: the Q's inside the parenthesised string are not
  // operators.
  EXPECT_EQ(cd::count_operators(unspaced, 10), 3u);
  EXPECT_EQ(ops(ok(unspaced, 3)), (std::vector<std::string>{"q"}));
  // Inside an unclosed array the image still ends where the scan ends it; the array is dropped.
  EXPECT_EQ(ops(ok("[1 BI /W 1 ID ] ( EI Q", 2)), (std::vector<std::string>{"BI", "Q"}));
  // Unfinished at the end of the data: the image is dropped, what came before stays.
  EXPECT_EQ(ops(ok("q BI /W 4 ID \x01\x02")), (std::vector<std::string>{"q"}));
}

// Digits after letters join an operator, so "d0" and "q0" are operators. A letter after the digit
// starts the next operator, so "q0Q" is q0 then Q. After a value keyword the digits start a number
// instead, so "false2" gives Tj the operands false and 2. count_operators agrees with four.
TEST(DecodeContentBounded, DigitsJoinOperatorsButNotValueKeywords) {
  const auto operations = ok("0 0 d0 false2 Tj q0Q");
  EXPECT_EQ(ops(operations), (std::vector<std::string>{"d0", "Tj", "q0", "Q"}));
  ASSERT_EQ(operations[1].operands.size(), 2u);
  EXPECT_EQ(operations[1].operands[0], cd::Operand{false});
  EXPECT_EQ(cd::count_operators("0 0 d0 false2 Tj q0Q", 10), 4u);
}

// An array, string or dictionary still open at the end of the data is not an error. The unfinished
// operation is dropped and the earlier ones are kept.
TEST(DecodeContentBounded, OpenAtTheEndDropsTheUnfinishedOperation) {
  EXPECT_EQ(ops(ok("q [1 2")), (std::vector<std::string>{"q"}));
  EXPECT_EQ(ops(ok("q (abc")), (std::vector<std::string>{"q"}));
  EXPECT_EQ(ops(ok("q <</A 1")), (std::vector<std::string>{"q"}));
}

// Closers without a matching opener, and a dictionary key that is not a name, are parse errors.
// The message names the byte offset of the offending token, for example the second ">>" starting
// at byte 11.
TEST(DecodeContentBounded, ParseErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"1 ] Tj", "unexpected ']' at offset 2"},
      {"<< /A 1 >> >> Tj", "unexpected '>>' at offset 11"},
      {"} Tj", "unexpected '}' at offset 0"},
      {"<< 1 2 >> gs", "dictionary key is not a name at offset 3"},
      {"[1 >> Tj", "unexpected '>>' at offset 3"},
  };
  for (const auto& [content, message] : cases) {
    const auto result = cd::decode_content_bounded(content, 100);
    ASSERT_FALSE(result.has_value()) << content;
    EXPECT_EQ(result.error().kind, leafmill::PdfError::Kind::Parse);
    EXPECT_EQ(result.error().display(), "PDF parsing error: " + message);
  }
}

// 100,000 nested '[' with no operator would exhaust the stack in a recursive parser. Here it must
// come back as a Parse error instead.
TEST(DecodeContentBounded, DeepNestingIsAnErrorWithoutRecursion) {
  const auto result = cd::decode_content_bounded(std::string(100'000, '['), 10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, leafmill::PdfError::Kind::Parse);
}

// One operator stays within the bound, but 8,000,001 operands for it are too many. The call still
// succeeds and holds no operations. The reserve covers two bytes per operand plus the trailing
// "n".
TEST(DecodeContentBounded, TooManyOperandsGiveNothing) {
  std::string content;
  content.reserve(16'000'004);
  for (int i = 0; i < 8'000'001; ++i) content += "1 ";
  content += "n";
  const auto result = cd::decode_content_bounded(content, 1'000'000);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

// Each "BI" with no ID or EI after it still counts as one operator. At 200,000 images, a search to
// the end of the data for every image would be too slow, so the count has to stay linear in the
// content length.
TEST(CountOperators, ManyImagesWithoutAnEndStayLinear) {
  std::string content;
  for (int i = 0; i < 200'000; ++i) content += "BI  ";
  EXPECT_EQ(cd::count_operators(content, 1'000'000), 200'000u);
}

}  // namespace
