/*
 * Unit tests for the document model: the list marker helpers, the emptiness and plain-text checks
 * on runs of inlines, and how the tree types copy and drop. Builders from builders.hpp put
 * together the Inline and Block values. The deep-nesting tests build, copy and drop 100,000-level
 * trees inside run_on_small_stack, where a recursive copy or destructor would run out of stack.
 * They then walk the result with loops to count the levels back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "builders.hpp"
#include "quirewell/model.hpp"
#include "support/small_stack.hpp"

namespace {

using namespace qtest;
using quirewell::model::list::MarkerKind;
namespace list = quirewell::model::list;

// Each pair sets a helper's output beside its expected text. alpha counts in base 26 with no zero
// digit: 27 is "aa", 53 is 2*26+1 = "ba", and 703 is 676+26+1 = "aaa". 0 has no letters and comes
// back as "0". roman covers 1 to 3999; 0 and 4000 fall back to decimal digits. label adds "." to
// ordered kinds, and Bullet gives "-" whatever the number.
TEST(ListNumbers, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {list::alpha(0), "0"},     {list::alpha(1), "a"},    {list::alpha(26), "z"},
      {list::alpha(27), "aa"},   {list::alpha(52), "az"},  {list::alpha(53), "ba"},
      {list::alpha(702), "zz"},  {list::alpha(703), "aaa"}, {list::ordinal(MarkerKind::UpperAlpha, 28), "AB"},
      {list::roman(3999), "mmmcmxcix"}, {list::roman(4), "iv"}, {list::roman(0), "0"},
      {list::roman(4000), "4000"}, {list::ordinal(MarkerKind::UpperRoman, 14), "XIV"},
      {list::label(MarkerKind::Bullet, 0), "-"}, {list::label(MarkerKind::Bullet, 77), "-"},
      {list::ordinal(MarkerKind::Bullet, 3), "-"}, {list::label(MarkerKind::Decimal, 0), "0."},
      {list::label(MarkerKind::LowerAlpha, 3), "c."}, {list::label(MarkerKind::LowerRoman, 4), "iv."},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Shows which inline kinds count as content. Blank formatting, anchors and line breaks count as
// empty. An image counts as content even with a Missing source, and so do a note reference and a
// checkbox.
TEST(InlinesAreEmpty, Table) {
  using quirewell::model::inline_::ImageSource;
  using quirewell::model::inline_::inlines_are_empty;
  EXPECT_TRUE(inlines_are_empty({}));
  EXPECT_TRUE(inlines_are_empty({bold("  "), anchor("a"), line_break()}));
  EXPECT_FALSE(inlines_are_empty({Inline{quirewell::model::inline_::Image{"", {ImageSource::Missing{}}}}}));
  // An external link whose only child is blank text is empty, because its URL is not looked at.
  EXPECT_TRUE(inlines_are_empty({link_external("", {text(" ")})}));
  // A link to an anchor counts as content even with no children at all.
  EXPECT_FALSE(inlines_are_empty({link_anchor("x", {})}));
  EXPECT_TRUE(inlines_are_empty({math(" \t")}));
  EXPECT_FALSE(inlines_are_empty({note_ref("n")}));
  EXPECT_FALSE(inlines_are_empty({checkbox(false)}));
  EXPECT_TRUE(inlines_are_empty({text("\u3000\u00a0")}));  // Unicode white space
}

TEST(PlainText, CollectsInOrder) {
  // Seeding out with ">" shows that collect_plain_text appends to the string and does not clear
  // it.
  std::string out = ">";
  quirewell::model::inline_::collect_plain_text(
      {text("a"), line_break(), checkbox(true), note_ref("n"), math("x^2"), link_external("u", {text("L")})}, out);
  // Trace: "a", then "\n" for the break, "[x]" for the checked box, nothing for the note
  // reference, "x^2" for the math, and "L" from the link's children rather than its URL "u".
  EXPECT_EQ(out, ">a\n[x]x^2L");
}

// A model nested 100,000 deep is copied and dropped without exhausting a small stack.
TEST(ModelTrees, DeepNestingCopiesAndDropsWithoutRecursion) {
  // The copy and the drop of both trees at the end of the lambda happen on the small stack too.
  testsupport::run_on_small_stack([] {
    Inline chain = text("end");
    // Each pass wraps the chain so far as the only child of a new external link, which leaves
    // "end" 100,000 links down.
    for (int i = 0; i < 100000; ++i) chain = link_external("", inlines_of(std::move(chain)));
    Block nested = para(inlines_of(std::move(chain)));
    for (int i = 0; i < 100000; ++i) nested = quote(blocks_of(std::move(nested)));
    // Copying the whole tree is one of the operations under test.
    const Block copy = nested;
    // Walk the copy down to the innermost paragraph.
    const Block* at = &copy;
    int depth = 0;
    while (const auto* q = std::get_if<quirewell::model::block::Quote>(&at->value)) {
      ASSERT_EQ(q->blocks.size(), 1u);
      at = &q->blocks.front();
      ++depth;
    }
    EXPECT_EQ(depth, 100000);
    const auto& inlines = std::get<quirewell::model::block::Paragraph>(at->value).inlines;
    const Inline* link = &inlines.front();
    int links = 0;
    // The same kind of walk through the links: each link's first child is the one made before it.
    while (const auto* l = std::get_if<quirewell::model::inline_::Link>(&link->value)) {
      link = &l->children.front();
      ++links;
    }
    EXPECT_EQ(links, 100000);
    EXPECT_EQ(std::get<quirewell::model::inline_::Text>(link->value).text, "end");
  });
}

// Cells share their blocks with their copies: a change to one copy leaves the others as they
// were, and tables nested 100,000 deep through shared cells go without recursion, whichever
// copy goes last.
TEST(ModelTrees, CopiesShareCellBlocksUntilOneChanges) {
  namespace table = quirewell::model::table;
  table::Cell original = cell("a");
  table::Cell copy = original;
  // Copying a Cell does not duplicate its block list. Both cells hold one store, which shared()
  // reports and which gives equal identity() values.
  EXPECT_TRUE(copy.blocks.shared());
  EXPECT_EQ(copy.blocks.identity(), original.blocks.identity());
  // Writing through copy detaches it first. original keeps its single paragraph and stops being
  // shared, while copy now has two.
  copy.blocks.push_back(para("b"));
  EXPECT_FALSE(original.blocks.shared());
  ASSERT_EQ(original.blocks.size(), 1u);
  ASSERT_EQ(copy.blocks.size(), 2u);
  const auto plain = [](const Block& b) {
    return quirewell::model::inline_::inlines_to_plain_text(std::get<quirewell::model::block::Paragraph>(b.value).inlines);
  };
  EXPECT_EQ(plain(copy.blocks[1]), "b");
  EXPECT_EQ(plain(original.blocks[0]), "a");

  // false drops the copy first, so the original holds the last reference to the shared cells. true
  // swaps the two pointers so that the original goes first.
  for (const bool copy_goes_last : {false, true}) {
    testsupport::run_on_small_stack([copy_goes_last] {
      Block nested = para("end");
      for (int i = 0; i < 100000; ++i) {
        table::Table t;
        // Each table has one row of one cell whose blocks hold the level before. The chain runs
        // table, cell, table and so on down to the "end" paragraph.
        t.rows.emplace_back().emplace_back(cell(blocks_of(std::move(nested))));
        nested = std::move(t);
      }
      // first is a copy that shares every level's cells with nested, and second takes nested by
      // move.
      auto first = std::make_unique<Block>(nested);
      auto second = std::make_unique<Block>(std::move(nested));
      if (copy_goes_last) std::swap(first, second);
      first.reset();
      int depth = 0;
      const Block* at = second.get();
      while (const auto* t = std::get_if<table::Table>(&at->value)) {
        at = &std::get<table::Cell>(t->rows.front().front()).blocks.front();
        ++depth;
      }
      EXPECT_EQ(depth, 100000);
      // The last reference goes here, still on the small stack, so tearing down the chain is part
      // of the check.
      second.reset();
    });
  }
}

}  // namespace
