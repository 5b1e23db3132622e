/*
 * Table-driven tests of the single-line text checks used in markdown conversion. They cover bullet
 * and list markers, captions, section numbers, monospace font names, table-of-contents entries,
 * dot leaders, heading fragments and roman numerals. They also cover the structure role picked for
 * a line from its marked-content ids. Each TextCase pairs an input with its expected answer, and a
 * failure prints the input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "item_json.hpp"
#include "markdown/analysis.hpp"
#include "markdown/classify.hpp"

namespace {

namespace classify = leafmill::markdown::classify;
namespace analysis = leafmill::markdown::analysis;
using leafmill::structure_tree::StructRole;
using leafmill_test::item;

// One input string for a check and the boolean it is expected to return.
struct TextCase {
  const char* text;
  bool expected;
};

TEST(MarkdownClassify, BulletMarkers) {
  // A marker counts only with a space after it. Leading spaces are allowed, and the empty string
  // is false.
  for (const auto& c : std::vector<TextCase>{
           {"", false}, {"•Item", false}, {"-Item", false}, {"   - Item", true}, {"• Item", true}, {"* x", true},
           {"\u25E6 sub", true}}) {
    EXPECT_EQ(classify::starts_with_bullet_marker(c.text), c.expected) << c.text;
  }
}

TEST(MarkdownClassify, ListItems) {
  // Numbers of up to four digits count, but "12345." does not. Two-letter labels in or before
  // parentheses also fail. "2.5 kg", ".5 of" and "- dash" are expected to count.
  for (const auto& c : std::vector<TextCase>{{"", false},
                                             {"(ab) Item", false},
                                             {"ab) Item", false},
                                             {"12345. Item", false},
                                             {"2.5 kg", true},
                                             {"1234. Item", true},
                                             {"(4) Item", true},
                                             {"12. Item", true},
                                             {"3) Item", true},
                                             {"a) Item", true},
                                             {"B. Item", true},
                                             {".5 of", true},
                                             {"- dash", true}}) {
    EXPECT_EQ(classify::is_list_item(c.text), c.expected) << c.text;
  }
}

TEST(MarkdownClassify, Captions) {
  // Caption words match in any case when a number, a label in parentheses or a colon follows.
  // "Fig.3", "Figure out" and "Tables show" fail, and leading spaces before a non-English word are
  // allowed.
  for (const auto& c : std::vector<TextCase>{{"", false},
                                             {"Fig.3", false},
                                             {"Fig 3", true},
                                             {"TABLE 2", true},
                                             {"table (a)", true},
                                             {"Source: survey", true},
                                             {"Figure 3: Results", true},
                                             {"Figure out the cost", false},
                                             {"Tables show", false},
                                             {"  Gráfico 1", true}}) {
    EXPECT_EQ(classify::is_caption_line(c.text), c.expected) << c.text;
  }
}

TEST(MarkdownClassify, SectionNumbersAndMonospaceFonts) {
  // A match needs at least two numeric parts followed by a word. "1. Intro" and a bare "1.2" fail,
  // as do "12.5% rise", "1.2 3D" and a first part of four digits. A no-break space may come after
  // the number.
  for (const auto& c : std::vector<TextCase>{{"", false},
                                             {"1.2.3. Scope", true},
                                             {"1.2 Scope", true},
                                             {"  10.4.1 Tides", true},
                                             {"12.5% rise", false},
                                             {"1.2 3D", false},
                                             {"1. Intro", false},
                                             {"1.2", false},
                                             {"1.2\u00A0Scope", true},
                                             {"1234.5 Scope", false}}) {
    EXPECT_EQ(classify::starts_with_section_number(c.text), c.expected) << c.text;
  }
  // "Source Code Pro" counts but "SourceCodePro" does not. "Monotype Corsiva" and "Helvetica" are
  // not monospace.
  for (const auto& c : std::vector<TextCase>{{"Monotype Corsiva", false},
                                             {"SourceCodePro", false},
                                             {"Source Code Pro", true},
                                             {"CourierNewPSMT", true},
                                             {"DejaVuSansMono", true},
                                             {"Helvetica", false}}) {
    EXPECT_EQ(classify::is_monospace_font(c.text), c.expected) << c.text;
  }
}

// Answers are remembered per thread for a few names: many distinct names, asked over and over
// in turn, must still each get their own answer.
TEST(MarkdownClassify, MonospaceAnswersHoldAcrossManyFonts) {
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 100; ++k) {
      // Each of the 100 names, a third of them containing "CourierNew", is asked three times. So
      // any remembered answer has to stay tied to its own name.
      const std::string name =
          "F" + std::to_string(k) + "+" + (k % 3 == 0 ? "CourierNew" : k % 3 == 1 ? "Monotype Mono" : "Times");
      // The "Monotype Mono" names are expected to be false.
      EXPECT_EQ(classify::is_monospace_font(name), k % 3 == 0) << name;
    }
  }
}

TEST(MarkdownClassify, StructRoleSkipsGroupingRoles) {
  classify::StructRoles roles;
  // Two marked-content ids sit under key 1: id 4 as Span and id 5 as TD.
  roles[1][4] = StructRole::standard(StructRole::Kind::Span);
  roles[1][5] = StructRole::standard(StructRole::Kind::TD);
  const auto line = leafmill_test::line({item("a").mcid(4), item("b").mcid(5)}, 100.0f);
  // The Span is passed over, so the line takes TD from its second item.
  EXPECT_EQ(classify::resolve_line_struct_role(line, roles), StructRole::standard(StructRole::Kind::TD));
  // A line with no ids gets no role, and so does one built with the third argument 2.
  EXPECT_EQ(classify::resolve_line_struct_role(leafmill_test::line({item("a")}, 100.0f), roles), std::nullopt);
  EXPECT_EQ(classify::resolve_line_struct_role(leafmill_test::line({item("a").mcid(5)}, 100.0f, 2), roles), std::nullopt);
}

TEST(MarkdownAnalysis, ContentsLinesAndLeaders) {
  // A leader of dots and then a page number of up to four digits marks an entry. Two dots, a
  // letter after the number, or five digits fail.
  for (const auto& c : std::vector<TextCase>{{"Chapter 3 ... 17", true},
                                             {"... 7", true},
                                             {"Chapter 3 ... 17a", false},
                                             {"Total 1999", false},
                                             {"Scope.. 5", false},
                                             {"Scope .... 12345", false},
                                             {"", false}}) {
    EXPECT_EQ(analysis::is_toc_entry_line(c.text), c.expected) << c.text;
  }
  // Four dots, spaced or joined, count, while three do not. "a ...b..." is still expected to
  // count.
  for (const auto& c : std::vector<TextCase>{{"a .... b", true},
                                             {"a . . . b", false},
                                             {"Scope . . . . 5", true},
                                             {"a ... b", false},
                                             {"a ...b...", true},
                                             {"", false}}) {
    EXPECT_EQ(analysis::has_dot_leaders(c.text), c.expected) << c.text;
  }
}

TEST(MarkdownAnalysis, HeadingFragments) {
  // Lowercase starts are fragments unless they begin with "and", and trailing equation numbers in
  // parentheses count. "Step 2 (3)" counts but "Step 5 (3)" does not. A bare "(2)", a trailing
  // colon, and a numbered or roman prefix all fail.
  for (const auto& c : std::vector<TextCase>{{"the results", true},
                                             {"and the results", false},
                                             {"Results", false},
                                             {"x = y + z (4)", true},
                                             {"Step 2 (3)", true},
                                             {"Step 5 (3)", false},
                                             {"Mean Value, (2)", true},
                                             {"(2)", false},
                                             {"Methods used:", false},
                                             {"where f satisfies", true},
                                             {"Where F Satisfies", false},
                                             {"2. where f satisfies", false},
                                             {"IV. where f satisfies", false}}) {
    EXPECT_EQ(analysis::is_heading_fragment(c.text), c.expected) << c.text;
  }
}

TEST(MarkdownAnalysis, RomanValues) {
  // Only uppercase letters parse. "IC" is accepted as 99 and "IIII" as 4, while "MMX" and
  // "XXXVIIIII" give nothing.
  const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
      {"iv", std::nullopt}, {"MMX", std::nullopt}, {"", std::nullopt}, {"XXXVIIIII", std::nullopt},
      {"XL", 40},           {"IC", 99},            {"IV", 4},          {"XIX", 19},
      {"IIII", 4}};
  for (const auto& [word, expected] : cases) EXPECT_EQ(analysis::roman_value(word), expected) << word;
}

}  // namespace
