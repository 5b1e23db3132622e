/*
 * Pins down when detect_stacked_box_table turns a vertical stack of rectangles, each holding a
 * short label, into a one-column table for the given page. The stack helper builds the boxes and
 * their labels, and each case changes one thing: box size or spacing, an extra rectangle or text
 * beside the stack, the wording or length of the labels, extra items inside a box, or wordy
 * labels. Most cases check only whether a table comes back; the first test also checks cells,
 * positions and item indices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "item_json.hpp"
#include "tables/format.hpp"
#include "tables/rect_tables.hpp"

namespace {

namespace dr = leafmill::tables::detect_rects;
using dr::Rect;
using leafmill::types::TextItem;

TextItem at(std::string text, float x, float y, float width = -1.0f) {
  // The width defaults to 5 pt per character, capped at 150, so "Option A" is 40 wide.
  if (width < 0.0f) width = std::min(5.0f * static_cast<float>(text.size()), 150.0f);
  return leafmill_test::item(std::move(text)).box(x, y, width, 10).size(10);
}

struct Stack {
  std::vector<Rect> rects;
  std::vector<TextItem> items;
};

// Boxes at x 100, `width` wide and `height` high, from y 500 down with `gap` between them, each
// holding its label 10 pt in from the left.
Stack stack(std::vector<std::string> labels, float width = 180, float height = 24, float gap = 6) {
  Stack s;
  float top = 500.0f;
  for (const auto& label : labels) {
    // Each box's top is the previous bottom minus `gap`, so with the defaults the boxes span 476
    // to 500, 446 to 470 and 416 to 440.
    const float y = top - height;
    s.rects.push_back(Rect{100, y, width, height});
    // An empty label leaves its box without text.
    if (!label.empty()) s.items.push_back(at(label, 110, y + 7));
    top = y - gap;
  }
  return s;
}

TEST(StackedBoxes, Table) {
  const auto s = stack({"Option A", "Option B", "Option C"});
  const auto table = dr::detect_stacked_box_table(s.items, s.rects, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cells, (dr::Rows{{"Option A"}, {"Option B"}, {"Option C"}}));
  // The single column position is the box centre, 100 + 180 / 2.
  EXPECT_EQ(table->column_positions, std::vector<float>{190.0f});
  // Row positions are the box centres: 476 + 12, 446 + 12 and 416 + 12.
  EXPECT_EQ(table->row_positions, (std::vector<float>{488, 458, 428}));
  EXPECT_EQ(table->item_indices, (std::vector<std::size_t>{0, 1, 2}));
  // The same stack asked for page 2, or given no items, gives no table.
  EXPECT_FALSE(dr::detect_stacked_box_table(s.items, s.rects, 2));
  EXPECT_FALSE(dr::detect_stacked_box_table({}, s.rects, 1));
}

TEST(StackedBoxes, Shapes) {
  const std::vector<std::string> three = {"Option A", "Option B", "Option C"};
  struct Case {
    const char* name;
    Stack s;
    bool table;
  };
  // The pairs pin the limits: boxes 80 high pass where 81 fails, and a gap of 30 between 30-high
  // boxes passes where 31 fails. Two boxes, a 99-wide stack or overlapping boxes give no table.
  std::vector<Case> cases = {
      {"two boxes", stack({"Option A", "Option B"}), false},
      {"99 wide", stack(three, 99), false},
      {"81 high", stack(three, 180, 81), false},
      {"80 high", stack(three, 180, 80), true},
      {"gap 31 over 30-high boxes", stack(three, 180, 30, 31), false},
      {"gap 30", stack(three, 180, 30, 30), true},
      {"overlap by 5", stack(three, 180, 24, -5), false},
  };
  {
    auto s = stack(three);
    // A 40-wide rectangle 10 pt right of the middle box's edge at 280 stops the table, while a
    // 29-wide one in the same place does not.
    s.rects.push_back(Rect{290, s.rects[1].y, 40, 24});  // beside the middle box
    cases.push_back({"rect beside one box", s, false});
    s.rects.back().width = 29;
    cases.push_back({"29-wide rect beside", s, true});
  }
  {
    auto s = stack(three);
    // A box 2 pt below the first, of equal height, counts once.
    s.rects.insert(s.rects.begin() + 1, Rect{100, s.rects[0].y - 2, 180, 24});
    cases.push_back({"near duplicate box", s, true});
  }
  {
    auto s = stack(three);
    // The note spans x 20 to 40, left of the boxes at 100 and level with the first label.
    s.items.push_back(at("note", 20, s.rects[0].y + 7, 20));  // text beside a box
    cases.push_back({"text beside one box", s, false});
  }
  for (const auto& c : cases) {
    const auto table = dr::detect_stacked_box_table(c.s.items, c.s.rects, 1);
    EXPECT_EQ(table.has_value(), c.table) << c.name;
    if (table) {
      EXPECT_EQ(table->cells.size(), 3u) << c.name;
    }
  }
}

TEST(StackedBoxes, Labels) {
  struct Case {
    std::vector<std::string> labels;
    bool table;
  };
  // A trailing comma fails, and so does a lowercase second label after "Apples and". One "(a)"
  // prefix passes while two fail, and a numbered list fails while "2024." prefixes pass. A
  // 120-character label passes where 121 fails, and an empty middle box fails.
  const std::vector<Case> cases = {
      {{"Name, surname,", "Address", "Phone"}, false},
      {{"Apples and", "pears", "Plums"}, false},
      {{"Apples.", "pears", "Plums"}, true},
      {{"1. Apples", "2. Pears", "3. Plums"}, false},
      {{"(a) Apples", "Pears", "Plums"}, true},
      {{"(a) Apples", "(b) Pears", "Plums"}, false},
      {{"2024. Apples", "2025. Pears", "Plums"}, true},
      {{std::string(121, 'x'), "Pears", "Plums"}, false},
      {{std::string(120, 'x'), "Pears", "Plums"}, true},
      {{"Option A", "", "Option C"}, false},
  };
  for (const auto& c : cases) {
    const auto s = stack(c.labels);
    EXPECT_EQ(dr::detect_stacked_box_table(s.items, s.rects, 1).has_value(), c.table) << c.labels[0];
  }
}

TEST(StackedBoxes, SplitBoxes) {
  for (const auto& [splits, table] : {std::pair{1, true}, std::pair{2, false}}) {
    auto s = stack({"Option A", "Option B", "Option C"});
    // Each extra "12" sits inside box i at x 200, beside its label. One such box still gives a
    // table; two do not.
    for (int i = 0; i < splits; ++i) s.items.push_back(at("12", 200, s.rects[static_cast<std::size_t>(i)].y + 7, 10));
    EXPECT_EQ(dr::detect_stacked_box_table(s.items, s.rects, 1).has_value(), table) << splits;
  }
}

TEST(StackedBoxes, WordyBoxes) {
  // The label holds "Such", which BOX_STOP_WORDS matches in its uppercase form in the stop-word
  // test.
  const std::string long_label = "Such rules shall apply to all of the members which join later on";  // 65
  const auto wordy = stack({long_label, long_label, long_label});
  EXPECT_FALSE(dr::detect_stacked_box_table(wordy.items, wordy.rects, 1));
  const std::string no_stops = "Quarterly revenue figures reported per region during fiscal year twenty";
  // This 71-character label is longer and still passes, so length alone does not reject the first
  // one.
  const auto s = stack({no_stops, no_stops, no_stops});
  EXPECT_TRUE(dr::detect_stacked_box_table(s.items, s.rects, 1));
}

}  // namespace
