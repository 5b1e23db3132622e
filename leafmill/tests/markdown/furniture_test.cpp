/*
 * Tests the furniture helpers of the markdown stage: the text normalizer and line predicates, the
 * pass that strips lines repeated across pages, and the pass that strips page-edge lines such as
 * folios, small headers and footers, and browser print stamps. Documents are built from
 * single-item lines made by `one`, with 20 numbered body lines on each page, so body text never
 * repeats. pages_with then reads back on which pages a given text survived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "builders.hpp"
#include "markdown/furniture.hpp"

namespace {

namespace fu = leafmill::markdown::furniture;
using leafmill::types::TextLine;
using markdown_test::Look;
using markdown_test::one;

TEST(MarkdownFurniture, Primitives) {
  // Leading and trailing digit runs and whitespace go, so "12 Annual Report   2023" keeps "Annual
  // Report"; superscript and fraction signs at the ends go too.
  EXPECT_EQ(fu::normalize_for_comparison(""), "");
  EXPECT_EQ(fu::normalize_for_comparison("   "), "");
  EXPECT_EQ(fu::normalize_for_comparison("  Chapter\t3  "), "Chapter");
  EXPECT_EQ(fu::normalize_for_comparison("3 of 10"), "of");
  EXPECT_EQ(fu::normalize_for_comparison("12 Annual Report   2023"), "Annual Report");
  EXPECT_EQ(fu::normalize_for_comparison("\u00B2 Notes \u00BD"), "Notes");
  // After other text a trailing counter such as 3/14 or 3 of 14 goes whole; a date keeps 1/2/
  // since only its final digits go, and 3/14 alone keeps just the slash.
  EXPECT_EQ(fu::normalize_for_comparison("file:///tmp/guide.html 3/14"), "file:///tmp/guide.html");
  EXPECT_EQ(fu::normalize_for_comparison("Harbour report page 3 of 14"), "Harbour report page");
  EXPECT_EQ(fu::normalize_for_comparison("Harbour report 1/2/2024"), "Harbour report 1/2/");
  EXPECT_EQ(fu::normalize_for_comparison("3/14"), "/");

  // Only a run of one repeated dash counts; the empty string and mixed signs do not.
  EXPECT_FALSE(fu::is_decorative_separator(""));
  EXPECT_TRUE(fu::is_decorative_separator("-"));
  EXPECT_TRUE(fu::is_decorative_separator("-----"));
  EXPECT_FALSE(fu::is_decorative_separator("-=-"));

  // A bullet needs a space after it: "- item" is structural, "-x" is not; a bare number or a plain
  // title is not either.
  for (const char* text : {"   # Title", "#", "(ii) Scope", "3) Terms", "2019 was good. Then", "- item", "\u2022 item"}) {
    EXPECT_TRUE(fu::is_structural_line(text)) << text;
  }
  for (const char* text : {"-x", "\u2022x", "12", "Annual Report"}) EXPECT_FALSE(fu::is_structural_line(text)) << text;

  // The marker must open the text with lowercase letters or digits in closed parentheses; two
  // characters pass, four fail, and text may follow the bracket.
  for (const char* text : {"(iv)", "(3b)", "(ab)c", "(a)", "(12)"}) EXPECT_TRUE(fu::starts_with_paren_marker(text)) << text;
  for (const char* text : {"(A)", "(abcd)", "(1", "()", "(ab", "x(a)"}) {
    EXPECT_FALSE(fu::starts_with_paren_marker(text)) << text;
  }

  // Positions spread over one point are stable, 50 against 700 are not; a single position, or a
  // key with no positions at all, also counts as stable.
  const fu::PositionsByKey positions = {{"steady", {700.0f, 700.5f, 701.0f}}, {"moving", {50.0f, 700.0f}}, {"one", {3.0f}}};
  EXPECT_TRUE(fu::has_stable_position(700.0f, "steady", positions));
  EXPECT_FALSE(fu::has_stable_position(700.0f, "moving", positions));
  EXPECT_TRUE(fu::has_stable_position(700.0f, "one", positions));
  EXPECT_TRUE(fu::has_stable_position(700.0f, "absent", positions));

  // With body size 10, a 12-point line is not large and a 12.5-point one is.
  const std::vector<TextLine> lines = {one("twelve", 10, {.size = 12.0f}), one("larger", 10, {.size = 12.5f})};
  const std::vector<std::size_t> first = {0};
  const std::vector<std::size_t> second = {1};
  EXPECT_FALSE(fu::band_has_large_line(first, lines, 10.0f));
  EXPECT_TRUE(fu::band_has_large_line(second, lines, 10.0f));

  // A two-byte é counts as one letter.
  EXPECT_TRUE(fu::is_single_lowercase_letter("a"));
  EXPECT_TRUE(fu::is_single_lowercase_letter("\u00E9"));
  EXPECT_FALSE(fu::is_single_lowercase_letter("A"));
  EXPECT_FALSE(fu::is_single_lowercase_letter("ab"));

  // Indices are sorted before the texts are joined with a space, whatever order they come in.
  const auto band = fu::coalesced_band(lines, std::vector<std::size_t>{1, 0});
  EXPECT_EQ(band.line_indices, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(band.text, "twelve larger");
}

// A document of `pages` pages, each with 20 body lines from y 700 down by 14, and whatever
// `extra` adds to page p (it is called before the body lines of the page).
template <class Extra>
std::vector<TextLine> document(std::uint32_t pages, Extra extra) {
  std::vector<TextLine> lines;
  for (std::uint32_t p = 1; p <= pages; ++p) {
    // Extra lines go first on each page, then body lines from y 700 down to 434; each body text
    // names its line and page, so none repeats.
    extra(lines, p);
    for (int i = 0; i < 20; ++i) {
      lines.push_back(one(fmt::format("body line {} of page {} in the harbour text", i, p), 700.0f - 14.0f * i,
                          {.page = p}));
    }
  }
  return lines;
}

// The pages on which a line with `text` survives.
std::vector<std::uint32_t> pages_with(const std::vector<TextLine>& lines, const std::string& text) {
  std::vector<std::uint32_t> out;
  for (const auto& line : lines) {
    // Each surviving copy counts, so two copies on one page give that page twice.
    if (line.text_with_formatting(false, false, false) == text) out.push_back(line.page);
  }
  return out;
}

TEST(MarkdownFurniture, RepeatedLinesNeedEnoughPages) {
  // A header on m pages goes (but for its first copy) from min_pages on.
  struct Case {
    std::uint32_t page_count;
    std::uint32_t min_pages;
  };
  // The pairs fit three tenths of the page count rounded down, never below three: 13 pages give 3,
  // 14 give 4, 100 give 30.
  for (const auto c : {Case{3, 3}, Case{13, 3}, Case{14, 4}, Case{20, 6}, Case{100, 30}}) {
    for (const std::uint32_t on : {c.min_pages - 1, c.min_pages}) {
      auto lines = document(c.page_count, [&](auto& out, std::uint32_t p) {
        if (p <= on) out.push_back(one("Harbour Board Report", 760.0f, {.page = p}));
      });
      const auto kept = pages_with(fu::strip_repeated_lines(std::move(lines), c.page_count), "Harbour Board Report");
      // One page short of the threshold every copy stays; at the threshold only page 1's copy
      // stays.
      const auto expected = on == c.min_pages ? 1u : on;
      EXPECT_EQ(kept.size(), expected) << c.page_count << " pages, header on " << on;
    }
  }
}

TEST(MarkdownFurniture, RepeatedLines) {
  const auto each_page = [](std::string text, auto y_of) {
    return [text, y_of](auto& out, std::uint32_t p) { out.push_back(one(text, y_of(p), {.page = p})); };
  };
  const auto at = [](float y) { return [y](std::uint32_t) { return y; }; };
  struct Case {
    const char* name;
    std::vector<TextLine> lines;
    const char* text;
    std::vector<std::uint32_t> kept;
  };
  std::vector<std::uint32_t> all(20);
  for (std::uint32_t p = 0; p < 20; ++p) all[p] = p + 1;
  std::vector<Case> cases;
  // Annual Report 2023 goes after page 1, while Board Log 7, whose key without the 7 is nine
  // characters, stays on every page.
  cases.push_back({"annual report", document(20, each_page("Annual Report 2023", at(760))), "Annual Report 2023", {1}});
  cases.push_back({"nine-character key", document(20, each_page("Board Log 7", at(760))), "Board Log 7", all});
  // Alternating between y 720 and 800, the header has no stable position and stays.
  cases.push_back({"moving header",
                   document(20, each_page("Harbour Board Report", [](std::uint32_t p) { return p % 2 ? 720.0f : 800.0f; })),
                   "Harbour Board Report", all});
  // At y 567, among the body lines, the repeated line stays.
  cases.push_back({"middle of the page", document(20, each_page("Harbour Board Report", at(567))),
                   "Harbour Board Report", all});
  // A leading dash, a heading mark or a rule of equals signs keeps a repeated line.
  cases.push_back({"list dash", document(20, each_page("- Harbour Board Report", at(760))), "- Harbour Board Report", all});
  cases.push_back({"heading mark", document(20, each_page("# Harbour Board Report", at(760))), "# Harbour Board Report", all});
  cases.push_back({"rule", document(20, each_page("==============", at(760))), "==============", all});
  // The list line at x 400 sits beside the header, 0.05 points apart, and the header then stays on
  // every page.
  cases.push_back({"beside a list line", document(20, [](auto& out, std::uint32_t p) {
                     out.push_back(one("- item", 760.0f, {.page = p, .x = 400}));
                     out.push_back(one("Harbour Board Report", 760.05f, {.page = p}));
                   }),
                   "Harbour Board Report", all});
  // Page 1's second copy, at y 746, stays along with its first, while the copies on pages 2 to 20
  // go.
  cases.push_back({"two copies on page 1", document(20, [](auto& out, std::uint32_t p) {
                     out.push_back(one("Harbour Board Report", 760.0f, {.page = p}));
                     if (p == 1) out.push_back(one("Harbour Board Report", 746.0f, {.page = p}));
                   }),
                   "Harbour Board Report", {1, 1}});
  for (auto& c : cases) {
    EXPECT_EQ(pages_with(fu::strip_repeated_lines(std::move(c.lines), 20), c.text), c.kept) << c.name;
  }
}

TEST(MarkdownFurniture, SplitHeaderGoesWhole) {
  auto lines = document(5, [](auto& out, std::uint32_t p) {
    out.push_back(one("Harbour Board Report", 760.0f, {.page = p}));
    out.push_back(one("Draft", 760.0f, {.page = p, .x = 480}));
  });
  const auto kept = fu::strip_repeated_lines(std::move(lines), 5);
  EXPECT_EQ(pages_with(kept, "Harbour Board Report"), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(pages_with(kept, "Draft"), (std::vector<std::uint32_t>{1}));
  // Kept are 5 pages of 20 body lines plus page 1's two header pieces: 102 lines.
  EXPECT_EQ(kept.size(), 5u * 20u + 2u);
}

// A page of body lines at spacing 14 from y 700, with `top` above and `bottom` below them.
std::vector<TextLine> edge_page(std::size_t body_lines, std::vector<TextLine> top, std::vector<TextLine> bottom) {
  // Top lines come first and bottom lines last; none of these lines sets a page.
  std::vector<TextLine> lines = std::move(top);
  for (std::size_t i = 0; i < body_lines; ++i) {
    lines.push_back(one(fmt::format("body line {} of the harbour text", i), 700.0f - 14.0f * static_cast<float>(i)));
  }
  for (auto& line : bottom) lines.push_back(std::move(line));
  return lines;
}

TEST(MarkdownFurniture, EdgeFurniture) {
  const float last = 700.0f - 14.0f * 9.0f;  // the tenth body line
  struct Case {
    const char* name;
    std::vector<TextLine> lines;
    const char* text;
    bool removed;
  };
  const Look small{.size = 8.0f};
  const auto three_clusters = leafmill_test::line({leafmill_test::item("Harbour").box(72, last - 40, 30, 8).size(8),
                                                   leafmill_test::item("Board").box(250, last - 40, 30, 8).size(8),
                                                   leafmill_test::item("Notes").box(450, last - 40, 30, 8).size(8)},
                                                  last - 40);
  std::vector<Case> cases;
  // Seven body lines end at y 616 and the folio sits 30 below, yet on a page this short it stays.
  cases.push_back({"folio of an 8-line page", edge_page(7, {}, {one("3", 700.0f - 14.0f * 6 - 30)}), "3", false});
  // On ten body lines a folio 30 below the last goes, while one 14 below, the body's own spacing,
  // stays.
  cases.push_back({"folio below a large gap", edge_page(10, {}, {one("3", last - 30)}), "3", true});
  cases.push_back({"folio right under the text", edge_page(10, {}, {one("3", last - 14)}), "3", false});
  // A small header above the body goes; the same line at the size `one` gives by default stays.
  cases.push_back({"small chapter header", edge_page(10, {one("Chapter 3 Methods", 740, small)}, {}), "Chapter 3 Methods",
                   true});
  cases.push_back({"chapter header at body size", edge_page(10, {one("Chapter 3 Methods", 740)}, {}), "Chapter 3 Methods",
                   false});
  cases.push_back({"small footer", edge_page(10, {}, {one("Harbour Board minutes", last - 40, small)}),
                   "Harbour Board minutes", true});
  // A footer opening with an asterisk or with the math asterisk is kept as a footnote.
  cases.push_back({"footnote mark", edge_page(10, {}, {one("* Figures are rounded", last - 40, small)}),
                   "* Figures are rounded", false});
  cases.push_back({"TeX asterisk", edge_page(10, {}, {one("\u2217 Figures are rounded", last - 40, small)}),
                   "\u2217 Figures are rounded", false});
  // The note's raised mark is a line of its own just above the note's text.
  cases.push_back({"raised mark above the note",
                   edge_page(10, {}, {one("\u2217", last - 37, {.size = 6.0f}), one("Figures are rounded", last - 40, small)}),
                   "Figures are rounded", false});
  // A lowercase first word, a line of 91 characters, or text in three clusters across the page
  // keeps a small footer.
  cases.push_back({"lowercase first word", edge_page(10, {}, {one("a note on the figures", last - 40, small)}),
                   "a note on the figures", false});
  const std::string long_text(91, 'x');
  cases.push_back({"longer than 90", edge_page(10, {}, {one(long_text, last - 40, small)}), long_text.c_str(), false});
  cases.push_back({"three clusters", edge_page(10, {}, {three_clusters}), "HarbourBoardNotes", false});
  // A browser's print stamps: the outermost line only, in small type, on a page of any length.
  cases.push_back({"print time on a short page", edge_page(3, {one("12/14/26, 9:55 AM Harbour Guide", 780, small)}, {}),
                   "12/14/26, 9:55 AM Harbour Guide", true});
  // The dotted stamp at y 712 is the top line of a ten-line page and goes like the slashed one at
  // 780 on a three-line page.
  cases.push_back({"dotted print time", edge_page(10, {one("14.12.26, 09:55 Harbour Guide", 712, small)}, {}),
                   "14.12.26, 09:55 Harbour Guide", true});
  // A stamp larger than the body text stays when it is alone, and so does a date with no time.
  cases.push_back({"date larger than the text", edge_page(3, {one("12/14/26, 9:55 AM Harbour Guide", 780, {.size = 12.0f})}, {}),
                   "12/14/26, 9:55 AM Harbour Guide", false});
  cases.push_back({"date without a time", edge_page(3, {one("12/14/26 Harbour Guide", 780, small)}, {}),
                   "12/14/26 Harbour Guide", false});
  // A counter 1/1 goes; 2/2 stays, as does a fraction like 1/4 at the end of a note.
  cases.push_back({"own counter on a short page", edge_page(3, {}, {one("file:///tmp/guide.html 1/1", 600, small)}),
                   "file:///tmp/guide.html 1/1", true});
  cases.push_back({"counter of another page", edge_page(3, {}, {one("file:///tmp/guide.html 2/2", 600, small)}),
                   "file:///tmp/guide.html 2/2", false});
  cases.push_back({"fraction ending a note", edge_page(3, {}, {one("Scale 1/4", 600, small)}), "Scale 1/4", false});
  for (auto& c : cases) {
    const auto before = c.lines.size();
    const auto kept = fu::strip_edge_furniture(std::move(c.lines));
    std::string texts;
    for (const auto& line : kept) texts += line.text_with_formatting(false, false, false) + "|";
    // Each case either removes exactly its one line or leaves the page whole.
    EXPECT_EQ(kept.size(), before - (c.removed ? 1 : 0)) << c.name << ": " << texts;
    if (c.removed) {
      EXPECT_TRUE(pages_with(kept, c.text).empty()) << c.name;
    }
  }
  // Stamps larger than the text go in pairs only.
  const Look large{.size = 12.0f};
  // With both large stamps present only the 3 body lines remain; the large counter alone stays,
  // giving 4.
  EXPECT_EQ(fu::strip_edge_furniture(edge_page(3, {one("12/14/26, 9:55 AM Harbour Guide", 780, large)},
                                               {one("file:///tmp/guide.html 1/1", 600, large)}))
                .size(),
            3u);
  EXPECT_EQ(fu::strip_edge_furniture(edge_page(3, {}, {one("file:///tmp/guide.html 1/1", 600, large)})).size(), 4u);
}

}  // namespace
