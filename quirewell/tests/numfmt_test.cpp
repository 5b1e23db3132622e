/*
 * Tests for spreadsheet number formats. They cover parsing one format section into its kind, digit
 * counts and literal tokens, and resolving a numeric format id against built-in and custom codes.
 * They also render numbers and text through a parsed format. describe flattens a parsed section
 * into a short string, so the table in ParsesAndClassifies compares whole results at once. show
 * parses a code and renders one value through xlsx::render_number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "formats/sheet/numfmt.hpp"

namespace {

using quirewell::formats::sheet::error_literal;
using quirewell::formats::sheet::format_float;
using namespace quirewell::formats::sheet::numfmt;
namespace xlsx = quirewell::formats::sheet::xlsx;
using Kind = Section::Kind;

// A short description of a parsed section: kind and the counts that matter.
std::string describe(const std::optional<Section>& s) {
  if (!s) return "fail";
  std::string out;
  // General, DateTime and Text return early with only the fields that matter to them. Number and
  // FixedFraction fall through to the counts below.
  switch (s->kind) {
    case Kind::Number: out = "number"; break;
    // A fixed fraction carries its written denominator, as in "fixed/16".
    case Kind::FixedFraction: out = "fixed/" + std::to_string(s->fixed_denominator); break;
    case Kind::General: return "general[" + s->prefix + "|" + s->suffix + "]";
    case Kind::DateTime:
      return std::string("datetime") + (s->has_date ? " date" : "") + (s->has_time ? " time" : "") + (s->elapsed ? " elapsed" : "");
    case Kind::Text: return "text";
  }
  out += " i" + std::to_string(s->integer) + " d" + std::to_string(s->decimal) + " e" + std::to_string(s->exponent) + " n" +
         std::to_string(s->numerator) + " q" + std::to_string(s->denominator);
  if (s->grouping) out += " group";
  if (s->scaling) out += " scale" + std::to_string(s->scaling);
  if (s->percent) out += " pct" + std::to_string(s->percent);
  // The sign after "sci" comes from the exponent token: "+" when it was written E+, "-" otherwise.
  if (s->scientific) out += std::string(" sci") + (std::any_of(s->tokens.begin(), s->tokens.end(), [](const Tok& t) {
                                                       return t.kind == Tok::Kind::Exponent && t.plus;
                                                     }) ? "+" : "-");
  if (s->condition) out += " cond";
  // Only literal tokens are listed, each quoted, so digit placeholders show up only in the counts.
  for (const Tok& t : s->tokens) {
    if (t.kind == Tok::Kind::Literal) out += " '" + t.text + "'";
  }
  return out;
}

TEST(NumberFormatSection, ParsesAndClassifies) {
  // "#,##0" has four integer placeholders, and the comma between them turns on grouping. Commas
  // after the last digit scale instead: "0.0,," gives scale2 and "0," gives scale1, while a
  // leading "," is kept as a literal. An exponent must carry + or -, so "0.00E00" fails. In "#
  // ?/16" the denominator is fixed, so q counts 0 and "16" stays as a literal. A [$...-407] tag
  // keeps its currency text as a literal, joined with the following space, and drops the locale. A
  // colour index of 57, [DBNum1] and two conditions are all refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.00", "number i1 d2 e0 n0 q0"},
      {"#,##0", "number i4 d0 e0 n0 q0 group"},
      {"#,##0.0,,", "number i4 d1 e0 n0 q0 group scale2"},
      {"0.0%", "number i1 d1 e0 n0 q0 pct1"},
      {"0.00E+00", "number i1 d2 e2 n0 q0 sci+"},
      {"0.00E-00", "number i1 d2 e2 n0 q0 sci-"},
      {"0.00E00", "fail"},
      {"# ?/?", "number i1 d0 e0 n1 q1 ' '"},
      {"# ?/16", "fixed/16 i1 d0 e0 n1 q0 ' ' '16'"},
      {"[$\xE2\x82\xAC-407] #,##0", "number i4 d0 e0 n0 q0 group '\xE2\x82\xAC '"},
      {"[$-409]0", "number i1 d0 e0 n0 q0"},
      {"[Red][<=100]0", "number i1 d0 e0 n0 q0 cond"},
      {"\"Total: \"General", "general[Total: |]"},
      {"General", "general[|]"},
      {"General 0", "fail"},
      {"yyyy-mm-dd", "datetime date"},
      {"h:mm AM/PM", "datetime time"},
      {"[h]:mm:ss", "datetime time elapsed"},
      {"[HH]", "datetime time elapsed"},
      {"[hh]:mm", "datetime time elapsed"},
      {"[hm]", "fail"},
      {"mm:ss", "datetime time"},
      {"mmm-yy", "datetime date"},
      {"m", "datetime date"},
      {"@\" kg\"", "text"},
      {"0\"kg\"x", "fail"},
      {"0.0.0", "fail"},
      {"# ?/", "fail"},
      {"[Color 10]0", "number i1 d0 e0 n0 q0"},
      {"[COLOR10]0", "number i1 d0 e0 n0 q0"},
      {"[Color 57]0", "fail"},
      {"[DBNum1]0", "fail"},
      {"0.0/", "number i1 d1 e0 n0 q0 '/'"},
      {"0,000", "number i4 d0 e0 n0 q0 group"},
      {"0,", "number i1 d0 e0 n0 q0 scale1"},
      {",0", "number i1 d0 e0 n0 q0 ','"},
      {"[<0][>1]0", "fail"},
      {"\"open", "fail"},
  };
  // Streaming code after the check names the failing format in the test output.
  for (const auto& [code, expected] : cases) EXPECT_EQ(describe(parse_section(code)), expected) << code;
  // The Text section keeps its tokens in order.
  const auto text = parse_section("@\" kg\"");
  // The "@" token and the quoted literal stay as two tokens in written order.
  ASSERT_TRUE(text);
  ASSERT_EQ(text->tokens.size(), 2u);
  EXPECT_EQ(text->tokens[0].kind, Tok::Kind::At);
  EXPECT_EQ(text->tokens[1].text, " kg");
}

TEST(NumberFormatResolution, BuiltInCustomAndValidation) {
  const std::map<std::uint32_t, std::string> none;
  // sections reports how many sections the resolved format has; 0 stands for no format at all.
  auto sections = [](const xlsx::CellFormat& f) { return f.format ? static_cast<int>(f.format->sections.size()) : 0; };
  auto resolve = [&](std::uint32_t id, const std::map<std::uint32_t, std::string>& custom) {
    return sections(xlsx::CellFormat{xlsx::resolve_format(id, custom)});
  };
  // Without custom codes, ids 0, 5 and 164 resolve to no format. 49 resolves to a single Text
  // section.
  EXPECT_EQ(resolve(0, none), 0);
  EXPECT_EQ(resolve(5, none), 0);
  EXPECT_EQ(resolve(164, none), 0);
  EXPECT_EQ(resolve(49, none), 1);
  EXPECT_EQ(xlsx::resolve_format(49, none)->sections[0].kind, Kind::Text);
  // A custom code under a built-in id replaces the built-in one. 14 mapped to "0.0" gives a Number
  // section, and 14 mapped to "" gives no format, although 14 alone resolves to one section.
  const auto own14 = xlsx::resolve_format(14, {{14, "0.0"}});
  ASSERT_TRUE(own14);
  EXPECT_EQ(own14->sections[0].kind, Kind::Number);
  EXPECT_EQ(resolve(14, {{14, ""}}), 0);
  EXPECT_EQ(resolve(14, none), 1);
  // At most four sections are accepted, and the fourth must be text: "@" or a quoted literal pass,
  // "0" does not, and a fifth section fails. Semicolons inside quotes or [$...] do not split
  // sections, but one inside a condition bracket fails. A trailing "_", "\\" or "*" with nothing
  // after it fails. "0;" gives two sections, and text as the first section fails.
  const std::vector<std::pair<std::string, int>> codes = {
      {"0;0;0;@", 4}, {"0;0;0;0", 0}, {"0;0;0;\"x\"", 4}, {"0;0;0;@;0", 0}, {"\"x;y\"0;0", 2}, {"[<1;]0;0", 0},
      {"[$x;y]0;0", 2}, {"\"open", 0}, {"[Red", 0}, {"0_", 0}, {"0\\", 0}, {"0*", 0}, {"0;", 2},
      {"@;0", 0}, {"[<1]0;[<2]0;[<3]0", 0}, {"0;[=1]@", 0}, {"General;General", 2},
  };
  for (const auto& [code, count] : codes) EXPECT_EQ(resolve(200, {{200, code}}), count) << code;
  // Styles that name one id share one parsed format; empty results are cached too.
  const std::map<std::uint32_t, std::string> custom;
  // The cache resolves against an empty custom map, so only built-in ids can give a format.
  xlsx::FormatCache cache(custom);
  // Asking twice for id 14 returns the same shared object, so its code is parsed once.
  EXPECT_EQ(cache.get(14).format.get(), cache.get(14).format.get());
  // Id 300 has no format, and the cached answer for it is a null pointer.
  EXPECT_EQ(cache.get(300).format, nullptr);
}

std::string show(const std::string& code, double value, bool date1904 = false) {
  // A parse failure is recorded by EXPECT_TRUE, but rendering still goes ahead with whatever
  // pointer came back.
  const auto format = NumberFormat::parse(code);
  EXPECT_TRUE(format) << code;
  // date1904 picks the 1904 date system for serial numbers.
  return xlsx::render_number(format.get(), date1904, value);
}

TEST(CellValueText, Numbers) {
  struct Case {
    double value;
    const char* code;
    const char* text;
  };
  // Worked cases: "#.00" drops the integer zero of 0.5 to give ".50". "0.0,," divides by 1,000
  // twice, so 1,500,000 becomes 1.5. With "##0.0E+0", 12345 shows as 12.3E+3. For "# ?/?", 0.3333
  // leaves a space for the missing whole part, giving " 1/3". 2.97 to the nearest eighth is 24/8,
  // so "# ?/8" shows only "3". "?/?" has no whole part and gives 7/4. A second section shows
  // negatives without their minus. Serial 60 and 60.25 stay numbers, as do serials below 1.
  const std::vector<Case> cases = {
      {3.14159, "0.00", "3.14"},
      {1234567.891, "#,##0", "1,234,568"},
      {1234.5, "#,##0.00", "1,234.50"},
      {0.5, "#.00", ".50"},
      {5, "#.##", "5"},
      {5, "0.", "5."},
      {0.256, "0%", "26%"},
      {1500000, "0.0,,", "1.5"},
      {12345, "0.00E+00", "1.23E+04"},
      {0.00012, "0.00E+00", "1.20E-04"},
      {12345, "##0.0E+0", "12.3E+3"},
      {3.5, "# ?/?", "3 1/2"},
      {0.3333, "# ?/?", " 1/3"},
      {2.97, "# ?/8", "3"},
      {1.75, "?/?", "7/4"},
      {-3.5, "0.00", "-3.50"},
      {-3.5, "0.00;(0.00)", "(3.50)"},
      {45000, "yyyy-mm-dd", "2023-03-15"},
      {0.5, "h:mm AM/PM", "12:00:00"},
      {1.5, "[h]:mm:ss", "36:00:00"},
      {-0.25, "[h]:mm:ss", "-6:00:00"},
      {0.75, "h:mm", "18:00:00"},
      {1.999999999, "h:mm:ss", "00:00:00"},
      {0, "0;-0;\"zero\"", "zero"},
      {-1, "[<0]\"neg\";\"other\"", "-neg"},
      {12.5, "\"Total: \"General", "Total: 12.5"},
      {1, "yyyy-mm-dd", "1900-01-01"},
      {59, "yyyy-mm-dd", "1900-02-28"},
      {60, "yyyy-mm-dd", "60"},
      {60.25, "yyyy-mm-dd", "60.25"},
      {61, "yyyy-mm-dd", "1900-03-01"},
      {45000.5, "yyyy-mm-dd h:mm", "2023-03-15 12:00:00"},
      {45000.999999, "yyyy-mm-dd h:mm", "2023-03-16"},
      {0.5, "yyyy-mm-dd", "0.5"},
      {-3, "yyyy-mm-dd", "-3"},
      {-0.001, "0.00", "-0.00"},
      {0.5, "# ?\?/?\?", "  1/ 2"},
      {7, "0;@", "7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(c.code, c.value), c.text) << c.value << " " << c.code;
  }
  // An elapsed-hours format cannot hold 1e300, so the value falls back to format_float's plain
  // text.
  EXPECT_EQ(show("[h]:mm:ss", 1e300), format_float(1e300));
  // 513 decimal places is more than split_digits accepts, so the value comes out as plain "1.5".
  EXPECT_EQ(show("0." + std::string(513, '0'), 1.5), "1.5");
  // The 1904 system: serial n shows as the 1900 system shows n + 1462.
  EXPECT_EQ(show("yyyy-mm-dd", 100, true), show("yyyy-mm-dd", 1562));
  // In the 1904 system, serial 0 is the system's first day.
  EXPECT_EQ(show("yyyy-mm-dd", 0, true), "1904-01-01");
  // With no format at all, the value is written as its shortest decimal, so 0.1 + 0.2 gives "0.3".
  EXPECT_EQ(xlsx::render_number(nullptr, false, 0.1 + 0.2), "0.3");
}

TEST(CellValueText, PlainNumbersAndErrors) {
  // format_float picks the shortest text that gives back the double, so 0.1 + 0.2 shows as "0.3"
  // although the sum is not exactly 0.3. It never uses exponent notation, which is why 1e21 is
  // written out in full and 1.5e-7 as 0.00000015.
  EXPECT_EQ(format_float(0.1 + 0.2), "0.3");
  EXPECT_EQ(format_float(1e21), "1" + std::string(21, '0'));
  EXPECT_EQ(format_float(1.5e-7), "0.00000015");
  EXPECT_EQ(format_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_float(1234567), "1234567");
  EXPECT_EQ(format_float(2.5), "2.5");
  // Known error codes map to their literals, and the code 0x01 maps to none.
  EXPECT_EQ(error_literal(0x2B), "#GETTING_DATA");
  EXPECT_EQ(error_literal(0x07), "#DIV/0!");
  EXPECT_EQ(error_literal(0x01), std::nullopt);
}

TEST(CellValueText, TextThroughFormats) {
  auto text = [](const std::string& code, const std::string& value) {
    const auto format = NumberFormat::parse(code);
    EXPECT_TRUE(format) << code;
    return xlsx::format_as_text(format.get(), value);
  };
  // Text goes through a format's fourth section. Here that section is empty, so the text
  // disappears.
  EXPECT_EQ(text("0;0;0;", "abc"), "");
  // "0;@" has a text section, which shows the value unchanged.
  EXPECT_EQ(text("0;@", "abc"), "abc");
  EXPECT_EQ(text("@\" kg\"", "5"), "5 kg");
  // A format with no text section, or no format at all, passes the text through unchanged.
  EXPECT_EQ(text("0.00", "abc"), "abc");
  EXPECT_EQ(xlsx::format_as_text(nullptr, "abc"), "abc");
}

TEST(CellValueText, DigitHelpers) {
  // split_digits rounds to decimals places and returns the integer digits and the fraction digits
  // separately. An integer part of zero comes back as "", and the fraction is padded to its full
  // width. For example, 0.005 at two places gives "" and "01", and 2.5 at zero places rounds up to
  // "3".
  const std::vector<std::tuple<std::uint64_t, double, std::string, std::string>> cases = {
      {2, 3.14159, "3", "14"}, {0, 2.5, "3", ""}, {2, 0.005, "", "01"}, {0, 0.5, "1", ""}, {0, 0.06, "", ""}, {2, 0, "", "00"},
  };
  for (const auto& [decimals, value, integer, fraction] : cases) {
    const auto split = split_digits(decimals, value);
    ASSERT_TRUE(split) << value;
    EXPECT_EQ(split->first, integer) << value;
    EXPECT_EQ(split->second, fraction) << value;
  }
  // A negative value, or more than 512 decimal places, gives no result.
  EXPECT_FALSE(split_digits(2, -1));
  EXPECT_FALSE(split_digits(513, 1));
  // assign fills placeholders from the right. The last one takes the last digit, and the first
  // takes all the leftover leading digits, here "1234".
  EXPECT_EQ(assign("12345", {'#', '0'}), (std::vector<std::string>{"1234", "5"}));
  // Placeholders with no digit left show their own filler: "0" shows a zero, "?" a space and "#"
  // nothing.
  EXPECT_EQ(assign("5", {'0', '?', '#', '0'}), (std::vector<std::string>{"0", " ", "", "5"}));
  EXPECT_TRUE(assign("5", {}).empty());
}

}  // namespace
