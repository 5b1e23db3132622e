/*
 * Checks merge_subscript_items, which takes the text items of a page and handles small raised or
 * lowered runs in one of two ways. It either folds a run into a neighbouring base as Unicode
 * superscript or subscript characters, or keeps it as its own item with a nonzero script_offset.
 * The helpers build items on baseline 100 with a chosen size. describe renders each result as its
 * text, marked ^ when raised and _ when lowered, so one comparison checks both folding and
 * marking. A table of named cases runs one by one and then side by side on one long line; further
 * tests check the box of a folded item and offsets measured from the base.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "extractor/scripts.hpp"
#include "item_json.hpp"

namespace {

namespace sc = leafmill::extractor::scripts;
using leafmill::types::TextItem;
using leafmill_test::item;

// box(x, y, width, size) gives each item a height equal to its font size.
TextItem at(std::string text, float x, float width, float size, float y = 100.0f) {
  return item(std::move(text)).box(x, y, width, size).size(size);
}
// A 60 % script 4 points above the baseline 100, or 3 below it.
TextItem raised(std::string text, float x, float width) { return at(std::move(text), x, width, 6.0f, 104.0f); }
TextItem lowered(std::string text, float x, float width) { return at(std::move(text), x, width, 6.0f, 97.0f); }

std::vector<std::string> describe(const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    out.push_back(i.text + (i.script_offset > 0.0f ? "^" : i.script_offset < 0.0f ? "_" : ""));
  }
  return out;
}

TextItem struck(TextItem i) {
  i.strikethrough = true;
  return i;
}

TEST(ScriptMerge, Table) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    Texts expected;
  };
  // Scripts here are 6 points against a base of 10, which is 60 %; at size 8, or 80 %, a run is
  // treated as ordinary text. Seven and six raised digits in contact form one group of 13
  // characters, which is left unmarked.
  const std::vector<Case> cases = {
      {"raised digit folds into x", {at("x", 0, 5, 10), raised("2", 5, 3)}, {"x\u00B2"}},
      {"lowered digit folds, the next item stays", {at("H", 0, 7, 10), lowered("2", 7, 3), at("O", 10, 7, 10)},
       {"H\u2082", "O"}},
      {"footnote number after a full stop", {at("end.", 0, 20, 10), raised("1", 20, 3)}, {"end.\u00B9"}},
      {"ordinal letters keep their own item", {at("1", 0, 5, 10), raised("st", 5, 5)}, {"1", "st^"}},
      {"five digits keep their own item", {at("x", 0, 5, 10), raised("12345", 5, 15)}, {"x", "12345^"}},
      {"isotope prefix before its base", {raised("235", 0, 9), at("U", 9, 7, 10)}, {"\u00B2\u00B3\u2075U"}},
      {"80 % is no script", {at("x", 0, 5, 10), at("2", 5, 4, 8, 104)}, {"x", "2"}},
      {"13 characters in a group are ignored",
       {at("x", 0, 5, 10), raised("1234567", 5, 14), raised("890123", 19, 12)},
       {"x", "1234567", "890123"}},
      {"equal scores: the base on the left", {at("a", 0, 5, 10), raised("2", 5, 3), at("b", 8, 5, 10)},
       {"a\u00B2", "b"}},
      {"strike-through differs: kept apart", {struck(at("x", 0, 5, 10)), raised("2", 5, 3)}, {"x", "2^"}},
      {"no script: line order, left to right", {at("b", 50, 5, 10), at("a", 0, 5, 10), at("c", 0, 5, 10, 50)},
       {"a", "b", "c"}},
      {"one item unchanged", {at("x", 0, 5, 10, 104)}, {"x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(sc::merge_subscript_items(c.items)), c.expected) << c.name;
  }
  // The same cases side by side on one long baseline, each many times, give the same results:
  // the base search and the grouping look only near each run, whatever else shares the line.
  std::vector<TextItem> line;
  Texts expected;
  float shift = 0.0f;
  for (int copy = 0; copy < 40; ++copy) {
    for (const auto& c : cases) {
      // Skipped are the line-order case, whose items sit on two baselines, and single-item cases.
      // Each kept case moves 100 further right so the groups stay apart, and 40 copies of the ten
      // kept cases make 400 groups.
      if (std::string_view(c.name).starts_with("no script") || c.items.size() < 2) continue;
      for (auto i : c.items) {
        i.x += shift;
        line.push_back(std::move(i));
      }
      expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      shift += 100.0f;
    }
  }
  EXPECT_EQ(describe(sc::merge_subscript_items(line)), expected);
}

TEST(ScriptMerge, FoldedGeometry) {
  // A folded x² spans base and script, 5 + 3 = 8. The prefix 235 before U starts at the script's x
  // 0, spans 9 + 7 = 16 and takes the base's y of 100.
  auto out = sc::merge_subscript_items({at("x", 0, 5, 10), raised("2", 5, 3)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].width, 8.0f);
  out = sc::merge_subscript_items({raised("235", 0, 9), at("U", 9, 7, 10)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].x, 0.0f);
  EXPECT_FLOAT_EQ(out[0].width, 16.0f);
  EXPECT_FLOAT_EQ(out[0].y, 100.0f);
}

TEST(ScriptMerge, ScriptOfAScriptMeasuredFromTheOutermostBase) {
  // ab sits 8 above X's baseline of 100 and c sits 12 above it. c's offset is 12 rather than its 4
  // above ab, so each offset is measured from X.
  const auto out = sc::merge_subscript_items(
      {at("X", 0, 14, 20), at("ab", 14, 8, 12, 108), at("c", 22, 3, 7, 112)});
  ASSERT_EQ(out.size(), 3u);
  for (const auto& i : out) {
    if (i.text == "ab") {
      EXPECT_FLOAT_EQ(i.script_offset, 8.0f);
    } else if (i.text == "c") {
      EXPECT_FLOAT_EQ(i.script_offset, 12.0f);
    } else {
      EXPECT_EQ(i.text, "X");
      EXPECT_EQ(i.script_offset, 0.0f);
    }
  }
}

TEST(ScriptMerge, KeptRunTakesItsMembersAndWidth) {
  // The kept run st joins its two raised members into one item 2.5 + 2.5 = 5 wide, raised 104 −
  // 100 = 4.
  const auto out = sc::merge_subscript_items({at("1", 0, 5, 10), raised("s", 5, 2.5f), raised("t", 7.5f, 2.5f)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].text, "st");
  EXPECT_FLOAT_EQ(out[1].width, 5.0f);
  EXPECT_FLOAT_EQ(out[1].script_offset, 4.0f);
}

}  // namespace
