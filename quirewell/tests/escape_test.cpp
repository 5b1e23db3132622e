/*
 * Tests markdown escaping of plain text. escape_text escapes only characters that could start
 * markdown syntax where they stand, and the result depends on the InlineMode (block, table cell or
 * heading) and on the EscapeCtx flags about the surrounding position. The helpers escape list
 * marker labels, wrap or percent-encode URLs, and choose code fences longer than any run of
 * backticks in the text.
 */
#include <gtest/gtest.h>

#include "render/markdown/escape.hpp"

namespace {

namespace e = quirewell::render::markdown::escape;
using e::InlineMode;

TEST(EscapeText, Table) {
  struct Case {
    std::string text;
    InlineMode mode;
    std::string want;
  };
  // A "*" between spaces is left alone, but an opening "*note*" gets one escape, which is enough
  // to break the pair. "#" and list markers are escaped only when followed by a space or when they
  // stand alone, so "#hashtag", "1.5" and "-x" are kept. "|" is escaped only in Cell mode. A "&"
  // that begins an entity is written as &amp;.
  const Case cases[] = {
      {"2 * 3 = 6", InlineMode::Block, "2 * 3 = 6"},
      {"a *note* b", InlineMode::Block, "a \\*note* b"},
      {"*note* b", InlineMode::Block, "\\*note* b"},
      {"snake_case_name", InlineMode::Block, "snake_case_name"},
      {"# not a heading", InlineMode::Block, "\\# not a heading"},
      {"#hashtag", InlineMode::Block, "#hashtag"},
      {"1. item", InlineMode::Block, "1\\. item"},
      {"12) item", InlineMode::Block, "12\\) item"},
      {"1.5 litres", InlineMode::Block, "1.5 litres"},
      {"- item", InlineMode::Block, "\\- item"},
      {"---", InlineMode::Block, "\\---"},
      {"-x", InlineMode::Block, "-x"},
      {"===", InlineMode::Block, "\\==="},
      {"> quoted", InlineMode::Block, "\\> quoted"},
      {"a > b", InlineMode::Block, "a > b"},
      {"+1", InlineMode::Block, "+1"},
      {"+", InlineMode::Block, "\\+"},
      {"a|b", InlineMode::Block, "a|b"},
      {"a|b", InlineMode::Cell, "a\\|b"},
      {"# x", InlineMode::Heading, "# x"},
      {"AT&T", InlineMode::Block, "AT&T"},
      {"&amp;", InlineMode::Block, "&amp;amp;"},
      {"&#38", InlineMode::Block, "&amp;#38"},
      {"a\\b", InlineMode::Block, "a\\\\b"},
      {"<b>", InlineMode::Block, "\\<b>"},
      {"a < b", InlineMode::Block, "a < b"},
      {"x\n# y", InlineMode::Block, "x\n\\# y"},
      {"costs $5 and $6", InlineMode::Block, "costs $5 and $6"},
      {"$x$", InlineMode::Block, "\\$x$"},
      {"`code`", InlineMode::Block, "\\`code`"},
      {"a ~b~", InlineMode::Block, "a \\~b~"},
      {"[1]", InlineMode::Block, "\\[1]"},
      {"_x_", InlineMode::Block, "\\_x_"},
  };
  // Each case starts with a fresh context at the start of a line, so markers like "#" at the start
  // count. In "x\n# y", the newline starts a line again.
  for (const auto& c : cases) {
    e::EscapeCtx ctx;
    ctx.at_line_start = true;
    EXPECT_EQ(e::escape_text(c.text, c.mode, ctx), c.want) << c.text;
  }
}

TEST(EscapeText, ContextFlags) {
  e::EscapeCtx ctx;
  ctx.before_markup = true;
  // With markup following, the trailing "!" is escaped.
  EXPECT_EQ(e::escape_text("Hi!", InlineMode::Block, ctx), "Hi\\!");
  e::EscapeCtx later;
  later.later.slots[e::SLOT_STAR] = true;
  // A lone "*" is escaped when the context records a later star.
  EXPECT_EQ(e::escape_text("a *b", InlineMode::Block, later), "a \\*b");
  e::EscapeCtx link;
  link.in_link_text = true;
  // Inside link text both brackets are escaped, not just the opening one.
  EXPECT_EQ(e::escape_text("[a]", InlineMode::Block, link), "\\[a\\]");
  e::EscapeCtx emphasis;
  emphasis.escape_emphasis = true;
  // With escape_emphasis set, "_" and "*" are escaped even inside a word.
  EXPECT_EQ(e::escape_text("a_b*c", InlineMode::Block, emphasis), "a\\_b\\*c");
}

TEST(EscapeHelpers, MarkerLabelsFencesAndUrls) {
  // A marker label is escaped in Block mode but left as it is in a cell, where a tab becomes a
  // space.
  EXPECT_EQ(e::escape_marker_label("1.", InlineMode::Block), "1\\.");
  EXPECT_EQ(e::escape_marker_label("1.", InlineMode::Cell), "1.");
  EXPECT_EQ(e::escape_marker_label("a\tb", InlineMode::Cell), "a b");
  // A URL with spaces or parentheses is wrapped in angle brackets. Characters that can't appear
  // inside them, and the bytes of U+0085 and of a newline, are percent-encoded, and an empty URL
  // stays empty.
  EXPECT_EQ(e::format_url("docs/a b.pdf"), "<docs/a b.pdf>");
  EXPECT_EQ(e::format_url("a(1)"), "<a(1)>");
  EXPECT_EQ(e::format_url("<|>"), "%3C%7C%3E");
  EXPECT_EQ(e::format_url("\xc2\x85"), "%C2%85");
  EXPECT_EQ(e::format_url("a\nb"), "a%0Ab");
  EXPECT_EQ(e::format_url(""), "");
  // The fence is at least the given length and one longer than the longest run of backticks in the
  // text: a run of 4 gives 5, and "a`b" with a minimum of 1 gives 2.
  EXPECT_EQ(e::backtick_fence("x", 3), "```");
  EXPECT_EQ(e::backtick_fence("a````b", 3), "`````");
  EXPECT_EQ(e::backtick_fence("a`b", 1), "``");
}

}  // namespace
