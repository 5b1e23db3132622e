// The whole-document driver over fake page interpreters and table detectors.
#include "extractor/document.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <string>

#include "pdf_fixture.hpp"
#include "tounicode/entry.hpp"

namespace {

namespace ex = leafmill::extractor;
using leafmill::PdfError;
using leafmill::types::PdfLine;
using leafmill::types::PdfRect;
using leafmill::types::TextItem;
using testsupport::PdfWriter;

// Builds the text of an indirect reference to object n with generation 0.
std::string ref(int n) { return std::to_string(n) + " 0 R"; }

// Builds a test item that is 10 units tall with font size 10 on page 1. Only the text, position
// and width vary.
TextItem item(std::string text, float x, float y, float width = 10.0f) {
  TextItem i;
  i.text = std::move(text);
  i.x = x;
  i.y = y;
  i.width = width;
  i.height = 10;
  i.font_size = 10;
  i.page = 1;
  return i;
}

// A document whose pages carry the given extra entries (boxes, annotations); the catalog gets
// `catalog_extra`. Object numbers of extra objects are made by `extra` before the pages.
struct Doc {
  PdfWriter w;
  // Holds the object numbers of the pages, in page order.
  std::vector<int> pages;

  leafmill::pdf::Document load() { return testsupport::load_pdf(w.bytes()); }
  // The catalog and tree are reserved before the pages, so page objects are numbered after
  // everything added earlier plus these two. For example, two objects added earlier put the pages
  // at 5 and 6. Tests rely on this when a field's /P names a page by number.
  void add_pages(const std::vector<std::string>& entries, const std::string& catalog_extra = "") {
    const int catalog = w.reserve();
    const int tree = w.reserve();
    std::string kids;
    for (const auto& e : entries) {
      pages.push_back(w.add("<< /Type /Page /Parent " + ref(tree) + " " + e + " >>"));
      kids += ref(pages.back()) + " ";
    }
    w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    w.put(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " " + catalog_extra + " >>");
    w.root = catalog;
  }
};

// Services whose interpreter hands out prepared pages by number; a missing page fails.
struct Fake {
  // Prepared results keyed by 1-based page number. A page left out makes interpretation of that
  // page fail.
  std::map<std::uint32_t, ex::InterpretedPage> pages;
  float threshold = 0.0f;
  int detector_calls = 0;
  std::vector<leafmill::tables::Table> tables;

  // The interpreter ignores the object id and looks pages up by number. A miss returns a Parse
  // error whose text is "page N", which FatalPages checks. Both table detectors count their calls.
  // Only from_rects returns the prepared tables; from_lines always returns none.
  ex::PageServices services() {
    ex::PageServices s;
    s.interpret = [this](leafmill::pdf::ObjectId, std::uint32_t n) -> std::expected<ex::InterpretedPage, PdfError> {
      const auto found = pages.find(n);
      if (found == pages.end()) return std::unexpected(PdfError::parse("page " + std::to_string(n)));
      return found->second;
    };
    s.join_threshold = [this](std::span<const TextItem>) { return threshold; };
    s.tables.from_rects = [this](std::span<const TextItem>, std::span<const PdfRect>, std::uint32_t) {
      ++detector_calls;
      return tables;
    };
    s.tables.from_lines = [this](std::span<const TextItem>, std::span<const PdfLine>, std::uint32_t) {
      ++detector_calls;
      return std::vector<leafmill::tables::Table>{};
    };
    return s;
  }
};

std::vector<std::string> texts(const ex::ExtractionOutput& out) {
  std::vector<std::string> v;
  for (const auto& i : out.items) v.push_back(i.text);
  return v;
}

// An empty selection yields nothing at all, not even the page's link or the form field. A null
// selection means every page. The output order is the page's items, then its link URI, then the
// field as "T: V".
TEST(DocumentDriver, EmptySelectionGivesNothing) {
  Doc d;
  const int link = d.w.add("<< /Subtype /Link /Rect [0 0 10 10] /A << /URI (http://a.example/) >> >>");
  const int field = d.w.add("<< /FT /Tx /T (Name) /V (Ada) /Rect [0 0 10 10] >>");
  d.add_pages({"/MediaBox [0 0 612 792] /Annots [" + ref(link) + "]"},
              "/AcroForm << /Fields [" + ref(field) + "] >>");
  auto doc = d.load();
  Fake fake;
  fake.pages[1].items = {item("text", 10, 10)};
  const ex::PageSet none;
  const auto out = ex::extract_document(doc, &none, nullptr, fake.services());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->items.empty() && out->rects.empty() && out->lines.empty() && out->join_thresholds.empty() &&
              out->undecodable_glyph_pages.empty() && out->page_rotations.empty() && out->cid_decode_stats.empty());
  // Without a selection: the page's items, then its link, then the field.
  const auto all = ex::extract_document(doc, nullptr, nullptr, fake.services());
  ASSERT_TRUE(all);
  EXPECT_EQ(texts(*all), (std::vector<std::string>{"text", "http://a.example/", "Name: Ada"}));
}

// Pages that list the same fonts share their font maps; a page whose resource name points at
// another font object gets that font's own maps, also when an earlier page used the name.
TEST(DocumentDriver, FontsUnderOneNameDecodeByTheirOwnObject) {
  // Both fonts are Helvetica, but Differences maps code 65 to glyph B in one of them. So "(A)"
  // reads as B or A depending on which object the page's /F1 names.
  Doc d;
  const int shifted = d.w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                              "/Encoding << /Differences [65 /B] >> >>");
  const int plain = d.w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const int content = d.w.add_stream("<<>>", "BT /F1 12 Tf 72 700 Td (A) Tj ET");
  const auto page = [&](int font) {
    return "/MediaBox [0 0 612 792] /Contents " + ref(content) + " /Resources << /Font << /F1 " + ref(font) + " >> >>";
  };
  // Then more font lists than are kept, twice over: each page still reads its own fonts.
  std::vector<std::string> pages = {page(shifted), page(plain), page(shifted), page(plain)};
  std::vector<std::string> expected = {"B", "A", "B", "A"};
  std::vector<int> letters;
  // Twenty more fonts each map code 65 to a different letter from C to V. The pages use them
  // forward and then in reverse, so every name is reused after other fonts have been seen.
  for (int k = 0; k < 20; ++k) {
    const char letter = static_cast<char>('C' + k);
    letters.push_back(d.w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /" +
                              std::string(1, letter) + "] >> >>"));
  }
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 20; ++k) {
      const int at = round == 0 ? k : 19 - k;
      pages.push_back(page(letters[static_cast<std::size_t>(at)]));
      expected.push_back(std::string(1, static_cast<char>('C' + at)));
    }
  }
  d.add_pages(pages);
  auto doc = d.load();
  // The font maps are built from the document's pages and handed to the text extraction directly,
  // without the fake services.
  const auto cmaps = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  const auto out = ex::extract_positioned_text_impl(doc, cmaps, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(texts(*out), expected);
}

// The third argument names the pages whose failure is fatal. With the set {1}, the failure of page
// 2 is skipped and page 1's text is kept. With no set, any failing page ends the run with that
// page's error. With a set naming page 2, the run fails.
TEST(DocumentDriver, FatalPages) {
  Doc d;
  d.add_pages({"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792]"});
  auto doc = d.load();
  Fake fake;
  fake.pages[1].items = {item("one", 10, 10)};  // page 2 fails
  const ex::PageSet omits{1};
  const ex::PageSet lists{2};
  const auto skipped = ex::extract_document(doc, nullptr, &omits, fake.services());
  ASSERT_TRUE(skipped);
  EXPECT_EQ(texts(*skipped), std::vector<std::string>{"one"});
  const auto no_set = ex::extract_document(doc, nullptr, nullptr, fake.services());
  ASSERT_FALSE(no_set);
  EXPECT_EQ(no_set.error().text, "page 2");
  EXPECT_FALSE(ex::extract_document(doc, nullptr, &lists, fake.services()));
}

// A 100 x 100 visible box; items from `inside` inside it and `outside` long items far off it.
ex::ExtractionOutput clipped_page(const std::string& box, int outside, std::vector<TextItem> extra = {}) {
  Doc d;
  const int near_link = d.w.add("<< /Subtype /Link /Rect [10 10 20 20] /A << /URI (http://in.example/) >> >>");
  const int far_link = d.w.add("<< /Subtype /Link /Rect [500 500 510 510] /A << /URI (http://out.example/) >> >>");
  d.add_pages({box + " /Annots [" + ref(near_link) + " " + ref(far_link) + "]"});
  auto doc = d.load();
  Fake fake;
  auto& page = fake.pages[1];
  page.items = {item("inside", 20, 20)};
  for (int i = 0; i < outside; ++i) page.items.push_back(item("outside words", 400, 100.0f + i * 20));
  page.items.insert(page.items.end(), extra.begin(), extra.end());
  page.rects = {PdfRect{50, 50, 10, 10, 1}, PdfRect{100, 100, 200, 200, 1}, PdfRect{300, 300, 10, 10, 1}};
  page.lines = {PdfLine{0, 0, 500, 0, 1}, PdfLine{300, 300, 400, 300, 1}};
  auto out = ex::extract_document(doc, nullptr, nullptr, fake.services());
  EXPECT_TRUE(out);
  return std::move(*out);
}

// Nine outside items keep everything: the one inside item, nine outside items and two links. Ten
// outside items trigger the cut, which leaves the inside item and the near link, plus the two
// rectangles and the one line that touch the box.
TEST(DocumentDriver, OffPageContentIsCutOnlyWhenPlain) {
  const std::string box = "/MediaBox [0 0 100 100]";
  auto out = clipped_page(box, 9);
  EXPECT_EQ(out.items.size(), 1u + 9 + 2);
  out = clipped_page(box, 10);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"inside", "http://in.example/"}));
  ASSERT_EQ(out.rects.size(), 2u);  // overlapping rectangles stay whole
  EXPECT_EQ(out.rects[1].width, 200.0f);
  ASSERT_EQ(out.lines.size(), 1u);
  // An outside item continuing the inside line keeps everything.
  out = clipped_page(box, 10, {item("edge", 90, 50), item("continues", 105, 51, 20)});
  EXPECT_EQ(out.items.size(), 1u + 10 + 2 + 2);
  out = clipped_page(box, 10, {item("edge", 90, 50), item("apart", 111, 51, 20)});
  EXPECT_EQ(out.items.size(), 2u + 1);
  // A box 71 wide never cuts.
  out = clipped_page("/MediaBox [0 0 71 100]", 10);
  EXPECT_EQ(out.items.size(), 1u + 10 + 2);
  // Short outside texts (page numbers, marks) are not off-page content.
  Doc d;
  d.add_pages({box});
  auto doc = d.load();
  Fake fake;
  fake.pages[1].items = {item("inside", 20, 20)};
  for (int i = 0; i < 12; ++i) fake.pages[1].items.push_back(item("12", 400, 100.0f + i * 20));
  EXPECT_EQ(ex::extract_document(doc, nullptr, nullptr, fake.services())->items.size(), 13u);
}

// The link and the field both sit at [10 20 30 60] on page 2, which turns clockwise. Each comes
// out as x 20, y -30, width 40, height 20, following the formula in the loop. Page 1 keeps the
// default orientation and has no rotation entry.
TEST(DocumentDriver, RotationsAndTurnedBoxes) {
  Doc d;
  const int link = d.w.add("<< /Subtype /Link /Rect [10 20 30 60] /A << /URI (http://a.example/) >> >>");
  const int field = d.w.add("<< /FT /Tx /T (F) /V (v) /Rect [10 20 30 60] /P 6 0 R >>");
  d.add_pages({"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792] /Annots [" + ref(link) + "]"},
              "/AcroForm << /Fields [" + ref(field) + "] >>");
  ASSERT_EQ(d.pages[1], 6);
  auto doc = d.load();
  Fake fake;
  // Page 1 needs an entry, even an empty one; otherwise the fake interpreter fails it.
  fake.pages[1] = {};
  fake.pages[2].rotation = ex::PAGE_CLOCKWISE;
  const auto out = ex::extract_document(doc, nullptr, nullptr, fake.services());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->page_rotations, (std::map<std::uint32_t, std::uint8_t>{{2, ex::PAGE_CLOCKWISE}}));
  ASSERT_EQ(out->items.size(), 2u);
  for (const auto& i : out->items) {  // (y0, -x1, y1 - y0, x1 - x0)
    EXPECT_EQ((std::vector<float>{i.x, i.y, i.width, i.height}), (std::vector<float>{20, -30, 40, 20})) << i.text;
  }
  // Counter-clockwise, the y of 60 and x of 10 become x -60 and y 10. Width and height swap, and
  // the height of -40 gives a width of 40.
  const auto ccw = ex::turn_box({10, 60, 20, -40}, ex::PAGE_COUNTER_CLOCKWISE);
  EXPECT_EQ((std::vector<float>{ccw.x, ccw.y, ccw.width, ccw.height}), (std::vector<float>{-60, 10, 40, 20}));
}

TEST(DocumentDriver, JoinThresholds) {
  Doc d;
  d.add_pages({"/MediaBox [0 0 612 792]"});
  auto doc = d.load();
  struct Case {
    std::vector<std::string> texts;
    float threshold;
    bool entry;
  };
  const std::vector<std::string> spaced{"H E A D", "W O R D S", "T E X T", "plain text", " a b c "};
  std::vector<std::string> glyphs;
  for (int i = 0; i < 12; ++i) glyphs.push_back(i < 6 ? "x" : "words");
  // Each pair of cases sits on either side of the point where page 1 gets a join-threshold entry.
  // For the spaced texts that point lies between 0.1 and 0.2. For twelve items, six of them a
  // single "x", it lies between 0.4 and 0.41. Nine single "x" items at 0.9 get no entry.
  const Case cases[] = {
      {spaced, 0.05f, false}, {spaced, 0.1f, false}, {spaced, 0.2f, true},
      {glyphs, 0.4f, false},  {glyphs, 0.41f, true}, {std::vector<std::string>(9, "x"), 0.9f, false},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.threshold = c.threshold;
    for (const auto& t : c.texts) fake.pages[1].items.push_back(item(t, 10, 10));
    const auto out = ex::extract_document(doc, nullptr, nullptr, fake.services());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->join_thresholds.contains(1), c.entry) << c.threshold;
    if (&c.texts == &spaced) {
      EXPECT_EQ(texts(*out), (std::vector<std::string>{"HEAD", "WORDS", "TEXT", "plain text", "abc"}));
    }
  }
}

TEST(DocumentDriver, TableHintsClearMarks) {
  Doc d;
  d.add_pages({"/MediaBox [0 0 612 792]"});
  auto doc = d.load();
  // Every run gives page 1 one rectangle and one line, so both detectors have input. The result
  // lists, per item, whether it is still underlined or struck through.
  auto run = [&](Fake& fake) {
    fake.pages[1].rects = {PdfRect{0, 0, 10, 10, 1}};
    fake.pages[1].lines = {PdfLine{0, 0, 10, 0, 1}};
    const auto out = ex::extract_document(doc, nullptr, nullptr, fake.services());
    std::vector<bool> marks;
    for (const auto& i : out->items) marks.push_back(i.underline || i.strikethrough);
    return marks;
  };
  Fake plain;
  plain.pages[1].items = {item("a", 0, 0), item("b", 0, 0)};
  run(plain);
  // Items without underline or strike-through never reach the table detectors.
  EXPECT_EQ(plain.detector_calls, 0);

  leafmill::tables::Table table;
  table.cells = {{"a", "b"}, {"c", ""}};
  // The table claims items 0 and 2. Those two lose their marks, including item 2's strike-through,
  // while item 1 keeps its underline. Index 7 lies past the three items and is tolerated. Both
  // detectors were called, once each.
  table.item_indices = {0, 2, 7};
  Fake marked;
  marked.tables = {table};
  for (int i = 0; i < 3; ++i) {
    marked.pages[1].items.push_back(item("m", 0, 0));
    marked.pages[1].items.back().underline = true;
  }
  marked.pages[1].items[2].strikethrough = true;
  EXPECT_EQ(run(marked), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(marked.detector_calls, 2);

  // A table with cells of 101 characters does not clear marks, so all three items stay marked.
  table.cells = {{std::string(101, 'x'), std::string(101, 'y'), "short"}};
  marked.tables = {table};
  EXPECT_EQ(run(marked), (std::vector<bool>{true, true, true}));
}

TEST(DocumentDriver, DecodeStatsAddUpAndSaturate) {
  Doc d;
  d.add_pages({"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792]"});
  auto doc = d.load();
  Fake fake;
  const auto f1 = std::make_shared<const std::string>("F1");
  // Page 1 reports big codes for F1 and page 2 reports 10 more. The sum saturates at the uint32
  // maximum instead of wrapping. The other counters simply add: 1 + 1 gap-filled and 2 + 2
  // missing.
  const std::uint32_t big = std::numeric_limits<std::uint32_t>::max() - 5;
  fake.pages[1].run_coverage = {{std::nullopt, f1, {big, 1, 2}}};
  fake.pages[1].undecodable_numbered_glyphs = true;
  // Separately allocated "F1" names still merge into one entry. The stats are keyed by the name
  // text, and "E0" sorts before "F1".
  fake.pages[2].run_coverage = {{std::nullopt, std::make_shared<const std::string>("F1"), {10, 1, 2}},
                                {std::nullopt, std::make_shared<const std::string>("E0"), {1, 0, 0}}};
  const auto out = ex::extract_document(doc, nullptr, nullptr, fake.services());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->cid_decode_stats.size(), 2u);
  EXPECT_EQ(out->cid_decode_stats.begin()->first, "E0");
  const auto& s = out->cid_decode_stats.at("F1");
  EXPECT_EQ((std::vector<std::uint32_t>{s.codes, s.gap_filled, s.missing}),
            (std::vector<std::uint32_t>{std::numeric_limits<std::uint32_t>::max(), 2, 4}));
  EXPECT_EQ(out->undecodable_glyph_pages, (std::set<std::uint32_t>{1}));
}

// Objects 1 to 4 come first, so the pages are 7, 8 and 9. The fields' /P entries therefore point
// at pages 1 and 2. Page 3 has no fake result, so a run over all pages fails.
TEST(DocumentDriver, FieldsLastAndOnlyOfSelectedPages) {
  Doc d;
  const int l1 = d.w.add("<< /Subtype /Link /Rect [0 0 10 10] /A << /URI (http://one.example/) >> >>");
  const int l2 = d.w.add("<< /Subtype /Link /Rect [0 0 10 10] /A << /URI (http://two.example/) >> >>");
  const int f1 = d.w.add("<< /FT /Tx /T (A) /V (1) /Rect [0 0 10 10] /P 7 0 R >>");
  const int f2 = d.w.add("<< /FT /Tx /T (B) /V (2) /Rect [0 0 10 10] /P 8 0 R >>");
  d.add_pages({"/MediaBox [0 0 612 792] /Annots [" + ref(l1) + "]", "/MediaBox [0 0 612 792] /Annots [" + ref(l2) + "]",
               "/MediaBox [0 0 612 792]"},
              "/AcroForm << /Fields [" + ref(f1) + " " + ref(f2) + "] >>");
  ASSERT_EQ(d.pages[0], 7);
  auto doc = d.load();
  Fake fake;
  fake.pages[1].items = {item("p1", 0, 0)};
  fake.pages[2].items = {item("p2", 0, 0)};
  const auto all = ex::extract_document(doc, nullptr, nullptr, fake.services());
  ASSERT_FALSE(all);  // page 3 fails and no fatal set
  const ex::PageSet first_two{1, 2};
  // Each selected page gives its items and then its link. The fields come after all pages, and
  // only those whose page is selected.
  auto out = ex::extract_document(doc, &first_two, nullptr, fake.services());
  ASSERT_TRUE(out);
  EXPECT_EQ(texts(*out), (std::vector<std::string>{"p1", "http://one.example/", "p2", "http://two.example/", "A: 1",
                                                   "B: 2"}));
  const ex::PageSet second{2};
  out = ex::extract_document(doc, &second, nullptr, fake.services());
  EXPECT_EQ(texts(*out), (std::vector<std::string>{"p2", "http://two.example/", "B: 2"}));
}

// A long run reads its links through readings made afresh every so many pages: every page still
// gets its own links, in order, on both sides of each new reading and after the last one.
TEST(DocumentDriver, LongRunKeepsEveryPagesLinksAcrossFreshReadings) {
  Doc d;
  // Twice the reading span plus three pages crosses two fresh readings and leaves three pages
  // after the last one.
  const std::size_t count = 2 * ex::LINK_READING_PAGES + 3;
  std::vector<std::string> entries;
  for (std::size_t k = 1; k <= count; ++k) {
    const int link = d.w.add("<< /Subtype /Link /Rect [0 0 10 10] /A << /URI (http://" + std::to_string(k) +
                             ".example/) >> >>");
    // Every third page names its link directly in the page.
    entries.push_back("/MediaBox [0 0 612 792] /Annots [" +
                      (k % 3 == 0 ? "<< /Subtype /Link /Rect [0 0 10 10] /A << /URI (http://" + std::to_string(k) +
                                        ".example/) >> >>"
                                  : ref(link)) +
                      "]");
  }
  d.add_pages(entries);
  auto doc = d.load();
  // The document reports that links are read through a separate reading. Without it, the refresh
  // this test depends on would not happen.
  ASSERT_TRUE(doc.another_reading());  // the links are read apart
  Fake fake;
  std::vector<std::string> expected;
  for (std::uint32_t k = 1; k <= count; ++k) {
    fake.pages[k].items = {item("p" + std::to_string(k), 20, 20)};
    // Each page's single item carries its own page number. Output then alternates page text and
    // link, so output index i belongs to page i / 2 + 1.
    fake.pages[k].items.front().page = k;
    expected.push_back("p" + std::to_string(k));
    expected.push_back("http://" + std::to_string(k) + ".example/");
  }
  const auto out = ex::extract_document(doc, nullptr, nullptr, fake.services());
  ASSERT_TRUE(out);
  EXPECT_EQ(texts(*out), expected);
  for (std::size_t i = 0; i < out->items.size(); ++i) EXPECT_EQ(out->items[i].page, i / 2 + 1) << i;
}

// The windowed continuation test answers as the pairwise one on random pages.
TEST(DocumentDriver, WindowedContinuationMatchesPairwise) {
  // A fixed seed keeps the 500 random pages the same on every run. Positions and widths snap to
  // grids: x in steps of 2.5, y in steps of 0.5, width 0 to 20. Each item is randomly marked
  // inside or outside.
  std::mt19937 rng(1214);
  auto grid = [&](int lo, int hi, float step) { return std::uniform_int_distribution<int>(lo, hi)(rng) * step; };
  int continued = 0;
  for (int round = 0; round < 500; ++round) {
    std::vector<TextItem> items;
    std::vector<bool> in;
    const int n = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int i = 0; i < n; ++i) {
      items.push_back(item("t", grid(0, 30, 2.5f), grid(0, 30, 0.5f), grid(0, 8, 2.5f)));
      in.push_back(std::uniform_int_distribution<int>(0, 1)(rng) == 1);
    }
    const bool windowed = ex::outside_item_continues_line(items, in, leafmill::extractor::underline::Search::Windowed);
    ASSERT_EQ(windowed, ex::outside_item_continues_line(items, in, leafmill::extractor::underline::Search::Pairwise))
        << round;
    continued += windowed;
  }
  // Requiring both answers somewhere in the 500 rounds shows that the comparison covered true and
  // false cases alike.
  EXPECT_GT(continued, 0);
  EXPECT_LT(continued, 500);
}

}  // namespace
