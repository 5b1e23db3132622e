/*
 * Tests the shared block helpers: style names mapped to block roles, styled runs that group
 * paragraphs into code or quote blocks, emphasis deltas, list building from flat entries, field
 * instructions turned into links, and URI classification. Most checks render the result through
 * the local markdown helper, so each expectation is the exact markdown text. Cases are kept in
 * tables and looped over, with the case streamed into the failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "builders.hpp"
#include "quirewell/render/markdown.hpp"
#include "quirewell/shared/blockstyle.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/fields.hpp"
#include "quirewell/shared/list.hpp"
#include "quirewell/shared/uri.hpp"
#include "support/small_stack.hpp"

namespace {

using namespace qtest;
using quirewell::model::link::LinkTarget;
using quirewell::model::list::MarkerKind;
namespace bs = quirewell::shared::blockstyle;
namespace sd = quirewell::shared::delta;
namespace sf = quirewell::shared::fields;
namespace sl = quirewell::shared::list;

// Wraps the blocks in an otherwise empty Document so the tests compare rendered text rather than
// block structures.
std::string markdown(Blocks blocks) {
  quirewell::model::Document document;
  document.blocks = std::move(blocks);
  return quirewell::render::markdown::document_to_markdown(document);
}

TEST(BlockStyle, RolesFromStyleNames) {
  // The three spellings show that "_20_" standing for a space, letter case and surrounding spaces
  // do not change the match.
  for (const char* name : {"Source_20_Code", " SOURCE CODE ", "source code"}) EXPECT_EQ(bs::from_style_name(name), bs::BlockRole::Code) << name;
  for (const char* name : {"Heading 1", "Title", "Quote 2"}) EXPECT_EQ(bs::from_style_name(name), std::nullopt) << name;
  EXPECT_EQ(bs::from_style_name("Intense_20_Quote"), bs::BlockRole::Quote);
}

TEST(BlockStyle, StyledRunsGroupParagraphs) {
  Blocks out;
  bs::StyledRun run;
  // Whitespace-only lines at the edges are dropped, while the empty line between "a" and "b" stays
  // as a blank line inside the one fence.
  for (const char* line : {" ", "a", "", "b", "\t"}) run.push(true, {text(line)}, out);
  run.flush(out);
  EXPECT_EQ(markdown(out), "```\na\n\nb\n```\n");

  out.clear();
  // A false push yields a Quote block, and switching to true closes it and opens a Code block,
  // giving exactly two blocks.
  run.push(false, {text("said")}, out);
  run.push(true, {text("x = 1")}, out);
  run.flush(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<quirewell::model::block::Quote>(out[0].value));
  EXPECT_TRUE(std::holds_alternative<quirewell::model::block::Code>(out[1].value));

  out.clear();
  // Empty and whitespace-only runs of either kind leave nothing behind, even across two flushes.
  run.push(false, {text("")}, out);
  run.push(false, {}, out);
  run.flush(out);
  run.push(true, {text("  ")}, out);
  run.flush(out);
  EXPECT_EQ(markdown(out), "");
}

TEST(StyleDelta, ApplyAndRebase) {
  // Pins the result of apply for these four-counter inputs.
  EXPECT_EQ((sd::StyleDelta{2, 1, 2, 0}.apply({1, 0, 0, 1})), (sd::StyleDelta{1, 1, 0, 0}));
  Inlines inlines{styled("a", true, true, false, true), link_external("http://x", {link_external("http://y", {bold("b")})})};
  // Besides the plain text, the rebase reaches text nested two links deep, clearing bold there.
  sd::rebase_emphasis(inlines, {1, 0, 2, 2});
  const auto& a = std::get<quirewell::model::inline_::Text>(inlines[0].value);
  EXPECT_EQ((std::vector<bool>{a.bold, a.italic, a.code}), (std::vector<bool>{false, true, true}));
  const auto& outer = std::get<quirewell::model::inline_::Link>(inlines[1].value);
  const auto& inner = std::get<quirewell::model::inline_::Link>(outer.children.at(0).value);
  EXPECT_FALSE(std::get<quirewell::model::inline_::Text>(inner.children.at(0).value).bold);
}

// One list entry holding a single paragraph, with the optional second field left empty.
sl::ListEntry entry(std::string text, std::int64_t id, MarkerKind kind, std::uint64_t level, std::uint64_t ordinal) {
  return {{para(std::move(text))}, std::nullopt, id, kind, level, ordinal};
}

TEST(BuildLists, NestingAndSplits) {
  const auto D = MarkerKind::Decimal;
  const auto B = MarkerKind::Bullet;
  struct Case {
    const char* what;
    std::vector<sl::ListEntry> entries;
    std::string markdown;
  };
  std::vector<Case> cases;
  // Same id, same kind and consecutive ordinals keep entries in one list; a deeper level nests
  // under the preceding item, and separate lists render with a blank line between them.
  cases.push_back({"nested numbered", {entry("a", 1, D, 0, 1), entry("b", 1, D, 1, 1), entry("c", 1, D, 1, 2), entry("d", 1, D, 0, 2)},
                   "1. a\n\n   1. b\n   2. c\n\n2. d\n"});
  cases.push_back({"gap splits", {entry("a", 1, D, 0, 1), entry("b", 1, D, 0, 3)}, "1. a\n\n3. b\n"});
  cases.push_back({"bullets ignore ordinals", {entry("a", 1, B, 0, 1), entry("b", 1, B, 0, 7)}, "- a\n- b\n"});
  cases.push_back({"list ids split", {entry("a", 1, D, 0, 1), entry("b", 2, D, 0, 2)}, "1. a\n\n2. b\n"});
  cases.push_back({"kinds split", {entry("a", 1, D, 0, 1), entry("b", 1, MarkerKind::LowerAlpha, 0, 2)}, "1. a\n\n- b. b\n"});
  // With no parent at level 0, the level-2 entry is wrapped in one bullet item, and the later
  // bullet "b" joins that outer list.
  cases.push_back({"deep first entry nests in an implicit bullet", {entry("a", 1, D, 2, 1), entry("b", -1, B, 0, 1)},
                   "- 1. a\n- b\n"});
  cases.push_back({"all at level 3", {entry("a", 1, D, 3, 5), entry("b", 1, D, 3, 6)}, "5. a\n6. b\n"});
  for (auto& c : cases) EXPECT_EQ(markdown(sl::build_lists(std::move(c.entries))), c.markdown) << c.what;
}

TEST(BuildLists, DeepLevelsStopAtTheNestingCap) {
  std::size_t depth = 0;
  // Builds 5000 entries, one per level, on a small stack and expects nesting to stop at 256 lists.
  testsupport::run_on_small_stack([&] {
    std::vector<sl::ListEntry> entries;
    for (std::uint64_t level = 0; level < 5000; ++level) entries.push_back(entry("x", 1, MarkerKind::Bullet, level, 1));
    auto blocks = sl::build_lists(std::move(entries));
    // Count the nesting by following the last item of each list.
    const quirewell::model::block::Block* at = &blocks.at(0);
    while (const auto* list = std::get_if<quirewell::model::list::List>(&at->value)) {
      ++depth;
      const auto& item_blocks = list->items.back().blocks;
      if (item_blocks.size() < 2) {
        // Levels 0 to 254 each open a one-item list, so the 256th list takes levels 255 to 4999,
        // which is 5000 - 255 = 4745 items.
        EXPECT_EQ(list->items.size(), depth == 256 ? 4745u : 1u);
        break;
      }
      at = &item_blocks.back();
    }
  });
  EXPECT_EQ(depth, 256u);
}

// Renders a paragraph holding the field's result, with the default result text "site".
std::string field(const std::string& instruction, Inlines result = {text("site")}) {
  return markdown({para(sf::field_result(instruction, std::move(result)))});
}

TEST(Fields, HyperlinkInstructions) {
  // The keyword ignores case, and the \o switch consumes its argument; other fields, or HYPERLINK
  // with no target, leave the text unlinked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HYPERLINK \"http://x\"", "[site](http://x)\n"},
      {"hyperlink \"http://x\"", "[site](http://x)\n"},
      {"HYPERLINK \\o \"tip\" \"http://x\"", "[site](http://x)\n"},
      {"PAGEREF x \\h", "site\n"},
      {"HYPERLINK \\l \\o", "site\n"},
      {"HYPERLINK", "site\n"},
  };
  for (const auto& [instruction, expected] : cases) EXPECT_EQ(field(instruction), expected) << instruction;
  // A whitespace-only result renders to nothing, even with a target.
  EXPECT_EQ(field("HYPERLINK \"http://x\"", {text("  ")}), "");
  // Gives Relative{"no link"} when the first inline is not a Link, so the comparison fails
  // visibly.
  const auto target_of = [](const std::string& instruction) {
    const auto out = sf::field_result(instruction, {text("s")});
    const auto* link = std::get_if<quirewell::model::inline_::Link>(&out.at(0).value);
    return link != nullptr ? link->target : LinkTarget{LinkTarget::Relative{"no link"}};
  };
  EXPECT_EQ(target_of("HYPERLINK \\l \"bm\""), (LinkTarget{LinkTarget::Anchor{"bm"}}));
  // When \l repeats, the last anchor is used.
  EXPECT_EQ(target_of("HYPERLINK \\l \"one\" \\l \"two\""), (LinkTarget{LinkTarget::Anchor{"two"}}));
  const auto both = sf::field_result("HYPERLINK \"http://x\" \\l \"bm\"", {text("s")});
  // A URL and a \l anchor are joined with "#".
  EXPECT_EQ(std::get<quirewell::model::inline_::Link>(both.at(0).value).target, (LinkTarget{LinkTarget::External{"http://x#bm"}}));
}

TEST(Fields, Tokenizer) {
  using T = sf::Token;
  // Inside quotes, backslash-quote is an escaped quote and any other backslash is kept; switch
  // letters come out lowercase.
  EXPECT_EQ(sf::tokenize(R"(HYPERLINK "a\"b" "a\x" \L)"),
            (std::vector<T>{{T::Text{"HYPERLINK"}}, {T::Text{"a\"b"}}, {T::Text{"a\\x"}}, {T::Switch{'l'}}}));
  // An unclosed quote runs to the end of the input, keeping its trailing backslash.
  EXPECT_EQ(sf::tokenize("\\l \"unclosed \\"), (std::vector<T>{{T::Switch{'l'}}, {T::Text{"unclosed \\"}}}));
}

TEST(Fields, AbsoluteUrisAndClassify) {
  for (const char* yes : {"mailto:a", "urn:isbn:1", "https://x", "x:y"}) EXPECT_TRUE(quirewell::shared::uri::is_absolute_uri(yes)) << yes;
  // "x:y" passes but "C:\\dir" and "c:/dir" fail, so a single letter followed by a slash or
  // backslash counts as a drive path; a leading colon or a leading digit also fails.
  for (const char* no : {"C:\\dir", "c:/dir", ":x", "1abc:x", "abc"}) EXPECT_FALSE(quirewell::shared::uri::is_absolute_uri(no)) << no;
  // A bare "#" is an Anchor with an empty name, and text with spaces stays Relative unchanged.
  EXPECT_EQ(sf::classify("#"), (LinkTarget{LinkTarget::Anchor{""}}));
  EXPECT_EQ(sf::classify(" a b"), (LinkTarget{LinkTarget::Relative{" a b"}}));
  // With the flag false, even an absolute URL stays Relative.
  EXPECT_EQ(quirewell::shared::uri::classify_rel_target(false, "http://x"), (LinkTarget{LinkTarget::Relative{"http://x"}}));
  EXPECT_EQ(quirewell::shared::uri::classify_rel_target(true, "http://x"), (LinkTarget{LinkTarget::External{"http://x"}}));
}

}  // namespace
