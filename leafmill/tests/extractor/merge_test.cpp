/*
 * Checks how merge_text_items_with_clips joins the text items of a line. It covers which
 * neighbours join, where spaces are inserted, how spacing accents compose onto the letter beneath,
 * and which fields the merged item keeps. Most cases go through merged, which passes clip and
 * exclusion lists that are matched to the items by index. Later tests cover table-cell ids,
 * right-to-left glyph runs, and the bounded tracked-run scan. The last test covers the column
 * check that splits a gap into table cells when a neighbouring line starts items at the same x.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "extractor/merge.hpp"
#include "item_json.hpp"

namespace {

namespace ex = leafmill::extractor;
using ex::clip_boundaries::ClipRect;
using leafmill::types::TextItem;
using leafmill_test::item;
using Clips = std::vector<std::optional<ClipRect>>;

// Places a run on y 100 with box height and font size both equal to size, so at the default 10 a
// 3-pt gap is 0.3 font sizes.
TextItem run(std::string text, float x, float width, float size = 10.0f) {
  return item(std::move(text)).box(x, 100.0f, width, size).size(size);
}

TextItem bold(TextItem i) {
  i.bold = true;
  return i;
}

// Always passes true as the third argument; clips and excluded default to empty.
std::vector<std::string> merged(std::vector<TextItem> items, Clips clips = {}, std::vector<bool> excluded = {}) {
  std::vector<std::string> out;
  for (const auto& i : ex::merge_text_items_with_clips(std::move(items), std::move(clips), true, excluded)) {
    out.push_back(i.text);
  }
  return out;
}

using Texts = std::vector<std::string>;

TEST(MergeFragments, AccentsAndSpacingTable) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    Texts expected;
  };
  // Accents go by horizontal overlap. An acute at 4..7 overlaps a (0..5) and e (6..11) by 1 each
  // and goes to a. Shifted to 4.2, it overlaps a by 0.8 and e by 1.2, so it goes to e.
  const std::vector<Case> cases = {
      {"accent over the letter before", {run("e", 0, 5), run("\u00B4", 1, 3)}, {"\u00E9"}},
      {"accent on a tie goes to the letter before", {run("a", 0, 5), run("\u00B4", 4, 3), run("e", 6, 5)},
       {"\u00E1e"}},
      {"accent to the larger overlap", {run("a", 0, 5), run("\u00B4", 4.2f, 3), run("e", 6, 5)}, {"a\u00E9"}},
      {"dotless i with a diaeresis", {run("\u0131", 0, 5), run("\u00A8", 1, 3)}, {"\u00EF"}},
      {"dotless j with a caron", {run("\u0237", 0, 5), run("\u02C7", 1, 3)}, {"\u01F0"}},
      {"lower case 0.3 font sizes apart: space", {run("ab", 0, 10), run("cd", 13, 10)}, {"ab cd"}},
      {"digits 0.05 apart: no space", {run("12", 0, 10), run("34", 10.5f, 10)}, {"1234"}},
      {"comma 0.2 away: no space", {run("ab", 0, 10), run(",", 12, 2)}, {"ab,"}},
  };
  // For spacing, a 0.3-size gap between lower-case runs gains a space, while 0.05 between digits,
  // 0.2 before a comma, and the 0.1 gap in the tie case do not.
  for (const auto& c : cases) {
    EXPECT_EQ(merged(c.items), c.expected) << c.name;
  }
  // An excluded accent is merged like any other fragment but composes with nothing.
  EXPECT_EQ(merged({run("e", 0, 5), run("\u00B4", 1, 3)}, {}, {false, true}), (Texts{"e\u00B4"}));
  // Excluding only the base e, with a one-entry list, also leaves the accent uncomposed.
  EXPECT_EQ(merged({run("e", 0, 5), run("\u00B4", 1, 3)}, {}, {true}), (Texts{"e\u00B4"}));
}

TEST(MergeFragments, ClipListShiftsWithTheRemovedAccent) {
  // The clip edges at 10.2 and 10.4 fall inside the 0.5-pt gap between ne, which ends at 10, and
  // w, which starts at 10.5.
  const ClipRect left{0, 90, 10.2f, 110};
  const ClipRect right{10.4f, 90, 20, 110};
  // The third item keeps its own clip after the accent before it is removed, so it stays apart.
  EXPECT_EQ(merged({run("ne", 0, 10), run("\u00B4", 6, 3), run("w", 10.5f, 5)}, Clips{left, std::nullopt, right}),
            (Texts{"n\u00E9", "w"}));
}

TEST(MergeFragments, RunsTable) {
  // Lays out one-letter runs of width 6 at size 10, with gaps given in font sizes and multiplied
  // by 10 into points.
  auto spaced = [](std::string letters, std::vector<float> gaps, float width = 6.0f) {
    std::vector<TextItem> items;
    float x = 0.0f;
    for (std::size_t k = 0; k < letters.size(); ++k) {
      items.push_back(run(std::string(1, letters[k]), x, width));
      if (k < gaps.size()) {
        x += width + gaps[k] * 10.0f;
      }
    }
    return items;
  };
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    Texts expected;
  };
  // Equal 0.3 gaps between capitals join without spaces, yet the same gaps between lower-case
  // letters each become a space. Among 0.1 gaps, the single 0.45 gap becomes the one space.
  const std::vector<Case> cases = {
      {"tracked capitals, equal gaps", spaced("ABCDE", {0.3f, 0.3f, 0.3f, 0.3f}), {"ABCDE"}},
      {"tracked capitals, one wide gap", spaced("ABCDEF", {0.1f, 0.1f, 0.1f, 0.45f, 0.1f}), {"ABCD EF"}},
      {"lower case is no tracked run", spaced("abcde", {0.3f, 0.3f, 0.3f, 0.3f}), {"a b c d e"}},
      {"gap above half a font size ends the run", spaced("ABC", {0.1f, 0.6f}), {"A B", "C"}},
      {"small capitals", {run("H", 0, 7), run("ELLO", 7.5f, 20, 7)}, {"HELLO"}},
      {"ordinal suffix", {run("1", 0, 5), run("ST", 5.5f, 8, 7)}, {"1ST"}},
      {"stacked numbers stay apart", {run("12", 0, 10), item("34").box(2, 104, 10, 10).size(10)}, {"12", "34"}},
      {"bold change after a wide gap: trailing space", {run("ab", 0, 10), bold(run("cd", 13, 10))}, {"ab ", "cd"}},
      {"bold percent sign: no space", {run("50", 0, 10), bold(run("%", 13, 5))}, {"50", "%"}},
      {"presentation form by its compatibility form", {run("\uFEFB", 0, 5)}, {"\u0644\u0627"}},
      {"glue removed", {run("a\uFFFEb", 0, 10)}, {"ab"}},
  };
  // A 0.6 gap puts C in its own item. The size-7 runs join across 0.5-pt gaps. After a 3-pt gap, a
  // switch to bold ends the first item with a trailing space, but a bold % gets none.
  for (const auto& c : cases) {
    EXPECT_EQ(merged(c.items), c.expected) << c.name;
  }
}

TEST(MergeFragments, ClipRectanglesKeepSideBySideFragmentsApart) {
  const std::vector<TextItem> items{run("wor", 0, 15), run("ld", 15.2f, 10)};
  // The 0.2-pt gap would join on its own; clips ending at 15.1 and starting at 15.15 split it,
  // while identical clips let the runs merge.
  EXPECT_EQ(merged(items, Clips{ClipRect{0, 90, 15.1f, 110}, ClipRect{15.15f, 90, 30, 110}}), (Texts{"wor", "ld"}));
  EXPECT_EQ(merged(items, Clips{ClipRect{0, 90, 30, 110}, ClipRect{0, 90, 30, 110}}), (Texts{"world"}));
}

TEST(MergeFragments, MergedItemKeepsTheFirstItemsFields) {
  TextItem first = run("ab", 0, 10);
  first.mcid = 3;
  first.font = "F1";
  first.script_offset = 0.5f;
  // The second run sits 0.5 higher, is 12 tall, and has a different id and font, so each assertion
  // shows whose value survives.
  TextItem second = item("cd").box(13, 100.5f, 10, 12).size(10);
  second.mcid = 9;
  second.font = "F2";
  second.pua_remapped = true;
  const auto out = ex::merge_text_items_with_clips({first, second}, {}, true, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "ab cd");
  EXPECT_EQ(out[0].mcid, 3);
  EXPECT_EQ(out[0].font, "F1");
  // The merged box keeps the first item's y and height and spans 0 to 23, the right edge of cd at
  // 13 + 10. script_offset comes back as 0, not 0.5, and pua_remapped is true although only the
  // second item had it set.
  EXPECT_EQ(out[0].y, 100.0f);
  EXPECT_EQ(out[0].height, 10.0f);
  EXPECT_EQ(out[0].script_offset, 0.0f);
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[0].width, 23.0f);
  EXPECT_TRUE(out[0].pua_remapped);
  EXPECT_TRUE(ex::merge_text_items_with_clips({}, {}, true, {}).empty());
}

TEST(MergeFragments, TaggedTableCellsStayApart) {
  // Three runs close enough to join: ids 3 and 4 tag one cell, id 9 the cell beside it.
  TextItem a = run("Time", 0, 20);
  a.mcid = 3;
  TextItem b = run("s", 20.5f, 5);
  b.mcid = 4;
  TextItem c = run("Height", 29, 30);
  c.mcid = 9;
  // TableCellIds maps a marked-content id to a cell number. Ids 3 and 4 share cell 0, so Time and
  // s still join across their 0.05 gap, while Height in cell 1 starts a new item with its own id.
  const ex::TableCellIds cells{{3, 0}, {4, 0}, {9, 1}};
  const auto apart = ex::merge_text_items_with_clips({a, b, c}, {}, true, {}, &cells);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].text, "Times");
  EXPECT_EQ(apart[1].text, "Height");
  EXPECT_EQ(apart[1].mcid, 9);
  // Without the cells, or with ids outside every cell, the runs join as before.
  EXPECT_EQ(ex::merge_text_items_with_clips({a, b, c}, {}, true, {}).size(), 1u);
  const ex::TableCellIds elsewhere{{7, 0}, {8, 1}};
  // Ids missing from the map cause no split.
  EXPECT_EQ(ex::merge_text_items_with_clips({a, b, c}, {}, true, {}, &elsewhere).size(), 1u);
}

TEST(MergeFragments, ArabicGlyphRunSpacesOnlyAtWideGaps) {
  // Display order, left to right: glyphs with gaps 0.05, 0.4, 0.05 and 0.4 font sizes.
  const std::vector<TextItem> items{run("\u0628", 0, 5), run("\u062A", 5.5f, 5), run("\u062B", 14.5f, 5),
                                    run("\u062C", 20, 5), run("\u062D", 29, 5)};
  // With false as the third argument, the text runs from the rightmost glyph leftward, and only
  // the 0.4 gaps become spaces.
  const auto out = ex::merge_text_items_with_clips(items, {}, false, {});
  ASSERT_EQ(out.size(), 1u);
  // Reading order runs right to left: the rightmost glyph first, spaces at the two wide gaps.
  EXPECT_EQ(out[0].text, "\u062D \u062C\u062B \u062A\u0628");
}

// The letter-spaced stretch is looked for over a bounded number of items, so a page-long line of
// single letters costs each run start the same.
TEST(MergeFragments, TrackedStretchScanIsBounded) {
  std::vector<TextItem> items;
  ex::LineGroup line;
  // Letters are 9 apart with width 6, a 0.3-size gap throughout, with 50 more letters than the
  // bound.
  const std::size_t count = ex::MAX_TRACKED_RUN_ITEMS + 50;
  for (std::size_t k = 0; k < count; ++k) {
    items.push_back(run(std::string(1, static_cast<char>('A' + k % 26)), 9.0f * static_cast<float>(k), 6.0f));
    line.items.push_back(k);
    line.texts.emplace_back();
  }
  const auto head = ex::tracked_run_space_floor(line, items, 0);
  ASSERT_TRUE(head.has_value());
  // From index 0 the reported end is MAX_TRACKED_RUN_ITEMS, 50 short of the last index. Starting
  // 100 items before the end, the stretch reaches count - 1.
  EXPECT_EQ(head->end, ex::MAX_TRACKED_RUN_ITEMS);
  const auto later = ex::tracked_run_space_floor(line, items, count - 100);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->end, count - 1);
}

}  // namespace

namespace cell_gap {

TextItem at(std::string text, float x, float y, float width) {
  return item(std::move(text)).box(x, y, width, 12).size(12);
}

std::vector<std::string> texts(std::vector<TextItem> items) {
  std::vector<std::string> out;
  for (const auto& i : ex::merge_text_items_with_clips(std::move(items), {}, true, {})) {
    out.push_back(i.text);
  }
  return out;
}

}  // namespace cell_gap

TEST(MergeFragments, CellGapBesideAColumnOfTheNextLine) {
  using cell_gap::at;
  // A name cell filling its column, 5 pt (0.43 font sizes) before the description cell.
  const TextItem name = at("QUEUE_BELO", 58, 700, 93);
  const TextItem description = at("Above the idle jobs.", 156, 700, 120);
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {"the line below starts a column there: two cells",
       {name, description, at("W_NORMAL", 58, 679, 70), at("Such jobs wait.", 156, 679, 90)},
       {"QUEUE_BELO", "Above the idle jobs.", "W_NORMAL", "Such jobs wait."}},
      {"the line above starts it",
       {at("W_NORMAL", 58, 721, 70), at("Such jobs wait.", 156, 721, 90), name, description},
       {"W_NORMAL", "Such jobs wait.", "QUEUE_BELO", "Above the idle jobs."}},
      {"no neighbour line: one phrase", {name, description}, {"QUEUE_BELO Above the idle jobs."}},
      {"the line below starts there at the margin: one phrase",
       {name, description, at("Such jobs wait.", 156, 679, 90)},
       {"QUEUE_BELO Above the idle jobs.", "Such jobs wait."}},
      {"the column of a line 3 sizes away does not count",
       {name, description, at("W_NORMAL", 58, 664, 70), at("Such jobs wait.", 156, 664, 90)},
       {"QUEUE_BELO Above the idle jobs.", "W_NORMAL", "Such jobs wait."}},
      {"a space glyph drawn at the gap: one phrase",
       {at("QUEUE_BELO ", 58, 700, 93), description, at("W_NORMAL", 58, 679, 70), at("Such jobs wait.", 156, 679, 90)},
       {"QUEUE_BELO Above the idle jobs.", "W_NORMAL", "Such jobs wait."}},
      {"the line below starts further right: one phrase",
       {name, description, at("W_NORMAL", 70, 679, 58), at("Such jobs wait.", 156, 679, 90)},
       {"QUEUE_BELO Above the idle jobs.", "W_NORMAL", "Such jobs wait."}},
      {"a column elsewhere on the line below: one phrase",
       {name, description, at("W_NORMAL", 58, 679, 70), at("Such jobs wait.", 170, 679, 90)},
       {"QUEUE_BELO Above the idle jobs.", "W_NORMAL", "Such jobs wait."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cell_gap::texts(c.items), c.expected) << c.name;
  }
  // A name centred in its column (middle 93), 5 pt before its description, with padded rows 31 pt
  // (2.6 font sizes) apart: the same middle in the row below makes two cells, another one none.
  const TextItem centred = at("`-nokeep`", 58, 700, 70);
  const TextItem beside = at("closes the shelf.", 133, 700, 100);
  // -keep at 65 with width 56 centres on 93, like the name at 58 with width 70, so the row splits.
  // Starting it at 70 moves its middle to 98, and the phrase joins.
  EXPECT_EQ(cell_gap::texts({centred, beside, at("`-keep`", 65, 669, 56), at("keeps it open.", 133, 669, 90)}),
            (Texts{"`-nokeep`", "closes the shelf.", "`-keep`", "keeps it open."}));
  EXPECT_EQ(cell_gap::texts({centred, beside, at("`-keep`", 70, 669, 56), at("keeps it open.", 133, 669, 90)}),
            (Texts{"`-nokeep` closes the shelf.", "`-keep`", "keeps it open."}));
  // Code in monospace type keeps its phrase; a name in code type beside a description in text
  // type is no line of code.
  TextItem code = name;
  code.monospace = leafmill::types::MONOSPACE_TRUE;
  TextItem code_description = description;
  code_description.monospace = leafmill::types::MONOSPACE_TRUE;
  EXPECT_EQ(cell_gap::texts({code, code_description, at("W_NORMAL", 58, 679, 70), at("Such jobs wait.", 156, 679, 90)}),
            (Texts{"QUEUE_BELO Above the idle jobs.", "W_NORMAL", "Such jobs wait."}));
  // With only the name monospace, the result matches the plain case: four separate items.
  EXPECT_EQ(cell_gap::texts({code, description, at("W_NORMAL", 58, 679, 70), at("Such jobs wait.", 156, 679, 90)}),
            (Texts{"QUEUE_BELO", "Above the idle jobs.", "W_NORMAL", "Such jobs wait."}));
}
