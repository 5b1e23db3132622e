/*
 * Tests text cleaning and markup-compatibility branch choice. clean_text turns each line break
 * into a space, drops control and invisible format characters and maps a no-break space to a
 * space. collapse_ws merges whitespace runs, including Unicode spaces, into one space without
 * trimming. alternate_branch picks the first Choice whose Requires prefixes are all supported,
 * otherwise the Fallback.
 */
#include <gtest/gtest.h>

#include <string>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/mc.hpp"
#include "quirewell/shared/text.hpp"

namespace {

using quirewell::shared::text::clean_text;
using quirewell::shared::text::collapse_ws;

TEST(CleanText, Table) {
  // CRLF gives one space but "\n\n" gives two, and U+0085, the soft hyphen, U+200B and U+FEFF are
  // removed while U+00A1 is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb", "a b"},
      {"a\rb", "a b"},
      {"a\n\nb", "a  b"},
      {"a\tb", "a\tb"},
      {"a\x07" "b\u0085c", "abc"},
      {"\u00A1", "\u00A1"},
      {"so\u00ADft\u200B\uFEFF", "soft"},
      {"a\u00A0b", "a b"},
      {"  kept  ", "  kept  "},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(clean_text(input), output) << input;
}

TEST(CollapseWs, RunsBecomeOneSpace) {
  // A leading space and tab collapse to one space; the ends are not trimmed.
  EXPECT_EQ(collapse_ws(" \ta\u00A0\u00A0\u00A0b"), " a b");
  EXPECT_EQ(collapse_ws(""), "");
  // The ideographic space and the line separator count as whitespace.
  EXPECT_EQ(collapse_ws("x\u3000\u2028y "), "x y ");
}

// The branch chosen, named by its "id" attribute; "none" when there is none.
std::string chosen(const std::string& inner, std::span<const std::string_view> supported) {
  // The declared namespaces let the mc, wps, p14 and a prefixes in the inner markup resolve.
  const std::string xml =
      "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
      "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
      inner + "</mc:AlternateContent>";
  auto root = quirewell::package::xml::parse_xml(xml);
  if (!root) return "unparsed";
  const auto& alternate = *root->child_elems().begin();
  const auto* branch = quirewell::shared::mc::alternate_branch(alternate.children, supported);
  if (branch == nullptr) return "none";
  return std::string(branch->attr_any("id").value_or("?"));
}

TEST(AlternateBranch, ChoiceOrFallback) {
  using quirewell::shared::mc::PRESENTATION_SUPPORTED;
  using quirewell::shared::mc::WORD_SUPPORTED;
  const std::string wps = "<mc:Choice Requires=\"wps\" id=\"choice\"/><mc:Fallback id=\"fallback\"/>";
  // The results show that wps is in the Word set and not in the presentation set.
  EXPECT_EQ(chosen(wps, WORD_SUPPORTED), "choice");
  EXPECT_EQ(chosen(wps, PRESENTATION_SUPPORTED), "fallback");
  const std::string two = "<mc:Choice Requires=\"wps a\" id=\"both\"/><mc:Fallback id=\"fallback\"/>";
  EXPECT_EQ(chosen(two, WORD_SUPPORTED), "both");
  const std::string one_unsupported = "<mc:Choice Requires=\"wps p14\" id=\"both\"/><mc:Fallback id=\"fallback\"/>";
  // One unsupported prefix rejects the whole Choice.
  EXPECT_EQ(chosen(one_unsupported, WORD_SUPPORTED), "fallback");
  // A later Choice with no Requires wins after an earlier one fails.
  EXPECT_EQ(chosen("<mc:Choice Requires=\"p14\" id=\"first\"/><mc:Choice id=\"second\"/>", WORD_SUPPORTED), "second");
  // A non-mc sibling is not taken as a fallback.
  EXPECT_EQ(chosen("<mc:Choice Requires=\"p14\" id=\"first\"/><a:other id=\"x\"/>", WORD_SUPPORTED), "none");
  EXPECT_EQ(chosen("", WORD_SUPPORTED), "none");
}

}  // namespace
