// Paragraphs of formulas only, and the tex probe over a file of formulas.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quirewell/shared/math/lines.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace in = quirewell::model::inline_;
namespace block = quirewell::model::block;
using quirewell::shared::math::math_lines;
using Lines = std::optional<std::vector<std::string>>;

// Shorthand constructors for the two inline kinds these cases need.
in::Inline text(std::string t) { return in::Text{std::move(t)}; }
in::Inline math(std::string t) { return in::Math{std::move(t)}; }

// math_lines gives one string per formula only when the paragraph holds nothing but math, line
// breaks and whitespace text. Other text, a link even when it wraps math, or no formula at all
// gives nullopt. An empty formula still counts as a line.
TEST(MathLines, Cases) {
  in::Link link;
  link.children.push_back(math("x"));
  const std::pair<std::vector<in::Inline>, Lines> cases[] = {
      {{math("a"), in::LineBreak{}, math("b")}, std::vector<std::string>{"a", "b"}},
      {{text(" "), math("x"), text("\t")}, std::vector<std::string>{"x"}},
      {{math("x"), text("=")}, std::nullopt},
      {{in::Inline{link}}, std::nullopt},
      {{}, std::nullopt},
      {{in::LineBreak{}, text("  ")}, std::nullopt},
      {{math("")}, std::vector<std::string>{""}},
  };
  for (const auto& [inlines, expected] : cases) EXPECT_EQ(math_lines(inlines), expected);
}

// push_math_blocks appends one Math block per string after the existing blocks, keeping empty
// strings, so the Rule stays at index 0.
TEST(MathLines, EachLineBecomesOneDisplayFormula) {
  std::vector<block::Block> blocks;
  blocks.emplace_back(block::Rule{});
  quirewell::shared::math::push_math_blocks(blocks, {"a", ""});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(std::get<block::Math>(blocks[1].value).tex, "a");
  EXPECT_EQ(std::get<block::Math>(blocks[2].value).tex, "");
}

// Runs the probe program in tex mode on a file it writes first. Both formulas of the oMathPara and
// the MathML element each print on a line of their own, with α turned into \alpha and sin into
// \sin.
TEST(MathProbe, PrintsOneLinePerFormula) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "formula.xml";
  std::ofstream(path) << R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
                      << R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><w:body>)"
                      << R"(<m:oMathPara><m:oMath><m:r><m:t>a</m:t></m:r></m:oMath>)"
                      << R"(<m:oMath><m:r><m:t>α</m:t></m:r></m:oMath></m:oMathPara>)"
                      << R"(<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>sin</mi><mi>x</mi></math>)"
                      << R"(</w:body></w:document>)";
  // The run must exit with status 0 as well as print the expected lines.
  const auto result = testsupport::run_program({QUIREWELL_PROBE, "tex", path.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "a\n\\alpha\n\\sin x\n");
}

}  // namespace
