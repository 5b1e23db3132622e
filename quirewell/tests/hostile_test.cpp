// Models built to exhaust the stack or the output: rendered on a small stack, built and
// dropped outside it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "builders.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/small_stack.hpp"

namespace {

using namespace qtest;
using quirewell::render::markdown::document_to_markdown;
namespace mt = quirewell::model::table;

TEST(HostileModels, AChainOfNotesIsNumberedInChainOrder) {
  // A chain of 100,000 notes, each cited by the one before, deep enough that following citations
  // must not overflow the small stack.
  constexpr int N = 100000;
  m::Document doc;
  doc.blocks.push_back(para({text("start"), note_ref("n0")}));
  // Stored in reverse so that numbering follows the citations, not the storage order.
  for (int i = N - 1; i >= 0; --i) {
    Inlines inlines{text(fmt::format("t{}", i))};
    // The last note, n99999, cites nothing and ends the chain.
    if (i + 1 < N) inlines.push_back(note_ref(fmt::format("n{}", i + 1)));
    doc.notes.push_back(m::Note{fmt::format("n{}", i), blocks_of(para(std::move(inlines))), m::NoteKind::Footnote});
  }
  std::string out;
  // Only rendering runs on the small stack; the lambda captures doc by reference, so the model is
  // built and destroyed on the normal stack.
  testsupport::run_on_small_stack([&] { out = document_to_markdown(doc); });
  // t0 sits in n0, which the opening paragraph cites first, so it gets [^1] although it is stored
  // last.
  EXPECT_TRUE(out.starts_with("start[^1]\n\n[^1]: t0[^2]\n\n[^2]: t1[^3]\n\n")) << out.substr(0, 100);
  // With N = 100000 the last line is "[^100000]: t99999".
  EXPECT_TRUE(out.ends_with(fmt::format("[^{}]: t{}\n", N, N - 1))) << out.substr(out.size() - 100);
}

TEST(HostileModels, DeepQuotesWriteTheOuterLevelsOnly) {
  Block nested = para("p5001");
  // Built inside out: p5001 is wrapped first, so level 1 ends up outermost with p1 as its first
  // paragraph.
  for (int level = 5000; level >= 1; --level) {
    Blocks blocks;
    blocks.push_back(para(fmt::format("p{}", level)));
    blocks.push_back(std::move(nested));
    nested = quote(std::move(blocks));
  }
  m::Document doc;
  doc.blocks.push_back(std::move(nested));
  std::string out;
  testsupport::run_on_small_stack([&] { out = document_to_markdown(doc); });
  // Levels through 256 are written and deeper ones dropped, so the cut falls between p256 and
  // p257.
  EXPECT_NE(out.find("p256\n"), std::string::npos);
  EXPECT_EQ(out.find("p257"), std::string::npos);
  EXPECT_TRUE(out.starts_with("> p1\n>\n> > p2\n")) << out.substr(0, 40);
}

TEST(HostileModels, DeepLinksRenderWithoutOverflow) {
  Inline chain = text("deep");
  // Each pass wraps the previous chain in a link with an empty target, 100,000 levels deep.
  for (int i = 0; i < 100000; ++i) chain = link_external("", inlines_of(std::move(chain)));
  m::Document doc;
  doc.blocks.push_back(para(inlines_of(std::move(chain))));
  doc.blocks.push_back(para("after"));
  std::string out;
  testsupport::run_on_small_stack([&] { out = document_to_markdown(doc); });
  EXPECT_EQ(out, "after\n");  // the text below the nesting cap is left out
}

TEST(HostileModels, OneWideRowOverManyShortRowsIsNotPadded) {
  // Row 0 holds 5,000 cells over 1,000 one-cell rows; padding every short row would write about
  // five million cells, so the 100,000-byte bound shows they stay short.
  std::vector<std::vector<mt::Cell>> rows(1001);
  for (int c = 0; c < 5000; ++c) rows[0].push_back(cell("w"));
  for (std::size_t r = 1; r < rows.size(); ++r) rows[r].push_back(cell("x"));
  m::Document doc;
  doc.blocks.push_back(mt::Table::from_rows(std::move(rows), 1));
  std::string out;
  testsupport::run_on_small_stack([&] { out = document_to_markdown(doc); });
  EXPECT_TRUE(out.ends_with("\n| x |\n| x |\n"));
  EXPECT_LT(out.size(), 100000u);
}

TEST(HostileModels, AWideBodyRowStillGetsAFullHeader) {
  // 10,002 rows times 500 columns is past the padding budget: the body stays unpadded,
  // the header and separator rows still agree on the width.
  std::vector<std::vector<mt::Cell>> rows(10'002);
  rows[0].push_back(cell("h"));
  for (std::size_t r = 1; r < rows.size(); ++r) rows[r].push_back(cell("x"));
  // Row 5000 gets 499 more cells, making the table 500 columns wide while every other row keeps
  // one cell.
  for (int c = 1; c < 500; ++c) rows[5000].push_back(cell("w"));
  m::Document doc;
  doc.blocks.push_back(mt::Table::from_rows(std::move(rows), 1));
  std::string out;
  testsupport::run_on_small_stack([&] { out = document_to_markdown(doc); });
  std::string header = "| h |";
  std::string separator = "|";
  for (int c = 0; c < 500; ++c) separator += " --- |";
  // The header's one cell is followed by 499 empty cells, each written as "  |", to match the
  // 500-column separator.
  for (int c = 1; c < 500; ++c) header += "  |";
  EXPECT_TRUE(out.starts_with(header + "\n" + separator + "\n| x |\n")) << out.substr(0, 200);
  EXPECT_TRUE(out.ends_with("\n| x |\n| x |\n"));
}

}  // namespace
