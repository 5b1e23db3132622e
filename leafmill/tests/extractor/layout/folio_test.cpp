/*
 * Checks how page numbers (folios) are found and dropped. page_number_value picks candidates from
 * an item's text, kind and height, and the removal and context masks judge them on their own page
 * and against running footers on other pages. extract_with_folio_context is driven by a fake
 * driver that replays prepared results and records each call, which shows when a second, context
 * pass runs over the other pages, what it is given and how its output is merged.
 * filter_markdown_page_numbers_with_removed_pages and the probe's folios command are checked
 * against the same decisions.
 */
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extractor/layout/folio.hpp"
#include "extractor/positioned_text.hpp"
#include "item_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using leafmill::extractor::layout::ItemMask;
using leafmill::extractor::layout::page_number_context_masks;
using leafmill::extractor::layout::page_number_removal_mask;
using leafmill::extractor::layout::page_number_value;
using leafmill::types::TextItem;
using leafmill::types::TextItemKind;

// Builds a plain text item whose box is `width` wide and `size` high, so the defaults give a 10-pt
// item, 10 pt tall, on page 1.
TextItem at(std::string text, float x, float y, float width, std::uint32_t page = 1, float size = 10.0f) {
  return leafmill_test::item(std::move(text)).box(x, y, width, size).size(size).page(page);
}

// Pairs each item with its candidate value by index, because page_number_context_masks reads the
// two vectors side by side; n is the document's page count.
leafmill::extractor::layout::FolioMasks masks_of(const std::vector<TextItem>& items, std::uint32_t n) {
  std::vector<std::optional<std::uint32_t>> values;
  for (const auto& item : items) values.push_back(page_number_value(item));
  return page_number_context_masks(items, values, n);
}

// The texts the removal mask drops, in item order.
std::vector<std::string> removed(const std::vector<TextItem>& items, std::uint32_t n) {
  const ItemMask mask = page_number_removal_mask(items, n);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (mask[i]) out.push_back(items[i].text);
  }
  return out;
}

TEST(FolioValue, CandidatesByTextKindAndHeight) {
  struct Case {
    TextItem item;
    std::optional<std::uint32_t> value;
  };
  // Candidates must sit in a foot or head band: y 99.9 and 720.1 pass, while 100, 400 and 720 do
  // not. Five digits, trailing letters, roman numerals and image items are turned down. Leading
  // zeros are dropped, and so are the spaces around a form field's text.
  const std::vector<Case> cases = {
      {at("12", 300, 50, 10), 12},
      {at("12", 300, 400, 10), std::nullopt},
      {at("12345", 300, 50, 25), std::nullopt},
      {at("12a", 300, 50, 15), std::nullopt},
      {at("iv", 300, 50, 10), std::nullopt},
      {leafmill_test::item("12").box(300, 50, 10, 10).kind(TextItemKind::image()), std::nullopt},
      {at("0007", 300, 750, 20), 7},
      {leafmill_test::item(" 7 ").box(300, 20, 10, 10).kind(TextItemKind::form_field()), 7},
      {at("12", 300, 100, 10), std::nullopt},
      {at("12", 300, 720, 10), std::nullopt},
      {at("12", 300, 99.9f, 10), 12},
      {at("12", 300, 720.1f, 10), 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_number_value(c.item), c.value) << c.item.text << " at y " << c.item.y;
  }
}

TEST(FolioRemoval, OnePage) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::vector<std::string> removed;
  };
  // Every case uses 10 pages, so any value above max(4*10, 100) = 100 is out. A number joined to a
  // word ("Figure 3") stays. The whole "page 4 of 10" phrase goes in either case, but after "Page"
  // only the number goes. "Total 3.5 kg" ends at 60, far from the dashes at 140, so only "- 5 -"
  // is removed.
  const std::vector<Case> cases = {
      {"lone number", {at("Body text", 72, 400, 400), at("7", 300, 30, 5)}, {"7"}},
      {"caption number", {at("Figure", 100, 30, 40), at("3", 145, 30, 5)}, {}},
      {"page n of m", {at("page", 250, 30, 20), at("4", 275, 30, 5), at("of", 285, 30, 10), at("10", 300, 30, 10)},
       {"page", "4", "of", "10"}},
      {"PAGE n OF m", {at("PAGE", 250, 30, 20), at("4", 275, 30, 5), at("Of", 285, 30, 10), at("10", 300, 30, 10)},
       {"PAGE", "4", "Of", "10"}},
      {"dashes", {at("Total 3.5 kg", 20, 30, 40), at("-", 140, 30, 5), at("5", 147, 30, 5), at("-", 154, 30, 5)},
       {"-", "5", "-"}},
      {"Page n", {at("Page", 250, 30, 20), at("3", 275, 30, 5)}, {"3"}},
      {"inside the band", {at("12", 300, 400, 10)}, {}},
      {"over the limit", {at("Price", 100, 30, 25), at("12", 130, 30, 10), at("812", 145, 30, 15)}, {}},
      {"nothing", {}, {}},
      // Footnote markers: superscripts after a word near the top, before a footnote's text at
      // the foot; and a number that runs on inside a line of words.
      {"raised marker after a word", {at("harbour", 72, 740, 40, 1, 11), at("2", 112.5f, 744, 4, 1, 7)}, {}},
      {"marker opening a footnote", {at("3", 72, 64, 4, 1, 7), at("See the harbour tables.", 77, 60, 150)}, {}},
      {"number inside a line", {at("open", 60, 30, 25), at("12", 88, 30, 10), at("hours", 101, 30, 25)}, {}},
  };
  // In "number inside a line" the gaps on each side are 3 pt, so the 12 reads as part of the
  // sentence and stays.
  for (const auto& c : cases) {
    EXPECT_EQ(removed(c.items, 10), c.removed) << c.name;
  }
}

TEST(FolioRemoval, MasksOfALoneAndAnAttachedNumber) {
  // A lone number is neither rejected nor confirmed on its page, yet the one-page removal above
  // drops it.
  const auto lone = masks_of({at("7", 300, 30, 5)}, 10);
  EXPECT_EQ(lone.rejected, ItemMask{0});
  EXPECT_EQ(lone.confirmed, ItemMask{0});
  // The number 5 pt after "Figure" (which ends at 140; the number starts at 145) is marked
  // rejected and not confirmed; the word itself gets no mark.
  const auto caption = masks_of({at("Figure", 100, 30, 40), at("3", 145, 30, 5)}, 10);
  EXPECT_EQ(caption.rejected, (ItemMask{0, 1}));
  EXPECT_EQ(caption.confirmed, (ItemMask{0, 0}));
  // 812 sits beside a number, not a word, yet is over max(4N, 100) in a segment with a word.
  const auto price = masks_of({at("Price", 100, 30, 25), at("12", 130, 30, 10), at("812", 145, 30, 15)}, 10);
  EXPECT_EQ(price.rejected, (ItemMask{0, 1, 1}));
  // Empty input gives empty masks.
  const auto none = masks_of({}, 10);
  EXPECT_TRUE(none.rejected.empty());
  EXPECT_TRUE(none.confirmed.empty());
}

// Pages 1..n with a body line across the page and a centred running footer: the label set close
// before the number.
struct Footer {
  std::string label = "Annual report of the society";
  // Each page prints page * step, so a step of 2 prints 2, 4, ... 24 on pages 1 to 12.
  std::uint32_t step = 1;
  std::vector<std::uint32_t> pages;
  std::map<std::uint32_t, float> y;  // default 30
  // Pages that carry a second label-and-number pair.
  std::set<std::uint32_t> doubled;
};

std::vector<TextItem> footers(const Footer& f) {
  std::vector<TextItem> items;
  for (const auto page : f.pages) {
    items.push_back(at("Body of the page", 72, 400, 468, page));
    const float y = f.y.contains(page) ? f.y.at(page) : 30.0f;
    const int copies = f.doubled.contains(page) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
      // A second copy sits further right on the same line, a segment of its own.
      const float shift = 250.0f * static_cast<float>(copy);
      // The label spans 200 to 360 and the number starts at 365, 5 pt after it; a second copy
      // moves both 250 pt to the right.
      items.push_back(at(f.label, 200 + shift, y, 160, page));
      items.push_back(at(std::to_string(page * f.step), 365 + shift, y, 10, page));
    }
  }
  return items;
}

// Gives an empty list for n 0.
std::vector<std::uint32_t> pages_up_to(std::uint32_t n) {
  std::vector<std::uint32_t> pages;
  for (std::uint32_t p = 1; p <= n; ++p) pages.push_back(p);
  return pages;
}

Footer footer_on(std::vector<std::uint32_t> pages) {
  Footer f;
  f.pages = std::move(pages);
  return f;
}

TEST(FolioRemoval, RunningFooters) {
  struct Case {
    const char* name;
    Footer footer;
    bool numbers_removed;
  };
  const Footer all = footer_on(pages_up_to(12));
  const Footer three = footer_on({2, 5, 9});
  Footer doubled = all;
  doubled.doubled = {4};
  Footer shifted = all;
  shifted.y = {{3, 33.0f}, {7, 33.0f}};
  Footer stepping = all;
  stepping.step = 2;
  Footer short_label = all;
  short_label.label = "Results";
  // With 12 pages, numbers are removed when the footer is on every page, and also when numbers
  // step by two, since 24 stays below max(48, 100). They are all kept for footers on pages 2, 5
  // and 9 only, a second footer on page 4, a 3-pt rise on pages 3 and 7, or the seven-letter label
  // "Results".
  const std::vector<Case> cases = {
      {"every page", all, true},         {"three pages", three, false}, {"twice on one page", doubled, false},
      {"heights 30 and 33", shifted, false}, {"steps of two", stepping, true}, {"seven letters", short_label, false},
  };
  for (const auto& c : cases) {
    const auto items = footers(c.footer);
    const auto mask = page_number_removal_mask(items, 12);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool number = page_number_value(items[i]).has_value();
      // Every item is checked: labels and body lines must stay unmasked, and a number is masked
      // exactly when its case removes numbers.
      EXPECT_EQ(mask[i] != 0, number && c.numbers_removed) << c.name << ": " << items[i].text << " on page " << items[i].page;
    }
  }
}

TEST(FolioRemoval, SpreadOnOneSheet) {
  // "25" sits 3 pt after "Chapter two" (600 to 660) and is marked both rejected and confirmed.
  // With 50 pages the limit is 200, and both numbers of the spread go.
  const std::vector<TextItem> items = {at("Body of both pages", 72, 400, 638), at("24", 100, 30, 10),
                                       at("Chapter two", 600, 30, 60), at("25", 663, 30, 10)};
  const auto masks = masks_of(items, 50);
  EXPECT_EQ(masks.rejected[3], 1);
  EXPECT_EQ(masks.confirmed[3], 1);
  EXPECT_EQ(removed(items, 50), (std::vector<std::string>{"24", "25"}));
}

TEST(FolioRemoval, NumbersOfNeighbouringPages) {
  auto book = [](bool with_page_six) {
    // Page 5's "5" follows "Methods" by 5 pt. With lone numbers on pages 4 and 6 around it, it
    // goes as well; with only page 4, it stays.
    std::vector<TextItem> items = {at("Body", 72, 400, 468, 4), at("4", 80, 30, 10, 4), at("Body", 72, 400, 468, 5),
                                   at("Methods", 400, 30, 50, 5), at("5", 455, 30, 10, 5)};
    if (with_page_six) {
      items.push_back(at("Body", 72, 400, 468, 6));
      items.push_back(at("6", 80, 30, 10, 6));
    }
    return items;
  };
  EXPECT_EQ(removed(book(true), 10), (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_EQ(removed(book(false), 10), (std::vector<std::string>{"4"}));
}

TEST(FolioFilter, KeptItemsMaskAndRemovedPages) {
  std::vector<TextItem> items = {at("Intro", 72, 700, 100, 1), at("1", 300, 30, 5, 1), at("More", 72, 700, 100, 2),
                                 at("2", 300, 30, 5, 2), at("End", 72, 700, 100, 3)};
  // Over three pages the lone numbers of pages 1 and 2 are removed. The mask lines up with the
  // input, and removed_pages lists the pages that lost an item, which leaves out page 3.
  const auto out = leafmill::extractor::layout::filter_markdown_page_numbers_with_removed_pages(items, 3);
  ASSERT_EQ(out.items.size(), 3u);
  EXPECT_EQ(out.items[0].text, "Intro");
  EXPECT_EQ(out.items[1].text, "More");
  EXPECT_EQ(out.items[2].text, "End");
  EXPECT_EQ(out.mask, (ItemMask{0, 1, 0, 1, 0}));
  EXPECT_EQ(out.removed_pages, (std::set<std::uint32_t>{1, 2}));
  const auto empty = leafmill::extractor::layout::filter_markdown_page_numbers_with_removed_pages({}, 3);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_TRUE(empty.mask.empty());
  EXPECT_TRUE(empty.removed_pages.empty());
}

// The driver's result record, as the context entry reads it.
struct FakeOutput {
  std::vector<TextItem> items;
  std::vector<leafmill::types::PdfRect> rects;
  std::vector<leafmill::types::PdfLine> lines;
  std::map<std::uint32_t, float> join_thresholds;
  std::set<std::uint32_t> undecodable_glyph_pages;
  std::map<std::uint32_t, std::uint8_t> page_rotations;
  std::map<std::string, leafmill::tounicode::CidDecodeStats> cid_decode_stats;
};

using Result = std::expected<FakeOutput, leafmill::PdfError>;
using leafmill::extractor::PageSet;

struct Call {
  // Left empty when the driver got a null page set, so it compares directly with the requested
  // optional.
  std::optional<PageSet> pages;
  std::uint16_t pass = 0;
  std::optional<PageSet> fatal;
};

// Hands out the prepared results in order and records each call.
struct FakeDriver {
  explicit FakeDriver(std::vector<Result> prepared) : results(std::move(prepared)) {}
  std::vector<Result> results;
  std::vector<Call> calls;

  Result operator()(const PageSet* pages, std::uint16_t pass, const PageSet* fatal) {
    Call call;
    if (pages) call.pages = *pages;
    call.pass = pass;
    if (fatal) call.fatal = *fatal;
    calls.push_back(std::move(call));
    // at() throws once the calls outnumber the prepared results, so an unplanned extra pass fails
    // the test.
    return results.at(calls.size() - 1);
  }
};

Result run_context(FakeDriver& driver, std::uint32_t page_count, const PageSet* requested) {
  const auto pages = pages_up_to(page_count);
  // The document's pages run 1..page_count. std::ref lets the entry call this driver object
  // itself, so its recorded calls stay visible to the test.
  return leafmill::extractor::extract_with_folio_context<FakeOutput>(std::ref(driver), pages, requested);
}

FakeOutput output_of(std::vector<TextItem> items) {
  FakeOutput out;
  out.items = std::move(items);
  return out;
}

TEST(FolioContext, OnePassWhenNothingWaitsForNeighbours) {
  struct Case {
    const char* name;
    std::optional<PageSet> requested;
    std::vector<TextItem> items;
  };
  // Each of these settles in the primary pass with no fatal set: no page set (even with a caption
  // number), an empty set, a lone number, no number at all, and the "Page 2" form.
  const std::vector<Case> cases = {
      {"no page set", std::nullopt, {at("Figure", 100, 30, 40, 2), at("3", 145, 30, 5, 2)}},
      {"empty page set", PageSet{}, {}},
      {"accepted candidate", PageSet{2}, {at("Body", 72, 400, 300, 2), at("2", 300, 30, 5, 2)}},
      {"no candidate", PageSet{2}, {at("Body", 72, 400, 300, 2)}},
      {"explicit form", PageSet{2}, {at("Page", 250, 30, 20, 2), at("2", 275, 30, 5, 2)}},
  };
  for (const auto& c : cases) {
    FakeDriver driver({output_of(c.items)});
    // Points into the case's optional when it holds a set, and passes null otherwise.
    const auto result = run_context(driver, 4, c.requested ? &*c.requested : nullptr);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->items.size(), c.items.size()) << c.name;
    ASSERT_EQ(driver.calls.size(), 1u) << c.name;
    EXPECT_EQ(driver.calls[0].pages, c.requested) << c.name;
    EXPECT_EQ(driver.calls[0].pass, leafmill::extractor::PRIMARY_PASS) << c.name;
    EXPECT_EQ(driver.calls[0].fatal, std::nullopt) << c.name;
  }
}

TEST(FolioContext, SecondPassForAnOpenCandidateAndItsMerge) {
  FakeOutput first = output_of({at("Figure", 100, 30, 40, 2), at("3", 145, 30, 5, 2)});
  // Each field gets a value on page 2, so the merge below can be traced back to this pass.
  first.rects = {{1, 1, 5, 5, 2}};
  first.join_thresholds = {{2, 0.1f}};
  first.undecodable_glyph_pages = {2};
  first.page_rotations = {{2, 1}};
  first.cid_decode_stats = {{"F1", {10, 0, 1}}};
  FakeOutput second = output_of({at("1", 300, 30, 5, 1), at("4", 300, 30, 5, 4)});
  second.rects = {{2, 2, 5, 5, 1}};
  second.lines = {{0, 0, 10, 0, 4}};
  second.join_thresholds = {{4, 0.2f}};
  second.undecodable_glyph_pages = {1};
  second.page_rotations = {{3, 2}};
  second.cid_decode_stats = {{"F2", {5, 0, 0}}};

  // Only page 2 is requested; its "3" after "Figure" is what brings the context pass.
  const PageSet requested{2};
  FakeDriver driver({first, second});
  const auto result = run_context(driver, 4, &requested);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(driver.calls.size(), 2u);
  // The context pass covers the remaining pages 1, 3 and 4, and only the requested page 2 is fatal
  // in it.
  EXPECT_EQ(driver.calls[1].pages, (PageSet{1, 3, 4}));
  EXPECT_EQ(driver.calls[1].pass, leafmill::extractor::CONTEXT_PASS);
  EXPECT_EQ(driver.calls[1].fatal, requested);

  std::vector<std::string> texts;
  for (const auto& item : result->items) texts.push_back(item.text);
  // The merged items keep the first pass's items first, then the context pass's. Rects and lines
  // are joined the same way, while thresholds, undecodable pages and rotations are united by page.
  EXPECT_EQ(texts, (std::vector<std::string>{"Figure", "3", "1", "4"}));
  ASSERT_EQ(result->rects.size(), 2u);
  EXPECT_EQ(result->rects[0].page, 2u);
  EXPECT_EQ(result->rects[1].page, 1u);
  EXPECT_EQ(result->lines.size(), 1u);
  EXPECT_EQ(result->join_thresholds, (std::map<std::uint32_t, float>{{2, 0.1f}, {4, 0.2f}}));
  EXPECT_EQ(result->undecodable_glyph_pages, (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(result->page_rotations, (std::map<std::uint32_t, std::uint8_t>{{2, 1}, {3, 2}}));
  // Decode stats come from the first pass only; F2 from the context pass does not appear.
  ASSERT_EQ(result->cid_decode_stats.size(), 1u);
  EXPECT_TRUE(result->cid_decode_stats.contains("F1"));

  // A second pass that fails leaves the requested pages' output.
  FakeDriver failing({first, std::unexpected(leafmill::PdfError::parse("broken"))});
  // The failing context pass still counts as a second call, and the result keeps the first pass's
  // items and stats.
  const auto kept = run_context(failing, 4, &requested);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(failing.calls.size(), 2u);
  EXPECT_EQ(kept->items.size(), 2u);
  EXPECT_EQ(kept->cid_decode_stats.size(), 1u);

  // A first pass that fails is the call's error.
  FakeDriver broken({std::unexpected(leafmill::PdfError::parse("broken"))});
  const auto error = run_context(broken, 4, &requested);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), leafmill::PdfError::parse("broken"));
  EXPECT_EQ(broken.calls.size(), 1u);
}

TEST(FolioContext, ValueLimitUsesTheDocumentsPageCount) {
  // 150 is turned down only for being over max(4N, 100): the word and the bare five-digit
  // number do not touch it.
  const std::vector<TextItem> items = {at("Total", 100, 30, 25, 1), at("99999", 130, 30, 25, 1),
                                       at("150", 160, 30, 15, 1)};
  const PageSet requested{1};
  // With 10 pages the limit is 100, so 150 is rejected and a context pass follows; its prepared
  // output is empty. With 50 pages the limit is 200, and page 1 settles in one call.
  FakeDriver small({output_of(items), output_of({})});
  (void)run_context(small, 10, &requested);
  EXPECT_EQ(small.calls.size(), 2u);
  FakeDriver large({output_of(items)});
  (void)run_context(large, 50, &requested);
  EXPECT_EQ(large.calls.size(), 1u);
}

TEST(ProbeFolios, RunningFootersOfTwelvePages) {
  testsupport::TempDir dir("leafmill-folios");
  std::string lines;
  for (const auto& item : footers(footer_on(pages_up_to(12)))) lines += leafmill_test::item_json_line(item) + "\n";
  testsupport::write_file(dir / "items.jsonl", lines);
  const auto result = testsupport::run_program({LEAFMILL_PROBE, "folios", (dir / "items.jsonl").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string expected;
  // Each page gives one removed line carrying the page, the footer's y of 30 and the number (equal
  // to the page here, since step is 1). The list of pages comes last.
  for (std::uint32_t p = 1; p <= 12; ++p) expected += "removed\t" + std::to_string(p) + "\t30\t" + std::to_string(p) + "\n";
  expected += "pages\t1,2,3,4,5,6,7,8,9,10,11,12\n";
  EXPECT_EQ(result.out, expected);
}

}  // namespace
